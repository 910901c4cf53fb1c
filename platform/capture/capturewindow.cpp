/*
 * A capture window widget that stands in for the Windows capture window: it connects to a numbered
 * capture device, shows live frames, grabs single frames to a file or the clipboard, and records
 * sequences through a CaptureSession. Live preview and overlay frames come from a PreviewReader
 * thread that keeps only the newest frame, which a timer polls through ShowLatest. During Sequence
 * the session owns the device, so the reader is dropped and the timer reads the session's latest
 * frame instead. OnMessage is the entry point for the capture messages. Most of them need a
 * connected device, and capturing_ locks out format, file and connection changes.
 */
#include "platform/capture/capturewindow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/capture/audioinput.h"
#include "platform/capture/connected.h"
#include "platform/capture/device.h"
#include "platform/capture/session.h"
#include "platform/codec/vcm.h"
#include "platform/kernel/kernel.h"

namespace vidcap {

// Reads frames on a thread while the preview or overlay runs and keeps the newest.
class PreviewReader {
  public:
    // Starts the device at the given frame period and, only if that worked, runs a thread that
    // reads into fresh Frame objects and replaces latest_ with each one. A frame nobody took
    // before the next one arrives is dropped. When Read reports the device gone, failed_ is set
    // and the loop ends, and the thread stops the device itself in either case.
    PreviewReader(CaptureDevice* device, std::uint32_t microSecPerFrame) : device_(device) {
        if (!device_->Start(microSecPerFrame)) {
            failed_ = true;
            return;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                auto frame = std::make_shared<Frame>();
                bool gone = false;
                if (device_->Read(frame.get(), 100, &gone)) {
                    std::lock_guard lock(mutex_);
                    latest_ = std::move(frame);
                } else if (gone) {
                    failed_ = true;
                    break;
                }
            }
            device_->Stop();
        });
    }
    // When the thread ran, it calls Stop on its way out, so joining is enough here. When Start
    // failed, no thread exists and failed_ is set, so nothing is stopped.
    ~PreviewReader() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        else if (!failed_)
            device_->Stop();
    }
    // Each frame is handed out at most once. This returns null when no new frame arrived since the
    // last call.
    std::shared_ptr<const Frame> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(latest_, nullptr);
    }
    bool Failed() const { return failed_; }

  private:
    CaptureDevice* device_;
    std::thread thread_;
    // Atomics, because the reader thread writes these while the GUI thread reads them.
    std::atomic<bool> stop_{false}, failed_{false};
    std::mutex mutex_;
    std::shared_ptr<const Frame> latest_;
};

namespace {

// The elapsed-time report as the running system words it (see IDS_CAP_STAT_VIDEOCURRENT).
bool NtStyleTexts() {
    // A failed version query counts as NT style. Otherwise only NT-platform 4.0 and 5.0 qualify,
    // so 5.1 gets the other wording.
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v))
        return true;
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           (v.dwMajorVersion == 4 || (v.dwMajorVersion == 5 && v.dwMinorVersion == 0));
}

// Formats into a 512-byte stack buffer; longer output is cut off by snprintf and stays terminated.
std::string Format(const char* fmt, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Maps the virtual-key codes the abort key may use to Qt keys: Escape, Space, Return, letters,
// digits and the twelve keys F1–F12. For example 'C' maps to Key_A + 2. Any other code gives 0,
// which matches no key.
int QtKeyOfVirtualKey(UINT vk) {
    if (vk == 0x1B)
        return Qt::Key_Escape;
    if (vk == 0x20)
        return Qt::Key_Space;
    if (vk == 0x0D)
        return Qt::Key_Return;
    if (vk >= 'A' && vk <= 'Z')
        return Qt::Key_A + static_cast<int>(vk - 'A');
    if (vk >= '0' && vk <= '9')
        return Qt::Key_0 + static_cast<int>(vk - '0');
    if (vk >= 0x70 && vk <= 0x7B)
        return Qt::Key_F1 + static_cast<int>(vk - 0x70);
    return 0;
}

// Copies at most the caller's size. A caller passing 20 bytes for a larger struct gets its first
// 20 bytes, and nothing is written when the buffer or size is zero.
void CopyOut(const void* source, std::size_t sourceSize, WPARAM size, LPARAM destination) {
    if (destination && size)
        std::memcpy(reinterpret_cast<void*>(destination), source,
                    std::min<std::size_t>(size, sourceSize));
}

}  // namespace

// Opaque painting fits, because paintEvent fills the whole rectangle first. The requested period
// of 66667 µs is about 15 frames a second, and the default audio is 11025 Hz, 8-bit, mono PCM.
CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    previewTimer_ = new QTimer(this);
    connect(previewTimer_, &QTimer::timeout, this, [this] { ShowLatest(); });
    // The capture service's defaults.
    parms_.dwRequestMicroSecPerFrame = 66667;
    parms_.wPercentDropForError = 10;
    parms_.fYield = FALSE;
    parms_.dwIndexSize = 34952;
    parms_.wChunkGranularity = 0;
    parms_.wNumVideoRequested = 5;
    parms_.fCaptureAudio = TRUE;
    parms_.wNumAudioRequested = 4;
    parms_.vKeyAbort = 0x1B;  // Escape
    parms_.fAbortLeftMouse = TRUE;
    parms_.fAbortRightMouse = TRUE;
    parms_.wTimeLimit = 30;
    parms_.dwAudioBufferSize = 0;
    parms_.AVStreamMaster = AVSTREAMMASTER_AUDIO;
    audioFormat_ = MakePcm(11025, 8, 1);
    status_.fAudioHardware = TRUE;
}

// The session holds a raw pointer to the device, so it is stopped and finished before Disconnect
// releases the device.
CaptureWindow::~CaptureWindow() {
    if (session_) {
        session_->RequestStop();
        session_->Finish();
        session_.reset();
    }
    Disconnect();
}

HWND CaptureWindow::Hwnd() {
    return HwndOf(this);
}

// errorDepth_ suppresses errors raised while the error callback is still running, so a callback
// that triggers another error does not recurse.
void CaptureWindow::ReportError(int id) {
    if (!onError_ || errorDepth_ > 0)
        return;
    ++errorDepth_;
    onError_(Hwnd(), id, VidCapErrorText(id));
    --errorDepth_;
}

void CaptureWindow::ReportStatus(int id, const std::string& text) {
    if (onStatus_)
        onStatus_(Hwnd(), id, text.c_str());
}

// Disconnects first, so any previous device is unregistered and its preview stopped. On failure
// the window stays disconnected.
BOOL CaptureWindow::Connect(unsigned index) {
    Disconnect();
    device_ = OpenDevice(index);
    if (!device_)
        return FALSE;
    deviceIndex_ = index;
    RegisterConnected(index, device_.get());
    const VideoFormat f = device_->Format();
    status_.uiImageWidth = static_cast<UINT>(f.width);
    status_.uiImageHeight = static_cast<UINT>(f.height);
    status_.fAudioHardware = TRUE;  // the sound input, or the test tone
    return TRUE;
}

// The reader goes before the device, because it holds the device by raw pointer and its destructor
// stops it.
void CaptureWindow::Disconnect() {
    previewTimer_->stop();
    reader_.reset();
    if (device_)
        RegisterConnected(deviceIndex_, nullptr);
    device_.reset();
    status_.fLiveWindow = FALSE;
    status_.fOverlayWindow = FALSE;
}

// Starts or stops frame reading and the preview timer to match the live and overlay flags.
void CaptureWindow::UpdateLiveMode() {
    // Nothing reads frames during a capture: the session owns the device then.
    const bool live = device_ && (status_.fLiveWindow || status_.fOverlayWindow) && !capturing_;
    if (!live) {
        previewTimer_->stop();
        reader_.reset();
        return;
    }
    // The reader always runs at 33333 µs (about 30 fps); only the timer decides how often a frame
    // is shown. A reader whose Start failed is discarded and reported.
    if (!reader_) {
        reader_ = std::make_unique<PreviewReader>(device_.get(), 33333);
        if (reader_->Failed()) {
            reader_.reset();
            ReportError(IDS_CAP_VIDEO_OPEN_ERROR);
            return;
        }
    }
    // The overlay runs at the device's rate; the preview at the preview rate.
    const int interval =
        status_.fOverlayWindow
            ? 33
            : std::max<int>(1, static_cast<int>(previewRateMs_ ? previewRateMs_ : 66));
    previewTimer_->start(interval);
}

// Called by the preview timer. It takes the session's latest frame while capturing, otherwise the
// reader's newest one. A failed reader is only torn down once it has no frame left to give.
void CaptureWindow::ShowLatest() {
    std::shared_ptr<const Frame> frame;
    if (capturing_ && session_)
        frame = session_->Latest();
    else if (reader_) {
        frame = reader_->Take();
        if (!frame && reader_->Failed()) {
            reader_.reset();
            previewTimer_->stop();
            ReportError(IDS_CAP_NO_FRAME_CAP_ERROR);
            return;
        }
    }
    if (!frame || !device_)
        return;
    // During a capture the format fixed when Sequence started is kept, because the device's format
    // cannot change then. Otherwise it is re-read, since format messages may have changed it.
    currentFormat_ = capturing_ ? currentFormat_ : device_->Format();
    // A frame shorter than the format's image size is skipped rather than converted past its end.
    if (frame->data.size() < currentFormat_.ImageSize())
        return;
    current_ = FrameToImage(currentFormat_, frame->data.data());
    // The frame callback fires only for preview frames; captured frames go to the video stream
    // callback in Sequence.
    if (onFrame_ && !capturing_) {
        VIDEOHDR h{};
        h.lpData = const_cast<LPBYTE>(frame->data.data());
        h.dwBufferLength = h.dwBytesUsed = static_cast<DWORD>(frame->data.size());
        h.dwTimeCaptured = static_cast<DWORD>(frame->timestampUs / 1000);
        h.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
        onFrame_(Hwnd(), &h);
    }
    update();
}

// With scaling, the picture is stretched to the widget. Otherwise it is drawn at its own size,
// shifted by the scroll position.
void CaptureWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (current_.isNull())
        return;
    if (status_.fScale)
        p.drawImage(rect(), current_);
    else
        p.drawImage(QPoint(-status_.ptScroll.x, -status_.ptScroll.y), current_);
}

// With a running reader, this waits up to 40 polls of 25 ms (about one second) for a new frame.
// Without one, it starts the device, reads a single frame with a 1000 timeout and stops it again.
// stopLive clears both live flags first, so the direct read is the one used.
BOOL CaptureWindow::GrabFrame(bool stopLive) {
    if (!device_ || capturing_)
        return FALSE;
    if (stopLive) {
        status_.fLiveWindow = FALSE;
        status_.fOverlayWindow = FALSE;
        UpdateLiveMode();
    }
    std::shared_ptr<const Frame> frame;
    if (reader_) {
        for (int i = 0; i < 40 && !frame; ++i) {
            frame = reader_->Take();
            if (!frame)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    } else {
        auto f = std::make_shared<Frame>();
        bool gone = false;
        if (device_->Start(33333)) {
            if (device_->Read(f.get(), 1000, &gone))
                frame = f;
            device_->Stop();
        }
    }
    if (!frame)
        return FALSE;
    currentFormat_ = device_->Format();
    current_ = FrameToImage(currentFormat_, frame->data.data());
    update();
    return TRUE;
}

// A picture is grabbed first when none is showing. The file holds the file header, a 40-byte info
// header and 24-bit bottom-up bits, with no colour table, so the bits start right after the two
// headers.
BOOL CaptureWindow::SaveDib(const char* path) {
    if (!path || !*path || !device_)
        return FALSE;
    if (current_.isNull() && !GrabFrame(false))
        return FALSE;
    // A 24-bit bottom-up DIB of the current picture.
    VideoFormat f{current_.width(), current_.height(), BI_RGB};
    std::vector<std::uint8_t> bits(f.ImageSize());
    ImageToFrame(current_, f, bits.data());
    BITMAPINFOHEADER info = f.Header();
    BITMAPFILEHEADER file{};
    // The bitmap file signature.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + bits.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        ReportError(IDS_CAP_FILE_OPEN_ERROR);
        return FALSE;
    }
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(bits.data()),
              static_cast<std::streamsize>(bits.size()));
    out.close();
    // A failed write removes the partial file before reporting.
    if (!out) {
        std::remove(path);
        ReportError(IDS_CAP_FILE_WRITE_ERROR);
        return FALSE;
    }
    return TRUE;
}

// Grabs a frame when no picture is showing yet, then puts the current picture on the clipboard.
BOOL CaptureWindow::CopyToClipboard() {
    if (!device_)
        return FALSE;
    if (current_.isNull() && !GrabFrame(false))
        return FALSE;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return FALSE;
    clipboard->setImage(current_);
    return TRUE;
}

// Installed on the whole application only during Sequence. The abort key or an enabled mouse
// button requests a stop and swallows the event. An abort key QtKeyOfVirtualKey cannot map aborts
// nothing.
bool CaptureWindow::eventFilter(QObject* watched, QEvent* event) {
    if (capturing_) {
        if (event->type() == QEvent::KeyPress) {
            const int key = QtKeyOfVirtualKey(parms_.vKeyAbort);
            if (key && static_cast<QKeyEvent*>(event)->key() == key) {
                abortRequested_ = true;
                if (session_)
                    session_->RequestStop();
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonPress) {
            const auto button = static_cast<QMouseEvent*>(event)->button();
            if ((button == Qt::LeftButton && parms_.fAbortLeftMouse) ||
                (button == Qt::RightButton && parms_.fAbortRightMouse)) {
                abortRequested_ = true;
                if (session_)
                    session_->RequestStop();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs a whole capture and returns only when it has ended, pumping events itself meanwhile. It
// refuses to start without a capture file or a frame period, or with an audio format that is not
// capturable PCM.
LRESULT CaptureWindow::Sequence() {
    if (!device_ || capturing_)
        return FALSE;
    if (captureFile_.empty()) {
        ReportError(IDS_CAP_FILE_OPEN_ERROR);
        return FALSE;
    }
    if (parms_.dwRequestMicroSecPerFrame == 0) {
        ReportError(IDS_CAP_AVI_INIT_ERROR);
        return FALSE;
    }
    if (parms_.fCaptureAudio && !IsCapturablePcm(audioFormat_)) {
        ReportError(IDS_CAP_WAVE_OPEN_ERROR);
        return FALSE;
    }
    if (parms_.fMakeUserHitOKToCapture) {
        const QString text = QString::fromUtf8(
            Format("Select OK to start capture of video sequence\nto %s.", captureFile_.c_str())
                .c_str());
        if (QMessageBox::information(this, QStringLiteral("Capture"), text,
                                     QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) != QMessageBox::Ok)
            return FALSE;
        // The modal box ran an event loop, which may have delivered a disconnect.
        if (!device_)
            return FALSE;
    }

    // The preview pauses while the capture owns the device; the capture feeds it instead.
    const bool wasLive = status_.fLiveWindow || status_.fOverlayWindow;
    previewTimer_->stop();
    // Dropping the reader stops the device through the reader's destructor before the session
    // starts it.
    reader_.reset();

    SessionConfig config;
    config.device = device_.get();
    config.path = captureFile_;
    // The frame period is at least 33333 µs; a request of 20000 µs records at 33333. At least 2
    // video buffers are used. The time limit is at least 1 second when enabled, and 0 when it is
    // off.
    config.microSecPerFrame = std::max<DWORD>(parms_.dwRequestMicroSecPerFrame, 33333);
    config.handler = compressor_;
    if (parms_.fCaptureAudio)
        config.audio = audioFormat_;
    config.chunkGranularity = parms_.wChunkGranularity;
    config.maxIndexEntries = parms_.dwIndexSize;
    config.videoBuffers = std::max<UINT>(parms_.wNumVideoRequested, 2);
    config.timeLimitSeconds = parms_.fLimitEnabled ? std::max<UINT>(parms_.wTimeLimit, 1) : 0;

    // self turns null if the window is destroyed during the nested event processing below. The
    // session's callback posts an empty queued call only to end the WaitForMoreEvents wait.
    QPointer<CaptureWindow> self(this);
    session_ = std::make_unique<CaptureSession>([self] {
        QMetaObject::invokeMethod(
            qApp, [] {}, Qt::QueuedConnection);  // wakes the loop below
    });
    currentFormat_ = device_->Format();
    // Start returns an error id, with 0 meaning it started. On failure the preview is restored as
    // it was.
    const int startError = session_->Start(config, currentFormat_);
    if (startError) {
        session_.reset();
        ReportError(startError);
        UpdateLiveMode();
        return FALSE;
    }
    capturing_ = true;
    abortRequested_ = false;
    status_.fCapturingNow = TRUE;
    status_.fCapFileExists = TRUE;
    status_.dwCurrentVideoFrame = 0;
    status_.dwCurrentVideoFramesDropped = 0;
    status_.dwCurrentWaveSamples = 0;
    status_.dwCurrentTimeElapsedMS = 0;
    qApp->installEventFilter(this);
    // While capturing, the timer shows the session's latest frame, no faster than every 33 ms.
    if (wasLive)
        previewTimer_->start(std::max<int>(33, static_cast<int>(previewRateMs_)));
    ReportStatus(IDS_CAP_BEGIN, "Capture begins");

    // Wakes the wait below even when a nested event loop (in a callback) took the session's
    // wake-up.
    QTimer heartbeat;
    heartbeat.start(50);
    const bool nt = NtStyleTexts();
    // Divides audio bytes into samples at the end; it is 1 without audio, so that division is
    // still defined.
    const DWORD blockAlign = config.audio ? config.audio->nBlockAlign : 1;
    std::uint32_t lastReport = 0;
    bool first = true;
    bool ended = false;
    // Each pass blocks until some event arrives (the session's wake-up or the heartbeat), then
    // handles every session event queued so far. The loop ends only on an Ended event.
    while (!ended) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!self)
            return FALSE;
        for (SessionEvent& e : session_->TakeEvents()) {
            if (e.kind == SessionEvent::Kind::Ended) {
                ended = true;
                continue;
            }
            if (e.kind == SessionEvent::Kind::Error) {
                ReportError(e.errorId);
                continue;
            }
            // frameIndex counts from zero. The samples follow from elapsed time: 2500 ms at 11025
            // Hz gives 27562.
            status_.dwCurrentVideoFrame = e.frameIndex + 1;
            status_.dwCurrentTimeElapsedMS = e.timeMs;
            if (config.audio)
                status_.dwCurrentWaveSamples = static_cast<DWORD>(
                    static_cast<std::uint64_t>(e.timeMs) * config.audio->nSamplesPerSec / 1000);
            if (onVideoStream_) {
                VIDEOHDR h{};
                h.lpData = const_cast<LPBYTE>(e.frame->data.data());
                h.dwBufferLength = h.dwBytesUsed = static_cast<DWORD>(e.frame->data.size());
                h.dwTimeCaptured = e.timeMs;
                h.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
                onVideoStream_(Hwnd(), &h);
            }
            // Status text goes out for the first frame and then at most once per 100 ms of capture
            // time. For example, 12345 ms reads as 12.345 sec.
            if (first || e.timeMs - lastReport >= 100) {
                first = false;
                lastReport = e.timeMs;
                const unsigned s = e.timeMs / 1000, ms = e.timeMs % 1000;
                // Dropped frames so far: slots in the file minus frames actually captured cannot be
                // seen here; report the file position.
                ReportStatus(
                    IDS_CAP_STAT_VIDEOCURRENT,
                    nt ? Format("Captured %u frames (%u dropped) %u.%03u sec.", e.frameIndex + 1,
                                status_.dwCurrentVideoFramesDropped, s, ms)
                       : Format("%u フレーム (%u 欠落)、%u.%03u 秒", e.frameIndex + 1,
                                status_.dwCurrentVideoFramesDropped, s, ms));
            }
            // A callback may destroy the window, so self is checked again before the next event.
            if (onYield_)
                onYield_(Hwnd());
            if (!self)
                return FALSE;
        }
    }
    // Finish yields the final counts, which replace the running ones in the status.
    qApp->removeEventFilter(this);
    const SessionResult result = session_->Finish();
    session_.reset();
    capturing_ = false;
    status_.fCapturingNow = FALSE;
    status_.dwCurrentVideoFrame = result.framesWritten;
    status_.dwCurrentVideoFramesDropped = result.framesDropped;
    status_.dwCurrentTimeElapsedMS = result.elapsedMs;
    status_.dwCurrentWaveSamples = static_cast<DWORD>(result.audioBytes / blockAlign);

    const unsigned s = result.elapsedMs / 1000, ms = result.elapsedMs % 1000;
    // For example, 300 frames in 10000 ms give 30.000 fps; no elapsed time gives 0.
    const double fps = result.elapsedMs ? result.framesWritten * 1000.0 / result.elapsedMs : 0.0;
    if (config.audio)
        ReportStatus(IDS_CAP_STAT_VIDEOAUDIO,
                     Format("Captured %u.%03u sec.  %u frames (%u dropped) (%.3f fps).  %llu audio "
                            "bytes (%u sps)",
                            s, ms, result.framesWritten, result.framesDropped, fps,
                            static_cast<unsigned long long>(result.audioBytes),
                            config.audio->nSamplesPerSec));
    else
        ReportStatus(IDS_CAP_STAT_VIDEOONLY,
                     Format("Captured %u.%03u sec.  %u frames (%u dropped) (%.3f fps).", s, ms,
                            result.framesWritten, result.framesDropped, fps));
    // The test is dropped × 100 > limit × written, in 64 bits. At a 10% limit with 200 frames
    // written, 21 dropped (2100 > 2000) is reported and 20 is not. This goes to onError_ directly
    // with its own text, outside the errorDepth_ guard.
    if (result.framesWritten &&
        static_cast<std::uint64_t>(result.framesDropped) * 100 >
            static_cast<std::uint64_t>(parms_.wPercentDropForError) * result.framesWritten) {
        const double percent = result.framesDropped * 100.0 / result.framesWritten;
        const std::string text = Format("%u of %u frames (%.3f%%) dropped during capture.",
                                        result.framesDropped, result.framesWritten, percent);
        if (onError_)
            onError_(Hwnd(), IDS_CAP_STAT_FRAMESDROPPED, text.c_str());
    }
    ReportStatus(IDS_CAP_END, "Capture ended");
    // capturing_ is false again, so this restarts the preview reader if a live flag is still set.
    UpdateLiveMode();
    return result.fileComplete ? TRUE : FALSE;
}

// --- dialogs
// ---------------------------------------------------------------------------------------

BOOL CaptureWindow::VideoFormatDialog() {
    // Sizes come only from the device's BI_RGB formats, and the pixel format is chosen separately
    // as RGB24 or YUY2. Cancel still returns TRUE.
    if (!device_ || capturing_)
        return FALSE;
    QDialog dialog(this);
    dialog.setObjectName("VideoFormatDialog");
    dialog.setWindowTitle(QStringLiteral("Video Format"));
    auto* layout = new QFormLayout(&dialog);
    auto* size = new QComboBox(&dialog);
    size->setObjectName("size");
    auto* pixel = new QComboBox(&dialog);
    pixel->setObjectName("pixelFormat");
    pixel->addItem(QStringLiteral("RGB24"), static_cast<uint>(BI_RGB));
    pixel->addItem(QStringLiteral("YUY2"), static_cast<uint>(kFourCCYUY2));
    const VideoFormat current = device_->Format();
    for (const VideoFormat& f : device_->Formats()) {
        if (f.compression != BI_RGB)
            continue;
        size->addItem(QStringLiteral("%1 x %2").arg(f.width).arg(f.height),
                      QSize(f.width, f.height));
        if (f.width == current.width && f.height == current.height)
            size->setCurrentIndex(size->count() - 1);
    }
    pixel->setCurrentIndex(current.compression == BI_RGB ? 0 : 1);
    layout->addRow(QStringLiteral("Image size"), size);
    layout->addRow(QStringLiteral("Format"), pixel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The dialog's event loop may have delivered a disconnect.
    if (dialog.exec() != QDialog::Accepted || !device_)
        return TRUE;
    const QSize s = size->currentData().toSize();
    VideoFormat f{s.width(), s.height(), static_cast<FOURCC>(pixel->currentData().toUInt())};
    // Dropping the reader stops the device before its format changes. Live reading resumes only if
    // it was running, and the old picture is cleared since its size may no longer match.
    const bool live = reader_ != nullptr;
    reader_.reset();
    if (!device_->SetFormat(f))
        ReportError(IDS_CAP_VIDEO_SIZE_ERROR);
    const VideoFormat now = device_->Format();
    status_.uiImageWidth = static_cast<UINT>(now.width);
    status_.uiImageHeight = static_cast<UINT>(now.height);
    current_ = QImage();
    if (live)
        UpdateLiveMode();
    return TRUE;
}

// Changes reach the device as soon as a widget changes, through the raw device pointer, so there
// is nothing to cancel. Sliders appear only for controls the device can read, each over 0–255.
BOOL CaptureWindow::VideoSourceDialog() {
    if (!device_ || capturing_)
        return FALSE;
    QDialog dialog(this);
    dialog.setObjectName("VideoSourceDialog");
    dialog.setWindowTitle(QStringLiteral("Video Source"));
    auto* layout = new QFormLayout(&dialog);
    auto* input = new QComboBox(&dialog);
    input->setObjectName("input");
    const auto inputs = device_->Inputs();
    for (const auto& name : inputs)
        input->addItem(QString::fromStdString(name));
    long value = 0;
    if (device_->GetControl(Control::Input, &value))
        input->setCurrentIndex(static_cast<int>(value));
    layout->addRow(QStringLiteral("Input"), input);
    CaptureDevice* device = device_.get();
    connect(input, &QComboBox::currentIndexChanged, &dialog,
            [device](int index) { device->SetControl(Control::Input, index); });
    const std::pair<const char*, Control> levels[] = {{"Brightness", Control::Brightness},
                                                      {"Contrast", Control::Contrast},
                                                      {"Saturation", Control::Saturation},
                                                      {"Hue", Control::Hue}};
    for (const auto& [name, control] : levels) {
        long v = 0;
        if (!device_->GetControl(control, &v))
            continue;
        auto* slider = new QSlider(Qt::Horizontal, &dialog);
        slider->setObjectName(QString::fromLatin1(name).toLower());
        slider->setRange(0, 255);
        slider->setValue(static_cast<int>(v));
        const Control c = control;
        connect(slider, &QSlider::valueChanged, &dialog,
                [device, c](int x) { device->SetControl(c, x); });
        layout->addRow(QString::fromLatin1(name), slider);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    dialog.exec();
    return TRUE;
}

// The uncompressed entry carries 0, so accepting it clears compressor_. Only installed video
// codecs that accept the device's current format are listed, and the one in use is preselected.
BOOL CaptureWindow::CompressionDialog() {
    if (!device_ || capturing_)
        return FALSE;
    QDialog dialog(this);
    dialog.setObjectName("VideoCompressionDialog");
    dialog.setWindowTitle(QStringLiteral("Video Compression"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("codecs");
    auto* none = new QListWidgetItem(QStringLiteral("Full Frames (Uncompressed)"), list);
    none->setData(Qt::UserRole, 0u);
    const BITMAPINFOHEADER input = device_->Format().Header();
    list->setCurrentItem(none);
    for (const VcmCodec& codec : VcmInstalledCodecs(ICTYPE_VIDEO)) {
        if (!VcmCanCompress(codec.handler, &input))
            continue;
        auto* item = new QListWidgetItem(
            QString::fromStdString(codec.description.empty() ? codec.name : codec.description),
            list);
        item->setData(Qt::UserRole, static_cast<uint>(codec.handler));
        if (compressor_ && codec.handler == compressor_)
            list->setCurrentItem(item);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() == QDialog::Accepted && list->currentItem())
        compressor_ = static_cast<FOURCC>(list->currentItem()->data(Qt::UserRole).toUInt());
    return TRUE;
}

// --- messages
// -------------------------------------------------------------------------------------

LRESULT CaptureWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Callback messages store the pointer from lParam as given, so a null pointer turns that
    // callback off.
    switch (message) {
        case WM_CAP_SET_CALLBACK_ERRORA:
            onError_ = reinterpret_cast<CAPERRORCALLBACKA>(lParam);
            return TRUE;
        case WM_CAP_SET_CALLBACK_STATUSA:
            onStatus_ = reinterpret_cast<CAPSTATUSCALLBACKA>(lParam);
            return TRUE;
        case WM_CAP_SET_CALLBACK_YIELD:
            onYield_ = reinterpret_cast<CAPYIELDCALLBACK>(lParam);
            return TRUE;
        case WM_CAP_SET_CALLBACK_FRAME:
            onFrame_ = reinterpret_cast<CAPVIDEOCALLBACK>(lParam);
            return TRUE;
        case WM_CAP_SET_CALLBACK_VIDEOSTREAM:
            onVideoStream_ = reinterpret_cast<CAPVIDEOCALLBACK>(lParam);
            return TRUE;
        case WM_CAP_SET_CALLBACK_WAVESTREAM:
            onWaveStream_ = reinterpret_cast<CAPWAVECALLBACK>(lParam);
            return TRUE;
        case WM_CAP_GET_USER_DATA:
            return userData_;
        case WM_CAP_SET_USER_DATA:
            userData_ = lParam;
            return TRUE;
        case WM_CAP_DRIVER_CONNECT:
            // Only device indexes 0–9 are accepted, and not during a capture.
            if (capturing_ || wParam >= 10)
                return FALSE;
            return Connect(static_cast<unsigned>(wParam));
        case WM_CAP_DRIVER_DISCONNECT:
            if (capturing_)
                return FALSE;
            Disconnect();
            return TRUE;
        case WM_CAP_DRIVER_GET_NAMEA:
        case WM_CAP_DRIVER_GET_VERSIONA: {
            if (!device_ || !lParam || wParam == 0)
                return FALSE;
            const std::string text =
                message == WM_CAP_DRIVER_GET_NAMEA ? device_->Name() : device_->Version();
            // Truncated to leave room for the terminator: with wParam 8, a 12-character name is
            // copied as 7 characters and a zero.
            const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
            std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
            reinterpret_cast<char*>(lParam)[n] = 0;
            return TRUE;
        }
        case WM_CAP_DRIVER_GET_CAPS: {
            if (!device_ || !lParam)
                return FALSE;
            CAPDRIVERCAPS caps{};
            caps.wDeviceIndex = deviceIndex_;
            caps.fHasOverlay = device_->HasOverlay();
            caps.fHasDlgVideoSource = TRUE;
            caps.fHasDlgVideoFormat = TRUE;
            caps.fHasDlgVideoDisplay = FALSE;
            caps.fCaptureInitialized = TRUE;
            CopyOut(&caps, sizeof caps, wParam, lParam);
            return TRUE;
        }
        case WM_CAP_GET_STATUS:
            if (!lParam)
                return FALSE;
            CopyOut(&status_, sizeof status_, wParam, lParam);
            return TRUE;
        // Copies min(wParam, struct size) bytes, so a shorter caller struct leaves the remaining
        // fields as they were.
        case WM_CAP_SET_SEQUENCE_SETUP:
            if (!lParam || capturing_)
                return FALSE;
            std::memcpy(&parms_, reinterpret_cast<const void*>(lParam),
                        std::min<std::size_t>(wParam, sizeof parms_));
            return TRUE;
        case WM_CAP_GET_SEQUENCE_SETUP:
            if (!lParam)
                return FALSE;
            CopyOut(&parms_, sizeof parms_, wParam, lParam);
            return TRUE;
        case WM_CAP_FILE_SET_CAPTURE_FILEA:
            if (!lParam || capturing_)
                return FALSE;
            captureFile_ = reinterpret_cast<const char*>(lParam);
            return TRUE;
        case WM_CAP_FILE_GET_CAPTURE_FILEA: {
            if (!lParam || wParam == 0)
                return FALSE;
            const std::size_t n = std::min<std::size_t>(captureFile_.size(), wParam - 1);
            std::memcpy(reinterpret_cast<char*>(lParam), captureFile_.data(), n);
            reinterpret_cast<char*>(lParam)[n] = 0;
            return TRUE;
        }
        case WM_CAP_SET_AUDIOFORMAT: {
            // Needs the first 16 bytes, through wBitsPerSample. cbSize is forced to 0, and only a
            // capturable PCM format replaces the current one.
            if (!lParam || wParam < 16 || capturing_)
                return FALSE;
            WAVEFORMATEX f{};
            std::memcpy(&f, reinterpret_cast<const void*>(lParam),
                        std::min<std::size_t>(wParam, sizeof f));
            f.cbSize = 0;
            if (!IsCapturablePcm(f))
                return FALSE;
            audioFormat_ = f;
            return TRUE;
        }
        // Without a buffer this returns the size needed; otherwise it returns the number of bytes
        // copied.
        case WM_CAP_GET_AUDIOFORMAT:
            if (!lParam || wParam == 0)
                return sizeof(WAVEFORMATEX);
            CopyOut(&audioFormat_, sizeof audioFormat_, wParam, lParam);
            return static_cast<LRESULT>(std::min<std::size_t>(wParam, sizeof audioFormat_));
        case WM_CAP_GET_VIDEOFORMAT: {
            if (!device_)
                return 0;
            const BITMAPINFOHEADER h = device_->Format().Header();
            if (!lParam || wParam == 0)
                return sizeof h;
            CopyOut(&h, sizeof h, wParam, lParam);
            return static_cast<LRESULT>(std::min<std::size_t>(wParam, sizeof h));
        }
        // The same stop, set and resume sequence as the format dialog. The status takes the
        // device's actual size even when SetFormat fails, while the picture is cleared only on
        // success.
        case WM_CAP_SET_VIDEOFORMAT: {
            if (!device_ || !lParam || wParam < sizeof(BITMAPINFOHEADER) || capturing_)
                return FALSE;
            BITMAPINFOHEADER h;
            std::memcpy(&h, reinterpret_cast<const void*>(lParam), sizeof h);
            VideoFormat f;
            if (!FormatFromHeader(h, &f))
                return FALSE;
            const bool live = reader_ != nullptr;
            reader_.reset();
            const BOOL ok = device_->SetFormat(f) ? TRUE : FALSE;
            status_.uiImageWidth = static_cast<UINT>(device_->Format().width);
            status_.uiImageHeight = static_cast<UINT>(device_->Format().height);
            if (ok)
                current_ = QImage();
            if (live)
                UpdateLiveMode();
            return ok;
        }
        case WM_CAP_DLG_VIDEOFORMAT:
            return VideoFormatDialog();
        case WM_CAP_DLG_VIDEOSOURCE:
            return VideoSourceDialog();
        case WM_CAP_DLG_VIDEODISPLAY:
            return FALSE;  // no device here has a display dialog
        case WM_CAP_DLG_VIDEOCOMPRESSION:
            return CompressionDialog();
        // Preview and overlay exclude each other: switching one on clears the other.
        case WM_CAP_SET_PREVIEW:
            if (!device_)
                return FALSE;
            status_.fLiveWindow = wParam ? TRUE : FALSE;
            if (wParam)
                status_.fOverlayWindow = FALSE;
            UpdateLiveMode();
            return TRUE;
        case WM_CAP_SET_OVERLAY:
            if (!device_ || (wParam && !device_->HasOverlay()))
                return FALSE;
            status_.fOverlayWindow = wParam ? TRUE : FALSE;
            if (wParam)
                status_.fLiveWindow = FALSE;
            UpdateLiveMode();
            return TRUE;
        // Only a running preview (not the overlay) is restarted, which gives the timer the new
        // interval.
        case WM_CAP_SET_PREVIEWRATE:
            previewRateMs_ = static_cast<UINT>(wParam);
            if (previewTimer_->isActive() && !status_.fOverlayWindow)
                UpdateLiveMode();
            return TRUE;
        case WM_CAP_SET_SCALE:
            status_.fScale = wParam ? TRUE : FALSE;
            update();
            return TRUE;
        case WM_CAP_SET_SCROLL:
            if (!lParam)
                return FALSE;
            status_.ptScroll = *reinterpret_cast<const POINT*>(lParam);
            update();
            return TRUE;
        case WM_CAP_GRAB_FRAME:
            return GrabFrame(true);
        case WM_CAP_GRAB_FRAME_NOSTOP:
            return GrabFrame(false);
        case WM_CAP_EDIT_COPY:
            return CopyToClipboard();
        case WM_CAP_FILE_SAVEDIBA:
            return SaveDib(reinterpret_cast<const char*>(lParam));
        case WM_CAP_SEQUENCE:
            return Sequence();
        // Both only request a stop; Sequence's loop finishes the capture once the session reports
        // it ended.
        case WM_CAP_STOP:
        case WM_CAP_ABORT:
            if (!capturing_ || !session_)
                return FALSE;
            session_->RequestStop();
            return TRUE;
        default:
            return 0;
    }
}

}  // namespace vidcap

// Needs a QApplication for widgets, and a parent handle that maps to a widget. Negative sizes
// become 0, and the window is shown only with WS_VISIBLE.
extern "C" HWND capCreateCaptureWindowA(LPCSTR windowName, DWORD style, int x, int y, int width,
                                        int height, HWND parent, int id) {
    QWidget* parentWidget = parent ? WidgetOf(parent) : nullptr;
    if (parent && !parentWidget)
        return nullptr;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    auto* window = new vidcap::CaptureWindow(parentWidget);  // owned by its parent (or the caller)
    window->setObjectName(QStringLiteral("CaptureWindow%1").arg(id));
    if (windowName)
        window->setWindowTitle(QString::fromUtf8(windowName));
    window->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    if (style & WS_VISIBLE)
        window->show();
    return HwndOf(window);
}
