// The capture window's message handlers: each answers one WM_CAP_* message with the wParam and
// lParam the capture service defines for it (avicap.h).
#include <algorithm>
#include <cstring>
#include <string>

#include <QTimer>

#include "platform/avicap/audioinput.h"
#include "platform/avicap/capturewindow.h"
#include "platform/avicap/deinterlacer.h"
#include "platform/avicap/device.h"
#include "platform/avicap/driversettings.h"
#include "platform/avicap/previewreader.h"
#include "platform/avicap/session.h"
#include "platform/avicap/soundmonitor.h"

namespace avicap {

namespace {

// Copies a record out to the caller's buffer of `size` bytes (at most the record).
void CopyOut(const void* source, std::size_t sourceSize, WPARAM size, LPARAM destination) {
    if (destination && size)
        std::memcpy(reinterpret_cast<void*>(destination), source,
                    std::min<std::size_t>(size, sourceSize));
}

// Copies a text out to the caller's buffer of `size` bytes, cut to fit and terminated.
void CopyTextOut(const std::string& text, WPARAM size, LPARAM destination) {
    // Precondition: size is at least 1, because size - 1 would wrap at zero; every caller here
    // rejects wParam 0 first. Example: "ABCDEF" into a 4-byte buffer copies "ABC" and writes the
    // terminator at index 3.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(reinterpret_cast<char*>(destination), text.data(), n);
    reinterpret_cast<char*>(destination)[n] = 0;
}

// Keeps the callback the caller passes in `callback` (null removes it).
template <typename Callback>
LRESULT SetCallback(Callback* slot, LPARAM callback) {
    *slot = reinterpret_cast<Callback>(callback);
    // Always reports success; the slot is simply overwritten, so a second call replaces the first
    // callback.
    return TRUE;
}

}  // namespace

// --- callbacks and user data

LRESULT CaptureWindow::OnSetCallbackError(WPARAM, LPARAM lParam) {
    // onError_ is called with the window handle, an IDS_ code and a text, as Sequence does for its
    // dropped-frames report.
    return SetCallback(&onError_, lParam);
}

LRESULT CaptureWindow::OnSetCallbackStatus(WPARAM, LPARAM lParam) {
    return SetCallback(&onStatus_, lParam);
}

// onYield_ is called once for each frame event during Sequence's wait loop.
LRESULT CaptureWindow::OnSetCallbackYield(WPARAM, LPARAM lParam) {
    return SetCallback(&onYield_, lParam);
}

// onFrame_ receives preview frames from ShowLatest only while no capture is running.
LRESULT CaptureWindow::OnSetCallbackFrame(WPARAM, LPARAM lParam) {
    return SetCallback(&onFrame_, lParam);
}

// onVideoStream_ receives each frame event of a running capture from Sequence.
LRESULT CaptureWindow::OnSetCallbackVideoStream(WPARAM, LPARAM lParam) {
    return SetCallback(&onVideoStream_, lParam);
}

// Sequence reads this once at start: a capture with audio asks the session for sound events only
// if a wave callback is already set.
LRESULT CaptureWindow::OnSetCallbackWaveStream(WPARAM, LPARAM lParam) {
    return SetCallback(&onWaveStream_, lParam);
}

// Returns the last value stored by OnSetUserData, unchanged.
LRESULT CaptureWindow::OnGetUserData(WPARAM, LPARAM) {
    return userData_;
}

LRESULT CaptureWindow::OnSetUserData(WPARAM, LPARAM lParam) {
    userData_ = lParam;
    return TRUE;
}

// --- the driver

LRESULT CaptureWindow::OnDriverConnect(WPARAM wParam, LPARAM) {
    // A running capture's session holds a raw pointer to the current device, so reconnecting is
    // refused while capturing_; only indices 0 to 9 are accepted.
    if (capturing_ || wParam >= 10)
        return FALSE;
    return Connect(static_cast<unsigned>(wParam));
}

LRESULT CaptureWindow::OnDriverDisconnect(WPARAM, LPARAM) {
    // Refused during capture for the same reason as connecting.
    if (capturing_)
        return FALSE;
    Disconnect();
    return TRUE;
}

// wParam is the caller's buffer size in bytes, terminator included; a longer name is cut to fit.
LRESULT CaptureWindow::OnDriverGetName(WPARAM wParam, LPARAM lParam) {
    if (!device_ || !lParam || wParam == 0)
        return FALSE;
    CopyTextOut(device_->Name(), wParam, lParam);
    return TRUE;
}

LRESULT CaptureWindow::OnDriverGetVersion(WPARAM wParam, LPARAM lParam) {
    if (!device_ || !lParam || wParam == 0)
        return FALSE;
    CopyTextOut(device_->Version(), wParam, lParam);
    return TRUE;
}

LRESULT CaptureWindow::OnDriverGetCaps(WPARAM wParam, LPARAM lParam) {
    if (!device_ || !lParam)
        return FALSE;
    // Value-initialised, so every field not set below is zero.
    CAPDRIVERCAPS caps{};
    caps.wDeviceIndex = deviceIndex_;
    caps.fHasOverlay = device_->HasOverlay();
    // Source and format dialogs are reported as present and the display dialog as absent, matching
    // OnDlgVideoDisplay's FALSE.
    caps.fHasDlgVideoSource = TRUE;
    caps.fHasDlgVideoFormat = TRUE;
    caps.fHasDlgVideoDisplay = FALSE;
    caps.fCaptureInitialized = TRUE;
    CopyOut(&caps, sizeof caps, wParam, lParam);
    return TRUE;
}

LRESULT CaptureWindow::OnGetStatus(WPARAM wParam, LPARAM lParam) {
    if (!lParam)
        return FALSE;
    // During Sequence the counters in status_ are updated per frame event; after it they hold the
    // session's final totals.
    CopyOut(&status_, sizeof status_, wParam, lParam);
    return TRUE;
}

// --- capture settings and file

LRESULT CaptureWindow::OnSetSequenceSetup(WPARAM wParam, LPARAM lParam) {
    // Sequence reads parms_ throughout its loop (abort key, mouse flags, drop threshold), so
    // changes are refused while capturing. A record shorter than parms_ overwrites only the
    // leading fields.
    if (!lParam || capturing_)
        return FALSE;
    std::memcpy(&parms_, reinterpret_cast<const void*>(lParam),
                std::min<std::size_t>(wParam, sizeof parms_));
    return TRUE;
}

LRESULT CaptureWindow::OnGetSequenceSetup(WPARAM wParam, LPARAM lParam) {
    if (!lParam)
        return FALSE;
    CopyOut(&parms_, sizeof parms_, wParam, lParam);
    return TRUE;
}

LRESULT CaptureWindow::OnFileSetCaptureFile(WPARAM, LPARAM lParam) {
    if (!lParam || capturing_)
        return FALSE;
    // The text is copied into the std::string. An empty name is accepted here, but Sequence
    // rejects it with a file-open error.
    captureFile_ = reinterpret_cast<const char*>(lParam);
    return TRUE;
}

LRESULT CaptureWindow::OnFileGetCaptureFile(WPARAM wParam, LPARAM lParam) {
    if (!lParam || wParam == 0)
        return FALSE;
    CopyTextOut(captureFile_, wParam, lParam);
    return TRUE;
}

// --- formats

LRESULT CaptureWindow::OnSetAudioFormat(WPARAM wParam, LPARAM lParam) {
    // At least the 16 bytes ahead of cbSize are required. Forcing cbSize to zero drops any extra
    // format bytes and keeps the memcmp below to the fixed fields.
    if (!lParam || wParam < 16 || capturing_)
        return FALSE;
    WAVEFORMATEX f{};
    std::memcpy(&f, reinterpret_cast<const void*>(lParam), std::min<std::size_t>(wParam, sizeof f));
    f.cbSize = 0;
    if (!IsCapturablePcm(f))
        return FALSE;
    // The comparison is made before assignment. An existing monitor is rebuilt only when the
    // format really differs; none is created here if monitoring is off.
    const bool changed = std::memcmp(&f, &audioFormat_, sizeof f) != 0;
    audioFormat_ = f;
    if (changed && soundMonitor_) {
        soundMonitor_.reset();  // monitoring goes on in the new format
        UpdateSoundMonitor();
    }
    return TRUE;
}

LRESULT CaptureWindow::OnGetAudioFormat(WPARAM wParam, LPARAM lParam) {
    // A null buffer or zero size is a size query and returns sizeof(WAVEFORMATEX). Otherwise the
    // return value is the number of bytes copied.
    if (!lParam || wParam == 0)
        return sizeof(WAVEFORMATEX);
    CopyOut(&audioFormat_, sizeof audioFormat_, wParam, lParam);
    return static_cast<LRESULT>(std::min<std::size_t>(wParam, sizeof audioFormat_));
}

LRESULT CaptureWindow::OnGetVideoFormat(WPARAM wParam, LPARAM lParam) {
    if (!device_)
        return 0;
    // Without a device, 0 is returned for both the size query and the copy.
    const BITMAPINFOHEADER h = device_->Format().Header();
    if (!lParam || wParam == 0)
        return sizeof h;
    CopyOut(&h, sizeof h, wParam, lParam);
    return static_cast<LRESULT>(std::min<std::size_t>(wParam, sizeof h));
}

LRESULT CaptureWindow::OnSetVideoFormat(WPARAM wParam, LPARAM lParam) {
    if (!device_ || !lParam || wParam < sizeof(BITMAPINFOHEADER) || capturing_)
        return FALSE;
    BITMAPINFOHEADER h;
    // Only the BITMAPINFOHEADER is read; any colour table after it is ignored.
    std::memcpy(&h, reinterpret_cast<const void*>(lParam), sizeof h);
    VideoFormat f;
    if (!FormatFromHeader(h, &f))
        return FALSE;
    // The preview reader is released before the device's format changes. It is rebuilt through
    // UpdateLiveMode only if one existed before.
    const bool live = reader_ != nullptr;
    reader_.reset();
    const BOOL ok = device_->SetFormat(f) ? TRUE : FALSE;
    // The image size is refreshed whether or not SetFormat succeeded.
    UpdateImageSize();
    if (ok) {
        // On success the picture in the old format is dropped and the device settings are saved
        // under deviceKey_.
        current_ = QImage();
        SaveDriverSettings(deviceKey_, *device_);
    }
    if (live)
        UpdateLiveMode();
    return ok;
}

// --- driver dialogs

LRESULT CaptureWindow::OnDlgVideoFormat(WPARAM, LPARAM) {
    return VideoFormatDialog();
}

LRESULT CaptureWindow::OnDlgVideoSource(WPARAM, LPARAM) {
    return VideoSourceDialog();
}

LRESULT CaptureWindow::OnDlgVideoDisplay(WPARAM, LPARAM) {
    return FALSE;  // no device here has a display dialog
}

LRESULT CaptureWindow::OnDlgVideoCompression(WPARAM, LPARAM) {
    return CompressionDialog();
}

// --- preview and overlay

LRESULT CaptureWindow::OnSetPreview(WPARAM wParam, LPARAM) {
    // Preview and overlay exclude each other: switching one on clears the other, while switching
    // one off clears only its own flag.
    if (!device_)
        return FALSE;
    status_.fLiveWindow = wParam ? TRUE : FALSE;
    if (wParam)
        status_.fOverlayWindow = FALSE;
    UpdateLiveMode();
    return TRUE;
}

LRESULT CaptureWindow::OnSetOverlay(WPARAM wParam, LPARAM) {
    // Turning overlay on needs a device with overlay; turning it off only needs a device.
    if (!device_ || (wParam && !device_->HasOverlay()))
        return FALSE;
    status_.fOverlayWindow = wParam ? TRUE : FALSE;
    if (wParam)
        status_.fLiveWindow = FALSE;
    UpdateLiveMode();
    return TRUE;
}

LRESULT CaptureWindow::OnSetPreviewRate(WPARAM wParam, LPARAM) {
    // A rate of 0 means 66 ms (see UpdateLiveMode). The timer is restarted only when it is running
    // in preview mode, because overlay uses a fixed 33 ms.
    previewRateMs_ = static_cast<UINT>(wParam);
    if (previewTimer_->isActive() && !status_.fOverlayWindow)
        UpdateLiveMode();
    return TRUE;
}

LRESULT CaptureWindow::OnSetDeinterlace(WPARAM wParam, LPARAM) {
    // The choice is remembered per device name and is passed to the converter on each submitted
    // frame.
    deinterlace_ = wParam != 0;
    if (device_)
        KeepDeinterlaceChoice(device_->Name(), deinterlace_);
    return TRUE;
}

LRESULT CaptureWindow::OnGetDeinterlace(WPARAM, LPARAM) {
    return deinterlace_ ? TRUE : FALSE;
}

LRESULT CaptureWindow::OnSetScale(WPARAM wParam, LPARAM) {
    // With fScale set, paintEvent stretches the picture to the widget, and ShowLatest asks the
    // converter for the widget's size.
    status_.fScale = wParam ? TRUE : FALSE;
    update();
    return TRUE;
}

LRESULT CaptureWindow::OnSetScroll(WPARAM, LPARAM lParam) {
    if (!lParam)
        return FALSE;
    // ptScroll shifts the unscaled picture in paintEvent; it has no effect while fScale is set.
    status_.ptScroll = *reinterpret_cast<const POINT*>(lParam);
    update();
    return TRUE;
}

// --- frames and stills

LRESULT CaptureWindow::OnGrabFrame(WPARAM, LPARAM) {
    // GrabFrame(true) turns preview and overlay off first; the NoStop form keeps them running.
    return GrabFrame(true);
}

LRESULT CaptureWindow::OnGrabFrameNoStop(WPARAM, LPARAM) {
    return GrabFrame(false);
}

LRESULT CaptureWindow::OnEditCopy(WPARAM, LPARAM) {
    return CopyToClipboard();
}

LRESULT CaptureWindow::OnFileSaveDib(WPARAM, LPARAM lParam) {
    // SaveDib rejects a null or empty path.
    return SaveDib(reinterpret_cast<const char*>(lParam));
}

// --- streaming capture

LRESULT CaptureWindow::OnSequence(WPARAM, LPARAM) {
    return Sequence();
}

LRESULT CaptureWindow::OnStop(WPARAM, LPARAM) {
    // This only requests a stop. Sequence's loop ends when the session later reports Ended, then
    // finishes the file.
    if (!capturing_ || !session_)
        return FALSE;
    session_->RequestStop();
    return TRUE;
}

LRESULT CaptureWindow::OnAbort(WPARAM wParam, LPARAM lParam) {
    // Abort is handled exactly as stop: the session is finished and the file closed the same way.
    return OnStop(wParam, lParam);
}

}  // namespace avicap
