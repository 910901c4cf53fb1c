/*
 * Replaces the program's built-in texts with those of a text set, an INI-style file. Its
 * [Language] Name gives the language, and its [BuiltInTexts] lines map each built-in text to its
 * wording. UseTextSet loads a file into one shared TextSet under its mutex, then installs Qt's own
 * translations for that language. Text, QText and FormatText look up a built-in text and fall back
 * to the text itself. FormatText also refuses a wording whose printf conversions differ from the
 * built-in one.
 */
#include "platform/dialogs/uitext.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"

Q_LOGGING_CATEGORY(lcText, "vidorra.text", QtWarningMsg)

namespace uitext {

namespace {

constexpr const char* kLanguageSection = "Language";
constexpr const char* kBuiltInSection = "BuiltInTexts";
constexpr DWORD kSectionBuffer = 65536;

struct TextSet {
    std::mutex mutex;
    // Holds kDefaultLanguage until UseTextSet runs.
    std::string language = kDefaultLanguage;                // guarded by mutex
    std::map<std::string, std::string, std::less<>> texts;  // guarded by mutex
    // Removed and replaced on each load outside the mutex, which is why it must only be used from
    // the UI thread.
    std::unique_ptr<QTranslator> qtTranslations;            // UI thread only
};

TextSet& Current() {
    static TextSet set;
    return set;
}

// "\n" (backslash, n) in the file stands for a line break.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the pair backslash-n is turned into a line break. Any other backslash, including a
        // lone trailing one, is copied unchanged; "a\nb" becomes "a", a line break, "b".
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The "key=text" lines of `section`, split at the first "=".
std::vector<std::pair<std::string, std::string>> SectionLines(const std::string& path,
                                                              const char* section) {
    std::vector<char> buffer(kSectionBuffer);
    const DWORD n = GetPrivateProfileSectionA(section, buffer.data(), kSectionBuffer, path.c_str());
    std::vector<std::pair<std::string, std::string>> lines;
    // The buffer holds NUL-terminated lines, and `n` counts the characters returned. Each step
    // moves past a line and its terminator. Lines with no "=" or starting with "=" are skipped,
    // and the split is at the first "=", so "a=b=c" gives key "a" and text "b=c".
    for (DWORD i = 0; i < n;) {
        const std::string_view line(buffer.data() + i);
        i += static_cast<DWORD>(line.size()) + 1;
        if (const auto equals = line.find('='); equals != std::string_view::npos && equals > 0) {
            lines.emplace_back(Unescape(line.substr(0, equals)), Unescape(line.substr(equals + 1)));
        }
    }
    return lines;
}

void InstallQtTranslations(TextSet& set, const std::string& language) {
    auto* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    if (set.qtTranslations) {
        QCoreApplication::removeTranslator(set.qtTranslations.get());
        set.qtTranslations.reset();
    }
    const QLocale locale(QString::fromStdString(language));
    // For English or the C locale no translator is installed; any earlier one has already been
    // removed above.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) {
        return;  // Qt's own texts are English as written
    }
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Looks for qtbase_<locale> in Qt's translations folder. On failure Qt keeps no translator for
    // this set.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        qCWarning(lcText).noquote() << "no Qt translations for" << QString::fromStdString(language)
                                    << "in" << folder << "(Debian: qt6-translations-l10n)";
        return;
    }
    // Installed before ownership moves into the set; the unique_ptr keeps it alive while it is
    // installed.
    QCoreApplication::installTranslator(translator.get());
    set.qtTranslations = std::move(translator);
}

// The printf conversions of `format`, in order ("%%" included).
std::vector<std::string> Conversions(std::string_view format) {
    std::vector<std::string> found;
    // Each conversion runs from '%' to the first conversion letter, flags and width included.
    // "%5.2f of %s" gives {"%5.2f", "%s"}, "%%" gives "%%", and a '%' with no letter after it runs
    // to the end of the text.
    for (size_t i = format.find('%'); i != std::string_view::npos; i = format.find('%', i)) {
        const size_t end = format.find_first_of("%diouxXeEfFgGaAcspn", i + 1);
        if (end == std::string_view::npos) {
            found.emplace_back(format.substr(i));
            break;
        }
        found.emplace_back(format.substr(i, end - i + 1));
        i = end + 1;
    }
    return found;
}

}  // namespace

std::string LanguageOf(const std::string& path) {
    char buffer[32] = {};
    // Keeps at most 31 characters of the name; empty when the key is missing.
    GetPrivateProfileStringA(kLanguageSection, "Name", "", buffer, sizeof buffer, path.c_str());
    return buffer;
}

std::string UseTextSet(const std::string& path) {
    std::string language = LanguageOf(path);
    if (language.empty()) {
        language = kDefaultLanguage;
    }
    std::map<std::string, std::string, std::less<>> texts;
    for (auto& [key, text] : SectionLines(path, kBuiltInSection)) {
        // emplace ignores a key that is already present, so a duplicate line later in the section
        // has no effect.
        texts.emplace(std::move(key), std::move(text));  // the first line of a key counts
    }
    TextSet& set = Current();
    {
        // Both fields are replaced under one lock, so a concurrent Text call sees either the old
        // set or the new one, never a mix.
        const std::lock_guard lock(set.mutex);
        set.language = language;
        set.texts = std::move(texts);
    }
    InstallQtTranslations(set, language);
    return language;
}

std::string Language() {
    TextSet& set = Current();
    const std::lock_guard lock(set.mutex);
    return set.language;
}

std::string Text(std::string_view builtIn) {
    TextSet& set = Current();
    const std::lock_guard lock(set.mutex);
    // The transparent comparator lets the string_view be looked up without building a std::string.
    if (const auto found = set.texts.find(builtIn); found != set.texts.end()) {
        return found->second;
    }
    return std::string(builtIn);
}

std::string FormatText(std::string_view builtIn) {
    std::string text = Text(builtIn);
    // Both the list and its order must match. A built-in "%d of %d" reworded as "%d" fails and is
    // shown as built in.
    if (Conversions(text) != Conversions(builtIn)) {
        qCWarning(lcText).noquote()
            << "the text set's wording of"
            << QByteArray(builtIn.data(), static_cast<qsizetype>(builtIn.size()))
            << "does not keep its conversions; shown as built in";
        return std::string(builtIn);
    }
    return text;
}

QString QText(std::string_view builtIn) {
    return QString::fromStdString(Text(builtIn));
}

}  // namespace uitext
