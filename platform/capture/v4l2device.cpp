// V4L2 video-capture devices through libv4l2, which converts any pixel format the hardware
// delivers into the BGR24 or YUYV we ask for.
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/capture/device.h"
#include "platform/capture/devicecontrol.h"
#include "platform/logging/logging.h"

namespace vidcap {
namespace {

// Owner of a libv4l2 file descriptor.
class V4l2Fd {
  public:
    // Takes ownership of a descriptor from v4l2_open; -1 means none. The destructor closes it with
    // v4l2_close, and copying is deleted so that only one owner ever closes it.
    explicit V4l2Fd(int fd = -1) : fd_(fd) {}
    ~V4l2Fd() {
        if (fd_ >= 0)
            v4l2_close(fd_);
    }
    V4l2Fd(const V4l2Fd&) = delete;
    V4l2Fd& operator=(const V4l2Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Repeats the ioctl while a signal interrupts it (EINTR), so callers see only a real result; on
// failure errno comes from the last attempt.
int Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do
        r = v4l2_ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// Maps the picture controls to their V4L2 control IDs; every other control, Input and Standard
// included, gives 0.
std::uint32_t CidOf(Control c) {
    switch (c) {
        case Control::Brightness:
            return V4L2_CID_BRIGHTNESS;
        case Control::Contrast:
            return V4L2_CID_CONTRAST;
        case Control::Saturation:
            return V4L2_CID_SATURATION;
        case Control::Hue:
            return V4L2_CID_HUE;
        default:
            return 0;
    }
}

// Pairs our standard codes with V4L2 standard masks. GetControl takes the first entry whose mask
// fits the device's, and SetControl takes the first entry whose code equals the value, so order
// matters.
constexpr std::pair<long, v4l2_std_id> kStandards[] = {
    {VIDCAP_STANDARD_NTSC_M, V4L2_STD_NTSC_M}, {VIDCAP_STANDARD_NTSC_JAPAN, V4L2_STD_NTSC_M_JP},
    {VIDCAP_STANDARD_PAL_BDGHI, V4L2_STD_PAL}, {VIDCAP_STANDARD_PAL_M, V4L2_STD_PAL_M},
    {VIDCAP_STANDARD_PAL_N, V4L2_STD_PAL_N},   {VIDCAP_STANDARD_SECAM, V4L2_STD_SECAM},
    {VIDCAP_STANDARD_PAL_NC, V4L2_STD_PAL_Nc},
};

class V4l2Device final : public CaptureDevice {
  public:
    // Takes ownership of fd. It reads the current capture size and asks for that size again as
    // BGR24; if the device refuses, it asks for 320x240. If VIDIOC_G_FMT fails, no format is set,
    // and format_ and lineBytes_ keep their defaults.
    V4l2Device(int fd, std::string name, std::string version)
        : fd_(fd), name_(std::move(name)), version_(std::move(version)) {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_.get(), VIDIOC_G_FMT, &fmt) == 0) {
            VideoFormat f{static_cast<int>(fmt.fmt.pix.width), static_cast<int>(fmt.fmt.pix.height),
                          BI_RGB};
            if (!SetFormat(f))
                SetFormat({320, 240, BI_RGB});
        }
    }

    std::string Name() const override { return name_; }
    std::string Version() const override { return version_; }
    bool HasOverlay() const override { return false; }
    VideoFormat Format() const override { return format_; }

    // Lists the frame sizes the device reports for BGR24. Discrete answers are collected one index
    // at a time. A stepwise or continuous answer keeps only those common sizes that lie within its
    // minimum and maximum.
    std::vector<VideoFormat> Formats() const override {
        std::vector<VideoFormat> out;
        v4l2_frmsizeenum fs{};
        fs.pixel_format = V4L2_PIX_FMT_BGR24;
        std::vector<std::pair<int, int>> sizes;
        for (fs.index = 0; Ioctl(fd_.get(), VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE)
                sizes.emplace_back(fs.discrete.width, fs.discrete.height);
            else {
                static constexpr int common[][2] = {{160, 120}, {320, 240}, {352, 288},
                                                    {640, 480}, {720, 576}, {768, 576}};
                for (const auto& c : common)
                    if (c[0] >= static_cast<int>(fs.stepwise.min_width) &&
                        c[0] <= static_cast<int>(fs.stepwise.max_width) &&
                        c[1] >= static_cast<int>(fs.stepwise.min_height) &&
                        c[1] <= static_cast<int>(fs.stepwise.max_height))
                        sizes.emplace_back(c[0], c[1]);
                // A non-discrete answer describes the whole range at index 0, so enumeration stops
                // here.
                break;
            }
        }
        // A device that lists no sizes is offered only its current size.
        if (sizes.empty())
            sizes.emplace_back(format_.width, format_.height);
        // Each size is offered twice, first as BI_RGB and then as YUY2; two sizes therefore give
        // four formats.
        for (FOURCC c : {BI_RGB, kFourCCYUY2})
            for (auto [w, h] : sizes)
                out.push_back({w, h, c});
        return out;
    }

    // Refused while streaming. The driver may adjust the size or pixel format it is given, so any
    // difference from the request counts as failure. On such a failure format_ and lineBytes_ keep
    // their old values.
    bool SetFormat(const VideoFormat& format) override {
        if (streaming_)
            return false;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<std::uint32_t>(format.width);
        fmt.fmt.pix.height = static_cast<std::uint32_t>(format.height);
        // Any compression other than BI_RGB is requested as YUYV.
        fmt.fmt.pix.pixelformat =
            format.compression == BI_RGB ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(fd_.get(), VIDIOC_S_FMT, &fmt) != 0)
            return false;
        if (static_cast<int>(fmt.fmt.pix.width) != format.width ||
            static_cast<int>(fmt.fmt.pix.height) != format.height ||
            fmt.fmt.pix.pixelformat !=
                (format.compression == BI_RGB ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_YUYV))
            return false;
        format_ = format;
        // A driver that reports 0 bytes per line gets the packed width; for example, 640 pixels of
        // BGR24 give 1920.
        lineBytes_ = fmt.fmt.pix.bytesperline
                         ? fmt.fmt.pix.bytesperline
                         : format.width * (format.compression == BI_RGB ? 3 : 2);
        return true;
    }

    // Asks for a frame period of microSecPerFrame/1000000 seconds; 33333 gives about 30 frames a
    // second, and 0 is raised to 1. It sizes the read buffer, restarts the timestamp clock and
    // always returns true.
    bool Start(std::uint32_t microSecPerFrame) override {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe.numerator = std::max<std::uint32_t>(microSecPerFrame, 1);
        parm.parm.capture.timeperframe.denominator = 1000000;
        // Best effort: not every device has rates; the capture then follows the frames' times.
        if (Ioctl(fd_.get(), VIDIOC_S_PARM, &parm) < 0)
            qCWarning(lcCapture, "%s: the frame period of %u us was not taken: %s", name_.c_str(),
                      microSecPerFrame, std::strerror(errno));
        // One frame in the driver's layout is height rows of lineBytes_ each. Read never asks for
        // more than this.
        raw_.resize(static_cast<std::size_t>(lineBytes_) * format_.height);
        start_ = std::chrono::steady_clock::now();
        streaming_ = true;
        return true;
    }
    // Only clears the flag: later Reads return false, and nothing is sent to the device.
    void Stop() override { streaming_ = false; }

    // Waits up to timeoutMs for a frame; 1500 ms becomes {1 s, 500000 us}. A timeout, EINTR or
    // EAGAIN returns false with *gone false. Any other read error sets *gone.
    bool Read(Frame* frame, int timeoutMs, bool* gone) override {
        *gone = false;
        if (!streaming_)
            return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd_.get(), &set);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int r = select(fd_.get() + 1, &set, nullptr, nullptr, &tv);
        if (r == 0 || (r < 0 && errno == EINTR))
            return false;
        // A select error other than EINTR skips the read and reaches the errno check below as n =
        // -1.
        const ssize_t n = r < 0 ? -1 : v4l2_read(fd_.get(), raw_.data(), raw_.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return false;
            *gone = true;  // ENODEV / EIO: the device vanished
            return false;
        }
        // The timestamp is the arrival time relative to Start, not the driver's capture time.
        frame->timestampUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start_)
                                 .count();
        // The frame is zero-filled first, so rows missing from a short read stay zero. Each row is
        // repacked from the driver's lineBytes_ to the DIB stride.
        frame->data.assign(format_.ImageSize(), 0);
        const int stride = format_.Stride();
        // Pixel bytes of one row without padding, for example 320 × 3 = 960 for BGR.
        const int rowBytes = format_.width * (format_.compression == BI_RGB ? 3 : 2);
        for (int y = 0; y < format_.height; ++y) {
            // V4L2 delivers top-down; a 24-bit DIB is bottom-up.
            const int dst = format_.compression == BI_RGB ? format_.height - 1 - y : y;
            const std::size_t src = static_cast<std::size_t>(y) * lineBytes_;
            // Only rows that lie wholly within the n bytes read are copied.
            if (src + rowBytes <= static_cast<std::size_t>(n))
                std::memcpy(frame->data.data() + static_cast<std::size_t>(dst) * stride,
                            raw_.data() + src, rowBytes);
        }
        return true;
    }

    // Input reports the current input index. Standard maps the device's mask to our code. The
    // picture controls are rescaled from the driver's range to 0..255.
    bool GetControl(Control control, long* value) override {
        if (control == Control::Input) {
            int index = 0;
            if (Ioctl(fd_.get(), VIDIOC_G_INPUT, &index) != 0)
                return false;
            *value = index;
            return true;
        }
        if (control == Control::Standard) {
            v4l2_std_id id = 0;
            if (Ioctl(fd_.get(), VIDIOC_G_STD, &id) != 0)
                return false;
            // An entry matches when the device's mask lies within the table mask or contains all
            // of it. V4L2_STD_PAL_B alone lies within V4L2_STD_PAL, so it reports
            // VIDCAP_STANDARD_PAL_BDGHI.
            for (auto [ours, std] : kStandards)
                if ((id & std) == id || (id & std) == std) {
                    *value = ours;
                    return true;
                }
            *value = VIDCAP_STANDARD_AUTO;
            return true;
        }
        v4l2_queryctrl q{};
        q.id = CidOf(control);
        if (Ioctl(fd_.get(), VIDIOC_QUERYCTRL, &q) != 0 || q.maximum <= q.minimum)
            return false;
        v4l2_control c{q.id, 0};
        if (Ioctl(fd_.get(), VIDIOC_G_CTRL, &c) != 0)
            return false;
        *value = static_cast<long>((static_cast<long long>(c.value) - q.minimum) * 255 /
                                   (q.maximum - q.minimum));
        return true;
    }

    // The inverse of GetControl. A negative input index is refused, a standard must be a code in
    // kStandards, and picture values must lie in 0..255.
    bool SetControl(Control control, long value) override {
        if (control == Control::Input) {
            int index = static_cast<int>(value);
            return value >= 0 && Ioctl(fd_.get(), VIDIOC_S_INPUT, &index) == 0;
        }
        if (control == Control::Standard) {
            for (auto [ours, std] : kStandards)
                if (ours == value) {
                    v4l2_std_id id = std;
                    return Ioctl(fd_.get(), VIDIOC_S_STD, &id) == 0;
                }
            return false;
        }
        if (value < 0 || value > 255)
            return false;
        v4l2_queryctrl q{};
        q.id = CidOf(control);
        if (Ioctl(fd_.get(), VIDIOC_QUERYCTRL, &q) != 0 || q.maximum <= q.minimum)
            return false;
        // Scaling with rounding: value 128 in range 0..100 gives (12800 + 127) / 255 = 50, and
        // reading 50 back gives 127.
        v4l2_control c{
            q.id,
            static_cast<std::int32_t>(
                q.minimum + (static_cast<long long>(value) * (q.maximum - q.minimum) + 127) / 255)};
        return Ioctl(fd_.get(), VIDIOC_S_CTRL, &c) == 0;
    }

    // Collects input names from index 0 until VIDIOC_ENUMINPUT fails, so a name's position is the
    // index that SetControl(Input) takes.
    std::vector<std::string> Inputs() const override {
        std::vector<std::string> out;
        v4l2_input in{};
        for (in.index = 0; Ioctl(fd_.get(), VIDIOC_ENUMINPUT, &in) == 0; ++in.index)
            out.emplace_back(reinterpret_cast<const char*>(in.name));
        return out;
    }

  private:
    V4l2Fd fd_;
    std::string name_, version_;
    VideoFormat format_;
    // The driver's bytes per row, which may exceed the packed row length.
    std::uint32_t lineBytes_ = 0;
    // The raw frame as read, sized by Start.
    std::vector<std::uint8_t> raw_;
    std::chrono::steady_clock::time_point start_;
    // Set by Start and cleared by Stop. SetFormat refuses while it is set.
    bool streaming_ = false;
};

// Uses the node's own capabilities when the driver reports them, and otherwise the whole device's.
// Nodes without video capture are rejected. The version is the driver name and three packed bytes;
// 0x050F02 gives "5.15.2".
bool Query(int fd, std::string* name, std::string* version) {
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0)
        return false;
    const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
        return false;
    *name = reinterpret_cast<const char*>(cap.card);
    char v[64];
    std::snprintf(v, sizeof v, "%s %u.%u.%u", reinterpret_cast<const char*>(cap.driver),
                  (cap.version >> 16) & 0xFF, (cap.version >> 8) & 0xFF, cap.version & 0xFF);
    *version = v;
    return true;
}

}  // namespace

// The descriptor is closed on return, whether or not the query succeeds.
bool ProbeV4l2Device(const std::string& path, std::string* name, std::string* version) {
    V4l2Fd fd(v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 && Query(fd.get(), name, version);
}

// Opened non-blocking, so a read with no frame ready fails with EAGAIN instead of waiting, and
// Read waits with select instead. On success the V4l2Device owns fd; on a failed query it is
// closed here.
std::unique_ptr<CaptureDevice> OpenV4l2Device(const std::string& path) {
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string name, version;
    if (!Query(fd, &name, &version)) {
        v4l2_close(fd);
        return nullptr;
    }
    return std::make_unique<V4l2Device>(fd, name, version);
}

}  // namespace vidcap
