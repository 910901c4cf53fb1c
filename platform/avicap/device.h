// Capture devices: one interface, two implementations (V4L2 devices through libv4l2, and the
// built-in test signal device). The device list puts every V4L2 video-capture device that can
// stream first (/dev/video0 .. in name order), then the test signal device, at most 10 entries;
// the device the user chose in the video source dialog (driversettings.h) comes before all
// others while it is present, so that it is driver 0. VIDORRA_CAPTURE_DEVICES=test lists the
// test signal device only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/avicap/videoformat.h"

namespace avicap {

// Picture controls and the other decoder settings, numbered as VIDCAP_CONTROL_* of
// devicecontrol.h.
enum class Control {
    Brightness = 0,
    Contrast = 1,
    Saturation = 2,
    Hue = 3,
    Input = 4,
    Standard = 5
};

// Threads: one thread at a time streams (Start, Read ..., Stop): the preview reader's thread or
// the capture session's device thread; the UI thread hands the device over only while nothing
// streams. Name, Version, HasOverlay, Format, Formats, SetFormat and Inputs are the UI thread's
// and are not called while streaming. GetControl and SetControl may come
// from the UI thread (the source dialog, the card control) while another thread streams; each
// implementation makes them safe against a running Read.
class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;

    virtual std::string Name() const = 0;
    virtual std::string Version() const = 0;
    virtual bool HasOverlay() const = 0;

    // The format frames are delivered in, and the formats the device offers.
    virtual VideoFormat Format() const = 0;
    virtual std::vector<VideoFormat> Formats() const = 0;
    // False (and the format unchanged) when the device refuses the format. Not while streaming.
    virtual bool SetFormat(const VideoFormat& format) = 0;

    // Streaming at a frame period (µs). Read waits up to timeoutMs for the next frame; false on
    // a timeout (`*gone` false) or when the device failed or vanished (`*gone` true).
    // Each frame Read delivers is a whole picture in Format() with its capture time in
    // `timestampUs`: microseconds on the monotonic clock since Start, never decreasing from one
    // frame to the next. Frames the device could not deliver in time are simply missing; the
    // reader sees the gap in the timestamps (the capture session counts such slots as dropped).
    virtual bool Start(std::uint32_t microSecPerFrame) = 0;
    virtual void Stop() = 0;
    virtual bool Read(Frame* frame, int timeoutMs, bool* gone) = 0;

    virtual bool GetControl(Control control, long* value) = 0;
    virtual bool SetControl(Control control, long value) = 0;
    virtual std::vector<std::string> Inputs() const = 0;
};

struct DeviceEntry {
    std::string name;
    std::string version;
    std::string path;  // V4L2 device node; empty for the test signal device
    std::string key;   // stable identity of the device (driversettings.h)
};

inline constexpr const char* kTestSignalKey = "testsignal";

// The current device list (rescanned at each call).
std::vector<DeviceEntry> ListDevices();

// Opens device `index` of the list; null when there is none or it cannot be opened.
std::unique_ptr<CaptureDevice> OpenDevice(unsigned index);
// Opens the device of a list entry.
std::unique_ptr<CaptureDevice> OpenDevice(const DeviceEntry& entry);

std::unique_ptr<CaptureDevice> OpenTestSignalDevice();
std::unique_ptr<CaptureDevice> OpenV4l2Device(const std::string& path);
// Name, version and stable key of a V4L2 node when it is a video-capture device that streams.
bool ProbeV4l2Device(const std::string& path, std::string* name, std::string* version,
                     std::string* key);

}  // namespace avicap
