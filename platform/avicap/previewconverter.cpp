/*
 * Converts captured frames into RGB QImages for the preview on a worker thread of its own. Submit
 * puts the latest frame into a single slot under mutex_ and wakes the thread; a frame not yet
 * picked up is replaced, so only the newest is converted. Run takes the slot, deinterlaces when
 * asked and able, converts through Converter, and leaves the result in done_, which Take hands
 * over once. The destructor sets stop_ and joins the thread, dropping any waiting frame. The
 * static Convert does the same conversion on the caller's thread with a fresh Converter.
 */
#include "platform/avicap/previewconverter.h"

#include "platform/avicap/deinterlacer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "platform/avicap/jpegcodec.h"
#include "platform/ffmpeg/avptr.h"
#include "platform/logging/logging.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace avicap {
namespace {

// Below the capture's threads: the scheduler gives them about three times its share.
constexpr int kNiceness = 5;

// The conversion's own state, kept from frame to frame by whoever converts.
struct Converter {
    // The decoder and the scaler persist between frames, so each is rebuilt only when its input
    // changes.
    JpegDecoder jpeg;
    av::SwsContextPtr sws;

    QImage Convert(const Frame& frame, const VideoFormat& format, QSize window) {
        if (format.Compressed()) {
            // An empty window decodes at full size; otherwise at the coarsest reduction that still
            // covers the window.
            const int reduce =
                window.isEmpty() ? 0 : JpegReductionFor(QSize(format.width, format.height), window);
            return jpeg.Decode(frame.data.data(), frame.data.size(), reduce);
        }
        // Frames shorter than a full image, or with non-positive sizes, give a null image.
        if (frame.data.size() < format.ImageSize() || format.width <= 0 || format.height <= 0)
            return {};
        QImage image(format.width, format.height, QImage::Format_RGB888);
        if (image.isNull())
            return {};
        const AVPixelFormat source =
            format.compression == BI_RGB ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
        // SWS_POINT is enough because the size does not change; only the pixel layout is
        // converted.
        sws.reset(sws_getCachedContext(sws.release(), format.width, format.height, source,
                                       format.width, format.height, AV_PIX_FMT_RGB24, SWS_POINT,
                                       nullptr, nullptr, nullptr));
        // Without a scaler, FrameToImage does the conversion instead.
        if (!sws)
            return FrameToImage(format, frame.data.data());
        // A 24-bit DIB lies bottom-up: its last row first, read upwards.
        const std::uint8_t* planes[4] = {frame.data.data(), nullptr, nullptr, nullptr};
        int strides[4] = {format.Stride(), 0, 0, 0};
        if (format.compression == BI_RGB) {
            planes[0] += static_cast<std::size_t>(format.height - 1) * format.Stride();
            strides[0] = -format.Stride();
        }
        std::uint8_t* out[4] = {image.bits(), nullptr, nullptr, nullptr};
        int outStrides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        sws_scale(sws.get(), planes, strides, 0, format.height, out, outStrides);
        return image;
    }
};

}  // namespace

PreviewConverter::PreviewConverter() {
    // The thread runs Run until the destructor sets stop_.
    thread_ = std::thread([this] { Run(); });
}

PreviewConverter::~PreviewConverter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PreviewConverter::Submit(std::shared_ptr<const Frame> frame, const VideoFormat& format,
                              QSize window, bool deinterlace) {
    {
        std::lock_guard lock(mutex_);
        // An older frame still waiting is dropped here, with its settings replaced along with it.
        waiting_ = std::move(frame);
        waitingFormat_ = format;
        waitingWindow_ = window;
        waitingDeinterlace_ = deinterlace;
    }
    wake_.notify_all();
}

bool PreviewConverter::Take(Picture* picture) {
    std::lock_guard lock(mutex_);
    // False when no new picture exists; each picture is handed out once.
    if (!hasDone_)
        return false;
    *picture = std::move(done_);
    done_ = {};
    hasDone_ = false;
    return true;
}

// Nothing is kept between calls, so a JPEG decoder is built for every call.
QImage PreviewConverter::Convert(const Frame& frame, const VideoFormat& format, QSize window) {
    Converter converter;
    return converter.Convert(frame, format, window);
}

void PreviewConverter::Run() {
    // Passing the thread id applies the niceness to this thread only; on failure the thread runs
    // on at its present priority.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNiceness) != 0)
        qCDebug(lcCapture, "the preview runs at the capture's priority");
    Converter converter;
    Deinterlacer deinterlacer;
    QSize shown;  // the size of the last picture made
    for (;;) {
        std::shared_ptr<const Frame> frame;
        VideoFormat format;
        QSize window;
        bool deinterlace = false;
        {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wakeups, and stop_ is checked before the slot, so a
            // frame waiting at shutdown is never converted.
            wake_.wait(lock, [this] { return stop_ || waiting_; });
            if (stop_)
                return;
            // Emptying the slot makes the next wait block until a new Submit.
            frame = std::exchange(waiting_, nullptr);
            format = waitingFormat_;
            window = waitingWindow_;
            deinterlace = waitingDeinterlace_;
        }
        QImage image;
        // Only uncompressed, interlaced and complete frames are deinterlaced; any other frame
        // resets the deinterlacer so that older frames do not blend into later ones.
        if (deinterlace && format.Interlaced() && !format.Compressed() &&
            frame->data.size() >= format.ImageSize()) {
            image = deinterlacer.Process(format, frame->data.data());
            // The deinterlacer looks one frame ahead: until it gives its first picture, the
            // picture shown so far stays (or, at the start, the frame shows as it is).
            if (image.isNull() && shown == QSize(format.width, format.height))
                continue;
        } else {
            deinterlacer.Reset();
        }
        // A null image, because deinterlacing was off or gave nothing yet, falls back to a plain
        // conversion.
        if (image.isNull())
            image = converter.Convert(*frame, format, window);
        if (image.isNull())
            continue;
        // The size is recorded so a change of format shows the raw frame instead of waiting on the
        // deinterlacer.
        shown = image.size();
        std::lock_guard lock(mutex_);
        // A picture not yet taken is replaced; the frame travels with its picture.
        done_ = {std::move(image), std::move(frame), format};
        hasDone_ = true;
    }
}

}  // namespace avicap
