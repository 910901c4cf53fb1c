/*
 * Keeps capture device settings in the registry under HKEY_CURRENT_USER and reads them back.
 * RegKey owns one open key handle and closes it when it goes out of scope; each public function
 * opens or creates its own key, so no handle outlives a call. DevicePath turns a device key into
 * the subkey that holds that device's values. The kControls table gives each control its value
 * name and sets the order in which RestoreDriverSettings reapplies them through the device's own
 * setters. SaveDriverSettings writes the format and every readable control, SaveDriverControl
 * writes one, and ChosenDeviceKey with SetChosenDeviceKey keeps the chosen device.
 */
#include "platform/avicap/driversettings.h"

#include <optional>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/logging/logging.h"

namespace avicap {
namespace {

constexpr const char* kRoot = "Software\\Vidorra\\VideoCapture";
constexpr const char* kChosen = "Device";
// One bound for both the device part of a subkey name and the chosen-device text, so a key saved
// by SetChosenDeviceKey fits the buffer Text reads into.
constexpr std::size_t kMaxKey = 200;

// Owner of an open registry key.
class RegKey {
  public:
    RegKey() = default;
    ~RegKey() {
        if (key_)
            RegCloseKey(key_);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    // Opens read-only; Create opens an existing key or makes it, with full access, for writing.
    bool Open(const std::string& path) {
        return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key_) ==
               static_cast<LONG>(ERROR_SUCCESS);
    }
    bool Create(const std::string& path) {
        return RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key_,
                               nullptr) == static_cast<LONG>(ERROR_SUCCESS);
    }
    // Only a REG_DWORD of exactly four bytes counts; a value stored as text or of another size
    // reads as absent, not as a number.
    std::optional<DWORD> Dword(const char* name) const {
        DWORD type = 0, value = 0, size = sizeof value;
        if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
                static_cast<LONG>(ERROR_SUCCESS) ||
            type != REG_DWORD || size != sizeof value)
            return std::nullopt;
        return value;
    }
    bool SetDword(const char* name, DWORD value) {
        return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value) == static_cast<LONG>(ERROR_SUCCESS);
    }
    std::string Text(const char* name) const {
        char buffer[kMaxKey + 1] = {};
        // The size passed is one byte short of the zero-filled buffer, so the result ends in a NUL
        // even when the stored string has none.
        DWORD type = 0, size = sizeof buffer - 1;
        if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
                static_cast<LONG>(ERROR_SUCCESS) ||
            type != REG_SZ)
            return {};
        return std::string(buffer);
    }
    bool SetText(const char* name, const std::string& text) {
        // The size includes the terminating NUL, as REG_SZ data expects.
        return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1)) ==
               static_cast<LONG>(ERROR_SUCCESS);
    }

  private:
    HKEY key_ = nullptr;
};

// The device's key as a registry key name: no separators, no control characters, bounded.
std::string DevicePath(const std::string& key) {
    // The key is cut to 200 characters first. Each backslash and control character becomes '_', so
    // "a\b" gives "Devices\a_b" rather than a nested subkey. Keys that differ only in such
    // characters share one subkey.
    std::string name;
    for (char c : key.substr(0, kMaxKey))
        name += (c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    // An empty name becomes "_" so the path never ends in a bare separator.
    return std::string(kRoot) + "\\Devices\\" + (name.empty() ? "_" : name);
}

// Array order is restore order: Input and Standard come before the picture levels.
constexpr std::pair<const char*, Control> kControls[] = {
    {"Input", Control::Input},           {"Standard", Control::Standard},
    {"Brightness", Control::Brightness}, {"Contrast", Control::Contrast},
    {"Saturation", Control::Saturation}, {"Hue", Control::Hue},
};

// Null for a control not in the table, which makes SaveDriverControl ignore it.
const char* ValueName(Control control) {
    for (const auto& [name, c] : kControls)
        if (c == control)
            return name;
    return nullptr;
}

}  // namespace

void RestoreDriverSettings(const std::string& key, CaptureDevice& device) {
    RegKey reg;
    // No key or no saved subkey leaves the device exactly as it is.
    if (key.empty() || !reg.Open(DevicePath(key)))
        return;
    // The input and the standard first: either may bring another picture size with it.
    for (const auto& [name, control] : kControls) {
        const auto value = reg.Dword(name);
        // Values above 0x7FFFFFFF are skipped so the conversion to long stays non-negative. A
        // refused value is only logged at debug level, and the loop goes on to the next control.
        if (value && *value <= 0x7FFFFFFF && !device.SetControl(control, static_cast<long>(*value)))
            qCDebug(lcCapture, "%s: the kept %s %lu is not taken", device.Name().c_str(), name,
                    static_cast<unsigned long>(*value));
        // The format is applied right after the standard and before the levels, so a size the
        // input or standard brought with it is replaced by the kept one.
        if (control == Control::Standard) {
            const auto width = reg.Dword("Width"), height = reg.Dword("Height");
            const auto compression = reg.Dword("Compression");
            // All three values must be present, and a width or height above 16384 drops the
            // format.
            if (width && height && compression && *width <= 16384 && *height <= 16384) {
                const VideoFormat f{static_cast<int>(*width), static_cast<int>(*height),
                                    static_cast<FOURCC>(*compression)};
                // SetFormat is called only when the format differs from the current one.
                if (!(device.Format() == f) && !device.SetFormat(f))
                    qCInfo(lcCapture, "%s: the kept format %dx%d is no longer offered",
                           device.Name().c_str(), f.width, f.height);
            }
        }
    }
}

void SaveDriverSettings(const std::string& key, CaptureDevice& device) {
    RegKey reg;
    // An empty key is reported like a registry failure, and nothing is written.
    if (key.empty() || !reg.Create(DevicePath(key))) {
        qCWarning(lcCapture, "%s: its settings cannot be kept in the registry",
                  device.Name().c_str());
        return;
    }
    const VideoFormat f = device.Format();
    reg.SetDword("Width", static_cast<DWORD>(f.width));
    reg.SetDword("Height", static_cast<DWORD>(f.height));
    reg.SetDword("Compression", f.compression);
    for (const auto& [name, control] : kControls) {
        long value = 0;
        // Controls the device cannot read, or that read negative, are not written, so any older
        // stored value stays.
        if (device.GetControl(control, &value) && value >= 0)
            reg.SetDword(name, static_cast<DWORD>(value));
    }
}

void SaveDriverControl(const std::string& key, Control control, long value) {
    RegKey reg;
    const char* name = ValueName(control);
    // Negative values are not stored, matching what SaveDriverSettings writes.
    if (key.empty() || !name || value < 0 || !reg.Create(DevicePath(key)))
        return;
    reg.SetDword(name, static_cast<DWORD>(value));
}

std::string ChosenDeviceKey() {
    RegKey reg;
    // A missing root key gives an empty key, which ListDevices treats as no choice.
    return reg.Open(kRoot) ? reg.Text(kChosen) : std::string();
}

void SetChosenDeviceKey(const std::string& key) {
    RegKey reg;
    // Cut to kMaxKey so the value can be read back whole through Text's buffer.
    if (!reg.Create(kRoot) || !reg.SetText(kChosen, key.substr(0, kMaxKey)))
        qCWarning(lcCapture, "the chosen capture device cannot be kept in the registry");
}

}  // namespace avicap
