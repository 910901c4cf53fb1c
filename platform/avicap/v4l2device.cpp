// V4L2 video-capture devices through libv4l2, which converts any pixel format the hardware
// delivers into the BGR24 or YUYV we ask for; a camera's own MJPEG is taken as it comes when
// asked for (the recording stores it unchanged when the codec is MJPEG).
//
// Frames come by streaming I/O: driver buffers mapped into memory (VIDIOC_REQBUFS with
// V4L2_MEMORY_MMAP, v4l2_mmap), queued to the driver and taken back (VIDIOC_QBUF,
// VIDIOC_DQBUF) between VIDIOC_STREAMON and VIDIOC_STREAMOFF, all through libv4l2's wrappers so
// that its format conversion applies. Every driver that captures video streams this way; read()
// is optional for drivers, and a device that produces nothing before streaming starts never
// answers a select() for read().
//
// Frame times are the driver's time stamps (v4l2_buffer.timestamp, on CLOCK_MONOTONIC) counted
// from Start, taken at the start of the frame. Lost frames show as gaps in the driver's sequence
// numbers. While the stamps agree with the sequence numbers at the device's frame period (within
// one period of the first frame's time plus its number of periods), a frame gets the time its
// number says: the driver's clock jitters by a good part of a period on a busy machine, which
// would move frames into their neighbours' places in the file. Stamps that disagree twice in a
// row (a device running at another rate than it says) lead from there on; a driver without
// sequence numbers is followed by its stamps alone.
//
// Threads: the UI thread opens the device, sets its format and controls and calls Start; then the
// reading thread (the preview reader's or the capture session's) calls Read and finally Stop.
// Start happens before that thread runs and the thread's end after Stop, so the streaming state
// (buffers_, queued_ and the clock fields) belongs to the reading thread while streaming_ is set.
// streaming_ is atomic because the UI thread asks it (SetFormat) while the reader may stop.
// format_ and lineBytes_ change only while not streaming. Controls use only the descriptor, whose
// ioctls libv4l2 serialises.
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/avicap/device.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/logging/logging.h"

namespace avicap {
namespace {

// Buffers the driver fills while the reader is busy: at 30 frames a second, a quarter of a
// second of slack before the driver has to drop a frame.
constexpr std::uint32_t kBuffers = 8;
// Fewer than this and the driver cannot fill one buffer while the reader holds another.
constexpr std::uint32_t kMinBuffers = 2;

// Owner of a libv4l2 file descriptor.
class V4l2Fd {
  public:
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

// Owner of one driver buffer mapped with v4l2_mmap.
class Mapping {
  public:
    Mapping(void* start, std::size_t length) : start_(start), length_(length) {}
    ~Mapping() {
        if (start_)
            v4l2_munmap(start_, length_);
    }
    Mapping(Mapping&& other) noexcept
        : start_(std::exchange(other.start_, nullptr)), length_(other.length_) {}
    Mapping& operator=(Mapping&&) = delete;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(start_); }
    std::size_t size() const { return length_; }

  private:
    void* start_;
    std::size_t length_;
};

int Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do
        r = v4l2_ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

std::int64_t MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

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

std::uint32_t PixelFormatOf(FOURCC compression) {
    if (compression == kFourCCMJPG)
        return V4L2_PIX_FMT_MJPEG;  // the camera's own pictures, passed through by libv4l2
    return compression == BI_RGB ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_YUYV;
}

// A frame period as the fraction drivers list their rates in. The period comes in whole µs,
// truncated (15 frames a second is 66666 µs, a little less than 1/15 s), and a driver that takes
// the nearest of its rates at or above the rate asked for would then run at its next faster rate;
// a period within 0.1 % of a whole number of frames a second (or of the NTSC rates, N*1000/1001)
// is asked for as exactly that rate.
// The field order of the frames a driver delivers in `field`. Woven frames (the two fields line
// by line) are interlaced; V4L2_FIELD_INTERLACED leaves the order to the standard: 525-line
// (NTSC, PAL-M) sends the bottom field first, 625-line (PAL, SECAM) the top one; without a
// standard (a digital input) a 480-line frame is taken as NTSC. Frames holding one field after the
// other (SEQ_TB, SEQ_BT) are not woven: they are recorded as they come, as whole pictures, since
// no player would take them for interlaced frames either.
FieldOrder FieldOrderOf(std::uint32_t field, int fd, int height) {
    switch (field) {
        case V4L2_FIELD_INTERLACED_TB:
            return FieldOrder::TopFirst;
        case V4L2_FIELD_INTERLACED_BT:
            return FieldOrder::BottomFirst;
        case V4L2_FIELD_INTERLACED: {
            v4l2_std_id standard = 0;
            if (Ioctl(fd, VIDIOC_G_STD, &standard) == 0 && standard != 0)
                return (standard & V4L2_STD_525_60) && !(standard & V4L2_STD_625_50)
                           ? FieldOrder::BottomFirst
                           : FieldOrder::TopFirst;
            return height == 480 || height == 486 ? FieldOrder::BottomFirst : FieldOrder::TopFirst;
        }
        default:
            return FieldOrder::Progressive;
    }
}

v4l2_fract FramePeriodFraction(std::uint32_t microSecPerFrame) {
    const std::uint32_t us = std::max<std::uint32_t>(microSecPerFrame, 1);
    const double fps = 1e6 / us;
    const auto near = [&](double rate) { return std::abs(fps - rate) <= rate * 0.001; };
    const auto whole = static_cast<std::uint32_t>(fps + 0.5);
    if (whole >= 1 && near(whole))
        return {1, whole};
    const auto ntsc = static_cast<std::uint32_t>(fps * 1.001 + 0.5);
    if (ntsc >= 1 && near(ntsc * 1000.0 / 1001.0))
        return {1001, ntsc * 1000};
    return {us, 1000000};
}

constexpr std::pair<long, v4l2_std_id> kStandards[] = {
    {VIDCAP_STANDARD_NTSC_M, V4L2_STD_NTSC_M}, {VIDCAP_STANDARD_NTSC_JAPAN, V4L2_STD_NTSC_M_JP},
    {VIDCAP_STANDARD_PAL_BDGHI, V4L2_STD_PAL}, {VIDCAP_STANDARD_PAL_M, V4L2_STD_PAL_M},
    {VIDCAP_STANDARD_PAL_N, V4L2_STD_PAL_N},   {VIDCAP_STANDARD_SECAM, V4L2_STD_SECAM},
    {VIDCAP_STANDARD_PAL_NC, V4L2_STD_PAL_Nc},
};

class V4l2Device final : public CaptureDevice {
  public:
    V4l2Device(int fd, std::string name, std::string version)
        : fd_(fd), name_(std::move(name)), version_(std::move(version)) {
        AdoptDeviceFormat(false);
    }
    ~V4l2Device() override { Stop(); }

    std::string Name() const override { return name_; }
    std::string Version() const override { return version_; }
    bool HasOverlay() const override { return false; }
    VideoFormat Format() const override { return format_; }

    std::vector<VideoFormat> Formats() const override {
        std::vector<VideoFormat> out;
        v4l2_frmsizeenum fs{};
        fs.pixel_format = V4L2_PIX_FMT_BGR24;
        std::vector<std::pair<int, int>> sizes;
        for (fs.index = 0; Ioctl(fd_.get(), VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE)
                sizes.emplace_back(fs.discrete.width, fs.discrete.height);
            else {
                static constexpr int common[][2] = {{160, 120}, {320, 240},  {352, 288},
                                                    {640, 480}, {720, 480},  {720, 576},
                                                    {768, 576}, {1280, 720}, {1920, 1080}};
                for (const auto& c : common)
                    if (c[0] >= static_cast<int>(fs.stepwise.min_width) &&
                        c[0] <= static_cast<int>(fs.stepwise.max_width) &&
                        c[1] >= static_cast<int>(fs.stepwise.min_height) &&
                        c[1] <= static_cast<int>(fs.stepwise.max_height))
                        sizes.emplace_back(c[0], c[1]);
                break;
            }
        }
        if (sizes.empty())
            sizes.emplace_back(format_.width, format_.height);
        for (FOURCC c : {BI_RGB, kFourCCYUY2})
            for (auto [w, h] : sizes)
                out.push_back({w, h, c, FieldsAt(w, h, c)});
        // A camera's own JPEG pictures, at the sizes it delivers them in.
        if (DeliversMjpeg()) {
            v4l2_frmsizeenum js{};
            js.pixel_format = V4L2_PIX_FMT_MJPEG;
            for (js.index = 0; Ioctl(fd_.get(), VIDIOC_ENUM_FRAMESIZES, &js) == 0 &&
                               js.type == V4L2_FRMSIZE_TYPE_DISCRETE;
                 ++js.index)
                out.push_back({static_cast<int>(js.discrete.width),
                               static_cast<int>(js.discrete.height), kFourCCMJPG,
                               FieldsAt(static_cast<int>(js.discrete.width),
                                        static_cast<int>(js.discrete.height), kFourCCMJPG)});
        }
        return out;
    }

    // The field order the driver would deliver a size and pixel format in (VIDIOC_TRY_FMT leaves
    // the device as it is).
    FieldOrder FieldsAt(int width, int height, FOURCC compression) const {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<std::uint32_t>(width);
        fmt.fmt.pix.height = static_cast<std::uint32_t>(height);
        fmt.fmt.pix.pixelformat = PixelFormatOf(compression);
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(fd_.get(), VIDIOC_TRY_FMT, &fmt) != 0)
            return FieldOrder::Progressive;
        return FieldOrderOf(fmt.fmt.pix.field, fd_.get(), height);
    }

    // Whether the device itself (not libv4l2's conversion) delivers MJPEG.
    bool DeliversMjpeg() const {
        v4l2_fmtdesc d{};
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        for (d.index = 0; Ioctl(fd_.get(), VIDIOC_ENUM_FMT, &d) == 0; ++d.index)
            if (d.pixelformat == V4L2_PIX_FMT_MJPEG && !(d.flags & V4L2_FMT_FLAG_EMULATED))
                return true;
        return false;
    }

    bool SetFormat(const VideoFormat& format) override {
        if (streaming_)
            return false;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<std::uint32_t>(format.width);
        fmt.fmt.pix.height = static_cast<std::uint32_t>(format.height);
        fmt.fmt.pix.pixelformat = PixelFormatOf(format.compression);
        // Whole frames: a driver that would deliver fields one by one weaves them.
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(fd_.get(), VIDIOC_S_FMT, &fmt) != 0)
            return false;
        if (static_cast<int>(fmt.fmt.pix.width) != format.width ||
            static_cast<int>(fmt.fmt.pix.height) != format.height ||
            fmt.fmt.pix.pixelformat != PixelFormatOf(format.compression) ||
            fmt.fmt.pix.field == V4L2_FIELD_ALTERNATE || fmt.fmt.pix.field == V4L2_FIELD_TOP ||
            fmt.fmt.pix.field == V4L2_FIELD_BOTTOM)
            return false;
        const std::uint32_t rowBytes =
            static_cast<std::uint32_t>(format.width) * (format.compression == BI_RGB ? 3 : 2);
        format_ = format;
        // The field order is the driver's (the input's standard decides it), whatever was asked.
        format_.fields = FieldOrderOf(fmt.fmt.pix.field, fd_.get(), format.height);
        if ((fmt.fmt.pix.field == V4L2_FIELD_SEQ_TB || fmt.fmt.pix.field == V4L2_FIELD_SEQ_BT))
            qCWarning(lcCapture,
                      "%s: the driver delivers the two fields one after the other; "
                      "recorded as whole pictures",
                      name_.c_str());
        lineBytes_ = std::max(fmt.fmt.pix.bytesperline, rowBytes);
        return true;
    }

    bool Start(std::uint32_t microSecPerFrame) override {
        if (streaming_)
            return false;
        startUs_ = MonotonicUs();
        // The format again: another program, or a brief open of this device for its controls,
        // may have changed it since.
        if (!SetFormat(format_)) {
            qCWarning(lcCapture, "%s: the device no longer takes %dx%d", name_.c_str(),
                      format_.width, format_.height);
            return false;
        }
        SetFramePeriod(microSecPerFrame);

        v4l2_requestbuffers request{};
        request.count = kBuffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_.get(), VIDIOC_REQBUFS, &request) != 0) {
            qCWarning(lcCapture, "%s: no capture buffers (VIDIOC_REQBUFS): %s", name_.c_str(),
                      std::strerror(errno));
            return false;
        }
        if (request.count < kMinBuffers) {
            qCWarning(lcCapture, "%s: the driver gave %u capture buffers, too few", name_.c_str(),
                      request.count);
            ReleaseBuffers();
            return false;
        }
        buffers_.reserve(request.count);
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            void* start = MAP_FAILED;
            if (Ioctl(fd_.get(), VIDIOC_QUERYBUF, &b) == 0)
                start = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(),
                                  b.m.offset);
            if (start == MAP_FAILED) {
                qCWarning(lcCapture, "%s: capture buffer %u cannot be mapped: %s", name_.c_str(), i,
                          std::strerror(errno));
                ReleaseBuffers();
                return false;
            }
            buffers_.emplace_back(start, b.length);
        }
        queued_ = 0;
        for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
            if (!Queue(i)) {
                qCWarning(lcCapture, "%s: capture buffer %u cannot be queued: %s", name_.c_str(), i,
                          std::strerror(errno));
                ReleaseBuffers();
                return false;
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_.get(), VIDIOC_STREAMON, &type) != 0) {
            qCWarning(lcCapture, "%s: streaming does not start (VIDIOC_STREAMON): %s",
                      name_.c_str(), std::strerror(errno));
            ReleaseBuffers();
            return false;
        }
        anyFrame_ = false;
        lost_ = 0;
        streaming_ = true;
        return true;
    }

    void Stop() override {
        if (!streaming_)
            return;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Ioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
        ReleaseBuffers();
        if (lost_)
            qCDebug(lcCapture, "%s: %u frames lost by the driver", name_.c_str(), lost_);
        streaming_ = false;
    }

    bool Read(Frame* frame, int timeoutMs, bool* gone) override {
        *gone = false;
        if (!streaming_)
            return false;
        if (queued_ == 0) {
            // Every buffer was refused back: the driver can deliver nothing more.
            *gone = true;
            return false;
        }
        pollfd p{fd_.get(), POLLIN, 0};
        const int r = poll(&p, 1, std::max(timeoutMs, 0));
        if (r == 0 || (r < 0 && errno == EINTR))
            return false;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_.get(), VIDIOC_DQBUF, &b) != 0) {
            // Nothing yet; but a descriptor in error with nothing to take stays so.
            if (errno == EAGAIN && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return false;
            // ENODEV: unplugged; EIO / EPIPE: the driver gave up streaming.
            qCWarning(lcCapture, "%s: frames can no longer be taken (VIDIOC_DQBUF): %s",
                      name_.c_str(), std::strerror(errno));
            *gone = true;
            return false;
        }
        --queued_;
        const bool usable = b.index < buffers_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR);
        if (usable) {
            CopyFrame(buffers_[b.index],
                      std::min<std::size_t>(b.bytesused, buffers_[b.index].size()), frame);
            frame->timestampUs = FrameTime(b);
        } else {
            qCDebug(lcCapture, "%s: frame %u arrived damaged and is dropped", name_.c_str(),
                    b.sequence);
        }
        if (b.index < buffers_.size() && !Queue(b.index))
            qCWarning(lcCapture, "%s: capture buffer %u cannot be queued again: %s", name_.c_str(),
                      b.index, std::strerror(errno));
        return usable;
    }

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
        // Rounded to the nearest level, so that a level set is the level read back.
        const long long range = static_cast<long long>(q.maximum) - q.minimum;
        *value = static_cast<long>(
            ((static_cast<long long>(c.value) - q.minimum) * 255 + range / 2) / range);
        return true;
    }

    bool SetControl(Control control, long value) override {
        if (control == Control::Input) {
            int index = static_cast<int>(value);
            if (value < 0 || Ioctl(fd_.get(), VIDIOC_S_INPUT, &index) != 0)
                return false;
            AdoptDeviceFormat(true);  // another input may come in other sizes
            return true;
        }
        if (control == Control::Standard) {
            for (auto [ours, std] : kStandards)
                if (ours == value) {
                    v4l2_std_id id = std;
                    if (Ioctl(fd_.get(), VIDIOC_S_STD, &id) != 0)
                        return false;
                    AdoptDeviceFormat(true);  // the standard sets the picture's lines
                    return true;
                }
            return false;
        }
        if (value < 0 || value > 255)
            return false;
        v4l2_queryctrl q{};
        q.id = CidOf(control);
        if (Ioctl(fd_.get(), VIDIOC_QUERYCTRL, &q) != 0 || q.maximum <= q.minimum)
            return false;
        const long long range = static_cast<long long>(q.maximum) - q.minimum;
        v4l2_control c{q.id, static_cast<std::int32_t>(q.minimum + (value * range + 127) / 255)};
        return Ioctl(fd_.get(), VIDIOC_S_CTRL, &c) == 0;
    }

    std::vector<std::string> Inputs() const override {
        std::vector<std::string> out;
        v4l2_input in{};
        for (in.index = 0; Ioctl(fd_.get(), VIDIOC_ENUMINPUT, &in) == 0; ++in.index)
            out.emplace_back(reinterpret_cast<const char*>(in.name));
        return out;
    }

  private:
    // Our pixel format at the device's current size (or the nearest size it takes), after opening
    // and, keeping our size where the device still takes it, after a change of input or
    // standard. Not while streaming.
    void AdoptDeviceFormat(bool keepSize) {
        if (streaming_)
            return;
        const FOURCC compression = format_.compression;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_.get(), VIDIOC_G_FMT, &fmt) != 0)
            return;
        if (keepSize && SetFormat(format_))
            return;
        const VideoFormat current{static_cast<int>(fmt.fmt.pix.width),
                                  static_cast<int>(fmt.fmt.pix.height), compression};
        if (SetFormat(current) || SetFormat({320, 240, compression}))
            return;
        // Whatever size the driver makes of our pixel format.
        fmt.fmt.pix.pixelformat = PixelFormatOf(compression);
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(fd_.get(), VIDIOC_TRY_FMT, &fmt) == 0)
            SetFormat({static_cast<int>(fmt.fmt.pix.width), static_cast<int>(fmt.fmt.pix.height),
                       compression});
    }

    // Asks for the frame period (best effort: not every device has rates) and keeps the period
    // the device runs at, 0 when it does not say.
    void SetFramePeriod(std::uint32_t microSecPerFrame) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = FramePeriodFraction(microSecPerFrame);
        if (Ioctl(fd_.get(), VIDIOC_S_PARM, &parm) != 0)
            qCWarning(lcCapture, "%s: the frame period of %u us was not taken: %s", name_.c_str(),
                      microSecPerFrame, std::strerror(errno));
        periodUs_ = 0;
        parm = {};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_.get(), VIDIOC_G_PARM, &parm) == 0 &&
            (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) &&
            parm.parm.capture.timeperframe.numerator && parm.parm.capture.timeperframe.denominator)
            periodUs_ = static_cast<std::int64_t>(parm.parm.capture.timeperframe.numerator) *
                        1000000 / parm.parm.capture.timeperframe.denominator;
        if (periodUs_ && periodUs_ != microSecPerFrame)
            qCDebug(lcCapture, "%s: runs at a frame period of %lld us instead of %u us",
                    name_.c_str(), static_cast<long long>(periodUs_), microSecPerFrame);
    }

    bool Queue(std::uint32_t index) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        if (Ioctl(fd_.get(), VIDIOC_QBUF, &b) != 0)
            return false;
        ++queued_;
        return true;
    }

    void ReleaseBuffers() {
        buffers_.clear();
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        Ioctl(fd_.get(), VIDIOC_REQBUFS, &request);  // fails harmlessly on a vanished device
        queued_ = 0;
    }

    // Copies `used` bytes of a driver buffer into a frame of our format (a 24-bit DIB is
    // bottom-up, V4L2 top-down); rows the driver did not fill are black.
    void CopyFrame(const Mapping& buffer, std::size_t used, Frame* frame) const {
        if (format_.Compressed()) {
            // One JPEG picture, as long as the camera made it.
            frame->data.assign(buffer.data(), buffer.data() + used);
            return;
        }
        frame->data.resize(format_.ImageSize());
        const std::size_t stride = static_cast<std::size_t>(format_.Stride());
        const std::size_t rowBytes =
            static_cast<std::size_t>(format_.width) * (format_.compression == BI_RGB ? 3 : 2);
        for (int y = 0; y < format_.height; ++y) {
            const int row = format_.compression == BI_RGB ? format_.height - 1 - y : y;
            std::uint8_t* dst = frame->data.data() + static_cast<std::size_t>(row) * stride;
            const std::size_t src = static_cast<std::size_t>(y) * lineBytes_;
            if (src + rowBytes <= used)
                std::memcpy(dst, buffer.data() + src, rowBytes);
            else
                std::memset(dst, format_.compression == BI_RGB ? 0 : 0x80, rowBytes);
        }
    }

    // The frame's start time in µs since Start (see the top of this file).
    std::int64_t FrameTime(const v4l2_buffer& b) {
        std::int64_t t;
        if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
            (b.timestamp.tv_sec || b.timestamp.tv_usec)) {
            t = static_cast<std::int64_t>(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec -
                startUs_;
            if ((b.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_EOF)
                t -= periodUs_;  // stamped when its last line came in
        } else {
            t = MonotonicUs() - startUs_;  // the driver keeps no usable time: taken now
        }
        if (!anyFrame_) {
            anchorSequence_ = b.sequence;
            anchorUs_ = t;
            sequenceUsable_ = true;
            disagreements_ = 0;
        } else {
            const std::uint32_t step = b.sequence - lastSequence_;  // wraps as the driver's does
            if (step == 0 || step >= 0x80000000u)
                sequenceUsable_ = false;  // a driver without sequence numbers
            else if (step > 1) {
                lost_ += step - 1;
                qCDebug(lcCapture, "%s: %u frames lost before frame %u", name_.c_str(), step - 1,
                        b.sequence);
            }
            if (sequenceUsable_ && periodUs_) {
                const std::int64_t expected =
                    anchorUs_ + static_cast<std::int64_t>(b.sequence - anchorSequence_) * periodUs_;
                if (std::abs(t - expected) < periodUs_) {
                    t = expected;
                    disagreements_ = 0;
                } else if (++disagreements_ >= 2) {
                    // The device runs at another rate than it says: its clock leads from here.
                    anchorSequence_ = b.sequence;
                    anchorUs_ = t;
                    disagreements_ = 0;
                } else {
                    t = expected;  // one stamp far off: the sequence number decides
                }
            }
            t = std::max(t, lastTimeUs_ + 1);  // never back in time
        }
        t = std::max<std::int64_t>(t, 0);
        anyFrame_ = true;
        lastSequence_ = b.sequence;
        lastTimeUs_ = t;
        return t;
    }

    V4l2Fd fd_;
    std::string name_, version_;
    VideoFormat format_;
    std::uint32_t lineBytes_ = 0;
    std::atomic<bool> streaming_{false};
    std::vector<Mapping> buffers_;  // unmapped before the descriptor closes
    std::uint32_t queued_ = 0;      // buffers the driver holds
    std::int64_t startUs_ = 0;      // CLOCK_MONOTONIC at Start
    std::int64_t periodUs_ = 0;     // the device's frame period; 0 unknown
    bool anyFrame_ = false;
    std::uint32_t lastSequence_ = 0;
    std::int64_t lastTimeUs_ = 0;
    std::uint32_t anchorSequence_ = 0;  // a frame whose time the later frames count from
    std::int64_t anchorUs_ = 0;
    bool sequenceUsable_ = true;
    int disagreements_ = 0;   // frames in a row whose stamps disagree with their numbers
    std::uint32_t lost_ = 0;  // frames the driver's sequence numbers say were lost
};

bool Query(int fd, std::string* name, std::string* version, std::string* key = nullptr) {
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0)
        return false;
    const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return false;
    *name = reinterpret_cast<const char*>(cap.card);
    char v[64];
    std::snprintf(v, sizeof v, "%s %u.%u.%u", reinterpret_cast<const char*>(cap.driver),
                  (cap.version >> 16) & 0xFF, (cap.version >> 8) & 0xFF, cap.version & 0xFF);
    *version = v;
    // The bus position tells two devices of one kind apart and stays when /dev nodes are
    // numbered in another order.
    if (key)
        *key = std::string("v4l2:") + reinterpret_cast<const char*>(cap.driver) + ":" + *name +
               "@" + reinterpret_cast<const char*>(cap.bus_info);
    return true;
}

}  // namespace

bool ProbeV4l2Device(const std::string& path, std::string* name, std::string* version,
                     std::string* key) {
    V4l2Fd fd(v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 && Query(fd.get(), name, version, key);
}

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

}  // namespace avicap
