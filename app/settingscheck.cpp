/*
 * Sorts the settings file into one of four states by checks in a fixed order, each needing the one
 * before: a regular file, openable for reading, and holding a catalogue whose application name is
 * found and not empty. The state then picks a two-language message for the user that takes no text
 * from the file.
 */
#include "app/settingscheck.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/strmsg.h"

SettingsFileState CheckSettingsFile(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw; a directory, a link to nothing, or a path that
    // cannot be examined counts as Missing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return SettingsFileState::Missing;
    }
    // A temporary stream is opened and closed only to test that the file can be read.
    if (!std::ifstream(path, std::ios::binary)) {
        return SettingsFileState::Unreadable;
    }
    // The catalogue loads as the program loads it, and names the program: without the
    // application's name the panel could not even be found by a second start.
    int count = 0;
    const KeyEntry* keys = CatalogueKeyTable(&count);
    // A local table, so the check leaves the process-wide catalogue of CStrMsg untouched.
    CStrTable catalogue;
    std::string name;
    if (!catalogue.Load(path.c_str(), "CStrMsg", keys, count) ||
        !catalogue.Lookup(MSG_APLICATION_NAME, name) || name.empty()) {
        return SettingsFileState::NoTexts;
    }
    return SettingsFileState::Usable;
}

std::string SettingsFileProblemText(SettingsFileState state, const std::string& path) {
    std::string english;
    std::string japanese;
    switch (state) {
        case SettingsFileState::Missing:
            english = "The settings file " + path + " is missing.";
            japanese = "設定ファイル " + path + " がありません。";
            break;
        case SettingsFileState::Unreadable:
            english = "The settings file " + path + " cannot be read.";
            japanese = "設定ファイル " + path + " を読めません。";
            break;
        case SettingsFileState::NoTexts:
            english = "The settings file " + path + " is damaged: it holds no texts.";
            japanese = "設定ファイル " + path + " が壊れています（文字列がありません）。";
            break;
        case SettingsFileState::Usable:
            return {};
    }
    return english +
           " It holds all texts of Vidorra, so labels and messages stay empty. Put the "
           "vidorra.INI of the installation back in its place, or install Vidorra again. "
           "Settings changed now are not saved.\n\n" +
           japanese +
           " Vidorra の文字列はすべてこのファイルにあるため、表示が空になります。"
           "インストールされた vidorra.INI を元の場所に戻すか、Vidorra "
           "を再インストールしてください。"
           "今回変更した設定は保存されません。";
}
