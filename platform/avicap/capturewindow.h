// The capture window: a child widget that connects a capture device, shows its preview or
// overlay, runs the driver dialogs, grabs frames and runs streaming captures, answering the
// WM_CAP_* messages of avicap.h.
//
// Its code lies in rooms of one job each:
//   capturewindow.cpp  - life cycle, connection, the message table and error/status reports
//   capturemessages.cpp - one handler per WM_CAP_* message
//   capturepreview.cpp - preview and overlay, frame grabs, still pictures and the clipboard
//   capturesequence.cpp - the streaming capture's loop (WM_CAP_SEQUENCE) and its abort keys
//   capturedialogs.cpp - the driver dialogs (video format, video source, compression)
//
// Everything here runs on the UI thread; only the preview reader and the capture session read
// the device on threads of their own (see previewreader.h and session.h).
#pragma once

#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "platform/avicap/avicap.h"
#include "platform/avicap/videoformat.h"
#include "platform/window/window.h"

class QTimer;

namespace avicap {

class CaptureDevice;
class PreviewConverter;
struct DeviceEntry;
class CaptureSession;
class PreviewReader;
class SoundMonitor;

class CaptureWindow final : public QWidget, public MessageTarget {
    Q_OBJECT
  public:
    explicit CaptureWindow(QWidget* parent);
    ~CaptureWindow() override;

    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The last frame shown or grabbed, as an image (null when none yet).
    QImage CurrentImage() const { return current_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using Handler = LRESULT (CaptureWindow::*)(WPARAM wParam, LPARAM lParam);
    struct MessageHandler {
        UINT message;
        Handler handler;
    };
    static const MessageHandler kHandlers[];

    // Message handlers (capturemessages.cpp), named after the messages they answer.
    LRESULT OnSetCallbackError(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetCallbackStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetCallbackYield(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetCallbackFrame(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetCallbackVideoStream(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetCallbackWaveStream(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetUserData(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetUserData(WPARAM wParam, LPARAM lParam);
    LRESULT OnDriverConnect(WPARAM wParam, LPARAM lParam);
    LRESULT OnDriverDisconnect(WPARAM wParam, LPARAM lParam);
    LRESULT OnDriverGetName(WPARAM wParam, LPARAM lParam);
    LRESULT OnDriverGetVersion(WPARAM wParam, LPARAM lParam);
    LRESULT OnDriverGetCaps(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetSequenceSetup(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetSequenceSetup(WPARAM wParam, LPARAM lParam);
    LRESULT OnFileSetCaptureFile(WPARAM wParam, LPARAM lParam);
    LRESULT OnFileGetCaptureFile(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetAudioFormat(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetAudioFormat(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetVideoFormat(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetVideoFormat(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgVideoFormat(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgVideoSource(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgVideoDisplay(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgVideoCompression(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetPreview(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetOverlay(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetPreviewRate(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetScale(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetScroll(WPARAM wParam, LPARAM lParam);
    LRESULT OnGrabFrame(WPARAM wParam, LPARAM lParam);
    LRESULT OnGrabFrameNoStop(WPARAM wParam, LPARAM lParam);
    LRESULT OnEditCopy(WPARAM wParam, LPARAM lParam);
    LRESULT OnFileSaveDib(WPARAM wParam, LPARAM lParam);
    LRESULT OnSequence(WPARAM wParam, LPARAM lParam);
    LRESULT OnStop(WPARAM wParam, LPARAM lParam);
    LRESULT OnAbort(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetDeinterlace(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetDeinterlace(WPARAM wParam, LPARAM lParam);

    // Connection (capturewindow.cpp).
    BOOL Connect(unsigned index);
    void Adopt(std::unique_ptr<CaptureDevice> device, unsigned index, const std::string& key);
    void UpdateImageSize();
    void Disconnect();
    void ReportError(int id);
    void ReportStatus(int id, const std::string& text);
    HWND Hwnd();

    // Preview, grabs and stills (capturepreview.cpp).
    void UpdateLiveMode();
    // Plays the card's sound while the live picture runs (and during a recording when the user
    // keeps it so), in the capture's sound format.
    void UpdateSoundMonitor();
    void ShowLatest();
    BOOL GrabFrame(bool stopLive);
    QImage Still();
    BOOL SaveDib(const char* path);
    BOOL CopyToClipboard();

    // Streaming capture (capturesequence.cpp).
    LRESULT Sequence();

    // Driver dialogs (capturedialogs.cpp).
    BOOL VideoFormatDialog();
    BOOL VideoSourceDialog();
    // Runs the source dialog once; true with `*chosen` set when the user picked another device.
    bool RunSourceDialog(int* chosen);
    void SwitchDevice(const DeviceEntry& entry);
    BOOL CompressionDialog();

    // All fields belong to the UI thread.
    std::unique_ptr<CaptureDevice> device_;
    unsigned deviceIndex_ = 0;
    std::string deviceKey_;  // the connected device's key (driversettings.h)
    std::unique_ptr<PreviewReader> reader_;
    std::unique_ptr<CaptureSession> session_;
    std::unique_ptr<SoundMonitor> soundMonitor_;
    QTimer* previewTimer_ = nullptr;
    QImage current_;
    std::shared_ptr<const Frame> shown_;  // the frame current_ shows, in shownFormat_
    VideoFormat shownFormat_;
    std::unique_ptr<PreviewConverter> converter_;  // made when the preview first runs
    std::shared_ptr<const Frame> submitted_;       // the last frame handed to the converter
    std::int64_t submittedUs_ = -1;                // and its time (frames are reused)
    bool deinterlace_ = true;  // the live picture of interlaced formats is deinterlaced
    VideoFormat currentFormat_;
    CAPSTATUS status_{};
    CAPTUREPARMS parms_{};
    WAVEFORMATEX audioFormat_{};
    FOURCC compressor_ = 0;
    std::string captureFile_;
    CAPERRORCALLBACKA onError_ = nullptr;
    CAPSTATUSCALLBACKA onStatus_ = nullptr;
    CAPYIELDCALLBACK onYield_ = nullptr;
    CAPVIDEOCALLBACK onFrame_ = nullptr;
    CAPVIDEOCALLBACK onVideoStream_ = nullptr;
    CAPWAVECALLBACK onWaveStream_ = nullptr;
    LPARAM userData_ = 0;
    UINT previewRateMs_ = 0;
    bool capturing_ = false;
    bool abortRequested_ = false;
    int errorDepth_ = 0;
};

}  // namespace avicap
