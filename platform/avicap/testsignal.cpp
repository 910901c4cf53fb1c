#include "platform/avicap/testsignal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <time.h>

#include "platform/avicap/device.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/avicap/jpegcodec.h"

namespace avicap {
namespace {

constexpr int kCodeBits = 32;

// Process-wide state of the one test signal device: the card keeps its settings whoever opens it.
struct TestSignalState {
    std::mutex mutex;
    long brightness = 128, contrast = 128, saturation = 128, hue = 128;
    long input = VIDCAP_INPUT_COMPOSITE1;
    long standard = VIDCAP_STANDARD_NTSC_JAPAN;
    VideoFormat format{320, 240, BI_RGB};
    std::atomic<bool> unplugged{false};
    std::atomic<int> generation{0};       // bumped on every control change
    std::atomic<std::int64_t> workNs{0};  // processor time spent making pictures
};

std::int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TestSignalState& State() {
    static TestSignalState state;
    return state;
}

inline std::uint8_t Clamp8(double v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

struct Levels {
    long brightness, contrast, saturation, hue;
    bool Neutral() const {
        return brightness == 128 && contrast == 128 && saturation == 128 && hue == 128;
    }
};

// Applies the picture controls to one RGB colour, as a video decoder does on luma and chroma.
void ApplyLevels(const Levels& l, std::uint8_t* rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    double y = 0.299 * r + 0.587 * g + 0.114 * b;
    double u = -0.169 * r - 0.331 * g + 0.5 * b;
    double v = 0.5 * r - 0.419 * g - 0.081 * b;
    y = (y - 128.0) * (l.contrast / 128.0) + 128.0 + (l.brightness - 128) * 1.0;
    const double angle = (l.hue - 128) / 128.0 * M_PI;
    const double sat = l.saturation / 128.0;
    const double u2 = (u * std::cos(angle) - v * std::sin(angle)) * sat;
    const double v2 = (u * std::sin(angle) + v * std::cos(angle)) * sat;
    rgb[0] = Clamp8(y + 1.402 * v2);
    rgb[1] = Clamp8(y - 0.344 * u2 - 0.714 * v2);
    rgb[2] = Clamp8(y + 1.772 * u2);
}

// 24-bit pixels addressed top-down; the stride is negative for a bottom-up bitmap.
struct Canvas {
    std::uint8_t* top;
    std::ptrdiff_t stride;
    int width, height;
    std::uint8_t* Row(int y) const { return top + y * stride; }
    static Canvas Of(QImage& image) {
        return {image.scanLine(0), image.bytesPerLine(), image.width(), image.height()};
    }
};

void Fill(const Canvas& img, int x0, int y0, int w, int h, const std::uint8_t* rgb) {
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    const int x1 = std::min(img.width, x0 + w), y1 = std::min(img.height, y0 + h);
    if (x1 <= x0 || y1 <= y0)
        return;
    // The first row pixel by pixel, the others as copies of it.
    std::uint8_t* first = img.Row(y0) + 3 * x0;
    for (int x = x0; x < x1; ++x)
        std::memcpy(first + 3 * (x - x0), rgb, 3);
    const auto bytes = static_cast<std::size_t>(3 * (x1 - x0));
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(img.Row(y) + 3 * x0, first, bytes);
}

// Fill on the rows of one field only: rows of `parity` (0 the top field's even rows, 1 the
// bottom field's odd rows).
void FillField(const Canvas& img, int x0, int y0, int w, int h, const std::uint8_t* rgb,
               int parity) {
    x0 = std::max(0, x0);
    const int x1 = std::min(img.width, x0 + w), y1 = std::min(img.height, y0 + h);
    if (x1 <= x0)
        return;
    for (int y = std::max(0, y0); y < y1; ++y)
        if (y % 2 == parity)
            Fill(img, x0, y, x1 - x0, 1, rgb);
}

// How far the bar moves from one field to the next in an interlaced format.
constexpr int kFieldStep = 8;

QImage Background(int width, int height, long input) {
    QImage img(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = img.scanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            std::uint8_t c[3];
            if (input == VIDCAP_INPUT_COMPOSITE2) {
                // Grey ramp on top, red/green/blue ramps, checkerboard at the bottom.
                const int band = y * 5 / height;
                const auto ramp = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
                if (band == 0)
                    c[0] = c[1] = c[2] = ramp;
                else if (band <= 3) {
                    c[0] = c[1] = c[2] = 0;
                    c[band - 1] = ramp;
                } else {
                    const bool on = ((x / 16) + (y / 16)) % 2;
                    c[0] = c[1] = c[2] = on ? 235 : 16;
                }
            } else if (input == VIDCAP_INPUT_SVIDEO) {
                // Colour wheel around the centre on mid grey.
                const double dx = x - width / 2.0, dy = y - height / 2.0;
                const double r = std::sqrt(dx * dx + dy * dy),
                             rmax = std::min(width, height) * 0.45;
                if (r > rmax) {
                    c[0] = c[1] = c[2] = 96;
                } else {
                    const double a = std::atan2(dy, dx);
                    c[0] = Clamp8(128 + 127 * std::cos(a));
                    c[1] = Clamp8(128 + 127 * std::cos(a - 2.094));
                    c[2] = Clamp8(128 + 127 * std::cos(a + 2.094));
                }
            } else {
                // 75 % colour bars: white, yellow, cyan, green, magenta, red, blue, black.
                static constexpr std::uint8_t bars[8][3] = {
                    {191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                    {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
                std::memcpy(c, bars[x * 8 / width], 3);
            }
            std::memcpy(p, c, 3);
        }
    }
    return img;
}

// 3x5 digit glyphs, one bit per pixel row-major.
constexpr std::array<std::uint16_t, 12> kGlyphs = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF,
    0x0410,  // ':'
    0x0002,  // '.'
};

void DrawText(const Canvas& img, int x, int y, int scale, const char* text) {
    static constexpr std::uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    const int len = static_cast<int>(std::strlen(text));
    Fill(img, x - scale, y - scale, len * 4 * scale + scale, 7 * scale, black);
    for (int i = 0; i < len; ++i) {
        const char ch = text[i];
        int g = ch >= '0' && ch <= '9' ? ch - '0' : ch == ':' ? 10 : ch == '.' ? 11 : -1;
        if (g < 0)
            continue;
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (kGlyphs[g] & (1 << (14 - row * 3 - col)))
                    Fill(img, x + (i * 4 + col) * scale, y + row * scale, scale, scale, white);
    }
}

int CodeBlockHeight(int height) {
    return std::max(4, height / 24);
}

void DrawCode(const Canvas& img, std::int64_t frameNumber) {
    static constexpr std::uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    const int w = img.width, bh = CodeBlockHeight(img.height);
    // Guard: black, white, black thirds of a block row under the code, then the bits.
    for (int i = 0; i < kCodeBits; ++i) {
        const bool bit = (static_cast<std::uint64_t>(frameNumber) >> (kCodeBits - 1 - i)) & 1;
        const int x0 = i * w / kCodeBits, x1 = (i + 1) * w / kCodeBits;
        Fill(img, x0, 0, x1 - x0, bh, bit ? white : black);
    }
    Fill(img, 0, bh, w / 3, bh / 2, black);
    Fill(img, w / 3, bh, w / 3, bh / 2, white);
    Fill(img, 2 * w / 3, bh, w - 2 * w / 3, bh / 2, black);
}

// Caches the background with the picture controls applied.
class Painter {
  public:
    QImage Render(int width, int height, std::int64_t frame, std::int64_t timeMs,
                  FieldOrder fields) {
        Update(width, height);
        QImage img = cache_.copy();
        DrawMoving(Canvas::Of(img), frame, timeMs, fields);
        return img;
    }

    // Renders straight into a frame of the format (no intermediate image for RGB24).
    void RenderInto(const VideoFormat& format, std::int64_t frame, std::int64_t timeMs,
                    std::uint8_t* data) {
        if (format.compression != BI_RGB) {
            // Drawn on a picture kept from frame to frame, then converted.
            Update(format.width, format.height);
            if (scratch_.size() != cache_.size())
                scratch_ = QImage(cache_.size(), QImage::Format_BGR888);
            const auto row = static_cast<std::size_t>(format.width) * 3;
            for (int y = 0; y < format.height; ++y)
                std::memcpy(scratch_.scanLine(y),
                            cache_.constScanLine(sameAs_[static_cast<std::size_t>(y)]), row);
            DrawMoving(Canvas::Of(scratch_), frame, timeMs, format.fields);
            ImageToFrame(scratch_, format, data);
            return;
        }
        Update(format.width, format.height);
        const std::ptrdiff_t stride = format.Stride();
        const std::size_t row = static_cast<std::size_t>(format.width) * 3;
        std::uint8_t* top = data + (format.height - 1) * stride;
        for (int y = 0; y < format.height; ++y) {
            std::memcpy(top - y * stride,
                        cache_.constScanLine(sameAs_[static_cast<std::size_t>(y)]), row);
            if (static_cast<std::size_t>(stride) > row)
                std::memset(top - y * stride + row, 0, static_cast<std::size_t>(stride) - row);
        }
        DrawMoving({top, -stride, format.width, format.height}, frame, timeMs, format.fields);
    }

  private:
    void Update(int width, int height) {
        Levels levels;
        long input;
        {
            auto& s = State();
            std::lock_guard lock(s.mutex);
            levels = {s.brightness, s.contrast, s.saturation, s.hue};
            input = s.input;
        }
        const int generation = State().generation.load();
        if (cache_.width() == width && cache_.height() == height && generation == generation_ &&
            input == input_)
            return;
        cache_ = Background(width, height, input);
        if (!levels.Neutral())
            for (int y = 0; y < height; ++y) {
                std::uint8_t* p = cache_.scanLine(y);
                for (int x = 0; x < width; ++x, p += 3)
                    ApplyLevels(levels, p);
            }
        bar_[0] = bar_[1] = bar_[2] = 235;
        ApplyLevels(levels, bar_);
        // Frames are BGR like a 24-bit DIB, so that they leave as plain row copies.
        cache_ = cache_.convertToFormat(QImage::Format_BGR888);
        // Rows equal to the one above are copied from the first of their run: most of the
        // background then comes from a few rows that stay in the processor's cache.
        sameAs_.assign(static_cast<std::size_t>(height), 0);
        const auto rowBytes = static_cast<std::size_t>(width) * 3;
        for (int y = 1; y < height; ++y)
            sameAs_[static_cast<std::size_t>(y)] =
                std::memcmp(cache_.constScanLine(y), cache_.constScanLine(y - 1), rowBytes) == 0
                    ? sameAs_[static_cast<std::size_t>(y - 1)]
                    : y;
        std::swap(bar_[0], bar_[2]);
        generation_ = generation;
        input_ = input;
    }

    // The moving bar, the frame number and time as digits, and the code row. In an interlaced
    // format each field shows the bar where it was when that field was taken: the second field
    // half a frame period after the first, the bar kFieldStep further on.
    void DrawMoving(const Canvas& img, std::int64_t frame, std::int64_t timeMs,
                    FieldOrder fields) const {
        const int width = img.width, height = img.height;
        const int barWidth = std::max(4, width / 40);
        const int span = std::max(1, width - barWidth);
        const int barTop = CodeBlockHeight(height) * 2;
        if (fields == FieldOrder::Progressive) {
            Fill(img, static_cast<int>((frame * 4) % span), barTop, barWidth, height, bar_);
        } else {
            const int first = fields == FieldOrder::TopFirst ? 0 : 1;
            for (int field = 0; field < 2; ++field) {
                const std::int64_t at = (frame * 2 + field) * kFieldStep;
                FillField(img, static_cast<int>(at % span), barTop, barWidth, height, bar_,
                          field == 0 ? first : 1 - first);
            }
        }
        char text[48];
        const std::int64_t s = timeMs / 1000;
        std::snprintf(text, sizeof text, "%06lld %02lld:%02lld:%02lld.%03lld",
                      static_cast<long long>(frame % 1000000), static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                      static_cast<long long>(timeMs % 1000));
        const int scale = std::max(1, width / 160);
        DrawText(img, 2 * scale, height - 8 * scale, scale, text);
        DrawCode(img, frame);
    }

    QImage cache_;
    QImage scratch_;           // the frame being drawn, for formats converted from it
    std::vector<int> sameAs_;  // per row of the cache: the first row of its run of equal rows
    int generation_ = -1;
    long input_ = -1;
    std::uint8_t bar_[3] = {};
};

class TestSignalDevice final : public CaptureDevice {
  public:
    std::string Name() const override { return "Vidorra Test Signal (Bt878)"; }
    std::string Version() const override { return "Version: 1.0"; }
    bool HasOverlay() const override { return true; }

    VideoFormat Format() const override {
        std::lock_guard lock(State().mutex);
        return State().format;
    }
    std::vector<VideoFormat> Formats() const override { return TestSignalFormats(); }
    bool SetFormat(const VideoFormat& format) override {
        if (streaming_)
            return false;
        if (!TestSignalTakesSize(format.width, format.height))
            return false;
        if (format.compression != BI_RGB && format.compression != kFourCCYUY2 &&
            format.compression != kFourCCMJPG)
            return false;
        // Two fields make a frame only at the full height of a PAL or NTSC picture.
        if (format.Interlaced() && format.height < 480)
            return false;
        std::lock_guard lock(State().mutex);
        State().format = format;
        return true;
    }

    bool Start(std::uint32_t microSecPerFrame) override {
        if (State().unplugged)
            return false;
        period_ = std::chrono::microseconds(std::max<std::uint32_t>(microSecPerFrame, 33333));
        start_ = Clock::now();
        nextCapture_ = 0;
        queued_.clear();
        format_ = Format();
        streaming_ = true;
        return true;
    }
    void Stop() override { streaming_ = false; }

    bool Read(Frame* frame, int timeoutMs, bool* gone) override {
        *gone = false;
        if (!streaming_)
            return false;
        if (State().unplugged) {
            *gone = true;
            return false;
        }
        const auto now = Clock::now();
        CaptureUntil(now);
        if (queued_.empty()) {
            const auto due = start_ + nextCapture_ * period_;
            if (due - now > std::chrono::milliseconds(timeoutMs)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
                return false;
            }
            std::this_thread::sleep_until(due);
            CaptureUntil(due);
        }
        const std::int64_t slot = queued_.front();
        queued_.pop_front();
        const std::int64_t us =
            std::chrono::duration_cast<std::chrono::microseconds>(slot * period_).count();
        frame->timestampUs = us;
        // What a real card or camera does in its own hardware is counted apart.
        const std::int64_t workStart = ThreadCpuNs();
        bool made = true;
        if (format_.compression == kFourCCMJPG) {
            made = ReadJpeg(frame, slot, us / 1000, gone);
        } else {
            frame->data.resize(format_.ImageSize());
            painter_.RenderInto(format_, slot, us / 1000, frame->data.data());
        }
        State().workNs += ThreadCpuNs() - workStart;
        return made;
    }

    bool GetControl(Control control, long* value) override {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        switch (control) {
            case Control::Brightness:
                *value = s.brightness;
                return true;
            case Control::Contrast:
                *value = s.contrast;
                return true;
            case Control::Saturation:
                *value = s.saturation;
                return true;
            case Control::Hue:
                *value = s.hue;
                return true;
            case Control::Input:
                *value = s.input;
                return true;
            case Control::Standard:
                *value = s.standard;
                return true;
        }
        return false;
    }
    bool SetControl(Control control, long value) override {
        auto& s = State();
        {
            std::lock_guard lock(s.mutex);
            const bool level = control <= Control::Hue;
            if (level && (value < 0 || value > 255))
                return false;
            if (control == Control::Input && (value < 0 || value > 2))
                return false;
            if (control == Control::Standard && (value < 0 || value > 7))
                return false;
            switch (control) {
                case Control::Brightness:
                    s.brightness = value;
                    break;
                case Control::Contrast:
                    s.contrast = value;
                    break;
                case Control::Saturation:
                    s.saturation = value;
                    break;
                case Control::Hue:
                    s.hue = value;
                    break;
                case Control::Input:
                    s.input = value;
                    break;
                case Control::Standard:
                    s.standard = value;
                    break;
            }
        }
        ++s.generation;
        return true;
    }
    std::vector<std::string> Inputs() const override {
        return {"Composite-1", "Composite-2", "S-Video"};
    }

  private:
    using Clock = std::chrono::steady_clock;

    // Like a camera, the device compresses its pictures itself: each frame is one JPEG picture
    // whose comment names its frame number.
    bool ReadJpeg(Frame* frame, std::int64_t slot, std::int64_t timeMs, bool* gone) {
        const VideoFormat raw{format_.width, format_.height, BI_RGB};
        picture_.resize(raw.ImageSize());
        painter_.RenderInto(raw, slot, timeMs, picture_.data());
        if (!jpeg_.Encode(raw, picture_.data(), TestSignalJpegComment(slot), &frame->data)) {
            *gone = true;  // a camera that cannot compress delivers nothing more
            return false;
        }
        return true;
    }

    // The frames the card captured up to `now`: each goes into a free buffer of the queue, and
    // is lost when all buffers hold frames the reader has not taken yet, as on a V4L2 driver.
    // (The pictures are drawn when read; a frame is its slot number.)
    void CaptureUntil(Clock::time_point now) {
        for (; start_ + nextCapture_ * period_ <= now; ++nextCapture_)
            if (queued_.size() < kTestSignalBuffers)
                queued_.push_back(nextCapture_);
    }

    Painter painter_;
    JpegEncoder jpeg_;
    std::vector<std::uint8_t> picture_;  // the picture a JPEG frame is made of
    VideoFormat format_;
    std::chrono::microseconds period_{33333};
    Clock::time_point start_;
    std::int64_t nextCapture_ = 0;     // the next frame slot the card captures
    std::deque<std::int64_t> queued_;  // captured, not yet read (at most kTestSignalBuffers)
    bool streaming_ = false;
};

}  // namespace

bool TestSignalTakesSize(int width, int height) {
    // Any standard-definition size the decoder can scale to, and the two HD sizes of a camera.
    const bool sd = width >= 160 && width <= 768 && height >= 120 && height <= 576 &&
                    width % 4 == 0 && height % 2 == 0;
    const bool hd = (width == 1280 && height == 720) || (width == 1920 && height == 1080);
    return sd || hd;
}

std::vector<VideoFormat> TestSignalFormats() {
    static constexpr int sizes[][2] = {{160, 120},  {176, 144},  {320, 240}, {352, 288},
                                       {640, 480},  {720, 480},  {720, 576}, {768, 576},
                                       {1280, 720}, {1920, 1080}};
    std::vector<VideoFormat> formats;
    for (FOURCC c : {BI_RGB, kFourCCYUY2, kFourCCMJPG})
        for (const auto& s : sizes)
            formats.push_back({s[0], s[1], c});
    // The full-height pictures of a tape or a tuner as a card delivers them: two fields.
    for (FOURCC c : {BI_RGB, kFourCCYUY2}) {
        formats.push_back({720, 576, c, FieldOrder::TopFirst});
        formats.push_back({768, 576, c, FieldOrder::TopFirst});
        formats.push_back({720, 480, c, FieldOrder::BottomFirst});
    }
    return formats;
}

std::int64_t DecodeTestFrameNumber(const QImage& source) {
    const QImage img = source.convertToFormat(QImage::Format_RGB888);
    const int w = img.width(), bh = CodeBlockHeight(img.height());
    if (w < kCodeBits * 2 || img.height() < 3 * bh)
        return -1;
    auto luma = [&](int x, int y) {
        const std::uint8_t* p = img.constScanLine(y) + 3 * x;
        return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
    };
    const int gy = bh + bh / 4;
    if (luma(w / 6, gy) > 64 || luma(w / 2, gy) < 192 || luma(5 * w / 6, gy) > 64)
        return -1;
    std::int64_t n = 0;
    for (int i = 0; i < kCodeBits; ++i) {
        const int x = (2 * i + 1) * w / (2 * kCodeBits);
        n = (n << 1) | (luma(x, bh / 2) >= 128 ? 1 : 0);
    }
    return n;
}

std::string TestSignalJpegComment(std::int64_t frameNumber) {
    return "Vidorra test signal frame " + std::to_string(frameNumber);
}

double TestSignalWorkSeconds() {
    return static_cast<double>(State().workNs.load()) / 1e9;
}

void SetTestSignalUnplugged(bool unplugged) {
    State().unplugged = unplugged;
}

QImage RenderTestSignal(int width, int height, std::int64_t frameNumber, std::int64_t timeMs,
                        FieldOrder fields) {
    Painter painter;
    return painter.Render(width, height, frameNumber, timeMs, fields);
}

std::unique_ptr<CaptureDevice> OpenTestSignalDevice() {
    if (State().unplugged)
        return nullptr;
    return std::make_unique<TestSignalDevice>();
}

}  // namespace avicap
