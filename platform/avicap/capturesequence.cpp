/*
 * Runs a streaming capture to captureFile_ and returns only when it ends. Sequence first validates
 * the file, the frame period and the audio format, and may ask for confirmation. It then pauses
 * live reading, builds a SessionConfig from parms_, starts a CaptureSession, and pumps the Qt
 * event loop until the session reports Ended. Along the way it turns session events into status_
 * counters, stream callbacks and status texts. While capturing_ is set, eventFilter, installed on
 * the whole application, turns the configured abort key or mouse button into a stop request. After
 * Finish, Sequence reports totals and excessive drops, then restores live mode.
 */
#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include "platform/avicap/audioinput.h"
#include "platform/avicap/capturewindow.h"
#include "platform/avicap/device.h"
#include "platform/avicap/previewreader.h"
#include "platform/avicap/session.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/logging/logging.h"
#include "platform/wave/wave.h"

namespace avicap {

namespace {

// The elapsed-time report as the running system words it (see IDS_CAP_STAT_VIDEOCURRENT).
bool NtStyleTexts() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    // If the version query fails, the NT-style wording is used.
    if (!GetVersionExA(&v))
        return true;
    // True only on the NT platform at major version 4, or at 5.0.
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           (v.dwMajorVersion == 4 || (v.dwMajorVersion == 5 && v.dwMinorVersion == 0));
}

std::string Format(const char* fmt, auto... args) {
    char buffer[512];
    // Output longer than 511 characters is cut; snprintf always terminates the buffer.
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

int QtKeyOfVirtualKey(UINT vk) {
    // Maps the abort virtual key to a Qt key: Escape, Space, Return, letters, digits and F1 to
    // F12. Any other code gives 0, which never matches, so the key abort is off.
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

}  // namespace

bool CaptureWindow::eventFilter(QObject* watched, QEvent* event) {
    // Nothing is filtered unless a capture is running. A matched event returns true and goes no
    // further.
    if (capturing_) {
        if (event->type() == QEvent::KeyPress) {
            const int key = QtKeyOfVirtualKey(parms_.vKeyAbort);
            if (key && static_cast<QKeyEvent*>(event)->key() == key) {
                // Only a stop is requested here; the loop in Sequence ends once the session
                // reports Ended.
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

LRESULT CaptureWindow::Sequence() {
    if (!device_ || capturing_)
        return FALSE;
    // An empty capture file name is reported as a file-open error.
    if (captureFile_.empty()) {
        ReportError(IDS_CAP_FILE_OPEN_ERROR);
        return FALSE;
    }
    // A zero frame period cannot be recorded and is reported as an initialisation error.
    if (parms_.dwRequestMicroSecPerFrame == 0) {
        ReportError(IDS_CAP_AVI_INIT_ERROR);
        return FALSE;
    }
    if (parms_.fCaptureAudio && !IsCapturablePcm(audioFormat_)) {
        ReportError(IDS_CAP_WAVE_OPEN_ERROR);
        return FALSE;
    }
    if (parms_.fMakeUserHitOKToCapture) {
        const std::string question =
            uitext::FormatText("Select OK to start capture of video sequence\nto %s.");
        const QString text =
            QString::fromUtf8(Format(question.c_str(), captureFile_.c_str()).c_str());
        if (QMessageBox::information(this, uitext::QText("Capture"), text,
                                     QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) != QMessageBox::Ok)
            return FALSE;
        // device_ is checked again because messages handled while the modal box was open may have
        // disconnected the device.
        if (!device_)
            return FALSE;
    }

    // The preview pauses while the capture owns the device; the capture feeds it instead.
    const bool wasLive = status_.fLiveWindow || status_.fOverlayWindow;
    // The reader must be gone before the session starts using the device.
    previewTimer_->stop();
    reader_.reset();

    SessionConfig config;
    config.device = device_.get();
    config.path = captureFile_;
    // The devices deliver at most 30 frames a second.
    config.microSecPerFrame = std::max<DWORD>(parms_.dwRequestMicroSecPerFrame, 33333);
    // Example: a request of 20000 us is recorded at 33333 us with a warning, while 40000 us is
    // kept.
    if (config.microSecPerFrame != parms_.dwRequestMicroSecPerFrame)
        qCWarning(lcCapture, "a frame period of %u us was asked for; recording at %u us",
                  static_cast<unsigned>(parms_.dwRequestMicroSecPerFrame),
                  static_cast<unsigned>(config.microSecPerFrame));
    config.handler = compressor_;
    if (parms_.fCaptureAudio)
        config.audio = audioFormat_;
    config.chunkGranularity = parms_.wChunkGranularity;
    config.maxIndexEntries = parms_.dwIndexSize;
    // At least two video buffers are used. An enabled time limit is at least one second, and 0
    // means no limit.
    config.videoBuffers = std::max<UINT>(parms_.wNumVideoRequested, 2);
    config.timeLimitSeconds = parms_.fLimitEnabled ? std::max<UINT>(parms_.wTimeLimit, 1) : 0;
    // Sound events are requested only when audio is captured and a wave callback exists.
    config.reportSound = config.audio && onWaveStream_;

    QPointer<CaptureWindow> self(this);
    session_ = std::make_unique<CaptureSession>([self] {
        // The session's wake-up posts an empty queued call to qApp, which makes the
        // WaitForMoreEvents below return.
        QMetaObject::invokeMethod(
            qApp, [] {}, Qt::QueuedConnection);  // wakes the loop below
    });
    currentFormat_ = device_->Format();
    // A nonzero result is an error ID: it is reported and live mode is restored.
    const int startError = session_->Start(config, currentFormat_);
    if (startError) {
        session_.reset();
        ReportError(startError);
        UpdateLiveMode();
        return FALSE;
    }
    // capturing_ is set only after a successful start. UpdateSoundMonitor then drops the monitor
    // unless MonitorWhileRecording holds.
    capturing_ = true;
    UpdateSoundMonitor();
    abortRequested_ = false;
    status_.fCapturingNow = TRUE;
    status_.fCapFileExists = TRUE;
    status_.dwCurrentVideoFrame = 0;
    status_.dwCurrentVideoFramesDropped = 0;
    status_.dwCurrentWaveSamples = 0;
    status_.dwCurrentTimeElapsedMS = 0;
    // Installed on the whole application, so the abort key and buttons work whichever widget has
    // focus.
    qApp->installEventFilter(this);
    if (wasLive)
        previewTimer_->start(std::max<int>(33, static_cast<int>(previewRateMs_)));
    ReportStatus(IDS_CAP_BEGIN, "Capture begins");

    // Wakes the wait below even when a nested event loop (in a callback) took the session's
    // wake-up.
    QTimer heartbeat;
    heartbeat.start(50);
    const bool nt = NtStyleTexts();
    const DWORD blockAlign = config.audio ? config.audio->nBlockAlign : 1;
    std::uint32_t lastReport = 0;
    bool first = true;
    bool ended = false;
    while (!ended) {
        // Blocks until an event arrives; the heartbeat bounds each wait to about 50 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The window was destroyed while events were processed, so no member may be touched.
        if (!self)
            return FALSE;
        // All pending events are handled in order. Ended only marks the loop to stop after the
        // rest.
        for (SessionEvent& e : session_->TakeEvents()) {
            if (e.kind == SessionEvent::Kind::Ended) {
                ended = true;
                continue;
            }
            if (e.kind == SessionEvent::Kind::Error) {
                ReportError(e.errorId);
                continue;
            }
            if (e.kind == SessionEvent::Kind::Sound) {
                if (onWaveStream_) {
                    WAVEHDR h{};
                    h.lpData = reinterpret_cast<LPSTR>(e.sound.data());
                    h.dwBufferLength = h.dwBytesRecorded = static_cast<DWORD>(e.sound.size());
                    h.dwFlags = WHDR_DONE;
                    onWaveStream_(Hwnd(), &h);
                }
                continue;
            }
            // Any other event is a frame event; frameIndex is zero-based, hence the + 1.
            status_.dwCurrentVideoFrame = e.frameIndex + 1;
            status_.dwCurrentVideoFramesDropped = e.dropped;
            status_.dwCurrentTimeElapsedMS = e.timeMs;
            // Wave samples are derived from elapsed time in 64 bits: 2500 ms at 22050 Hz gives
            // 55125.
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
            // A report is made at the first frame, then whenever at least 100 ms have passed since
            // the last one. Example: 1234 ms is shown as 1.234 sec.
            if (first || e.timeMs - lastReport >= 100) {
                first = false;
                lastReport = e.timeMs;
                const unsigned s = e.timeMs / 1000, ms = e.timeMs % 1000;
                ReportStatus(
                    IDS_CAP_STAT_VIDEOCURRENT,
                    nt ? Format("Captured %u frames (%u dropped) %u.%03u sec.", e.frameIndex + 1,
                                status_.dwCurrentVideoFramesDropped, s, ms)
                       : Format("%u フレーム (%u 欠落)、%u.%03u 秒", e.frameIndex + 1,
                                status_.dwCurrentVideoFramesDropped, s, ms));
            }
            // The yield callback can destroy the window, so self is checked after it.
            if (onYield_)
                onYield_(Hwnd());
            if (!self)
                return FALSE;
        }
    }
    qApp->removeEventFilter(this);
    // The final totals replace the running counters.
    const SessionResult result = session_->Finish();
    session_.reset();
    capturing_ = false;
    status_.fCapturingNow = FALSE;
    status_.dwCurrentVideoFrame = result.framesWritten;
    status_.dwCurrentVideoFramesDropped = result.framesDropped;
    status_.dwCurrentTimeElapsedMS = result.elapsedMs;
    // Example: 88200 audio bytes at a block alignment of 4 give 22050 samples. Without audio the
    // divisor is 1.
    status_.dwCurrentWaveSamples = static_cast<DWORD>(result.audioBytes / blockAlign);

    const unsigned s = result.elapsedMs / 1000, ms = result.elapsedMs % 1000;
    // Example: 300 frames in 10000 ms give 30.000 fps; zero elapsed time gives 0.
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
    // Sound the input did not deliver (it stopped for a while) was recorded as silence.
    if (result.soundLostMs)
        ReportError(IDS_CAP_AUDIO_DROP_ERROR);
    // Integer cross-multiplication avoids division. For example, 12 of 100 frames dropped against
    // a threshold of 10 gives 1200 > 1000, so it is reported. Zero frames written never reports.
    if (result.framesWritten &&
        static_cast<std::uint64_t>(result.framesDropped) * 100 >
            static_cast<std::uint64_t>(parms_.wPercentDropForError) * result.framesWritten) {
        const double percent = result.framesDropped * 100.0 / result.framesWritten;
        // In the words of the text set; the program reads the first two numbers back.
        const std::string format =
            uitext::FormatText("%u of %u frames (%.3f%%) dropped during capture.");
        const std::string text =
            Format(format.c_str(), result.framesDropped, result.framesWritten, percent);
        // This report goes only to onError_, with the IDS_CAP_STAT_FRAMESDROPPED code.
        if (onError_)
            onError_(Hwnd(), IDS_CAP_STAT_FRAMESDROPPED, text.c_str());
    }
    ReportStatus(IDS_CAP_END, "Capture ended");
    UpdateLiveMode();
    // The result reflects whether the file was completed, not how many frames were dropped.
    return result.fileComplete ? TRUE : FALSE;
}

}  // namespace avicap
