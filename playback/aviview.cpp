#include "playback/aviview.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "platform/clipboard/clipboard.h"
#include "platform/dib/dib.h"
#include "platform/kernel/kernel.h"
#include "playback/aviviewthread.h"
#include "playback/playbacklog.h"

namespace {

// The stock dark grey brush.
const QColor kDarkGray(64, 64, 64);

// The last position report of any view: one tick for the whole process, starting at 0.
DWORD lastReportTick = 0;

// Holds the clock mutex for one read or write.
class ClockLock {
  public:
    explicit ClockLock(HANDLE mutex) : mutex_(mutex) { WaitForSingleObject(mutex_, INFINITE); }
    ~ClockLock() { ReleaseMutex(mutex_); }
    ClockLock(const ClockLock&) = delete;
    ClockLock& operator=(const ClockLock&) = delete;

  private:
    HANDLE mutex_;
};

// Closes a file handle when it goes out of scope.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (Valid()) {
            CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Write(const void* data, std::size_t size) const {
        DWORD written = 0;
        return WriteFile(handle_, data, static_cast<DWORD>(size), &written, nullptr) != FALSE;
    }

  private:
    HANDLE handle_;
};

}  // namespace

CAviView::CAviView() {
    HwndOf(this);
    AVIFileInit();
}

CAviView::~CAviView() {
    // The worker goes first: it must not ask for another paint of a view that is going away.
    worker_.reset();
    CloseFile();
    AVIFileExit();
    if (clockMutex_) {
        CloseHandle(clockMutex_);
    }
}

BOOL CAviView::Create(int left, int top, int right, int bottom, QWidget* parent, UINT id,
                      DWORD style) {
    setParent(parent);
    setObjectName(QStringLiteral("CAviView::"));
    setProperty("controlId", id);
    setGeometry(left, top, right - left, bottom - top);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (style & WS_VISIBLE) {
        show();
    }
    clockMutex_ = CreateMutexA(nullptr, FALSE, "CAviView::TimeObject");
    worker_ = std::make_unique<CAviViewThread>(this);
    if (!clockMutex_ || !worker_) {
        return FALSE;
    }
    // The worker keeps its normal priority: it sleeps between pictures instead of repainting
    // without pause, and it decodes the next picture ahead, which at idle priority a busy
    // machine would never let it do in time.
    return TRUE;
}

BOOL CAviView::OpenFile(const char* path) {
    if (!path || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    const bool reopened = path_ == path;
    // Any path the file system accepts: a long one is opened as it is, never cut to another.
    path_ = path;
    CloseFile();
    // From here on a failure leaves no clip open: no path and no length that Play, the clock or
    // the frame size could still act on.
    auto fail = [this] {
        CloseFile();
        path_.clear();
        length_ = 0;
        return FALSE;
    };
    if (AVIFileOpenA(&file_, path_.c_str(), OF_READ, nullptr) != AVIERR_OK) {
        file_ = nullptr;
        return fail();
    }
    for (LONG i = 0;; ++i) {
        PAVISTREAM stream = nullptr;
        if (AVIFileGetStream(file_, &stream, 0, i) != AVIERR_OK) {
            break;
        }
        if (streamCount_ >= kMaxStreams) {
            AVIStreamRelease(stream);
            break;
        }
        streams_[static_cast<std::size_t>(streamCount_++)] = stream;
    }
    if (streamCount_ == 0) {
        return fail();
    }
    for (int i = 0; i < streamCount_; ++i) {
        AVISTREAMINFOA info{};
        AVIStreamInfoA(streams_[i], &info, sizeof info);
        // Only the first video stream that decodes is ever drawn (the paint's walk ends after
        // it), so the streams behind it get no decoder: a file of many huge streams costs the
        // memory of the one shown.
        if (info.fccType == streamtypeVIDEO && !videoStream_) {
            std::lock_guard lock(decodeMutex_);
            decoders_[i] = AVIStreamGetFrameOpen(streams_[i], nullptr);
            if (decoders_[i]) {
                drawContexts_[i] = DrawDibOpen();
                if (!videoStream_) {
                    videoStream_ = streams_[i];
                }
            }
        } else if (info.fccType == streamtypeAUDIO && !audioStream_) {
            audioStream_ = streams_[i];
        }
    }
    if (!videoStream_) {
        return fail();
    }
    length_ = AVIStreamSampleToTime(videoStream_,
                                    AVIStreamStart(videoStream_) + AVIStreamLength(videoStream_));
    // The same file opened again (the view switched back to it) keeps its position; any other
    // file starts at 0, with its first picture, whatever the previous one had reached.
    CAviAttrib& settings = theApp.Histry.AviAttrib;
    if (settings.FileLength != length_ || !reopened) {
        settings.PlayPosition = 0;
    }
    settings.FileLength = length_;
    SetPlayTime(settings.PlayPosition);
    return TRUE;
}

void CAviView::CloseFile() {
    AudioStop();
    std::lock_guard lock(decodeMutex_);
    {
        std::lock_guard queue(aheadMutex_);
        ahead_.Clear();
    }
    for (int i = 0; i < kMaxStreams; ++i) {
        if (decoders_[i]) {
            AVIStreamGetFrameClose(decoders_[i]);
            decoders_[i] = nullptr;
        }
        if (drawContexts_[i]) {
            DrawDibClose(drawContexts_[i]);
            drawContexts_[i] = nullptr;
        }
    }
    audioStream_ = nullptr;
    videoStream_ = nullptr;
    for (int i = 0; i < kMaxStreams; ++i) {
        if (streams_[i]) {
            AVIStreamRelease(streams_[i]);
            streams_[i] = nullptr;
        }
    }
    if (file_) {
        AVIFileRelease(file_);
        file_ = nullptr;
    }
    streamCount_ = 0;
}

std::int64_t CAviView::FrameAt(PAVISTREAM s, LONG t) {
    const LONG endSample = AVIStreamStart(s) + AVIStreamLength(s);
    const LONG endTime = AVIStreamSampleToTime(s, endSample);
    std::int64_t frame = AVIStreamTimeToSample(s, t);
    if (t > endTime) {
        frame =
            static_cast<std::int64_t>(endSample) +
            AVIStreamTimeToSample(
                s, static_cast<LONG>(std::min<std::int64_t>(static_cast<std::int64_t>(t) - endTime,
                                                            std::numeric_limits<LONG>::max())));
    }
    return frame;
}

LONG CAviView::PictureTime(LONG t) {
    std::optional<std::int64_t> sound;
    MMTIME played{};
    played.wType = TIME_MS;
    if (soundClock_ && waveOut_ && audioStream_ &&
        waveOutGetPosition(waveOut_, &played, sizeof played) == MMSYSERR_NOERROR &&
        played.wType == TIME_MS) {
        sound = static_cast<std::int64_t>(soundStartTime_) + played.u.ms;
    }
    return static_cast<LONG>(pictureClock_.Choose(t, sound));
}

void CAviView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!HasFile()) {
        return;
    }
    const bool playing = CAviViewThread::IsPlaying();
    if (playing) {
        const DWORD now = tick_();
        if (now - lastReportTick > 100) {
            lastReportTick = now;
            PostMessageA(GetMainWindow(), WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Position),
                         GetPlayTime());
        }
    }
    const QRect client = rect();
    // At the end of the clip the clock reads its length, one past the last picture: the last
    // picture stays on the screen.
    LONG t = GetPlayTime();
    if (t >= length_ && length_ > 0) {
        t = length_ - 1;
    }
    const LONG shown = playing ? PictureTime(t) : t;
    int offset = 0;
    for (int i = 0; i < streamCount_; ++i) {
        AVISTREAMINFOA info{};
        AVIStreamInfoA(streams_[i], &info, sizeof info);
        if (info.fccType == streamtypeVIDEO) {
            if (!decoders_[i]) {
                continue;
            }
            PAVISTREAM s = streams_[i];
            const std::int64_t frame = FrameAt(s, shown);
            std::optional<QImage> ready;
            if (s == videoStream_) {
                std::lock_guard lock(aheadMutex_);
                if (const QImage* picture = ahead_.Take(frame)) {
                    ready = *picture;  // shared, not copied
                }
            }
            if (ready) {
                if (ready->isNull()) {
                    painter.fillRect(client, kDarkGray);
                } else {
                    painter.drawImage(client, *ready);  // decoded ahead
                }
            } else {
                std::lock_guard lock(decodeMutex_);
                const BITMAPINFOHEADER* dib = nullptr;
                if (frame >= AVIStreamStart(s) && frame <= std::numeric_limits<LONG>::max()) {
                    dib = static_cast<const BITMAPINFOHEADER*>(
                        AVIStreamGetFrame(decoders_[i], static_cast<LONG>(frame)));
                }
                DrawFrame(painter, i, dib, client);
            }
            if (s == videoStream_) {
                drawnFrame_ = frame;
                // The frame log: which picture was drawn, when it was due and when it was done.
                qCDebug(lcPlayback, "frame %lld due %ld ms drawn at %ld ms",
                        static_cast<long long>(frame),
                        static_cast<long>(AVIStreamSampleToTime(
                            s, static_cast<LONG>(std::min<std::int64_t>(
                                   frame, std::numeric_limits<LONG>::max())))),
                        static_cast<long>(playing ? PictureTime(GetPlayTime()) : t));
            }
            offset += client.height() + 20;
        }
        offset += 8;
        if (offset >= client.height()) {
            break;
        }
    }
}

bool CAviView::DecodeAhead(std::int64_t frame) {
    std::lock_guard lock(decodeMutex_);
    const int slot = VideoSlot();
    if (slot < 0 || !decoders_[static_cast<std::size_t>(slot)] ||
        frame < AVIStreamStart(videoStream_) ||
        frame >= AVIStreamStart(videoStream_) + AVIStreamLength(videoStream_)) {
        return false;
    }
    {
        std::lock_guard queue(aheadMutex_);
        if (ahead_.Has(frame)) {
            return true;
        }
        if (!ahead_.Wants(frame) || ahead_.Full()) {
            return false;
        }
    }
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(
        AVIStreamGetFrame(decoders_[static_cast<std::size_t>(slot)], static_cast<LONG>(frame)));
    if (!dib) {
        Keep(frame, QImage());  // no picture shows there (a stream's start delay)
        return true;
    }
    const auto* colours = reinterpret_cast<const BYTE*>(dib) + dib->biSize;
    const BYTE* bits = colours + (dib->biBitCount <= 8 ? DibColorTableBytes(*dib) : 0);
    const QImage view = DibView(*dib, colours, bits);
    if (view.isNull()) {
        return false;
    }
    QImage image = view.convertToFormat(QImage::Format_RGB32);
    Keep(frame, dib->biHeight > 0 ? std::move(image).mirrored(false, true) : std::move(image));
    return true;
}

void CAviView::Keep(std::int64_t frame, QImage picture) {
    std::lock_guard queue(aheadMutex_);
    if (ahead_.Follows(frame)) {  // the paint may have gone on meanwhile
        ahead_.Push(frame, std::move(picture));
    }
}

// Playback begins with pictures in hand: a decoder's first pictures cost the most (its threads
// start, a stream with frame threads gives its first picture back only some chunks later), and
// a clock already running would find them late. At most half a second is spent on them.
void CAviView::Preroll(LONG time) {
    constexpr int kPictures = 4;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::int64_t frame = FrameAt(videoStream_, time);
    for (int n = 0; n < kPictures && std::chrono::steady_clock::now() < until; ++n, ++frame) {
        if (!DecodeAhead(frame)) {
            break;
        }
    }
}

DWORD CAviView::WorkerStep(std::int64_t* nextFrame) {
    constexpr DWORD kMaxWait = 50;
    if (nextFrame) {
        *nextFrame = -1;
    }
    if (!HasFile() || !videoStream_) {
        return kMaxWait;
    }
    const LONG t = GetPlayTime();  // ends the clip when it has reached its length
    if (!CAviViewThread::IsPlaying()) {
        return 0;  // the last picture stays
    }
    const LONG shown = PictureTime(t);
    const std::int64_t frame = FrameAt(videoStream_, shown);
    if (frame != drawnFrame_ || tick_() - lastReportTick > 100) {
        repaint();
    }
    const LONG next = AVIStreamSampleToTime(
        videoStream_,
        static_cast<LONG>(std::min<std::int64_t>(frame + 1, std::numeric_limits<LONG>::max())));
    const LONG wait = next - shown;
    if (nextFrame) {
        *nextFrame = frame + 1;
    }
    return static_cast<DWORD>(std::clamp<LONG>(wait, 1, static_cast<LONG>(kMaxWait)));
}

void CAviView::DrawFrame(QPainter& painter, int slot, const BITMAPINFOHEADER* frame,
                         const QRect& client) {
    if (frame) {
        const auto* bits = reinterpret_cast<const BYTE*>(frame) + frame->biSize +
                           (frame->biBitCount <= 8 ? DibColorTableBytes(*frame) : 0);
        if (DrawDibDraw(drawContexts_[static_cast<std::size_t>(slot)], HdcFromPainter(&painter),
                        client.left(), client.top(), client.width(), client.height(), frame, bits,
                        0, 0, -1, -1, 0)) {
            return;
        }
    }
    painter.fillRect(client, kDarkGray);
}

BOOL CAviView::GetFrameRect(RECT* rect, BOOL zoomed) {
    if (!rect) {
        return FALSE;
    }
    if (!HasFile() || streamCount_ == 0) {
        *rect = RECT{0, 0, 0, 0};
        return FALSE;
    }
    // The picture's rectangle: that of the video stream, wherever it lies in the file (a file
    // may begin with its sound). Without one, the first stream's, as it was.
    const int slot = VideoSlot();
    AVISTREAMINFOA info{};
    AVIStreamInfoA(streams_[slot >= 0 ? slot : 0], &info, sizeof info);
    *rect = info.rcFrame;
    const LONG z = zoomed ? static_cast<LONG>(zoom_) : 4;
    rect->right = z * rect->right / 4;
    rect->bottom = z * rect->bottom / 4;
    return TRUE;
}

void CAviView::NextZoom(DWORD, const SIZE* limit) {
    UINT z = (zoom_ % 16) + 1;
    RECT r{};
    GetFrameRect(&r, FALSE);
    if (limit && (static_cast<LONG>(r.bottom * static_cast<LONG>(z) / 4) > limit->cy ||
                  static_cast<LONG>(r.right * static_cast<LONG>(z) / 4) > limit->cx)) {
        z = 1;
    }
    zoom_ = z;
}

int CAviView::VideoSlot() const {
    for (int i = 0; i < streamCount_ && videoStream_; ++i) {
        if (streams_[static_cast<std::size_t>(i)] == videoStream_) {
            return i;
        }
    }
    return -1;
}

// The frame of the video stream (the first one that decodes, wherever it lies) at the clock.
const BITMAPINFOHEADER* CAviView::CurrentFrame() {
    const int slot = VideoSlot();
    if (slot < 0 || !decoders_[static_cast<std::size_t>(slot)]) {
        return nullptr;
    }
    const LONG sample = AVIStreamTimeToSample(videoStream_, GetPlayTime());
    std::lock_guard lock(decodeMutex_);
    return static_cast<const BITMAPINFOHEADER*>(
        AVIStreamGetFrame(decoders_[static_cast<std::size_t>(slot)], sample));
}

// Size of a decoded frame's block: header, colour table and pixels.
static std::size_t FrameBlockSize(const BITMAPINFOHEADER& h) {
    const std::size_t table = h.biBitCount <= 8 ? DibColorTableBytes(h) : 0;
    const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    return h.biSize + table +
           static_cast<std::size_t>(DibStride(h.biWidth, h.biBitCount)) *
               static_cast<std::size_t>(height);
}

BOOL CAviView::SnapShot(int kind, const char* path) {
    if (kind == 0) {
        // The clipboard is emptied and gets the frame when there is one; TRUE in any case.
        EmptyClipboardDib();
        if (HasFile()) {
            if (const BITMAPINFOHEADER* frame = CurrentFrame()) {
                SetClipboardDib(frame, FrameBlockSize(*frame));
            }
        }
        return TRUE;
    }
    if (kind != 1 || !path) {
        return FALSE;
    }
    // The frame comes first: a snapshot without one leaves an existing file of that name as it
    // was. (A file locked elsewhere is refused before it is emptied.)
    const BITMAPINFOHEADER* frame = HasFile() ? CurrentFrame() : nullptr;
    if (!frame || frame->biSize != sizeof(BITMAPINFOHEADER)) {
        return FALSE;
    }
    const FileHandle file(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return FALSE;
    }
    BITMAPINFOHEADER header = *frame;
    DWORD entries = header.biClrUsed & 0xFFFF;
    if (entries == 0) {
        entries = header.biBitCount == 1   ? 2
                  : header.biBitCount == 4 ? 16
                  : header.biBitCount == 8 ? 256
                                           : 0;
    }
    const DWORD tableBytes = entries * 4;
    DWORD imageBytes = 0;
    if (header.biCompression == BI_RLE8 || header.biCompression == BI_RLE4) {
        imageBytes = header.biSizeImage;
    } else {
        imageBytes = static_cast<DWORD>((header.biWidth * header.biBitCount + 31) / 32 * 4 *
                                        header.biHeight);
        header.biSizeImage = imageBytes;
    }
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = 0x4D42;
    fileHeader.bfSize =
        static_cast<DWORD>(sizeof fileHeader + header.biSize + tableBytes + imageBytes);
    fileHeader.bfOffBits = static_cast<DWORD>(sizeof fileHeader + header.biSize + tableBytes);
    std::vector<BYTE> body(header.biSize + tableBytes + imageBytes);
    std::memcpy(body.data(), &header, sizeof header);
    // Colour table and pixels as the decoder laid them out behind its header; never read past
    // the decoded block.
    const std::size_t have = FrameBlockSize(*frame) - frame->biSize;
    std::memcpy(body.data() + sizeof header, reinterpret_cast<const BYTE*>(frame) + frame->biSize,
                std::min<std::size_t>(have, tableBytes + imageBytes));
    return file.Write(&fileHeader, sizeof fileHeader) && file.Write(body.data(), body.size())
               ? TRUE
               : FALSE;
}

LONG CAviView::GetPlayTime() {
    LONG t = 0;
    {
        ClockLock lock(clockMutex_);
        if (CAviViewThread::IsPlaying()) {
            t = clockStart_ == 0 ? 0 : static_cast<LONG>(tick_() - clockStart_);
        } else {
            t = stoppedPosition_;
        }
    }
    if (t >= length_ || t < 0) {
        stoppedPosition_ = 0;
        if (worker_) {
            worker_->StopPlay();
        }
        t = length_;
        PostMessageA(GetMainWindow(), WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Position),
                     length_);
    }
    return t;
}

BOOL CAviView::SetPlayTime(LONG time) {
    if (!HasFile()) {
        return FALSE;
    }
    ClockLock lock(clockMutex_);
    clockStart_ = tick_() - static_cast<DWORD>(time);
    stoppedPosition_ = time;
    drawnFrame_ = -1;
    pictureClock_.Restart();
    return TRUE;
}

BOOL CAviView::GetPlayTimes(LONG* current, LONG* length) {
    if (!HasFile()) {
        return FALSE;
    }
    if (length) {
        *length = length_;
    }
    const LONG t = GetPlayTime();
    if (current) {
        *current = t;
    }
    return TRUE;
}

BOOL CAviView::Play() {
    if (!HasFile()) {
        return FALSE;
    }
    if (GetPlayTime() == length_) {
        stoppedPosition_ = 0;
    }
    if (!CAviViewThread::IsPlaying()) {
        Preroll(stoppedPosition_);
    }
    SetPlayTime(stoppedPosition_);
    worker_->StartPlay();
    if (audioStream_) {
        AudioPlay(HwndOf(this), audioStream_, AVIStreamTimeToSample(audioStream_, GetPlayTime()));
        audioContinue_ = true;
    }
    return TRUE;
}

BOOL CAviView::Pause() {
    if (!HasFile() || !CAviViewThread::IsPlaying()) {
        return FALSE;
    }
    stoppedPosition_ = GetPlayTime();
    worker_->StopPlay();
    if (audioStream_) {
        AudioStop();
    }
    return TRUE;
}

LRESULT CAviView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // Only buffers of the open device count: notifications still queued for a device that
    // was closed (a pause followed at once by a play) would otherwise make the new device's
    // queued count run below zero and stall its sound.
    if (message == MM_WOM_DONE && waveOut_ && reinterpret_cast<HWAVEOUT>(wParam) == waveOut_) {
        --queuedBuffers_;
        AudioFill();
    }
    return 0;
}
