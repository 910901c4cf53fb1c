#include "platform/avicap/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/avicap/audioinput.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/aviwriter.h"
#include "platform/avicap/device.h"
#include "platform/avicap/jpegcodec.h"
#include "platform/avicap/soundplacer.h"
#include "platform/avicap/videoencoder.h"
#include "platform/logging/logging.h"

namespace avicap {
namespace {
// The sound is read in blocks of about two frame periods, which keeps the streams finely
// interleaved.
std::size_t AudioBlockFrames(const WAVEFORMATEX& f, std::uint32_t microSecPerFrame) {
    return std::max<std::size_t>(
        f.nSamplesPerSec / 100,
        static_cast<std::size_t>(f.nSamplesPerSec * 2ull * microSecPerFrame / 1000000));
}

SessionEvent ErrorEvent(int id) {
    SessionEvent e;
    e.kind = SessionEvent::Kind::Error;
    e.errorId = id;
    return e;
}
}  // namespace

FOURCC UpperFourCC(FOURCC c) {
    FOURCC out = 0;
    for (int i = 0; i < 4; ++i) {
        auto b = static_cast<char>((c >> (8 * i)) & 0xFF);
        if (b >= 'a' && b <= 'z')
            b = static_cast<char>(b - 'a' + 'A');
        out |= static_cast<FOURCC>(static_cast<std::uint8_t>(b)) << (8 * i);
    }
    return out;
}

struct CaptureSession::Parts {
    AviWriter writer;
    VideoEncoder encoder;
    JpegDecoder decoder;  // a camera's pictures, for a codec that wants them raw
    AudioInput audio;
};

CaptureSession::CaptureSession(std::function<void()> wake) : wake_(std::move(wake)) {}

CaptureSession::~CaptureSession() {
    if (started_) {
        RequestStop();
        Finish();
    }
}

int CaptureSession::Start(const SessionConfig& config, const VideoFormat& format) {
    config_ = config;
    format_ = format;
    parts_ = std::make_unique<Parts>();
    if (config.microSecPerFrame == 0)
        return IDS_CAP_AVI_INIT_ERROR;
    // A camera's JPEG pictures go into the file as they come when the codec chosen is MJPEG
    // (the codec's size is the capture's); any other codec gets them decoded.
    passthrough_ = format.Compressed() && UpperFourCC(config.handler) == kFourCCMJPG;
    encoderInput_ = format.Compressed() ? VideoFormat{format.width, format.height, BI_RGB} : format;
    AviVideoInfo info;
    if (passthrough_) {
        info.format = format.Header();
        info.handler = kFourCCMJPG;
    } else {
        if (!parts_->encoder.Open(config.handler, encoderInput_, config.microSecPerFrame))
            return IDS_CAP_COMPRESSOR_ERROR;
        info.format = parts_->encoder.OutputFormat();
        info.handler = parts_->encoder.Handler();
        info.codecData = parts_->encoder.CodecData();
    }
    info.fields = format.fields;
    if (config.audio &&
        !parts_->audio.Open(*config.audio,
                            AudioBlockFrames(*config.audio, config.microSecPerFrame)))
        return IDS_CAP_WAVE_OPEN_ERROR;
    info.microSecPerFrame = config.microSecPerFrame;
    if (!parts_->writer.Open(config.path, info, config.audio, config.chunkGranularity,
                             config.maxIndexEntries))
        return IDS_CAP_FILE_OPEN_ERROR;
    // The capture clock: the device's time stamps count from its start, and the sound's times
    // are taken against the same moment.
    origin_ = std::chrono::steady_clock::now();
    if (!config.device->Start(config.microSecPerFrame)) {
        parts_->writer.Close();
        return IDS_CAP_VIDEO_OPEN_ERROR;
    }
    started_ = true;
    report_ = RecordingReport{};
    report_.start = std::chrono::system_clock::now();
    droppedSlots_.clear();
    writer_ = std::thread(&CaptureSession::WriterLoop, this);
    if (config.audio)
        audio_ = std::thread(&CaptureSession::AudioLoop, this);
    else
        audioDone_ = true;
    video_ = std::thread(&CaptureSession::VideoLoop, this);
    return 0;
}

void CaptureSession::RequestStop() {
    stop_ = true;
    cv_.notify_all();
}

void CaptureSession::Post(SessionEvent event) {
    {
        std::lock_guard lock(eventMutex_);
        events_.push_back(std::move(event));
    }
    wake_();
}

std::vector<SessionEvent> CaptureSession::TakeEvents() {
    std::lock_guard lock(eventMutex_);
    return std::exchange(events_, {});
}

std::shared_ptr<const Frame> CaptureSession::Latest() {
    std::lock_guard lock(eventMutex_);
    return latest_;
}

void CaptureSession::Push(Item item) {
    {
        std::lock_guard lock(mutex_);
        if (!item.isAudio)
            ++videoQueued_;
        queue_.push_back(std::move(item));
    }
    cv_.notify_all();
}

void CaptureSession::VideoLoop() {
    const std::uint64_t period = config_.microSecPerFrame;
    std::uint32_t expected = 0;
    bool any = false;
    const auto begin = std::chrono::steady_clock::now();
    // Frame buffers are reused once the writer, the preview and the callbacks have let go of
    // them: no allocation and no clearing of a full frame per frame.
    std::vector<std::shared_ptr<Frame>> pool;
    const std::size_t poolLimit = std::max<std::uint32_t>(config_.videoBuffers, 2) + 4;
    auto nextFrame = [&] {
        for (auto& f : pool)
            if (f.use_count() == 1) {
                // Pairs with the release of the last other owner: its reads of the old picture
                // happen before the next picture is written.
                std::atomic_thread_fence(std::memory_order_acquire);
                return f;
            }
        auto f = std::make_shared<Frame>();
        if (pool.size() < poolLimit)
            pool.push_back(f);
        return f;
    };
    while (!stop_) {
        std::shared_ptr<Frame> frame = nextFrame();
        bool gone = false;
        if (!config_.device->Read(frame.get(), 200, &gone)) {
            if (gone) {
                Post(ErrorEvent(any ? IDS_CAP_RECORDING_ERROR2 : IDS_CAP_NO_FRAME_CAP_ERROR));
                stop_ = true;
            } else if (!any && std::chrono::steady_clock::now() - begin > std::chrono::seconds(5)) {
                Post(ErrorEvent(IDS_CAP_NO_FRAME_CAP_ERROR));
                stop_ = true;
            }
            continue;
        }
        const auto slot = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(frame->timestampUs) + period / 2) / period);
        // The time limit holds exactly as many frames as fit in it; slots the device missed just
        // before it are kept as repeats, so the file is as long as the limit.
        if (config_.timeLimitSeconds) {
            const auto limit = static_cast<std::uint32_t>(
                (config_.timeLimitSeconds * 1000000ull + period / 2) / period);
            if (slot >= limit) {
                for (; any && expected < limit; ++expected) {
                    ++dropped_;
                    droppedSlots_.push_back(expected);
                    Push(Item{});
                }
                break;
            }
        }
        if (any && slot < expected)
            continue;  // the device runs faster than asked: skip
        any = true;
        bool full;
        {
            std::lock_guard lock(mutex_);
            full = videoQueued_ >= std::max<std::uint32_t>(config_.videoBuffers, 2);
        }
        // Slots the device missed, and a frame with no free buffer, become repeats of the previous
        // frame.
        for (; expected < slot; ++expected) {
            ++dropped_;
            droppedSlots_.push_back(expected);
            Push(Item{});
        }
        std::shared_ptr<const Frame> shared = frame;
        {
            std::lock_guard lock(eventMutex_);
            latest_ = shared;
        }
        if (full) {
            ++dropped_;
            droppedSlots_.push_back(expected);
            Push(Item{});
        } else {
            Push(Item{shared, {}, false});
        }
        SessionEvent e;
        e.kind = SessionEvent::Kind::Frame;
        e.frameIndex = expected;
        e.timeMs = static_cast<std::uint32_t>(frame->timestampUs / 1000);
        e.dropped = dropped_;
        e.frame = shared;
        Post(std::move(e));
        ++expected;
    }
    config_.device->Stop();
    videoEndUs_ = static_cast<std::int64_t>(expected) * static_cast<std::int64_t>(period);
    videoDone_ = true;
    stop_ = true;
    cv_.notify_all();
}

void CaptureSession::AudioLoop() {
    const WAVEFORMATEX& f = *config_.audio;
    const std::size_t frames = AudioBlockFrames(f, config_.microSecPerFrame);
    std::vector<std::uint8_t> buffer(frames * f.nBlockAlign);
    bool reported = false;
    // After the picture has ended, the sound captured up to its end is still read (it waits in
    // the input's buffer), for a second at most.
    std::int64_t capturedUpToUs = 0;
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    for (;;) {
        if (stop_ && videoDone_) {
            if (!drainUntil)
                drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            if (capturedUpToUs >= videoEndUs_.load() ||
                std::chrono::steady_clock::now() > *drainUntil)
                break;
        }
        std::chrono::steady_clock::time_point capturedAt;
        const long n = parts_->audio.Read(buffer.data(), frames, 100, &capturedAt);
        if (n < 0) {
            if (!reported)
                Post(ErrorEvent(IDS_CAP_NO_AUDIO_CAP_ERROR));
            reported = true;
            break;
        }
        if (n > 0) {
            // Where the block belongs on the capture clock, in sample frames.
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(capturedAt - origin_).count();
            Item item;
            item.isAudio = true;
            item.audio.assign(buffer.begin(), buffer.begin() + n);
            item.atFrame = static_cast<std::int64_t>(
                std::floor(static_cast<double>(us) * f.nSamplesPerSec / 1e6 + 0.5));
            capturedUpToUs = us + static_cast<std::int64_t>(n / f.nBlockAlign) * 1000000 /
                                      static_cast<std::int64_t>(f.nSamplesPerSec);
            Push(std::move(item));
        }
    }
    audioDone_ = true;
    cv_.notify_all();
}

void CaptureSession::WriterLoop() {
    AviWriter& writer = parts_->writer;
    VideoEncoder& encoder = parts_->encoder;
    std::vector<std::uint8_t> pendingAudio;  // placed sound ahead of the video, held back
    const std::uint32_t block = config_.audio ? config_.audio->nBlockAlign : 1;
    const std::uint8_t silence = config_.audio && config_.audio->wBitsPerSample == 8 ? 0x80 : 0;
    const std::int64_t rate = config_.audio ? config_.audio->nSamplesPerSec : 1;
    // Sound stays within half a frame period of the picture; a gap of more than four frame
    // periods (or 100 ms) is lost sound.
    const auto framesOf = [&](std::uint64_t us) {
        return static_cast<std::int64_t>(us * static_cast<std::uint64_t>(rate) / 1000000);
    };
    SoundPlacer placer(block, silence, framesOf(config_.microSecPerFrame / 2),
                       std::max(framesOf(4ull * config_.microSecPerFrame), framesOf(100000)));
    auto audioTarget = [&](std::uint32_t frames) -> std::uint64_t {
        if (!config_.audio)
            return 0;
        const std::uint64_t samples = static_cast<std::uint64_t>(frames) *
                                      config_.microSecPerFrame * config_.audio->nSamplesPerSec /
                                      1000000;
        return samples * block;
    };
    // Sound into the file, and to the owner as it goes in when asked for.
    auto writeSound = [&](const std::uint8_t* data, std::size_t n) {
        if (!writer.WriteAudio(data, n))
            return false;
        if (config_.reportSound) {
            SessionEvent e;
            e.kind = SessionEvent::Kind::Sound;
            e.sound.assign(data, data + n);
            Post(std::move(e));
        }
        return true;
    };
    auto flushAudio = [&](std::uint64_t target) {
        if (pendingAudio.empty() || writer.AudioBytes() >= target)
            return;
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(pendingAudio.size(), target - writer.AudioBytes()));
        if (n && writeSound(pendingAudio.data(), n))
            pendingAudio.erase(pendingAudio.begin(), pendingAudio.begin() + n);
    };

    // The file's video order in order: a frame given to the encoder (its number) or a dropped
    // frame (-1, written as an empty chunk that players show as a repeat). A codec may hand a
    // frame back later than it got it; each slot is written when its turn has come.
    std::deque<std::int64_t> order;
    std::vector<VideoEncoder::Packet> packets;
    std::vector<std::uint8_t> decoded;  // a camera's picture decoded for the codec
    std::int64_t framesEncoded = 0;
    bool ok = true;
    auto writeVideo = [&](const std::uint8_t* data, std::size_t size, bool key) {
        if (!ok || writer.IndexFull())
            return;
        // A file whose indexes hold no more segments ends there, complete.
        ok = writer.WriteVideo(data, size, key) || (writer.IndexFull() && !writer.Failed());
        if (ok && !writer.IndexFull())
            flushAudio(audioTarget(writer.VideoFrames()));
    };
    // Writes the waiting order up to the packets given; what the codec never gave back (a
    // frame it skipped) is written as a repeat.
    auto writeSlots = [&](bool all) {
        for (const VideoEncoder::Packet& p : packets) {
            while (!order.empty() && order.front() < p.frame) {
                writeVideo(nullptr, 0, false);
                order.pop_front();
            }
            if (!order.empty() && order.front() == p.frame)
                order.pop_front();
            writeVideo(p.data.data(), p.data.size(), p.key);
        }
        packets.clear();
        // Dropped frames right behind what was written wait for no codec; at the end every
        // slot left goes out.
        while (!order.empty() && (all || order.front() < 0)) {
            writeVideo(nullptr, 0, false);
            order.pop_front();
        }
    };

    auto lastCheckpoint = std::chrono::steady_clock::now();
    bool failed = false;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return !queue_.empty() || (videoDone_ && audioDone_); });
            if (queue_.empty()) {
                if (videoDone_ && audioDone_)
                    break;
                continue;  // woke without work: check again
            }
            item = std::move(queue_.front());
            queue_.pop_front();
            if (!item.isAudio)
                --videoQueued_;
        }
        if (failed || writer.IndexFull())
            continue;  // drain: nothing more goes into the file
        if (item.isAudio) {
            std::vector<std::uint8_t> placed;
            placer.Add(item.audio.data(), item.audio.size(), item.atFrame, &placed);
            pendingAudio.insert(pendingAudio.end(), placed.begin(), placed.end());
            flushAudio(audioTarget(writer.VideoFrames()));
            ok = ok && !writer.Failed();
        } else if (item.frame && passthrough_) {
            // Nothing waits in a codec: the slots before it are written, then the picture.
            writeSlots(false);
            if (item.frame->data.empty()) {
                ++dropped_;
                writeVideo(nullptr, 0, false);
            } else {
                writeVideo(item.frame->data.data(), item.frame->data.size(), true);
            }
        } else if (item.frame) {
            const std::uint8_t* raw = item.frame->data.data();
            if (format_.Compressed()) {
                decoded.resize(encoderInput_.ImageSize());
                if (!parts_->decoder.DecodeInto(raw, item.frame->data.size(), encoderInput_,
                                                decoded.data())) {
                    // A damaged picture from the camera: its slot repeats the one before.
                    qCDebug(lcCapture, "a picture from the device does not decode");
                    ++dropped_;
                    order.push_back(-1);
                    writeSlots(false);
                    raw = nullptr;
                } else {
                    raw = decoded.data();
                }
            }
            if (raw) {
                order.push_back(framesEncoded++);
                if (!encoder.Encode(raw, &packets)) {
                    Post(ErrorEvent(IDS_CAP_COMPRESSOR_ERROR));
                    stop_ = true;
                }
                writeSlots(false);
            }
        } else {
            order.push_back(-1);
            writeSlots(false);
        }
        if (ok && writer.IndexFull())
            stop_ = true;  // the index holds no more entries: the capture ends here
        if (!ok || writer.Failed()) {
            failed = true;
            Post(ErrorEvent(IDS_CAP_FILE_WRITE_ERROR));
            stop_ = true;
            cv_.notify_all();
            continue;
        }
        if (std::chrono::steady_clock::now() - lastCheckpoint > std::chrono::milliseconds(500)) {
            writer.Checkpoint();
            lastCheckpoint = std::chrono::steady_clock::now();
        }
    }
    if (!failed) {
        // The frames the codec still holds, then every slot left.
        if (!passthrough_ && !encoder.Drain(&packets))
            qCWarning(lcCapture, "the codec failed while giving back its last frames");
        writeSlots(true);
        if (!ok || writer.Failed()) {
            failed = true;
            Post(ErrorEvent(IDS_CAP_FILE_WRITE_ERROR));
        }
    }
    if (!failed && config_.audio) {
        // Sound as long as the video: what was held back, then silence for any shortfall.
        std::vector<std::uint8_t> placed;
        placer.Flush(&placed);
        pendingAudio.insert(pendingAudio.end(), placed.begin(), placed.end());
        const std::uint64_t target = audioTarget(writer.VideoFrames());
        flushAudio(target);
        if (writer.AudioBytes() < target && !writer.IndexFull()) {
            const std::uint64_t missing = target - writer.AudioBytes();
            std::vector<std::uint8_t> pad(static_cast<std::size_t>(missing), silence);
            writeSound(pad.data(), pad.size());
            // The input stopped before the picture did.
            if (static_cast<std::int64_t>(missing / block) >
                    framesOf(4ull * config_.microSecPerFrame) &&
                static_cast<std::int64_t>(missing / block) > framesOf(100000))
                result_.soundLostMs += static_cast<std::uint32_t>(missing / block * 1000 / rate);
        }
        result_.soundLostMs += static_cast<std::uint32_t>(placer.LostFrames() * 1000 / rate);
        if (result_.soundLostMs)
            qCWarning(lcSound, "%u ms of sound were lost in %d gaps of the sound input",
                      result_.soundLostMs, placer.Gaps());
    }
    report_.soundGaps = placer.GapList();
    report_.corrections = placer.Corrections();
    report_.silenceAdded = placer.SilenceAdded();
    report_.soundDropped = placer.Dropped();
    result_.framesWritten = writer.VideoFrames();
    result_.audioBytes = writer.AudioBytes();
    result_.fileComplete = writer.Close() && !failed;
    result_.fileBytes = writer.FileSize();
    report_.segments = writer.Segments();
    SessionEvent ended;
    ended.kind = SessionEvent::Kind::Ended;
    Post(std::move(ended));
}

SessionResult CaptureSession::Finish() {
    if (!started_)
        return result_;
    RequestStop();
    if (video_.joinable())
        video_.join();
    if (audio_.joinable())
        audio_.join();
    if (writer_.joinable())
        writer_.join();
    started_ = false;
    result_.framesDropped = dropped_;
    result_.elapsedMs = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(result_.framesWritten) * config_.microSecPerFrame / 1000);
    report_.end = std::chrono::system_clock::now();
    report_.path = config_.path;
    report_.width = format_.width;
    report_.height = format_.height;
    report_.handler = config_.handler;
    report_.microSecPerFrame = config_.microSecPerFrame;
    report_.audio = config_.audio;
    report_.framesWritten = result_.framesWritten;
    // Slots past the end of the file (a write that failed) were never written.
    report_.droppedSlots.clear();
    for (const std::uint32_t slot : droppedSlots_)
        if (slot < result_.framesWritten)
            report_.droppedSlots.push_back(slot);
    report_.soundLostMs = result_.soundLostMs;
    report_.fileBytes = result_.fileBytes;
    report_.complete = result_.fileComplete;
    WriteRecordingLog(report_);
    return result_;
}

}  // namespace avicap
