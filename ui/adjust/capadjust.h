// The adjust dialog (template 130): a small modeless dialog docked under the main control panel
// with sliders for brightness, contrast, saturation, hue and volume, a mute toggle and a button
// that puts all five back to their standard level. Every slider movement goes straight to the
// card or the mixer through the monitor window.
#pragma once

#include <QDialog>

#include <string>

#include "app/strmsg.h"
#include "platform/win32/types.h"

class CMonitorFrame;
enum class DeviceCode : int;
class QLabel;
class QPushButton;
class QSlider;

// Control ids of template 130 (the labels and buttons share theirs with the catalogue,
// app/msgids.h).
inline constexpr int IDC_SLD_BRIGHTNESS = 1018;
inline constexpr int IDC_SLD_HUE = 1019;
inline constexpr int IDC_SLD_CONTRAST = 1020;
inline constexpr int IDC_SLD_VOLUME = 1021;
inline constexpr int IDC_SLD_SATURATION = 1022;

class CCapAdjust : public QDialog {
    Q_OBJECT
  public:
    // The monitor window the sliders act through; not owned.
    explicit CCapAdjust(CMonitorFrame* monitor);
    ~CCapAdjust() override;

    // Creates the dialog from template 130 with `parent` (the main panel) as its owner, runs
    // OnInitDialog and leaves it hidden. TRUE.
    BOOL Create(QWidget* parent);
    BOOL OnInitDialog();

    // Enables or disables the four picture sliders and their labels; volume and the buttons
    // stay enabled.
    void EnablePictureControls(BOOL enable);
    // Moves the volume slider (the main panel does this when the mixer reports a change);
    // nothing is sent to the mixer.
    void SetVolumePosition(int level);

    // The tooltip text of a control id, cut to what a tooltip request's buffer holds (79 bytes
    // of code page 932, whole characters); FALSE for id 0, which is not handled.
    BOOL ToolTipText(int controlId, std::string& text) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void CreateControls();
    // The slider notifications, the two buttons and the keyboard rules.
    void OnHScroll(QSlider* slider);
    void OnMute();
    void OnDefault();
    BOOL PreTranslateKey(QObject* watched, QKeyEvent* key);
    // The monitor window's operations the dialog uses.
    BOOL SetDeviceParam(DeviceCode code, int value);
    void SetVolume(BYTE level);
    void SetMute(DWORD mute);

    // The five sliders, in the order of the dialog's fields; the labels and buttons.
    QSlider* volume_ = nullptr;
    QSlider* hue_ = nullptr;
    QSlider* saturation_ = nullptr;
    QSlider* contrast_ = nullptr;
    QSlider* brightness_ = nullptr;
    QLabel* brightnessLabel_ = nullptr;
    QLabel* contrastLabel_ = nullptr;
    QLabel* volumeLabel_ = nullptr;
    QLabel* saturationLabel_ = nullptr;
    QLabel* hueLabel_ = nullptr;
    QPushButton* mute_ = nullptr;
    QPushButton* default_ = nullptr;

    // UI thread only.
    CMonitorFrame* monitor_;
    CStrTable toolTips_;
    bool cardTookLevel_ = true;  // the last level sent reached the card
};
