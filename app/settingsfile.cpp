#include "app/settingsfile.h"

#include <QLoggingCategory>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dialogs/uitext.h"
#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/profilewrite.h"
#include "platform/kernel/userfiles.h"

Q_LOGGING_CATEGORY(lcSettingsFile, "vidorra.settings", QtWarningMsg)

namespace settingsfile {

namespace fs = std::filesystem;

namespace {

// The sections the settings store keys its values in: they are the user's, everything else of
// the file (texts, dialog tables, codec lists) comes with the installation.
constexpr std::array<const char*, 4> kKeyedSections = {"CHistry", "CCapAttrib", "CAudioAttrib",
                                                       "CAviAttrib"};

// The file's text when it is a regular file of sane size (a FIFO or a device is never waited on).
std::optional<std::string> ReadAll(const fs::path& path) {
    std::string text;
    if (vidorra::kernel::ReadWholeFile(path.string(), text) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return text;
}

// Writes `contents` to `path` atomically: a crash leaves the old or the new file. A link is
// written through to its file; a temporary never follows one.
bool WriteAtomically(const fs::path& path, const std::string& contents) {
    return vidorra::kernel::ReplaceFileContents(path.string(), contents) == ERROR_SUCCESS;
}

// The "key=value" lines of the keyed sections of the settings file at `path`.
std::vector<std::pair<std::string, std::string>> KeyedLines(const std::string& path,
                                                            const char* section) {
    std::vector<char> buffer(65536);
    const DWORD n = GetPrivateProfileSectionA(section, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), path.c_str());
    std::vector<std::pair<std::string, std::string>> lines;
    for (DWORD i = 0; i < n;) {
        const std::string line(buffer.data() + i);
        i += static_cast<DWORD>(line.size()) + 1;
        if (const auto equals = line.find('='); equals != std::string::npos && equals > 0) {
            lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return lines;
}

// Rebuilds the user's copy from the installed file, keeping the user's keyed sections: the new
// text is made in memory and replaces the copy in one step.
bool Rebuild(const fs::path& installed, const std::string& installedText, const fs::path& copy) {
    std::string text = installedText;
    for (const char* section : kKeyedSections) {
        for (const auto& [key, value] : KeyedLines(copy.string(), section)) {
            const vidorra::kernel::ProfileEdit edit{
                vidorra::kernel::ProfileEdit::Kind::SetKey, section, key, value, {}};
            if (auto edited = edit.Apply(text)) {
                text = std::move(*edited);
            }
        }
    }
    if (!WriteAtomically(copy, text)) {
        qCWarning(lcSettingsFile) << "cannot update" << copy.c_str() << "from" << installed.c_str();
        return false;
    }
    return true;
}

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::string LocaleLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            return std::string_view(value).starts_with("ja") ? "ja" : "en";
        }
    }
    return "en";
}

std::string TextSetName(const std::string& fileName, const std::string& language) {
    if (language.empty() || language == uitext::kDefaultLanguage) {
        return fileName;
    }
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return fileName + "." + language;
    }
    return fileName.substr(0, dot) + "." + language + fileName.substr(dot);
}

std::string InstalledTextSet(const std::string& exeFolder, const std::string& fileName,
                             const std::string& copy) {
    std::string language = IsRegularFile(copy) ? uitext::LanguageOf(copy) : std::string();
    if (language.empty() || language.find_first_of("/.") != std::string::npos) {
        language = LocaleLanguage();
    }
    const fs::path set = fs::path(exeFolder) / TextSetName(fileName, language);
    if (IsRegularFile(set)) {
        return set.string();
    }
    return (fs::path(exeFolder) / fileName).string();
}

std::string Locate(const std::string& exeFolder, const std::string& fileName) {
    const fs::path beside = fs::path(exeFolder) / fileName;
    std::error_code error;
    if (!fs::exists(fs::path(exeFolder) / kInstalledMarker, error) &&
        vidorra::kernel::FolderWritable(exeFolder)) {
        return beside.string();
    }

    const fs::path folder = vidorra::kernel::UserConfigDirectory();
    const fs::path copy = folder / fileName;
    const fs::path shipped = folder / (fileName + ".shipped");
    fs::create_directories(folder, error);

    const fs::path source = InstalledTextSet(exeFolder, fileName, copy.string());
    const std::optional<std::string> installed = ReadAll(source);
    if (!installed) {
        return copy.string();  // nothing installed to copy from: the copy is the only file
    }
    const bool haveCopy = fs::exists(copy, error);
    if (haveCopy && ReadAll(shipped) == installed) {
        return copy.string();  // made from this very installation already
    }
    const bool made =
        haveCopy ? Rebuild(source, *installed, copy) : WriteAtomically(copy, *installed);
    if (!made || !WriteAtomically(shipped, *installed)) {
        qCWarning(lcSettingsFile) << "cannot prepare the settings file" << copy.c_str() << "from"
                                  << source.c_str();
    }
    return copy.string();
}

}  // namespace settingsfile
