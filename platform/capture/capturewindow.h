// The capture window: a child widget that connects a capture device, shows its preview or
// overlay, runs the driver dialogs, grabs frames and runs streaming captures, answering the
// WM_CAP_* messages of avicap.h.
#pragma once

#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "platform/capture/avicap.h"
#include "platform/capture/videoformat.h"
#include "platform/window/window.h"

class QTimer;

namespace vidcap {

class CaptureDevice;
class CaptureSession;
class PreviewReader;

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
    BOOL Connect(unsigned index);
    void Disconnect();
    void UpdateLiveMode();
    void ShowLatest();
    BOOL GrabFrame(bool stopLive);
    BOOL SaveDib(const char* path);
    BOOL CopyToClipboard();
    LRESULT Sequence();
    void ReportError(int id);
    void ReportStatus(int id, const std::string& text);
    BOOL VideoFormatDialog();
    BOOL VideoSourceDialog();
    BOOL CompressionDialog();
    HWND Hwnd();

    std::unique_ptr<CaptureDevice> device_;
    unsigned deviceIndex_ = 0;
    std::unique_ptr<PreviewReader> reader_;
    std::unique_ptr<CaptureSession> session_;
    QTimer* previewTimer_ = nullptr;
    QImage current_;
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

}  // namespace vidcap
