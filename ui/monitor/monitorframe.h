// The monitor window: the top-level frame in which the user watches the live picture (capture
// view, mode 0, the capture window) or an AVI file (viewer, mode 1, the playback view). Both
// children lie over the whole client area; only the one of the current mode is visible. The
// frame sizes its client area to the zoomed picture, titles itself with the mode and the size,
// keeps each mode's window size in the settings, and hosts the mixer connection. Every command
// of the panel, the configuration pages and the adjust dialog reaches the capture window, the
// card control, the viewer and the mixer through its operations.
//
// Everything here runs on the UI thread; the frame's fields are touched by no other thread.
#pragma once

#include <QWidget>

#include <memory>

#include "capture/capwindow.h"
#include "device/card/cardcontrol.h"
#include "device/mixer/audiomixer.h"
#include "platform/win32/types.h"
#include "platform/window/window.h"
#include "playback/aviview.h"

// Child ids of the frame's two views.
inline constexpr int IDC_CAPTURE_WINDOW = 101;
inline constexpr int IDC_PLAYBACK_VIEW = 102;
// The context menu's one item (menu 186): brings the panel back.
inline constexpr int ID_SHOW_CONTROL = 32772;

// The frame's two modes (the `MonitorMode` setting).
inline constexpr int kCaptureView = 0;
inline constexpr int kViewerMode = 1;

class CMonitorFrame : public QWidget, public MessageTarget {
    Q_OBJECT
  public:
    // Constructs the capture window wrapper (which binds the card control) and the playback
    // view; no window exists yet.
    CMonitorFrame();
    ~CMonitorFrame() override;
    CMonitorFrame(const CMonitorFrame&) = delete;
    CMonitorFrame& operator=(const CMonitorFrame&) = delete;

    // Creates the frame's window, top-level and hidden (minimized), with `title`: sized to the
    // capture view's stored window size, with the capture window (id 101), the mixer and the
    // playback view (id 102). FALSE when the window exists already.
    BOOL Create(const char* title);
    // Shows the frame normally and brings it to the front (ActivateFrame).
    void ActivateFrame(int command = -1);

    // Switches the mode; the result of the last ShowWindow (whether that child was visible).
    BOOL SetMode(int mode);
    // Client area = the current mode's zoomed picture; FALSE when its size cannot be read.
    BOOL FitToVideo();
    // zoom 1..16, or -1 for the next step; then FitToVideo.
    BOOL Zoom(int zoom);

    // Opens `path` in the viewer and switches to it. Throws CMExcept with ERR_NOT_EXIST_FILENAME
    // when the file does not exist, ERR_ANIMATE_OPEN when the viewer cannot open it.
    BOOL OpenFile(const char* path);
    void CloseFile();
    BOOL Record();
    BOOL StopCapture();
    BOOL CaptureSnapShot(int kind, const char* path);
    BOOL ViewerSnapShot(int kind, const char* path);
    // 0 plays, 1 pauses; FALSE for other values.
    BOOL PlayPause(int command);
    BOOL GetPlayTimes(LONG* current, LONG* length);
    BOOL Seek(LONG time);
    BOOL HasVideo();

    BOOL SetCaptureParam(CaptureCode code, LPARAM value, HWND owner);
    BOOL GetCaptureParam(CaptureCode code, void* result, HWND owner);
    // Codes 9, 10 and 12 reach the card in every state, the others only while the capture window
    // is capture-ready. FALSE when the card control has no backend.
    BOOL SetDeviceParam(DeviceCode code, int value, HWND owner);
    // Code 14 in every state, the others only while the capture window is capture-ready.
    BOOL GetDeviceParam(DeviceCode code, void* result, HWND owner);
    BOOL IsDeviceReady();

    // TRUE: the frame can be sized and maximized; FALSE fixes its size. Nothing while maximized.
    void SetResizable(BOOL flag);
    BOOL IsResizable() const { return resizable_; }
    BOOL UpdateCaption();

    // The mixer: volume level 0..255 and mute (0 = sound on).
    void SetVolume(BYTE level);
    BOOL SetMute(DWORD mute);

    // Closes the viewer's file and releases the capture window and the card control.
    void Shutdown();

    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The members, for the panel's dialogs and for inspection.
    CCapWindow& CapWindow() { return capture_; }
    CAviView& View() { return view_; }
    const CAudioMixer& Mixer() const { return mixer_; }
    BOOL IsMinimizedFlag() const { return minimized_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void OnSize();
    void OnShowControl();
    BOOL OpenMixer();

    BOOL minimized_ = FALSE;
    CCapWindow capture_;
    // Destroyed in reverse order: the mixer, the view, then the capture window wrapper (which
    // unloads or closes the card control).
    CAviView view_;
    CAudioMixer mixer_;
    BOOL mixerUsable_ = FALSE;
    BOOL resizable_ = TRUE;
    bool created_ = false;
};
