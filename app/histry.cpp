#include "app/histry.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "app/vidorraapp.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/profilewrite.h"

Q_LOGGING_CATEGORY(lcSettings, "vidorra.ui")

namespace {

// What the dialogs accept for each value read from the file: a number within [min, max]; a
// switch, which every dialog reads as on (1) for any value but 0; or the sound choice, which the
// input page reads as off for 2 and as on (0) for every other value.
struct Accepted {
    enum class Kind { Number, Switch, Sound };
    Kind kind;
    int min;
    int max;

    int Bring(int value) const {
        switch (kind) {
            case Kind::Switch:
                return value != 0 ? 1 : 0;
            case Kind::Sound:
                return value == 2 ? 2 : 0;
            case Kind::Number:
                break;
        }
        return std::clamp(value, min, max);
    }
};
constexpr Accepted Between(int min, int max) {
    return {Accepted::Kind::Number, min, max};
}
constexpr Accepted kSwitch{Accepted::Kind::Switch, 0, 1};
constexpr Accepted kSoundChoice{Accepted::Kind::Sound, 0, 2};

// Whether `text` starts like a number as GetPrivateProfileIntA reads one: blanks, a sign, a digit.
bool LooksNumeric(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

// The value of `key`, brought into what its dialog accepts: a value that is no number takes the
// default, a number outside the range its nearest end, a switch 0 or 1. Each correction is told
// in one line, so a user who edited the file by hand learns what the program made of it.
int ReadInt(const char* section, const char* key, int defaultValue, Accepted accepted) {
    const char* path = theApp.GetProfilePath();
    constexpr const char* kAbsent = "\x01";
    std::array<char, 64> text{};
    GetPrivateProfileStringA(section, key, kAbsent, text.data(), static_cast<DWORD>(text.size()),
                             path);
    text.back() = '\0';
    const std::string_view written(text.data());
    if (written == kAbsent) {
        return defaultValue;
    }
    if (!LooksNumeric(written)) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("settings file %1: %2/%3=%4 is not a number; %5 is used")
                   .arg(QString::fromUtf8(path), QString::fromUtf8(section), QString::fromUtf8(key),
                        QString::fromUtf8(written.data()))
                   .arg(defaultValue);
        return defaultValue;
    }
    const int value = static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, path));
    const int brought = accepted.Bring(value);
    if (brought != value) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral(
                   "settings file %1: %2/%3=%4 is outside what its dialog accepts "
                   "(%5..%6); %7 is used")
                   .arg(QString::fromUtf8(path), QString::fromUtf8(section), QString::fromUtf8(key),
                        QString::fromUtf8(written.data()))
                   .arg(accepted.min)
                   .arg(accepted.max)
                   .arg(brought);
    }
    return brought;
}

void WriteInt(const char* section, const char* key, int value) {
    const std::string text = std::to_string(value);
    WritePrivateProfileStringA(section, key, text.c_str(), theApp.GetProfilePath());
}

// The ranges of the configuration sheet's video page (frame rate and time limit up-downs) and of
// the adjust dialog's volume slider.
constexpr Accepted kFrameRate = Between(1, 30);
constexpr Accepted kMaxRecTime = Between(1, 3000);
constexpr Accepted kLevel = Between(0, 255);

// The longest path the file system takes (PATH_MAX less its terminator).
constexpr DWORD kLongestPath = 4095;

}  // namespace

void CCapAttrib::Read() {
    constexpr const char* kSection = "CCapAttrib";
    Overlay = ReadInt(kSection, "Overlay", 0, kSwitch);
    RecLimit = ReadInt(kSection, "RecLimit", 1, kSwitch);
    RecMethod = ReadInt(kSection, "RecMethod", 0, kSwitch);
    FrameRate = ReadInt(kSection, "FrameRate", 15, kFrameRate);
    MaxRecTime = ReadInt(kSection, "MaxRecTime", 10, kMaxRecTime);
    EnableCap = ReadInt(kSection, "EnableCap", 1, kSwitch);
    SnapShotMethod = ReadInt(kSection, "SnapShotMethod", 1, kSwitch);
    Limit2GB = ReadInt(kSection, "Limit2GB", 0, kSwitch);
}

void CCapAttrib::Write() {
    constexpr const char* kSection = "CCapAttrib";
    WriteInt(kSection, "Overlay", Overlay);
    WriteInt(kSection, "RecLimit", RecLimit);
    WriteInt(kSection, "RecMethod", RecMethod);
    WriteInt(kSection, "FrameRate", FrameRate);
    WriteInt(kSection, "MaxRecTime", MaxRecTime);
    WriteInt(kSection, "SnapShotMethod", SnapShotMethod);
    WriteInt(kSection, "EnableCap", EnableCap);
    WriteInt(kSection, "Limit2GB", Limit2GB);
}

void CAudioAttrib::Read() {
    constexpr const char* kSection = "CAudioAttrib";
    Mute = static_cast<BYTE>(ReadInt(kSection, "Mute", 0, kSwitch));
    Volume = static_cast<BYTE>(ReadInt(kSection, "Volume", 126, kLevel));
    AudioType = ReadInt(kSection, "AudioType", 2, kSoundChoice);
}

void CAudioAttrib::Write() {
    constexpr const char* kSection = "CAudioAttrib";
    WriteInt(kSection, "Mute", Mute);
    WriteInt(kSection, "Volume", Volume);
    WriteInt(kSection, "AudioType", AudioType);
}

void CAviAttrib::Read() {
    SnapShotMethod = ReadInt("CAviAttrib", "SnapShotMethod", 1, kSwitch);
}

void CAviAttrib::Write() {
    WriteInt("CAviAttrib", "SnapShotMethod", SnapShotMethod);
}

void CHistry::Read() {
    FullScreen = ReadInt("CHistry", "FullScreen", 0, kSwitch);
    // The name is read whole: a name cut short would be another file, and a recording would go
    // into it. One longer than any path the file system takes is not used at all (the record
    // command then asks for a name); a name too long for the capture window is refused when a
    // recording starts, and the viewer opens it as it is.
    std::vector<char> buffer(kLongestPath + 2);
    const DWORD read =
        GetPrivateProfileStringA("CHistry", "FileName", "", buffer.data(),
                                 static_cast<DWORD>(buffer.size()), theApp.GetProfilePath());
    buffer.back() = '\0';
    if (read > kLongestPath) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral(
                   "settings file %1: CHistry/FileName is longer than any path (%2 "
                   "bytes at most); it is not used")
                   .arg(QString::fromUtf8(theApp.GetProfilePath()))
                   .arg(kLongestPath);
        FileName.clear();
        return;
    }
    FileName = buffer.data();
}

void CHistry::Write() {
    WritePrivateProfileStringA("CHistry", "FileName", FileName.c_str(), theApp.GetProfilePath());
}

void CHistry::Load() {
    AviAttrib.Read();
    AudioAttrib.Read();
    CapAttrib.Read();
    Read();
}

void CHistry::Save() {
    SetFileAttributesA(theApp.GetProfilePath(), FILE_ATTRIBUTE_NORMAL);
    // One replacement of the file for the whole save: a kill in its middle leaves the old
    // settings or the new ones, never a mix.
    vidorra::kernel::ProfileWriteBatch batch(theApp.GetProfilePath());
    AviAttrib.Write();
    AudioAttrib.Write();
    CapAttrib.Write();
    Write();
}
