// The status panel: the black display in the middle of the main control panel. It shows the
// current file, the input, the monitor mode, the sound format, the picture size and a MUTE mark
// in small green text, read from the settings at every paint, and carries the time display, the
// REC lamp and the progress bar, which the main control panel feeds. During a recording its
// tooltip gives the file's size, the free space and the time that lasts at the current rate.
#pragma once

#include <QWidget>

#include <string>

#include "platform/win32/types.h"
#include "ui/status/digitview.h"
#include "ui/status/timedisplay.h"

class CMonitorFrame;

class CPanel : public QWidget {
    Q_OBJECT
  public:
    CPanel();
    ~CPanel() override;

    // The monitor window whose IsDeviceReady decides whether the input name is shown; set
    // before the panel window is created. Not owned.
    void SetMonitor(CMonitorFrame* monitor);
    // Creates the panel window as a child of `parent` (rectangle in the parent's client
    // coordinates, child id) and, as its creation step, the time display, the lamp and the bar
    // as children of the same parent. Shown only when `style` has WS_VISIBLE. FALSE without a
    // parent; the panel then has no window and no children.
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);

    CTimeDisplay& GetTimeDisplay() { return timeDisplay_; }
    CDigitView& GetRecLamp() { return recLamp_; }
    CDigitView& GetProgressBar() { return progressBar_; }

    // Repaints the panel (when its window exists), then the lamp, the time display and the bar.
    void Redraw();

    // The font of the panel's texts.
    static QFont TextFont();

    // The tooltip's text now: the recording's statistics, empty when none runs.
    std::string ToolTipText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    int OnCreate();
    BOOL DeviceReady() const;

    // UI thread only.
    CTimeDisplay timeDisplay_;
    CDigitView recLamp_;
    CDigitView progressBar_;
    CMonitorFrame* monitor_ = nullptr;
    bool created_ = false;
};
