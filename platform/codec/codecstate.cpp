// The settings the codecs keep for their user, and the compressor chosen for each capture device,
// in the per-user registry of the system root.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/codec/vcm.h"
#include "platform/kernel/kernel.h"
#include "platform/logging/logging.h"

namespace {

// A codec's key is this prefix plus its FOURCC text, upper-cased and stripped of trailing spaces;
// "h264" gives a key ending in VIDC.H264.
constexpr const char* kCodecsKey = "Software\\Video Compression\\Codecs\\VIDC.";
constexpr const char* kCaptureKey = "Software\\Video Compression\\Capture\\";

// An open registry key, closed when it goes.
class RegKey {
  public:
    // Opens under HKEY_CURRENT_USER: `create` creates or opens the key with full access, otherwise
    // it is opened read-only. On failure key_ is null, and every Get and Set then returns false.
    RegKey(const std::string& path, bool create) {
        const LONG r = create ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                                &key_, nullptr)
                              : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key_);
        if (r != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegKey() {
        if (key_)
            RegCloseKey(key_);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    explicit operator bool() const { return key_ != nullptr; }

    // Succeeds only for a REG_DWORD of exactly four bytes.
    bool GetDword(const char* name, DWORD* value) const {
        DWORD type = 0, size = sizeof(*value);
        return key_ &&
               RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value),
                                &size) == ERROR_SUCCESS &&
               type == REG_DWORD && size == sizeof(*value);
    }
    // One byte of the buffer is held back, so the text ends in NUL even when the stored value
    // fills all 63 bytes. Longer values make the query fail, so false is returned.
    bool GetString(const char* name, std::string* value) const {
        std::array<char, 64> buffer{};
        DWORD type = 0, size = static_cast<DWORD>(buffer.size() - 1);
        if (!key_ ||
            RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            return false;
        *value = std::string(buffer.data());  // up to the first NUL
        return true;
    }
    bool SetDword(const char* name, DWORD value) {
        return key_ && RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                                      sizeof(value)) == ERROR_SUCCESS;
    }
    // The stored length counts the terminating NUL.
    bool SetString(const char* name, const std::string& value) {
        return key_ &&
               RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }

  private:
    HKEY key_ = nullptr;
};

// Removes only trailing spaces, so "DIB " becomes "DIB".
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string CodecKey(FOURCC handler) {
    std::string code = VcmFourCCText(handler);
    for (char& c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return kCodecsKey + Trimmed(code);
}

// A device name as one key name: the registry's separator cannot be part of it.
std::string DeviceKey(const std::string& device) {
    // An empty name becomes "(unnamed)", and "cam\1" is stored under Capture\cam/1.
    std::string name = device.empty() ? std::string("(unnamed)") : device;
    std::replace(name.begin(), name.end(), '\\', '/');
    return kCaptureKey + name;
}

// Accepts one to four printable ASCII characters.
bool ValidHandlerText(const std::string& text) {
    return !text.empty() && text.size() <= 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

const std::vector<std::string>& VcmH264Presets() {
    static const std::vector<std::string> presets{"ultrafast", "superfast", "veryfast",
                                                  "faster",    "fast",      "medium",
                                                  "slow",      "slower",    "veryslow"};
    return presets;
}

BOOL VcmHasConfigure(FOURCC handler) {
    return VcmEncoderName(handler) == "libx264" ? TRUE : FALSE;
}

// Any value that is missing, of the wrong type or out of range leaves that field at its default. A
// missing key returns all defaults.
VcmCodecSettings VcmGetSettings(FOURCC handler) {
    VcmCodecSettings settings;
    const RegKey key(CodecKey(handler), false);
    if (!key)
        return settings;
    DWORD value = 0;
    if (key.GetDword("Quality", &value) && value <= static_cast<DWORD>(ICQUALITY_HIGH))
        settings.quality = static_cast<LONG>(value);
    if (key.GetDword("CRF", &value) && value <= static_cast<DWORD>(kVcmMaxCrf))
        settings.crf = static_cast<int>(value);
    std::string preset;
    const auto& presets = VcmH264Presets();
    if (key.GetString("Preset", &preset) &&
        std::find(presets.begin(), presets.end(), preset) != presets.end())
        settings.preset = preset;
    return settings;
}

// Everything is checked before anything is written, so a refused setting changes nothing. CRF and
// Preset are written before Quality, so a later failure can leave them stored. A default quality
// is not written, and any stored Quality stays.
BOOL VcmSetSettings(FOURCC handler, const VcmCodecSettings& settings) {
    const auto& presets = VcmH264Presets();
    if (settings.crf < 0 || settings.crf > kVcmMaxCrf ||
        (settings.quality != ICQUALITY_DEFAULT &&
         (settings.quality < ICQUALITY_LOW || settings.quality > ICQUALITY_HIGH)) ||
        std::find(presets.begin(), presets.end(), settings.preset) == presets.end())
        return FALSE;
    RegKey key(CodecKey(handler), true);
    bool ok = key && key.SetDword("CRF", static_cast<DWORD>(settings.crf)) &&
              key.SetString("Preset", settings.preset);
    if (ok && settings.quality != ICQUALITY_DEFAULT)
        ok = key.SetDword("Quality", static_cast<DWORD>(settings.quality));
    if (!ok)
        qCWarning(lcCapture, "the settings of codec %s cannot be kept in the registry",
                  VcmFourCCText(handler).c_str());
    return ok ? TRUE : FALSE;
}

// Returns 0 when no valid choice is stored. Shorter texts are padded with spaces to four
// characters, so "DIB" reads back as 'DIB '.
FOURCC VcmChosenCompressor(const std::string& device) {
    const RegKey key(DeviceKey(device), false);
    std::string text;
    if (!key.GetString("Handler", &text) || !ValidHandlerText(text))
        return 0;
    text.resize(4, ' ');
    return MakeFourCC(text[0], text[1], text[2], text[3]);
}

BOOL VcmSetChosenCompressor(const std::string& device, FOURCC handler) {
    RegKey key(DeviceKey(device), true);
    // Handler 0 is stored as "DIB", which reads back as the FOURCC 'DIB ', not as 0.
    const std::string text = handler ? Trimmed(VcmFourCCText(handler)) : std::string("DIB");
    const bool ok = key && key.SetString("Handler", text);
    if (!ok)
        qCWarning(lcCapture, "the compressor chosen for %s cannot be kept in the registry",
                  device.c_str());
    return ok ? TRUE : FALSE;
}
