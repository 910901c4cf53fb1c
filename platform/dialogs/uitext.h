// The language of the user interface, and the wording of the texts built into the program and
// the platform layer.
//
// The program's wording is data: catalogue texts, labels and tooltips come from the settings
// file, and one settings file is written in one language (its text set). The few texts built
// into the program and the platform (fixed messages, the driver dialogs, page titles, the
// property sheet's buttons) follow the text set too: the set names its language in the section
// [Language] (key Name: "ja", "en"), and its section [BuiltInTexts] gives its wording of each
// built-in text, keyed by the text as it is written in the program ("\n" in a key or a text
// stands for a line break). A built-in text the set does not mention is shown as written, so a
// settings file without these sections shows the program exactly as designed (Japanese).
// Qt's own texts (standard buttons, file dialogs) come from Qt's translations for the language.
//
// Thread contract: UseTextSet runs on the UI thread before any window exists; Text and Language
// may be called from any thread (a mutex guards the table).
#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace uitext {

// The language of a settings file without a [Language] section: the design's own.
inline constexpr const char* kDefaultLanguage = "ja";

// Reads the language and the built-in texts of the settings file at `path` and, when a Qt
// application exists, installs Qt's own translations for that language (replacing those of an
// earlier call). Returns the language.
std::string UseTextSet(const std::string& path);

// The language named by the text set in use (kDefaultLanguage before UseTextSet).
std::string Language();

// The text set's wording of the built-in text `builtIn`, or `builtIn` itself.
std::string Text(std::string_view builtIn);
QString QText(std::string_view builtIn);

// Text() for a printf format: the set's wording only where it has the same conversions (the
// "%..." sequences) in the same order as `builtIn`, else `builtIn`, so a wrongly edited text
// cannot make the formatting read arguments that are not there.
std::string FormatText(std::string_view builtIn);

// The language named in the settings file at `path`, or "" when it names none.
std::string LanguageOf(const std::string& path);

}  // namespace uitext
