#include "app/histry.h"

#include <array>
#include <string>

#include "app/vidorraapp.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/profilewrite.h"

namespace {

int ReadInt(const char* section, const char* key, int defaultValue) {
    return static_cast<int>(
        GetPrivateProfileIntA(section, key, defaultValue, theApp.GetProfilePath()));
}

// Byte fields keep the low 8 bits of the number read (300 gives 44).
BYTE ReadByte(const char* section, const char* key, int defaultValue) {
    return LOBYTE(GetPrivateProfileIntA(section, key, defaultValue, theApp.GetProfilePath()));
}

void WriteInt(const char* section, const char* key, int value) {
    const std::string text = std::to_string(value);
    WritePrivateProfileStringA(section, key, text.c_str(), theApp.GetProfilePath());
}

}  // namespace

void CCapAttrib::Read() {
    constexpr const char* kSection = "CCapAttrib";
    Overlay = ReadInt(kSection, "Overlay", 0);
    RecLimit = ReadInt(kSection, "RecLimit", 1);
    RecMethod = ReadInt(kSection, "RecMethod", 0);
    FrameRate = ReadInt(kSection, "FrameRate", 15);
    MaxRecTime = ReadInt(kSection, "MaxRecTime", 10);
    EnableCap = ReadInt(kSection, "EnableCap", 1);
    SnapShotMethod = ReadInt(kSection, "SnapShotMethod", 1);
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
}

void CAudioAttrib::Read() {
    constexpr const char* kSection = "CAudioAttrib";
    Mute = ReadByte(kSection, "Mute", 0);
    Volume = ReadByte(kSection, "Volume", 126);
    AudioType = ReadInt(kSection, "AudioType", 2);
}

void CAudioAttrib::Write() {
    constexpr const char* kSection = "CAudioAttrib";
    WriteInt(kSection, "Mute", Mute);
    WriteInt(kSection, "Volume", Volume);
    WriteInt(kSection, "AudioType", AudioType);
}

void CAviAttrib::Read() {
    SnapShotMethod = ReadInt("CAviAttrib", "SnapShotMethod", 1);
}

void CAviAttrib::Write() {
    WriteInt("CAviAttrib", "SnapShotMethod", SnapShotMethod);
}

void CHistry::Read() {
    FullScreen = ReadInt("CHistry", "FullScreen", 0);
    std::array<char, MAX_PATH> buffer{};
    GetPrivateProfileStringA("CHistry", "FileName", "", buffer.data(),
                             static_cast<DWORD>(buffer.size()), theApp.GetProfilePath());
    buffer.back() = '\0';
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
