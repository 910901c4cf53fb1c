// AVIFile services over our RIFF reader: file and stream handles, stream information, formats,
// reads and time conversion.
#include "platform/avifile/avifile.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/avifile/avifile_internal.h"

extern "C" {
#include <libavutil/log.h>
}

// Both categories default to warnings and above, so the debug lines FfmpegLog sends to
// vidorra.ffmpeg stay silent unless logging rules enable that category.
Q_LOGGING_CATEGORY(lcAviFile, "vidorra.avifile", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFfmpeg, "vidorra.ffmpeg", QtWarningMsg)

namespace avifile {

// Function-local statics are built on first use, and C++ makes that first construction
// thread-safe; every file handle of the process lives in this one table.
HandleTable<FileObject>& Files() {
    static HandleTable<FileObject> table;
    return table;
}
HandleTable<StreamObject>& StreamHandles() {
    static HandleTable<StreamObject> table;
    return table;
}

// A nonzero sample size makes a stream read as a byte stream of equal samples, except video, which
// always reads one chunk per frame whatever its header says.
bool IsFixedSampleStream(const Stream& s) {
    return s.header.sampleSize > 0 && s.header.fccType != MakeFourCC('v', 'i', 'd', 's');
}

// The length comes from the index, not the header: a fixed-sample stream with 10000 bytes of
// 4-byte samples counts 2500. The clamp keeps start plus length inside the signed 32-bit sample
// numbers.
LONG StreamLength(const Stream& s) {
    const std::uint64_t n =
        IsFixedSampleStream(s) ? s.totalBytes / s.header.sampleSize : s.chunks.size();
    return static_cast<LONG>(std::min<std::uint64_t>(n, 0x3FFFFFFF));
}

}  // namespace avifile

using namespace avifile;

namespace {

std::atomic<int> initCount{0};

// libav's messages (a damaged frame in a hostile file may bring thousands) go to the
// vidorra.ffmpeg category at debug level, off unless asked for; never straight to stderr.
void FfmpegLog(void* context, int level, const char* format, va_list args) {
    // Higher libav levels are more verbose, so debug and trace messages are dropped; the enabled
    // check comes first so nothing is formatted when no one listens.
    if (level > AV_LOG_VERBOSE || !lcFfmpeg().isDebugEnabled()) {
        return;
    }
    char line[1024];
    // A nonzero printPrefix asks av_log_format_line2 to put the context's prefix before the
    // message; the line is cut to the buffer's size.
    int printPrefix = 1;
    av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix);
    std::size_t n = std::strlen(line);
    // libav lines end in a newline, and qCDebug adds its own line end.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
        line[--n] = '\0';
    }
    qCDebug(lcFfmpeg, "%s", line);
}

void RouteFfmpegLog() {
    static std::once_flag once;
    // call_once installs the process-wide callback exactly once, even when files are opened from
    // several threads at the same time.
    std::call_once(once, [] { av_log_set_callback(&FfmpegLog); });
}

// a * b / c with 128-bit intermediates (b may be a rate times 1000), rounded down or up (c > 0),
// clamped to the 32-bit range.
LONG MulDiv64(std::int64_t a, std::int64_t b, std::int64_t c, bool roundUp) {
    // A 64-bit product can overflow here: a sample near 2^31 times a scale near 2^32 times 1000 is
    // far above 2^63.
    const __int128 p = static_cast<__int128>(a) * b;
    __int128 q = p / c;
    const __int128 r = p % c;
    // Division truncates toward zero, which rounds a positive quotient down and a negative one up.
    // One step is needed only when the direction differs from the one asked for: 7/2 rounded up
    // goes from 3 to 4, and -7/2 rounded down goes from -3 to -4.
    if (r != 0 && ((p < 0) != roundUp)) {
        q += roundUp ? 1 : -1;
    }
    const __int128 lo = std::numeric_limits<LONG>::min();
    const __int128 hi = std::numeric_limits<LONG>::max();
    return static_cast<LONG>(q < lo ? lo : q > hi ? hi : q);
}

}  // namespace

extern "C" {

void AVIFileInit() {
    // Only counts calls. AVIFileExit never takes the count below zero.
    ++initCount;
}
void AVIFileExit() {
    if (initCount > 0) {
        --initCount;
    }
}

static HRESULT AVIFileOpenAImpl(PAVIFILE* file, LPCSTR path, UINT mode, const void* handler) {
    (void)handler;
    RouteFfmpegLog();
    if (!file) {
        return AVIERR_BADPARAM;
    }
    *file = nullptr;
    // The low two bits of the mode are the access mode, and only reading is served. A write
    // request is unsupported, and a null path is a bad parameter.
    if (!path || (mode & 0x3) != OF_READ) {
        return mode & 0x3 ? AVIERR_UNSUPPORTED : AVIERR_BADPARAM;
    }
    auto source = OpenFileSource(path);
    if (!source) {
        return AVIERR_FILEOPEN;
    }
    // The reader is shared and immutable from here on, so stream handles and decoders can keep it
    // alive after the file handle is released.
    std::shared_ptr<const AviReader> reader = AviReader::Open(std::move(source));
    if (!reader) {
        return AVIERR_BADFORMAT;
    }
    auto object = std::make_unique<FileObject>();
    object->budget = std::make_shared<MemoryBudget>(reader->FileSize());
    object->reader = std::move(reader);
    *file = reinterpret_cast<PAVIFILE>(Files().Add(std::move(object)));
    return AVIERR_OK;
}

ULONG AVIFileRelease(PAVIFILE file) {
    return Files().Release(reinterpret_cast<FileObject*>(file));
}

static HRESULT AVIFileGetStreamImpl(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index) {
    if (!stream) {
        return AVIERR_BADPARAM;
    }
    *stream = nullptr;
    std::shared_ptr<const AviReader> reader;
    std::shared_ptr<MemoryBudget> budget;
    // The shared pointers are copied under the table's lock, so a concurrent AVIFileRelease of the
    // file cannot free them during the stream search.
    if (!Files().With(reinterpret_cast<FileObject*>(file), [&](FileObject& f) {
            reader = f.reader;
            budget = f.budget;
        })) {
        return AVIERR_BADHANDLE;
    }
    if (index < 0) {
        return AVIERR_NODATA;
    }
    // The index counts only the streams that match the type. With type auds and index 1, the
    // result is the second audio stream, wherever it sits among the others.
    const auto& streams = reader->Streams();
    LONG seen = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (type != 0 && streams[i].header.fccType != type) {
            continue;
        }
        if (seen++ == index) {
            auto object = std::make_unique<StreamObject>();
            object->reader = reader;
            object->budget = budget;
            // This is a pointer into the reader's stream list; it stays valid because the object
            // holds the reader.
            object->stream = &streams[i];
            *stream = reinterpret_cast<PAVISTREAM>(StreamHandles().Add(std::move(object)));
            return AVIERR_OK;
        }
    }
    return AVIERR_NODATA;
}

ULONG AVIStreamRelease(PAVISTREAM stream) {
    return StreamHandles().Release(reinterpret_cast<StreamObject*>(stream));
}

static HRESULT AVIStreamInfoAImpl(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size) {
    const StreamObject* s = StreamOf(stream);
    if (!s) {
        return AVIERR_BADHANDLE;
    }
    if (!info || size < 0) {
        return AVIERR_BADPARAM;
    }
    // Zero-initialised, so fields with no source (dwCaps, edit and format-change counts) read as 0
    // and the name stays terminated.
    AVISTREAMINFOA out{};
    const StreamHeader& h = s->stream->header;
    out.fccType = h.fccType;
    out.fccHandler = h.fccHandler;
    out.dwFlags = h.flags;
    out.wPriority = h.priority;
    out.wLanguage = h.language;
    out.dwScale = h.scale;
    out.dwRate = h.rate;
    out.dwStart = h.start;
    out.dwLength = static_cast<DWORD>(StreamLength(*s->stream));
    out.dwInitialFrames = h.initialFrames;
    out.dwSuggestedBufferSize = h.suggestedBufferSize;
    out.dwQuality = h.quality;
    out.dwSampleSize = h.sampleSize;
    out.rcFrame = {h.frameLeft, h.frameTop, h.frameRight, h.frameBottom};
    const auto& format = s->stream->format;
    if (h.fccType == streamtypeVIDEO && out.rcFrame.right <= out.rcFrame.left &&
        format.size() >= sizeof(BITMAPINFOHEADER)) {
        // Writers that leave the frame rectangle empty: the picture's own size.
        BITMAPINFOHEADER bi;
        std::memcpy(&bi, format.data(), sizeof bi);
        // The sign of biHeight only gives the row order. The 64-bit abs avoids overflow on the
        // most negative height, and the clamp fits the result back into LONG.
        const std::int64_t height = std::abs(static_cast<std::int64_t>(bi.biHeight));
        out.rcFrame = {0, 0, bi.biWidth,
                       static_cast<LONG>(std::min<std::int64_t>(height, 0x7FFFFFFF))};
    }
    std::memcpy(out.szName, s->stream->name.c_str(),
                std::min<std::size_t>(s->stream->name.size(), sizeof out.szName - 1));
    // Only the first size bytes are copied, so a caller passing a shorter structure gets its
    // prefix.
    std::memcpy(info, &out, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof out));
    return AVIERR_OK;
}

static HRESULT AVIStreamReadFormatImpl(PAVISTREAM stream, LONG position, LPVOID format,
                                       LONG* formatSize) {
    (void)position;
    const StreamObject* s = StreamOf(stream);
    if (!s) {
        return AVIERR_BADHANDLE;
    }
    if (!formatSize) {
        return AVIERR_BADPARAM;
    }
    const auto& bytes = s->stream->format;
    if (!format) {
        *formatSize = static_cast<LONG>(bytes.size());
        return AVIERR_OK;
    }
    // A negative size counts as 0. A 40-byte format read into 16 bytes copies 16, stores 16 and
    // reports the buffer too small.
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::max<LONG>(*formatSize, 0));
    if (n > 0) {
        std::memcpy(format, bytes.data(), n);
    }
    *formatSize = static_cast<LONG>(n);
    return n < bytes.size() ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

static HRESULT AVIStreamReadImpl(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer,
                                 LONG bufferSize, LONG* bytesRead, LONG* samplesRead) {
    // Outputs are zeroed first, so every error return leaves them at zero, except the too-small
    // case below, which reports the size needed.
    if (bytesRead) {
        *bytesRead = 0;
    }
    if (samplesRead) {
        *samplesRead = 0;
    }
    const StreamObject* s = StreamOf(stream);
    if (!s) {
        return AVIERR_BADHANDLE;
    }
    const Stream& st = *s->stream;
    // 64-bit arithmetic, because start minus header.start can fall below the LONG range.
    const std::int64_t rel = static_cast<std::int64_t>(start) - st.header.start;
    const std::int64_t length = StreamLength(st);
    if (rel < 0 || rel >= length) {
        return AVIERR_NODATA;
    }
    if (bufferSize < 0) {
        return AVIERR_BADPARAM;
    }
    // For streams without fixed samples, each sample is one whole chunk and the samples argument
    // is not consulted.
    if (!IsFixedSampleStream(st)) {
        const Chunk& c = st.chunks[static_cast<std::size_t>(rel)];
        if (buffer && static_cast<std::uint64_t>(bufferSize) < c.size) {
            if (bytesRead) {
                *bytesRead = static_cast<LONG>(c.size);
            }
            return AVIERR_BUFFERTOOSMALL;
        }
        if (buffer && !s->reader->ReadBytes(c.offset, buffer, c.size)) {
            return AVIERR_FILEREAD;
        }
        if (bytesRead) {
            *bytesRead = static_cast<LONG>(c.size);
        }
        if (samplesRead) {
            *samplesRead = 1;
        }
        return AVIERR_OK;
    }
    const std::uint32_t sampleSize = st.header.sampleSize;
    // A negative count, such as AVISTREAMREAD_CONVENIENT, reads to the end of the stream.
    std::int64_t count = samples < 0 ? length - rel : std::min<std::int64_t>(samples, length - rel);
    if (!buffer) {
        if (bytesRead) {
            *bytesRead = static_cast<LONG>(std::min<std::int64_t>(count * sampleSize, 0x7FFFFFFF));
        }
        if (samplesRead) {
            *samplesRead = static_cast<LONG>(count);
        }
        return AVIERR_OK;
    }
    // Only whole samples fit. A 1000-byte buffer with 4-byte samples takes at most 250.
    count = std::min<std::int64_t>(count, bufferSize / sampleSize);
    if (count == 0 && samples != 0) {
        return AVIERR_BUFFERTOOSMALL;
    }
    // Whole samples across chunks: find the chunk that holds the first byte, then copy on.
    std::uint64_t pos = static_cast<std::uint64_t>(rel) * sampleSize;
    std::uint64_t remaining = static_cast<std::uint64_t>(count) * sampleSize;
    // chunkBytePos holds each chunk's start within the stream's bytes, ascending from 0, so the
    // last entry not above pos is the chunk that holds it. With chunks of 100 and 100, pos 150
    // gives chunk 1, 50 bytes in.
    auto it = std::upper_bound(st.chunkBytePos.begin(), st.chunkBytePos.end(), pos);
    std::size_t ci = static_cast<std::size_t>(it - st.chunkBytePos.begin()) - 1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (remaining > 0 && ci < st.chunks.size()) {
        const Chunk& c = st.chunks[ci];
        const std::uint64_t within = pos - st.chunkBytePos[ci];
        // Only the first chunk is entered partway; each later chunk starts where pos now stands,
        // so within is 0.
        const std::uint64_t n = std::min<std::uint64_t>(c.size - within, remaining);
        if (n > 0 && !s->reader->ReadBytes(c.offset + within, out, n)) {
            return AVIERR_FILEREAD;
        }
        out += n;
        pos += n;
        remaining -= n;
        ++ci;
    }
    if (bytesRead) {
        *bytesRead = static_cast<LONG>(count * sampleSize);
    }
    if (samplesRead) {
        *samplesRead = static_cast<LONG>(count);
    }
    return AVIERR_OK;
}

LONG AVIStreamStart(PAVISTREAM stream) {
    const StreamObject* s = StreamOf(stream);
    // -1 marks an unknown handle.
    return s ? static_cast<LONG>(s->stream->header.start) : -1;
}

LONG AVIStreamLength(PAVISTREAM stream) {
    const StreamObject* s = StreamOf(stream);
    return s ? StreamLength(*s->stream) : -1;
}

// Streams that run slower than one sample per millisecond round times up and samples down, so
// the sample found for a time is the one showing at that time; faster streams the other way.
LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample) {
    const StreamObject* s = StreamOf(stream);
    // Zero scale or rate would divide by zero.
    if (!s || s->stream->header.scale == 0 || s->stream->header.rate == 0) {
        return -1;
    }
    const auto& h = s->stream->header;
    // Integer division decides the direction. At 30000/1001, sample 1 gives 1001000/30000 = 33.37
    // ms, which rounds up to 34 because 29 fps is slow.
    const bool slow = h.rate / h.scale < 1000;
    return MulDiv64(sample, static_cast<std::int64_t>(h.scale) * 1000, h.rate, slow);
}

LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG time) {
    const StreamObject* s = StreamOf(stream);
    if (!s || s->stream->header.scale == 0 || s->stream->header.rate == 0) {
        return -1;
    }
    const auto& h = s->stream->header;
    const bool slow = h.rate / h.scale < 1000;
    // Rounding runs the other way from SampleToTime: 34 ms at 30000/1001 gives 1.019, which rounds
    // down to sample 1.
    const LONG sample = MulDiv64(time, h.rate, static_cast<std::int64_t>(h.scale) * 1000, !slow);
    // The result never passes start plus length, the position just past the last sample.
    const std::int64_t end = static_cast<std::int64_t>(h.start) + StreamLength(*s->stream);
    return static_cast<LONG>(std::min<std::int64_t>(sample, end));
}

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, const void* handler) {
    // Each exported service runs through NoThrow: an exception is logged and becomes AVIERR_MEMORY
    // instead of crossing the C boundary.
    return NoThrow("AVIFileOpenA", HRESULT{AVIERR_MEMORY},
                   [&] { return AVIFileOpenAImpl(file, path, mode, handler); });
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index) {
    return NoThrow("AVIFileGetStream", HRESULT{AVIERR_MEMORY},
                   [&] { return AVIFileGetStreamImpl(file, stream, type, index); });
}

HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size) {
    return NoThrow("AVIStreamInfoA", HRESULT{AVIERR_MEMORY},
                   [&] { return AVIStreamInfoAImpl(stream, info, size); });
}

HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* formatSize) {
    return NoThrow("AVIStreamReadFormat", HRESULT{AVIERR_MEMORY},
                   [&] { return AVIStreamReadFormatImpl(stream, position, format, formatSize); });
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                      LONG* bytesRead, LONG* samplesRead) {
    return NoThrow("AVIStreamRead", HRESULT{AVIERR_MEMORY}, [&] {
        return AVIStreamReadImpl(stream, start, samples, buffer, bufferSize, bytesRead,
                                 samplesRead);
    });
}

}  // extern "C"
