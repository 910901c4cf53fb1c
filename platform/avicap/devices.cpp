// The device list, capGetDriverDescriptionA and the device-control functions.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/avicap/avicap.h"
#include "platform/avicap/connected.h"
#include "platform/avicap/device.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/avicap/driversettings.h"

namespace avicap {
namespace {

// At most 9 V4L2 devices are listed, which leaves a slot for the test signal, so the list never
// exceeds 10 entries.
constexpr unsigned kMaxDevices = 10;

// Only an exact "test" hides the real devices; an unset variable or any other value lists them.
bool RealDevicesHidden() {
    const char* only = std::getenv("VIDORRA_CAPTURE_DEVICES");
    return only && std::strcmp(only, "test") == 0;
}

// The registry holds the device pointer but never deletes it.
struct ConnectedDevice {
    CaptureDevice* device;
    std::string key;
};
struct Registry {
    std::mutex mutex;
    std::map<unsigned, ConnectedDevice> devices;
};
// Created on first use and shared by every caller; every access to devices happens under its
// mutex.
Registry& Connected() {
    static Registry registry;
    return registry;
}

// Truncates to size-1 bytes and always NUL-terminates: "Camera" with size 4 gives "Cam". A null
// buffer or a size of 0 or less writes nothing.
void CopyText(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0)
        return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

}  // namespace

// /dev is scanned afresh on each call; nothing is cached between calls.
std::vector<DeviceEntry> ListDevices() {
    std::vector<DeviceEntry> list;
    if (!RealDevicesHidden()) {
        std::vector<std::string> nodes;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
            const std::string name = e.path().filename().string();
            // Accepts "video" followed by one or more digits only, so "video0" and "video12" pass
            // while "video" and "video-x" do not.
            if (name.rfind("video", 0) == 0 && name.size() > 5 &&
                std::all_of(name.begin() + 5, name.end(),
                            [](char c) { return c >= '0' && c <= '9'; }))
                nodes.push_back(e.path().string());
        }
        // Shorter names sort first so the numbers come in order: video2 sorts before video10,
        // which a plain string sort would reverse.
        std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const auto& node : nodes) {
            // Stops once 9 real entries are listed, keeping the last slot for the test signal.
            if (list.size() + 1 >= kMaxDevices)
                break;
            DeviceEntry entry;
            entry.path = node;
            // A node is listed only when probing it succeeds; the probe fills its name, version
            // and key.
            if (ProbeV4l2Device(node, &entry.name, &entry.version, &entry.key))
                list.push_back(entry);
        }
    }
    // The test signal is always appended, with fixed fallback texts when it cannot be opened; the
    // device opened here to read its texts is closed again when the function returns.
    auto test = OpenTestSignalDevice();
    DeviceEntry entry;
    entry.name = test ? test->Name() : "Vidorra Test Signal (Bt878)";
    entry.version = test ? test->Version() : "Version: 1.0";
    // The path stays empty, which is how OpenDevice tells the test signal apart.
    entry.key = kTestSignalKey;
    list.push_back(entry);
    // The user's choice is driver 0 while it is present; the others keep their order.
    const std::string chosen = ChosenDeviceKey();
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const DeviceEntry& e) { return e.key == chosen; });
    // Rotating moves the chosen entry to the front and shifts those before it down by one: [A, B,
    // C, T] with C chosen becomes [C, A, B, T]. An empty chosen key is skipped.
    if (!chosen.empty() && it != list.end())
        std::rotate(list.begin(), it, it + 1);
    return list;
}

// An empty path selects the test signal device; any other path is opened as V4L2.
std::unique_ptr<CaptureDevice> OpenDevice(const DeviceEntry& entry) {
    return entry.path.empty() ? OpenTestSignalDevice() : OpenV4l2Device(entry.path);
}

// The index refers to a fresh list, so the same index can name a different device after devices
// come and go or the choice changes.
std::unique_ptr<CaptureDevice> OpenDevice(unsigned index) {
    const auto list = ListDevices();
    if (index >= list.size())
        return nullptr;
    return OpenDevice(list[index]);
}

// A null device removes the index; a non-null one replaces whatever was registered there.
void RegisterConnected(unsigned index, CaptureDevice* device, const std::string& key) {
    std::lock_guard lock(Connected().mutex);
    if (device)
        Connected().devices[index] = {device, key};
    else
        Connected().devices.erase(index);
}

// A connected device at the index is used as it is, with f running while the registry mutex is
// held, so f must not lock the registry again. Otherwise a device is opened just for this call and
// closed on return, with the listed key passed to f.
template <typename F>
static BOOL WithDevice(UINT index, F&& f) {
    {
        std::lock_guard lock(Connected().mutex);
        auto it = Connected().devices.find(index);
        if (it != Connected().devices.end())
            return f(*it->second.device, it->second.key) ? TRUE : FALSE;
    }
    const auto list = ListDevices();
    if (index >= list.size())
        return FALSE;
    auto device = OpenDevice(list[index]);
    return device && f(*device, list[index].key) ? TRUE : FALSE;
}

}  // namespace avicap

using avicap::CaptureDevice;
using avicap::Control;

extern "C" {

BOOL capGetDriverDescriptionA(UINT index, LPSTR name, int nameSize, LPSTR version,
                              int versionSize) {
    // Indices beyond the list's maximum fail before /dev is scanned.
    if (index >= avicap::kMaxDevices)
        return FALSE;
    const auto list = avicap::ListDevices();
    if (index >= list.size())
        return FALSE;
    avicap::CopyText(list[index].name, name, nameSize);
    avicap::CopyText(list[index].version, version, versionSize);
    return TRUE;
}

BOOL VidCapGetControl(UINT driverIndex, UINT control, LONG* value) {
    // Controls numbered above VIDCAP_CONTROL_STANDARD are refused before any device is opened.
    if (!value || control > VIDCAP_CONTROL_STANDARD)
        return FALSE;
    return avicap::WithDevice(driverIndex, [&](CaptureDevice& d, const std::string&) {
        // Reading into a local leaves *value untouched when the device fails.
        long v = 0;
        if (!d.GetControl(static_cast<Control>(control), &v))
            return false;
        *value = static_cast<LONG>(v);
        return true;
    });
}

BOOL VidCapSetControl(UINT driverIndex, UINT control, LONG value) {
    if (control > VIDCAP_CONTROL_STANDARD)
        return FALSE;
    // A change the device took is kept for the user, as the driver's own setting.
    return avicap::WithDevice(driverIndex, [&](CaptureDevice& d, const std::string& key) {
        if (!d.SetControl(static_cast<Control>(control), value))
            return false;
        // Saved only after the device accepted the value, and also when the device was opened just
        // for this call.
        avicap::SaveDriverControl(key, static_cast<Control>(control), value);
        // For these two controls the full set of format and levels is rewritten, not just the one
        // value.
        if (control == VIDCAP_CONTROL_INPUT || control == VIDCAP_CONTROL_STANDARD)
            avicap::SaveDriverSettings(key, d);  // the picture size may have come with it
        return true;
    });
}

BOOL VidCapGetInputCount(UINT driverIndex, UINT* count) {
    if (!count)
        return FALSE;
    // The count is the number of inputs the device reports.
    return avicap::WithDevice(driverIndex, [&](CaptureDevice& d, const std::string&) {
        *count = static_cast<UINT>(d.Inputs().size());
        return true;
    });
}

BOOL VidCapGetFormat(UINT driverIndex, BITMAPINFOHEADER* format) {
    if (!format)
        return FALSE;
    return avicap::WithDevice(driverIndex, [&](CaptureDevice& d, const std::string&) {
        *format = d.Format().Header();
        return true;
    });
}

// FALSE both when no device opens at the index and when the device has no overlay.
BOOL VidCapHasOverlay(UINT driverIndex) {
    return avicap::WithDevice(driverIndex,
                              [&](CaptureDevice& d, const std::string&) { return d.HasOverlay(); });
}

}  // extern "C"
