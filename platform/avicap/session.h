// One streaming capture into an AVI file: a device thread reads frames, an audio thread reads
// sound, a writer thread compresses and writes them. Results reach the owner as events, taken
// on the UI thread after `wake` was called.
//
// Threads: the owner (the capture window, on the UI thread) calls every public member; Start
// starts the three threads and Finish joins them. RequestStop may also come from any thread.
// `wake` is called on the device and writer threads and must only schedule work (post an event).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/avicap/recordinglog.h"
#include "platform/avicap/videoformat.h"

namespace avicap {

class CaptureDevice;

struct SessionConfig {
    CaptureDevice* device = nullptr;
    std::string path;
    std::uint32_t microSecPerFrame = 66667;
    FOURCC handler = 0;  // codec; 0 uncompressed
    std::optional<WAVEFORMATEX> audio;
    std::uint32_t chunkGranularity = 0;
    std::uint32_t maxIndexEntries = 0;
    std::uint32_t videoBuffers = 10;
    std::uint32_t timeLimitSeconds = 0;  // 0: none
    bool reportSound = false;            // post each piece of sound written as a Sound event
};

struct SessionEvent {
    enum class Kind { Frame, Sound, Error, Ended } kind = Kind::Frame;
    int errorId = 0;
    std::uint32_t frameIndex = 0;  // Frame: slot of the frame in the file
    std::uint32_t timeMs = 0;      // Frame: capture time
    std::uint32_t dropped = 0;     // Frame: frames dropped so far in this capture
    std::shared_ptr<const Frame> frame;
    std::vector<std::uint8_t> sound;  // Sound: the bytes just written to the file's sound stream
};

struct SessionResult {
    std::uint32_t framesWritten = 0;  // video chunks, including repeats for dropped frames
    std::uint32_t framesDropped = 0;
    std::uint64_t audioBytes = 0;
    std::uint32_t elapsedMs = 0;
    std::uint32_t soundLostMs = 0;  // silence written where the sound input gave nothing
    std::uint64_t fileBytes = 0;
    bool fileComplete = false;
};

class CaptureSession {
  public:
    // `wake` is called from the session's threads whenever events are waiting.
    explicit CaptureSession(std::function<void()> wake);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Opens the file, codec and sound input and starts the threads. On failure returns the
    // error id to report (and nothing runs).
    int Start(const SessionConfig& config, const VideoFormat& format);
    void RequestStop();
    // Events so far, in order (any thread; normally the UI thread after a wake).
    std::vector<SessionEvent> TakeEvents();
    // Waits for the threads, closes the file and writes its log beside it (name.avi.log).
    SessionResult Finish();
    // Latest frame (for the preview during the capture).
    std::shared_ptr<const Frame> Latest();

  private:
    struct Item {
        std::shared_ptr<const Frame> frame;  // video; null and empty audio: a dropped frame
        std::vector<std::uint8_t> audio;
        bool isAudio = false;
        std::int64_t atFrame = 0;  // sound: capture time of its first sample, in sample frames
    };
    void VideoLoop();
    void AudioLoop();
    void WriterLoop();
    void Post(SessionEvent event);
    void Push(Item item);

    // Written by Start before the threads run and read-only while they run.
    std::function<void()> wake_;
    std::chrono::steady_clock::time_point origin_;
    SessionConfig config_;
    VideoFormat format_;
    bool passthrough_ = false;  // the device's JPEG pictures are written as they come
    VideoFormat encoderInput_;  // what the codec is given (a JPEG device's pictures decoded)
    // The writer, encoder and sound input: opened and closed by the owner (Start, Finish); while
    // the threads run, the writer and encoder belong to the writer thread and the sound input to
    // the audio thread.
    struct Parts;
    std::unique_ptr<Parts> parts_;

    // Shared without a lock.
    std::atomic<bool> stop_{false};  // set by RequestStop, read by all threads
    std::atomic<bool> videoDone_{false}, audioDone_{false};  // set by the reading threads
    std::atomic<std::int64_t> videoEndUs_{
        0};  // capture time of the picture's end; set with videoDone_
    std::atomic<std::uint32_t> dropped_{0};  // counted by the device thread
    // The device thread's: the slots it filled with a repeat (read by Finish after the join).
    std::vector<std::uint32_t> droppedSlots_;

    // The queue from the reading threads to the writer thread: protected by mutex_, signalled
    // by cv_.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    std::size_t videoQueued_ = 0;

    // The way out to the owner: protected by eventMutex_.
    std::mutex eventMutex_;
    std::vector<SessionEvent> events_;
    std::shared_ptr<const Frame> latest_;

    // The owner's: the threads themselves, the result and the log's report (filled by the writer
    // thread before it ends, read by Finish after the join) and the started flag.
    std::thread video_, audio_, writer_;
    SessionResult result_;
    RecordingReport report_;
    bool started_ = false;
};

}  // namespace avicap
