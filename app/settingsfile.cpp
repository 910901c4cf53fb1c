#include "app/settingsfile.h"

#include <QLoggingCategory>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/userfiles.h"

Q_LOGGING_CATEGORY(lcSettingsFile, "vidorra.settings", QtWarningMsg)

namespace settingsfile {

namespace fs = std::filesystem;

namespace {

// The sections the settings store keys its values in: they are the user's, everything else of
// the file (texts, dialog tables, codec lists) comes with the installation.
constexpr std::array<const char*, 4> kKeyedSections = {"CHistry", "CCapAttrib", "CAudioAttrib",
                                                       "CAviAttrib"};

std::optional<std::string> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `contents` to `path` through a temporary file in the same folder and a rename, so a
// crash leaves the old or the new file.
bool WriteAtomically(const fs::path& path, const std::string& contents) {
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        if (!out.flush()) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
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

// Rebuilds the user's copy from the installed file, keeping the user's keyed sections.
bool Rebuild(const fs::path& installed, const std::string& installedText, const fs::path& copy) {
    const fs::path draft = copy.string() + ".draft";
    if (!WriteAtomically(draft, installedText)) {
        return false;
    }
    for (const char* section : kKeyedSections) {
        for (const auto& [key, value] : KeyedLines(copy.string(), section)) {
            WritePrivateProfileStringA(section, key.c_str(), value.c_str(), draft.string().c_str());
        }
    }
    std::error_code error;
    fs::rename(draft, copy, error);
    if (error) {
        qCWarning(lcSettingsFile) << "cannot update" << copy.c_str() << "from" << installed.c_str()
                                  << ":" << error.message().c_str();
        fs::remove(draft, error);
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
