/*
 * Sets up the capture window's defaults, attaches and detaches a capture device, reports errors
 * and status to the client's callbacks, and routes each WM_CAP_* message to its handler.
 * capCreateCaptureWindowA makes the widget, and its constructor fills in the capture parameters
 * and the sound format. Connect lists the devices, opens one and hands it to Adopt, which restores
 * the user's driver settings, registers the device and reads its size, deinterlace choice and
 * compressor. Disconnect stops the preview timer and reader before it saves the settings and
 * releases the device.
 */
#include "platform/avicap/capturewindow.h"

#include <algorithm>

#include <QApplication>
#include <QTimer>

#include "platform/avicap/audioinput.h"
#include "platform/avicap/connected.h"
#include "platform/avicap/deinterlacer.h"
#include "platform/avicap/device.h"
#include "platform/avicap/driversettings.h"
#include "platform/avicap/previewconverter.h"
#include "platform/avicap/previewreader.h"
#include "platform/avicap/session.h"
#include "platform/avicap/soundmonitor.h"
#include "platform/avicap/soundstore.h"
#include "platform/codec/vcm.h"

namespace avicap {

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    previewTimer_ = new QTimer(this);
    // Each tick of the preview timer shows the newest frame; Disconnect stops the timer.
    connect(previewTimer_, &QTimer::timeout, this, [this] { ShowLatest(); });
    // The capture service's defaults.
    parms_.dwRequestMicroSecPerFrame = 66667;
    // With the 66667 µs period set just above, about 15 frames a second are requested.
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
    // The 30-second limit only counts when fLimitEnabled is set, and that field stays FALSE from
    // the zeroed parms_.
    parms_.wTimeLimit = 30;
    parms_.dwAudioBufferSize = 0;
    // The audio stream is the timing master, so the sound's clock decides the recording's length.
    parms_.AVStreamMaster = AVSTREAMMASTER_AUDIO;
    // The format chosen last in the format chooser, else the sound input's own.
    audioFormat_ = StoredSoundFormat().value_or(NativeInputFormat());
    // Set before any device connects; Connect sets it again after each successful connection, and
    // Disconnect leaves it as it is.
    status_.fAudioHardware = TRUE;
}

// A running session is asked to stop and is finished before Disconnect, because Disconnect
// releases the device that the session's thread may still be reading.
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

// errorDepth_ keeps an error callback that triggers another error from re-entering itself. A
// nested report made while one is in progress is dropped, not queued.
void CaptureWindow::ReportError(int id) {
    if (!onError_ || errorDepth_ > 0)
        return;
    ++errorDepth_;
    onError_(Hwnd(), id, VidCapErrorText(id));
    --errorDepth_;
}

// The text pointer is valid only for the duration of the callback.
void CaptureWindow::ReportStatus(int id, const std::string& text) {
    if (onStatus_)
        onStatus_(Hwnd(), id, text.c_str());
}

// Disconnects first, so a failed connect leaves the window with no device. An index past the
// rescanned list returns FALSE; for example, index 3 on a two-entry list fails.
BOOL CaptureWindow::Connect(unsigned index) {
    Disconnect();
    const auto list = ListDevices();
    if (index >= list.size())
        return FALSE;
    auto device = OpenDevice(list[index]);
    if (!device)
        return FALSE;
    // The entry's key, not the index, identifies the device, so its saved settings follow it if
    // the list order changes.
    Adopt(std::move(device), index, list[index].key);
    status_.fAudioHardware = TRUE;  // the sound input, or the test tone
    return TRUE;
}

// Takes over an opened device as driver `index`, with the settings the user left it in.
void CaptureWindow::Adopt(std::unique_ptr<CaptureDevice> device, unsigned index,
                          const std::string& key) {
    device_ = std::move(device);
    deviceIndex_ = index;
    deviceKey_ = key;
    // The size is read after the settings are restored, so the status shows the format the device
    // holds at that point.
    RestoreDriverSettings(deviceKey_, *device_);
    RegisterConnected(index, device_.get(), deviceKey_);
    UpdateImageSize();
    deinterlace_ = DeinterlaceChosen(device_->Name());
    // The compressor chosen for this device last time, while it is still installed.
    compressor_ = VcmChosenCompressor(device_->Name());
    // The uncompressed 'DIB ' code, and a compressor whose encoder name comes back empty, both
    // fall back to 0, the value the window starts with.
    if (compressor_ == MakeFourCC('D', 'I', 'B', ' ') ||
        (compressor_ && VcmEncoderName(compressor_).empty()))
        compressor_ = 0;
}

void CaptureWindow::UpdateImageSize() {
    // Without a device, the size from the last connection stays in the status.
    if (!device_)
        return;
    const VideoFormat f = device_->Format();
    status_.uiImageWidth = static_cast<UINT>(f.width);
    status_.uiImageHeight = static_cast<UINT>(f.height);
}

void CaptureWindow::Disconnect() {
    // The timer is stopped and the reader, which reads on its own thread, is dropped before the
    // device is released. Settings are saved while the device is still open. With no device
    // connected, this only clears the flags.
    previewTimer_->stop();
    reader_.reset();
    if (device_) {
        SaveDriverSettings(deviceKey_, *device_);
        RegisterConnected(deviceIndex_, nullptr);
    }
    device_.reset();
    status_.fLiveWindow = FALSE;
    status_.fOverlayWindow = FALSE;
    soundMonitor_.reset();
}

// One handler per message; a message not in the table answers 0.
const CaptureWindow::MessageHandler CaptureWindow::kHandlers[] = {
    {WM_CAP_SET_CALLBACK_ERRORA, &CaptureWindow::OnSetCallbackError},
    {WM_CAP_SET_CALLBACK_STATUSA, &CaptureWindow::OnSetCallbackStatus},
    {WM_CAP_SET_CALLBACK_YIELD, &CaptureWindow::OnSetCallbackYield},
    {WM_CAP_SET_CALLBACK_FRAME, &CaptureWindow::OnSetCallbackFrame},
    {WM_CAP_SET_CALLBACK_VIDEOSTREAM, &CaptureWindow::OnSetCallbackVideoStream},
    {WM_CAP_SET_CALLBACK_WAVESTREAM, &CaptureWindow::OnSetCallbackWaveStream},
    {WM_CAP_GET_USER_DATA, &CaptureWindow::OnGetUserData},
    {WM_CAP_SET_USER_DATA, &CaptureWindow::OnSetUserData},
    {WM_CAP_DRIVER_CONNECT, &CaptureWindow::OnDriverConnect},
    {WM_CAP_DRIVER_DISCONNECT, &CaptureWindow::OnDriverDisconnect},
    {WM_CAP_DRIVER_GET_NAMEA, &CaptureWindow::OnDriverGetName},
    {WM_CAP_DRIVER_GET_VERSIONA, &CaptureWindow::OnDriverGetVersion},
    {WM_CAP_DRIVER_GET_CAPS, &CaptureWindow::OnDriverGetCaps},
    {WM_CAP_GET_STATUS, &CaptureWindow::OnGetStatus},
    {WM_CAP_SET_SEQUENCE_SETUP, &CaptureWindow::OnSetSequenceSetup},
    {WM_CAP_GET_SEQUENCE_SETUP, &CaptureWindow::OnGetSequenceSetup},
    {WM_CAP_FILE_SET_CAPTURE_FILEA, &CaptureWindow::OnFileSetCaptureFile},
    {WM_CAP_FILE_GET_CAPTURE_FILEA, &CaptureWindow::OnFileGetCaptureFile},
    {WM_CAP_SET_AUDIOFORMAT, &CaptureWindow::OnSetAudioFormat},
    {WM_CAP_GET_AUDIOFORMAT, &CaptureWindow::OnGetAudioFormat},
    {WM_CAP_GET_VIDEOFORMAT, &CaptureWindow::OnGetVideoFormat},
    {WM_CAP_SET_VIDEOFORMAT, &CaptureWindow::OnSetVideoFormat},
    {WM_CAP_DLG_VIDEOFORMAT, &CaptureWindow::OnDlgVideoFormat},
    {WM_CAP_DLG_VIDEOSOURCE, &CaptureWindow::OnDlgVideoSource},
    {WM_CAP_DLG_VIDEODISPLAY, &CaptureWindow::OnDlgVideoDisplay},
    {WM_CAP_DLG_VIDEOCOMPRESSION, &CaptureWindow::OnDlgVideoCompression},
    {WM_CAP_SET_PREVIEW, &CaptureWindow::OnSetPreview},
    {WM_CAP_SET_OVERLAY, &CaptureWindow::OnSetOverlay},
    {WM_CAP_SET_PREVIEWRATE, &CaptureWindow::OnSetPreviewRate},
    {WM_CAP_SET_SCALE, &CaptureWindow::OnSetScale},
    {WM_CAP_SET_SCROLL, &CaptureWindow::OnSetScroll},
    {WM_CAP_GRAB_FRAME, &CaptureWindow::OnGrabFrame},
    {WM_CAP_GRAB_FRAME_NOSTOP, &CaptureWindow::OnGrabFrameNoStop},
    {WM_CAP_EDIT_COPY, &CaptureWindow::OnEditCopy},
    {WM_CAP_FILE_SAVEDIBA, &CaptureWindow::OnFileSaveDib},
    {WM_CAP_SEQUENCE, &CaptureWindow::OnSequence},
    {WM_CAP_STOP, &CaptureWindow::OnStop},
    {WM_CAP_ABORT, &CaptureWindow::OnAbort},
    {WM_CAP_SET_DEINTERLACE, &CaptureWindow::OnSetDeinterlace},
    {WM_CAP_GET_DEINTERLACE, &CaptureWindow::OnGetDeinterlace},
};

LRESULT CaptureWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A linear search of kHandlers; the first entry whose message matches answers the call.
    for (const MessageHandler& entry : kHandlers) {
        if (entry.message == message)
            return (this->*entry.handler)(wParam, lParam);
    }
    return 0;
}

}  // namespace avicap

extern "C" HWND capCreateCaptureWindowA(LPCSTR windowName, DWORD style, int x, int y, int width,
                                        int height, HWND parent, int id) {
    // Returns null when the parent handle maps to no widget, or when no QApplication exists, since
    // widgets cannot be made without one.
    QWidget* parentWidget = parent ? WidgetOf(parent) : nullptr;
    if (parent && !parentWidget)
        return nullptr;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    auto* window = new avicap::CaptureWindow(parentWidget);  // owned by its parent (or the caller)
    // For example, id 3 gives the object name "CaptureWindow3".
    window->setObjectName(QStringLiteral("CaptureWindow%1").arg(id));
    if (windowName)
        window->setWindowTitle(QString::fromUtf8(windowName));
    // Negative sizes are clamped; for example, a width of -1 becomes 0.
    window->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    if (style & WS_VISIBLE)
        window->show();
    return HwndOf(window);
}
