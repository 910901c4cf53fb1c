/*
 * Builds and runs the picture and sound adjustment dialog: five sliders (brightness, saturation,
 * contrast, hue, volume), a mute button and a default button, laid out in dialog units inside a
 * hand-drawn two-pixel frame. Create builds the controls, then fills them from the stored settings
 * in theApp.Histry, so CreateControls must come first because OnInitDialog uses the control
 * pointers it sets. Slider moves go through OnHScroll to the monitor frame, which sets the card's
 * levels and the volume. An event filter on each control handles keys and tooltips, and closing
 * the dialog is passed on to the main window.
 */
#include "ui/adjust/capadjust.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <iterator>
#include <string_view>

#include "app/vidorraapp.h"
#include "device/card/cardcontrol.h"
#include "platform/kernel/textcodec.h"
#include "platform/window/window.h"
#include "ui/monitor/monitorframe.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/dialogunits.h"
#include "ui/widgets/dlgtemplate.h"
#include "ui/widgets/tooltiptext.h"
#include "ui/widgets/uilog.h"

namespace {

// Size of template 130 in dialog units, and the width of its modal frame in pixels.
constexpr int kTemplateWidth = 239;
constexpr int kTemplateHeight = 62;
constexpr int kFrame = 2;

// The sliders run 0 to 255 with a tick every 16 and a page of a fifth of the range, as a
// trackbar's does.
constexpr int kSliderMax = 255;
constexpr int kTickFrequency = 16;
constexpr int kPageSize = 51;
// The standard level of every slider.
constexpr int kDefaultLevel = 126;

// The tooltip key table of section "CCapAdjust".
constexpr KeyEntry kToolTipKeys[] = {
    {IDC_SLD_BRIGHTNESS, "IDC_SLD_BRIGHTNESS"},
    {IDC_SLD_CONTRAST, "IDC_SLD_CONTRAST"},
    {IDC_SLD_SATURATION, "IDC_SLD_SATURATION"},
    {IDC_SLD_HUE, "IDC_SLD_HUE"},
    {IDC_SLD_VOLUME, "IDC_SLD_VOLUME"},
    {IDC_BTN_MUTE, "IDC_BTN_MUTE"},
    {IDC_DEFAULT, "IDC_DEFAULT"},
    {0, "DEFAULT"},
};
// The table holds seven control keys plus the DEFAULT entry with id 0, and its full length is
// passed to the tooltip loader, so adding a control means updating this count.
static_assert(std::size(kToolTipKeys) == 8);

// Moves a slider as the program does (TBM_SETPOS): no scroll notification follows.
void SetPos(QSlider* slider, int position) {
    // Blocking signals keeps valueChanged from reaching OnHScroll, so the device is not set a
    // second time; the blocker releases the slider when it goes out of scope.
    const QSignalBlocker quiet(slider);
    slider->setValue(position);
}

}  // namespace

// monitor_ may be null; SetDeviceParam, SetVolume and SetMute each check it before use.
CCapAdjust::CCapAdjust(CMonitorFrame* monitor) : monitor_(monitor) {}

CCapAdjust::~CCapAdjust() = default;

// Always returns TRUE; the dialog stays hidden until other code shows it.
BOOL CCapAdjust::Create(QWidget* parent) {
    setParent(parent, Qt::Tool | Qt::FramelessWindowHint);
    CreateControls();
    OnInitDialog();
    hide();
    return TRUE;
}

void CCapAdjust::CreateControls() {
    const QFont font = DialogFont();
    setFont(font);
    const DialogUnits du(font);
    // The two-pixel frame on each side adds four pixels to each axis, so the frame drawn in
    // paintEvent lies outside the template area.
    resize(du.X(kTemplateWidth) + 2 * kFrame, du.Y(kTemplateHeight) + 2 * kFrame);
    auto place = [&](QWidget* control, int id, int x, int y, int w, int h) {
        SetDlgCtrlID(control, id);
        // Shifting by kFrame puts the template's origin just inside the frame.
        control->setGeometry(du.Rect(x, y, w, h).translated(kFrame, kFrame));
        // The dialog filters each control's events, so keys and tooltip requests aimed at a
        // control reach eventFilter first.
        control->installEventFilter(this);
    };
    auto slider = [&](int id, int x, int y) {
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setTickPosition(QSlider::TicksAbove);
        s->setFocusPolicy(Qt::StrongFocus);
        place(s, id, x, y, 80, 15);
        // valueChanged also fires on setValue, so any move made by code must block signals
        // (SetPos, OnInitDialog) to avoid sending levels to the device.
        connect(s, &QSlider::valueChanged, this, [this, s] { OnHScroll(s); });
        return s;
    };
    auto label = [&](int id, const char* text, int x, int y, int w) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        place(l, static_cast<int>(id), x, y, w, 8);
        return l;
    };
    auto button = [&](int id, const char* text, int x) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        // Without this, Enter on a focused control could press a button as the dialog's default.
        b->setAutoDefault(false);
        place(b, id, x, 41, 35, 14);
        return b;
    };
    // In the template's order, which is also the tab order.
    brightness_ = slider(IDC_SLD_BRIGHTNESS, 30, 1);
    saturation_ = slider(IDC_SLD_SATURATION, 160, 1);
    contrast_ = slider(IDC_SLD_CONTRAST, 30, 18);
    hue_ = slider(IDC_SLD_HUE, 160, 18);
    volume_ = slider(IDC_SLD_VOLUME, 30, 36);
    mute_ = button(IDC_BTN_MUTE, "&MUTE", 130);
    default_ = button(IDC_DEFAULT, "DEFAULT", 180);
    brightnessLabel_ = label(IDC_BRIGHTNESS, "BLT", 5, 6, 25);
    contrastLabel_ = label(IDC_CONTRAST, "CLT", 5, 26, 25);
    volumeLabel_ = label(IDC_VOLUME, "VLM", 5, 46, 25);
    saturationLabel_ = label(IDC_SATURATION, "SAT", 130, 6, 30);
    hueLabel_ = label(IDC_HUE, "HUE", 130, 26, 30);

    connect(mute_, &QPushButton::clicked, this, [this] { OnMute(); });
    connect(default_, &QPushButton::clicked, this, [this] { OnDefault(); });
}

BOOL CCapAdjust::OnInitDialog() {
    const CHistry& settings = theApp.Histry;
    const std::pair<QSlider*, int> positions[] = {
        {volume_, settings.AudioAttrib.Volume},   {brightness_, settings.CapAttrib.Brightness},
        {hue_, settings.CapAttrib.Hue},           {saturation_, settings.CapAttrib.Saturation},
        {contrast_, settings.CapAttrib.Contrast},
    };
    // The blocker keeps loading the stored levels from sending them back to the device.
    for (const auto& [slider, position] : positions) {
        const QSignalBlocker quiet(slider);
        slider->setRange(0, kSliderMax);
        slider->setValue(position);
        slider->setTickInterval(kTickFrequency);
        slider->setPageStep(kPageSize);
    }

    CStrMsg msg;
    const std::pair<QWidget*, DWORD> texts[] = {
        {brightnessLabel_, IDC_BRIGHTNESS},
        {saturationLabel_, IDC_SATURATION},
        {contrastLabel_, IDC_CONTRAST},
        {hueLabel_, IDC_HUE},
        {volumeLabel_, IDC_VOLUME},
        {mute_, IDC_BTN_MUTE},
        {default_, IDC_DEFAULT},
    };
    // Each text comes from the message table by control id, and FitText then sizes the control to
    // its new text.
    for (const auto& [control, id] : texts) {
        const QString text = QString::fromUtf8(msg.GetText(id));
        if (auto* l = qobject_cast<QLabel*>(control)) {
            l->setText(text);
        } else if (auto* b = qobject_cast<QPushButton*>(control)) {
            b->setText(text);
        }
        FitText(control);
    }

    // Only the picture controls follow MonitorMode; volume, mute and default stay enabled.
    EnablePictureControls(settings.MonitorMode == 0 ? TRUE : FALSE);

    toolTips_.Load(theApp.GetProfilePath(), "CCapAdjust", kToolTipKeys,
                   static_cast<int>(std::size(kToolTipKeys)));
    return TRUE;
}

void CCapAdjust::EnablePictureControls(BOOL enable) {
    for (QWidget* control :
         {static_cast<QWidget*>(brightness_), static_cast<QWidget*>(hue_),
          static_cast<QWidget*>(saturation_), static_cast<QWidget*>(contrast_),
          static_cast<QWidget*>(brightnessLabel_), static_cast<QWidget*>(saturationLabel_),
          static_cast<QWidget*>(contrastLabel_), static_cast<QWidget*>(hueLabel_)}) {
        control->setEnabled(enable != FALSE);
    }
}

void CCapAdjust::SetVolumePosition(int level) {
    SetPos(volume_, level);
}

// A slider's range of 0 to 255 fits the BYTE that volume takes.
void CCapAdjust::OnHScroll(QSlider* slider) {
    const int position = slider->value();
    if (slider == brightness_) {
        SetDeviceParam(DeviceCode::Brightness, position);
    } else if (slider == contrast_) {
        SetDeviceParam(DeviceCode::Contrast, position);
    } else if (slider == saturation_) {
        SetDeviceParam(DeviceCode::Saturation, position);
    } else if (slider == hue_) {
        SetDeviceParam(DeviceCode::Hue, position);
    } else if (slider == volume_) {
        SetVolume(static_cast<BYTE>(position));
    }
}

void CCapAdjust::OnMute() {
    // A stored Mute of 0 becomes 1, and any other value becomes 0.
    SetMute(theApp.Histry.AudioAttrib.Mute == 0 ? 1 : 0);
}

// The sliders move silently, so the stored settings and the device are updated by hand afterwards,
// and mute is cleared.
void CCapAdjust::OnDefault() {
    for (QSlider* slider : {brightness_, volume_, hue_, contrast_, saturation_}) {
        SetPos(slider, kDefaultLevel);
    }
    CHistry& settings = theApp.Histry;
    settings.AudioAttrib.Volume = kDefaultLevel;
    settings.CapAttrib.Contrast = kDefaultLevel;
    settings.CapAttrib.Saturation = kDefaultLevel;
    settings.CapAttrib.Hue = kDefaultLevel;
    settings.CapAttrib.Brightness = kDefaultLevel;
    SetDeviceParam(DeviceCode::Hue, kDefaultLevel);
    SetDeviceParam(DeviceCode::Brightness, kDefaultLevel);
    SetDeviceParam(DeviceCode::Contrast, kDefaultLevel);
    SetDeviceParam(DeviceCode::Saturation, kDefaultLevel);
    SetVolume(kDefaultLevel);
    SetMute(0);
}

BOOL CCapAdjust::SetDeviceParam(DeviceCode code, int value) {
    const BOOL done = monitor_ ? monitor_->SetDeviceParam(code, value, nullptr) : FALSE;
    // The dialog shows nothing when the card refuses a level (no card bound, capture window not
    // ready); the first refusal after an accepted level is reported on standard error.
    if (!done && cardTookLevel_) {
        qCWarning(vidorraUi) << "adjust dialog: the card did not take level" << value
                             << "for device code" << static_cast<int>(code);
    }
    // Tracing results ok, refused, refused, ok, refused gives two warnings: one for each first
    // refusal after an accepted level.
    cardTookLevel_ = done != FALSE;
    return done;
}

void CCapAdjust::SetVolume(BYTE level) {
    if (monitor_) {
        monitor_->SetVolume(level);
    }
}

void CCapAdjust::SetMute(DWORD mute) {
    // Unlike SetDeviceParam, every failure is reported, including when no monitor is bound.
    if (!monitor_ || !monitor_->SetMute(mute)) {
        qCWarning(vidorraUi) << "adjust dialog: no usable mixer line to set mute" << mute << "on";
    }
}

BOOL CCapAdjust::ToolTipText(int controlId, std::string& text) const {
    // Looks up the table loaded in OnInitDialog.
    return TableToolTipText(toolTips_, controlId, text);
}

BOOL CCapAdjust::PreTranslateKey(QObject* watched, QKeyEvent* key) {
    // Ctrl combinations do nothing in this dialog.
    if (key->modifiers() & Qt::ControlModifier) {
        // TRUE makes eventFilter consume the key.
        return TRUE;
    }
    // Tab on the default button (keys go to the control that has the focus) goes on to the main
    // panel's power button, so that Tab cycles through the panel and this dialog.
    if (key->type() == QEvent::KeyPress && key->key() == Qt::Key_Tab &&
        !(key->modifiers() & Qt::ShiftModifier) && watched == default_) {
        // Focus first moves within this dialog; if the main panel or its power button cannot be
        // found, it stays there. The key is consumed either way.
        focusNextChild();
        if (QWidget* panel = WidgetOf(GetMainWindow())) {
            if (QWidget* power = GetDlgItem(panel, IDC_POWER)) {
                panel->activateWindow();
                power->setFocus(Qt::TabFocusReason);
            }
        }
        return TRUE;
    }
    // FALSE lets the key reach the control as usual.
    return FALSE;
}

bool CCapAdjust::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
        // The Ctrl rule applies to both event types, while the Tab rule acts only on KeyPress.
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (PreTranslateKey(watched, key)) {
                // A consumed key is claimed before any shortcut can act on it.
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::ToolTip:
            // A request the table does not answer falls through to the base filter.
            if (AnswerToolTipRequest(watched, event, [this](int id, std::string& text) {
                    return ToolTipText(id, text);
                })) {
                return true;
            }
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void CCapAdjust::closeEvent(QCloseEvent* event) {
    // Closing the dialog (Alt+F4) closes the main panel; the dialog does not close itself.
    event->ignore();
    // Posting rather than sending lets this handler return before the main window starts closing.
    PostMessageA(GetMainWindow(), WM_CLOSE, 0, 0);
}

void CCapAdjust::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The modal frame: a raised border two pixels wide.
    QPainter p(this);
    const QRect r = rect();
    const QPalette& pal = palette();
    // Light on the top and left edges and Shadow on the bottom and right edges give the outer
    // line; a Dark line one pixel in on the bottom and right adds depth.
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Shadow));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
    p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
}
