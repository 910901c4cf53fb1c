// The AVI player view: a child widget of the monitor window that opens a file, draws the frame
// of the current playback time stretched over its client area, plays the file's sound, reports
// its frame size, steps the zoom and takes snapshots of the current frame.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/avifile/avifile.h"
#include "platform/wave/wave.h"
#include "platform/window/window.h"
#include "playback/pictureclock.h"
#include "playback/picturesahead.h"

class CAviViewThread;

class CAviView : public QWidget, public MessageTarget {
    Q_OBJECT

  public:
    static constexpr int kMaxStreams = 50;
    static constexpr int kAudioBuffers = 16;
    static constexpr int kMinAudioBuffers = 2;
    static constexpr DWORD kAudioBufferBytes = 16384;
    static constexpr UINT kViewId = 0x66;

    CAviView();
    ~CAviView() override;
    CAviView(const CAviView&) = delete;
    CAviView& operator=(const CAviView&) = delete;

    // The window (child of parent, at the given rectangle), the clock mutex and the suspended
    // worker. TRUE when the mutex and the worker exist.
    BOOL Create(int left, int top, int right, int bottom, QWidget* parent, UINT id, DWORD style);
    BOOL OpenFile(const char* path);
    void CloseFile();
    BOOL GetFrameRect(RECT* rect, BOOL zoomed);
    // limit: the largest size the zoomed frame may take, or null.
    void NextZoom(DWORD ignored, const SIZE* limit = nullptr);
    BOOL HasVideo() const { return videoStream_ != nullptr ? TRUE : FALSE; }
    // kind 0: clipboard, 1: bitmap file at path, others: nothing.
    BOOL SnapShot(int kind, const char* path);

    // The clock and playback.
    LONG GetPlayTime();
    BOOL SetPlayTime(LONG time);
    BOOL GetPlayTimes(LONG* current, LONG* length);
    BOOL Play();
    BOOL Pause();

    // Sound output.
    BOOL AudioPlay(HWND window, PAVISTREAM stream, LONG firstSample);
    BOOL AudioOpen(HWND window, PAVISTREAM stream);
    BOOL AudioFill();
    void AudioStop();
    void AudioClose();

    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // One step of the playback worker, on the UI thread: reads the clock (which may end the
    // clip), repaints the view when the picture due differs from the one drawn (or a position
    // report is due), and returns the milliseconds until the next picture is due, and in
    // *nextFrame that picture's frame number (-1 when playback has ended).
    DWORD WorkerStep(std::int64_t* nextFrame = nullptr);
    // Worker thread: decodes the video stream's picture of `frame` ahead of its time, ready to
    // draw, so that the paint when it is due only draws it. TRUE when that picture is ready
    // (now or before); FALSE when no more pictures can be kept ahead (as many as the memory
    // allows are ready) or `frame` has none.
    bool DecodeAhead(std::int64_t frame);
    // The time whose picture shows: while the clip plays with sound, the time of the sound the
    // device has played; otherwise (or when that sound stands still or has drifted away from
    // the clock) the clock's t. Never earlier than a picture already shown since the clock or
    // the sound last started.
    LONG PictureTime(LONG t);

    // The millisecond tick the clock runs on (timeGetTime unless replaced, e.g. by a test).
    using TickSource = DWORD (*)();
    void SetTickSource(TickSource source) { tick_ = source ? source : &timeGetTime; }

    // For inspection by the monitor window and tests.
    LONG Length() const { return length_; }
    int StreamCount() const { return streamCount_; }
    UINT Zoom() const { return zoom_; }
    HWAVEOUT WaveOut() const { return waveOut_; }
    LONG NextAudioSample() const { return nextAudioSample_; }
    CAviViewThread* Worker() const { return worker_.get(); }
    const char* Path() const { return path_.c_str(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct AudioBuffer {
        WAVEHDR header;
        char data[kAudioBufferBytes];
    };

    bool HasFile() const { return worker_ && !path_.empty(); }
    bool ReadWholeChunks(LONG position, LONG end, AudioBuffer& buffer, LONG* bytes, LONG* samples);
    // The stream slot of the video stream, or -1.
    int VideoSlot() const;
    void DrawFrame(QPainter& painter, int slot, const BITMAPINFOHEADER* frame, const QRect& client);
    // The frame number of stream s at time t (past the end: counted on from the end).
    static std::int64_t FrameAt(PAVISTREAM s, LONG t);
    const BITMAPINFOHEADER* CurrentFrame();
    BOOL WriteBitmap(const BITMAPINFOHEADER* frame, const char* path);
    // Before the clock starts: the first pictures from `time` on are decoded ahead.
    void Preroll(LONG time);
    // Adds the decoded picture of `frame` to those ahead, when it still follows them.
    void Keep(std::int64_t frame, QImage picture);

    // Field order follows the view's design.
    std::unique_ptr<CAviViewThread> worker_;
    PAVISTREAM audioStream_ = nullptr;
    DWORD clockStart_ = 0;
    HWAVEOUT waveOut_ = nullptr;
    LONG length_ = 0;
    LONG nextAudioSample_ = 0;
    LONG stoppedPosition_ = 0;
    DWORD queuedBuffers_ = 0;
    DWORD allocatedBuffers_ = 0;
    LONG audioSampleSize_ = 0;
    PAVISTREAM playingAudioStream_ = nullptr;
    std::array<std::unique_ptr<AudioBuffer>, kAudioBuffers> audioBuffers_{};
    DWORD nextBuffer_ = 0;
    int streamCount_ = 0;
    std::array<PAVISTREAM, kMaxStreams> streams_{};
    PAVIFILE file_ = nullptr;
    std::array<PGETFRAME, kMaxStreams> decoders_{};
    std::array<HDRAWDIB, kMaxStreams> drawContexts_{};
    PAVISTREAM videoStream_ = nullptr;
    UINT zoom_ = 2;
    std::string path_;
    bool audioContinue_ = false;
    HANDLE clockMutex_ = nullptr;

    TickSource tick_ = &timeGetTime;
    // UI thread: the frame of the video stream last drawn (-1: none since the last change of
    // file or time), and the sound clock: the time of the first sample of a fresh sound start,
    // valid while that device plays, and the choice between it and the clock.
    std::int64_t drawnFrame_ = -1;
    LONG soundStartTime_ = 0;
    bool soundClock_ = false;
    PictureClock pictureClock_;
    // Shared by the UI thread and the worker's threads: decodeMutex_ guards every use of the
    // decoders (the slots are changed only under it); aheadMutex_, taken after it or alone,
    // guards the pictures decoded ahead (top row first, in the format the screen takes), so
    // that the paint takes one while the next is being decoded.
    std::mutex decodeMutex_;
    std::mutex aheadMutex_;
    PicturesAhead ahead_;
};
