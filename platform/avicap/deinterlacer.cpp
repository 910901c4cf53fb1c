/*
 * Turns frames of an interlaced format into single pictures for display by pushing them through a
 * libavfilter graph, and keeps each device's on/off choice in the user's registry. Process builds
 * the graph on the first interlaced frame and rebuilds it whenever the format differs from the one
 * it was built for; Reset drops it so the next frame starts afresh. Build wires a buffer source
 * through bwdif to an RGB24 sink. Process copies each frame into the graph's reusable input frame,
 * then drains every picture the sink has ready and keeps the last. Both registry functions use one
 * key derived from the device name.
 */
#include "platform/avicap/deinterlacer.h"

#include <cstring>
#include <string>

#include <algorithm>

#include "platform/ffmpeg/avptr.h"
#include "platform/kernel/kernel.h"
#include "platform/logging/logging.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace avicap {

struct Deinterlacer::Graph {
    // avfilter_graph_free takes the graph's address and frees every filter context in it, so
    // source and sink die with the graph.
    struct GraphDeleter {
        void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
    };
    std::unique_ptr<AVFilterGraph, GraphDeleter> graph;
    AVFilterContext* source = nullptr;  // owned by the graph
    AVFilterContext* sink = nullptr;    // owned by the graph
    av::FramePtr in, out;
};

Deinterlacer::Deinterlacer() = default;
Deinterlacer::~Deinterlacer() = default;

void Deinterlacer::Reset() {
    // pts_ restarts at 0 together with the new graph.
    graph_.reset();
    pts_ = 0;
}

// buffer -> bwdif (every frame, one picture per frame, the format's field order) -> RGB24.
bool Deinterlacer::Build(const VideoFormat& format) {
    // The graph is built locally and moved into graph_ only on full success, so any early return
    // leaves nothing half-built.
    auto g = std::make_unique<Graph>();
    g->graph.reset(avfilter_graph_alloc());
    g->in.reset(av_frame_alloc());
    g->out.reset(av_frame_alloc());
    if (!g->graph || !g->in || !g->out)
        return false;
    // BI_RGB is taken as a bottom-up 24-bit BGR DIB; every other compression is fed in as YUYV422.
    const AVPixelFormat pixels =
        format.compression == BI_RGB ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
    // pts advance by one per frame, so to the filter the frames are 1/25 s apart whatever the real
    // rate is; for example, 720x576 gives "video_size=720x576".
    const std::string args =
        "video_size=" + std::to_string(format.width) + "x" + std::to_string(format.height) +
        ":pix_fmt=" + std::to_string(static_cast<int>(pixels)) + ":time_base=1/25:pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&g->source, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                     nullptr, g->graph.get()) < 0 ||
        avfilter_graph_create_filter(&g->sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, g->graph.get()) < 0)
        return false;
    // The sink accepts only RGB24, so graph configuration inserts the conversion from the input
    // format.
    const AVPixelFormat shown[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE};
    if (av_opt_set_int_list(g->sink, "pix_fmts", shown, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) <
        0)
        return false;
    // send_frame gives one picture per frame rather than one per field, and deint=all treats every
    // frame as interlaced. Any order other than TopFirst is run as bottom field first.
    const std::string chain = std::string("bwdif=mode=send_frame:deint=all:parity=") +
                              (format.fields == FieldOrder::TopFirst ? "tff" : "bff");
    // outputs names the source's open pad "in" and inputs names the sink's pad "out", so the
    // parsed chain is linked between them. Both lists are freed whether parsing succeeds or not.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    int r = -1;
    if (outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = g->source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = g->sink;
        r = avfilter_graph_parse_ptr(g->graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
        if (r >= 0)
            r = avfilter_graph_config(g->graph.get(), nullptr);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (r < 0)
        return false;
    // The input frame gets its buffer once and is reused for every frame.
    g->in->format = pixels;
    g->in->width = format.width;
    g->in->height = format.height;
    if (av_frame_get_buffer(g->in.get(), 0) < 0)
        return false;
    graph_ = std::move(g);
    format_ = format;
    pts_ = 0;
    return true;
}

QImage Deinterlacer::Process(const VideoFormat& format, const std::uint8_t* data) {
    if (!format.Interlaced())
        return {};
    if (!graph_ || !(format_ == format)) {
        graph_.reset();
        if (!Build(format)) {
            qCWarning(lcCapture, "the live picture cannot be deinterlaced (bwdif unavailable)");
            graph_.reset();
            return {};
        }
    }
    AVFrame* in = graph_->in.get();
    // The source keeps its own reference to the buffer (KEEP_REF), so the frame is made writable
    // first; its data is copied if the filter still holds it.
    if (av_frame_make_writable(in) < 0)
        return {};
    // Rows top-down (a 24-bit DIB lies bottom-up).
    const int stride = format.Stride();
    const auto row = static_cast<std::size_t>(format.compression == BI_RGB ? format.width * 3
                                                                           : format.width * 2);
    for (int y = 0; y < format.height; ++y) {
        const int from = format.compression == BI_RGB ? format.height - 1 - y : y;
        std::memcpy(in->data[0] + static_cast<std::ptrdiff_t>(y) * in->linesize[0],
                    data + static_cast<std::ptrdiff_t>(from) * stride, row);
    }
    in->pts = pts_++;
    in->interlaced_frame = 1;
    in->top_field_first = format.fields == FieldOrder::TopFirst ? 1 : 0;
    if (av_buffersrc_add_frame_flags(graph_->source, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
        return {};
    QImage shown;
    AVFrame* out = graph_->out.get();
    // Pictures are copied line by line because out->linesize may exceed width*3. Only the last
    // picture is kept, and unref frees out for the next call.
    while (av_buffersink_get_frame(graph_->sink, out) >= 0) {
        QImage picture(out->width, out->height, QImage::Format_RGB888);
        for (int y = 0; y < out->height; ++y)
            std::memcpy(picture.scanLine(y),
                        out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0],
                        static_cast<std::size_t>(out->width) * 3);
        shown = std::move(picture);
        av_frame_unref(out);
    }
    return shown;
}

namespace {
std::string DeviceKey(const std::string& device) {
    // Backslashes would add registry subkeys, so they become slashes; for example, "Cam\A" becomes
    // "Software\Video Capture\Cam/A".
    std::string name = device.empty() ? std::string("(unnamed)") : device;
    std::replace(name.begin(), name.end(), '\\', '/');
    return "Software\\Video Capture\\" + name;
}
}  // namespace

bool DeinterlaceChosen(const std::string& device) {
    HKEY key = nullptr;
    // A missing key, a failed read, or a value that is not a 4-byte DWORD all count as on; only a
    // stored 0 turns deinterlacing off.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, DeviceKey(device).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return true;
    DWORD value = 1, type = 0, size = sizeof(value);
    const bool read = RegQueryValueExA(key, "Deinterlace", nullptr, &type,
                                       reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                      type == REG_DWORD && size == sizeof(value);
    RegCloseKey(key);
    return !read || value != 0;
}

void KeepDeinterlaceChoice(const std::string& device, bool on) {
    HKEY key = nullptr;
    // Creates the key when it is missing. Failures are only logged, and the caller gets no result.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, DeviceKey(device).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        qCWarning(lcCapture, "the deinterlacing choice for %s cannot be kept", device.c_str());
        return;
    }
    const DWORD value = on ? 1 : 0;
    if (RegSetValueExA(key, "Deinterlace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value)) != ERROR_SUCCESS)
        qCWarning(lcCapture, "the deinterlacing choice for %s cannot be kept", device.c_str());
    RegCloseKey(key);
}

}  // namespace avicap
