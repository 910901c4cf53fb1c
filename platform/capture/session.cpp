/*
 * Runs a streaming capture on up to three threads. The video thread reads device frames, files
 * each under a time slot and queues it, and the optional audio thread queues sound blocks. The
 * writer thread drains that queue, encodes frames and interleaves sound with video in the file
 * through AviWriter. Start must succeed before the threads exist, and Finish (also reached from
 * the destructor) stops and joins them. The queue and its video count are shared under mutex_ with
 * cv_, events and the latest frame under eventMutex_, and every Post calls the wake callback.
 */
#include "platform/capture/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/capture/audioinput.h"
#include "platform/capture/avicap.h"
#include "platform/capture/aviwriter.h"
#include "platform/capture/device.h"
#include "platform/capture/videoencoder.h"

namespace vidcap {
namespace {
SessionEvent ErrorEvent(int id) {
    SessionEvent e;
    e.kind = SessionEvent::Kind::Error;
    e.errorId = id;
    return e;
}
}  // namespace

struct CaptureSession::Parts {
    AviWriter writer;
    VideoEncoder encoder;
    AudioInput audio;
};

CaptureSession::CaptureSession(std::function<void()> wake) : wake_(std::move(wake)) {}

// A started session is stopped and joined here, so no thread outlives the object it reads.
CaptureSession::~CaptureSession() {
    if (started_) {
        RequestStop();
        Finish();
    }
}

// Returns 0 or an IDS_CAP_* id. Parts are opened in order: encoder, audio, writer, device.
// started_ stays false and no thread runs on any failure. config_ and parts_ are stored before the
// checks because the loops read them.
int CaptureSession::Start(const SessionConfig& config, const VideoFormat& format) {
    config_ = config;
    format_ = format;
    parts_ = std::make_unique<Parts>();
    if (config.microSecPerFrame == 0)
        return IDS_CAP_AVI_INIT_ERROR;
    if (!parts_->encoder.Open(config.handler, format, config.microSecPerFrame))
        return IDS_CAP_COMPRESSOR_ERROR;
    if (config.audio && !parts_->audio.Open(*config.audio))
        return IDS_CAP_WAVE_OPEN_ERROR;
    AviVideoInfo info;
    info.format = parts_->encoder.OutputFormat();
    info.handler = parts_->encoder.Handler();
    info.microSecPerFrame = config.microSecPerFrame;
    if (!parts_->writer.Open(config.path, info, config.audio, config.chunkGranularity,
                             config.maxIndexEntries))
        return IDS_CAP_FILE_OPEN_ERROR;
    if (!config.device->Start(config.microSecPerFrame)) {
        parts_->writer.Close();
        return IDS_CAP_VIDEO_OPEN_ERROR;
    }
    started_ = true;
    writer_ = std::thread(&CaptureSession::WriterLoop, this);
    // Without sound audioDone_ is set at once, so the writer's exit test waits on video alone.
    if (config.audio)
        audio_ = std::thread(&CaptureSession::AudioLoop, this);
    else
        audioDone_ = true;
    video_ = std::thread(&CaptureSession::VideoLoop, this);
    return 0;
}

// stop_ ends every loop; the notify wakes a writer waiting on an empty queue.
void CaptureSession::RequestStop() {
    stop_ = true;
    cv_.notify_all();
}

// The wake callback runs after the lock is released.
void CaptureSession::Post(SessionEvent event) {
    {
        std::lock_guard lock(eventMutex_);
        events_.push_back(std::move(event));
    }
    wake_();
}

std::vector<SessionEvent> CaptureSession::TakeEvents() {
    std::lock_guard lock(eventMutex_);
    // Hands over every pending event and leaves the list empty.
    return std::exchange(events_, {});
}

std::shared_ptr<const Frame> CaptureSession::Latest() {
    std::lock_guard lock(eventMutex_);
    return latest_;
}

// videoQueued_ counts non-audio items, repeats included, so the video thread can see a backlog.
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
    // Example: videoBuffers 3 gives 7 pooled buffers, and 0 or 1 gives 6. Frames made beyond the
    // limit are used once and not kept.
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
        // Reads wait up to 200 ms. A vanished device ends the capture, and so does a capture with
        // no frame yet after 5 s. Other timeouts just retry.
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
        // Rounds to the nearest slot. With period 33333, timestamp 50000 gives (50000+16666)/33333
        // = slot 2.
        const auto slot = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(frame->timestampUs) + period / 2) / period);
        // The time limit holds exactly as many frames as fit in it.
        if (config_.timeLimitSeconds &&
            slot >= (config_.timeLimitSeconds * 1000000ull + period / 2) / period)
            break;
        if (any && slot < expected)
            continue;  // the device runs faster than asked: skip
        any = true;
        bool full;
        {
            std::lock_guard lock(mutex_);
            // Tested before the repeats below are queued, so the limit is checked against the
            // backlog as it stood.
            full = videoQueued_ >= std::max<std::uint32_t>(config_.videoBuffers, 2);
        }
        // Slots the device missed, and a frame with no free buffer, become repeats of the previous
        // frame.
        for (; expected < slot; ++expected) {
            ++dropped_;
            Push(Item{});
        }
        std::shared_ptr<const Frame> shared = frame;
        {
            std::lock_guard lock(eventMutex_);
            latest_ = shared;
        }
        if (full) {
            ++dropped_;
            Push(Item{});
        } else {
            Push(Item{shared, {}, false});
        }
        SessionEvent e;
        e.kind = SessionEvent::Kind::Frame;
        // expected equals slot here, since the loop above brought it up to slot.
        e.frameIndex = expected;
        e.timeMs = static_cast<std::uint32_t>(frame->timestampUs / 1000);
        e.frame = shared;
        Post(std::move(e));
        ++expected;
    }
    // Setting stop_ also ends the audio thread. videoDone_ lets the writer finish once the queue
    // is empty.
    config_.device->Stop();
    videoDone_ = true;
    stop_ = true;
    cv_.notify_all();
}

void CaptureSession::AudioLoop() {
    const WAVEFORMATEX& f = *config_.audio;
    // Blocks of about two frame periods keep the streams finely interleaved.
    const std::size_t frames = std::max<std::size_t>(
        f.nSamplesPerSec / 100,
        static_cast<std::size_t>(f.nSamplesPerSec * 2ull * config_.microSecPerFrame / 1000000));
    std::vector<std::uint8_t> buffer(frames * f.nBlockAlign);
    bool reported = false;
    while (!stop_) {
        // Waits up to 100 ms. A negative result ends the thread with one error event. The copy
        // takes the first n bytes of the block.
        const long n = parts_->audio.Read(buffer.data(), frames, 100);
        if (n < 0) {
            if (!reported)
                Post(ErrorEvent(IDS_CAP_NO_AUDIO_CAP_ERROR));
            reported = true;
            break;
        }
        if (n > 0)
            Push({nullptr, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n), true});
    }
    audioDone_ = true;
    cv_.notify_all();
}

void CaptureSession::WriterLoop() {
    AviWriter& writer = parts_->writer;
    std::vector<std::uint8_t> packet;
    std::vector<std::uint8_t> pendingAudio;  // sound ahead of the video, held back
    const std::uint32_t block = config_.audio ? config_.audio->nBlockAlign : 1;
    // Bytes of sound matching a count of frames. Example: 30 frames at 33333 µs and 44100 Hz give
    // 44099 samples, which is 176396 bytes with a 4-byte block.
    auto audioTarget = [&](std::uint32_t frames) -> std::uint64_t {
        if (!config_.audio)
            return 0;
        const std::uint64_t samples = static_cast<std::uint64_t>(frames) *
                                      config_.microSecPerFrame * config_.audio->nSamplesPerSec /
                                      1000000;
        return samples * block;
    };
    // Writes held-back sound only up to the target, so audio never runs ahead of the written
    // video. The rest stays pending.
    auto flushAudio = [&](std::uint64_t target) {
        if (pendingAudio.empty() || writer.AudioBytes() >= target)
            return;
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(pendingAudio.size(), target - writer.AudioBytes()));
        if (n && writer.WriteAudio(pendingAudio.data(), n))
            pendingAudio.erase(pendingAudio.begin(), pendingAudio.begin() + n);
    };
    auto lastCheckpoint = std::chrono::steady_clock::now();
    bool failed = false;
    std::uint32_t videoFrames = 0;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            // The 100 ms bound lets the loop recheck. It leaves only when the queue is empty and
            // both producers are done.
            cv_.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return !queue_.empty() || (videoDone_ && audioDone_); });
            if (queue_.empty()) {
                if (videoDone_ && audioDone_)
                    break;
                continue;  // woke without work: check again
            } else {
                item = std::move(queue_.front());
                queue_.pop_front();
                if (!item.isAudio)
                    --videoQueued_;
            }
        }
        // Items are still dequeued so that frames return to the pool and videoQueued_ keeps
        // falling.
        if (failed || writer.IndexFull())
            continue;  // drain: nothing more goes into the file
        bool ok = true;
        if (item.isAudio) {
            pendingAudio.insert(pendingAudio.end(), item.audio.begin(), item.audio.end());
            flushAudio(audioTarget(videoFrames));
            ok = !writer.Failed();
        } else if (item.frame || !item.isAudio) {
            // An item with no frame, or a frame the encoder failed on, is written as an empty key
            // chunk.
            bool key = true;
            if (item.frame) {
                if (!parts_->encoder.Encode(item.frame->data.data(), &packet, &key)) {
                    Post(ErrorEvent(IDS_CAP_COMPRESSOR_ERROR));
                    stop_ = true;
                    packet.clear();
                }
            } else {
                packet.clear();
            }
            // Each written video chunk raises the audio target by one frame's worth.
            ok = writer.WriteVideo(packet.data(), packet.size(), key);
            if (ok) {
                ++videoFrames;
                flushAudio(audioTarget(videoFrames));
            }
        }
        if (ok && writer.IndexFull()) {
            stop_ = true;  // the index holds no more entries: the capture ends here
        }
        // After a write failure the loop keeps draining until both producers stop.
        if (!ok || writer.Failed()) {
            failed = true;
            Post(ErrorEvent(IDS_CAP_FILE_WRITE_ERROR));
            stop_ = true;
            cv_.notify_all();
            continue;
        }
        // Checkpoints the file about every 500 ms.
        if (std::chrono::steady_clock::now() - lastCheckpoint > std::chrono::milliseconds(500)) {
            writer.Checkpoint();
            lastCheckpoint = std::chrono::steady_clock::now();
        }
    }
    if (!failed && config_.audio) {
        // Sound as long as the video: what was held back, then silence for any shortfall.
        const std::uint64_t target = audioTarget(videoFrames);
        flushAudio(target);
        if (writer.AudioBytes() < target && !writer.IndexFull()) {
            // 8-bit PCM is unsigned, so 0x80 is its midpoint. Wider samples are signed and use 0.
            const std::uint8_t silence = config_.audio->wBitsPerSample == 8 ? 0x80 : 0;
            std::vector<std::uint8_t> pad(static_cast<std::size_t>(target - writer.AudioBytes()),
                                          silence);
            writer.WriteAudio(pad.data(), pad.size());
        }
    }
    result_.framesWritten = writer.VideoFrames();
    result_.audioBytes = writer.AudioBytes();
    // fileComplete requires both a successful close and no earlier write failure.
    result_.fileComplete = writer.Close() && !failed;
    SessionEvent ended;
    ended.kind = SessionEvent::Kind::Ended;
    Post(std::move(ended));
}

// Joins video and audio before the writer, whose exit needs both done flags. Once the session has
// finished, a later call returns the stored result unchanged.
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
    // Duration comes from written frames, not wall time: 30 frames at 33333 µs give 999 ms.
    result_.elapsedMs = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(result_.framesWritten) * config_.microSecPerFrame / 1000);
    return result_;
}

}  // namespace vidcap
