/*
 * Filters the system's installed video codecs against lists in the settings file: HideUnsuitable
 * removes the handlers listed for the current key, and RestoreDefaults installs the default
 * section's handlers again. SetKey must run first, because the section name is built from the
 * width and format code it stores, together with the Windows class.
 */
#include "device/codec/codecfilter.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/sysutil.h"
#include "app/vidorraapp.h"
#include "device/codec/inireader.h"
#include "platform/codec/vcm.h"

namespace {

constexpr const char* kDefaultsSection = "Codec_Def";
constexpr std::size_t kHandlerLength = 4;

// Packs the first four characters into a handler code; ReadList returns only values of at least
// four characters, so the indexing stays in range.
FOURCC HandlerOf(const std::string& value) {
    return MakeFourCC(value[0], value[1], value[2], value[3]);
}

// Only NT 4 and 2000 yield their class number; every other system maps to 0, so all of them share
// one section.
int WindowsClass() {
    const OSClass os = GetOSClass();
    return os == OSClass::WinNT4 || os == OSClass::Win2000 ? static_cast<int>(os) : 0;
}

}  // namespace

CCodecFilter::CCodecFilter() : CCodecFilter(theApp.GetProfilePath()) {}

CCodecFilter::CCodecFilter(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {}

CCodecFilter::~CCodecFilter() = default;

void CCodecFilter::SetKey(int width, SHORT formatCode) {
    width_ = width;
    formatCode_ = formatCode;
}

std::string CCodecFilter::HidingSection() const {
    // For class 0, format 3 and width 320 the name is 0_Codec_3_320; snprintf cuts anything past
    // 63 characters.
    char name[64];
    std::snprintf(name, sizeof(name), "%d_Codec_%d_%d", WindowsClass(),
                  static_cast<int>(formatCode_), width_);
    return name;
}

std::vector<std::string> CCodecFilter::ReadList(const char* section) const {
    CIniReader reader(settingsPath_.c_str());
    reader.SetSection(section);
    std::vector<std::string> values;
    std::string value;
    // Keys run 0, 1, 2 and on, and stop at the first missing or empty one, so a gap ends the list;
    // short values are skipped without ending it.
    for (int key = 0; reader.ReadString(std::to_string(key).c_str(), value); ++key) {
        if (value.size() >= kHandlerLength) {
            values.push_back(value);
        }
    }
    return values;
}

void CCodecFilter::HideUnsuitable() {
    std::vector<FOURCC> listed;
    for (const std::string& value : ReadList(HidingSection().c_str())) {
        listed.push_back(HandlerOf(value));
    }
    // Enumerate everything first: removing while enumerating would shift the indices.
    std::vector<FOURCC> noted;
    for (DWORD index = 0;; ++index) {
        ICINFO info{};
        info.dwSize = sizeof(info);
        if (!ICInfo(0, index, &info)) {
            break;
        }
        if (std::find(listed.begin(), listed.end(), info.fccHandler) != listed.end()) {
            noted.push_back(info.fccHandler);
        }
    }
    for (FOURCC handler : noted) {
        ICRemove(MakeFourCC('v', 'i', 'd', 'c'), handler, 0);
    }
}

BOOL CCodecFilter::RestoreDefaults() {
    // For abcd,codec.dll the handler is abcd and the driver name is codec.dll; without a comma the
    // whole value is passed as the driver name. Install results are ignored, so the result is
    // always TRUE.
    for (std::string value : ReadList(kDefaultsSection)) {
        FOURCC handler = HandlerOf(value);
        std::size_t comma = value.find(',');
        std::string driver = comma == std::string::npos ? value : value.substr(comma + 1);
        ICInstall(MakeFourCC('V', 'I', 'D', 'C'), handler, reinterpret_cast<LPARAM>(driver.c_str()),
                  nullptr, ICINSTALL_DRIVER);
    }
    return TRUE;
}
