// Controls of a dialog template, created on a Qt widget: each row gives the control id, the kind
// of control, its initial text, its rectangle in dialog units and its styles. Controls are created
// in row order, which is also the Tab order; the first row lies on top where controls overlap, as
// in a template, except that an up-down control lies above its box.
#pragma once

#include <span>

#include <QPoint>

#include "ui/widgets/dialogunits.h"

class QWidget;

// The id of a template control without an id of its own.
inline constexpr int IDC_STATIC = -1;

enum class DlgItemKind {
    Static,       // text label
    StaticIcon,   // the application icon
    GroupBox,     // frame without a caption
    PushButton,   // push button
    RadioButton,  // auto radio button
    CheckBox,     // auto check box
    Edit,         // single-line edit
    HelpBox,      // read-only multi-line edit with a border
    UpDown,       // up-down control (CSpinButtonCtrl)
};

// Style flags of a row.
enum DlgItemStyle : unsigned {
    kDisabled = 1u << 0,     // created disabled
    kGroup = 1u << 1,        // starts a group of radio buttons
    kNumber = 1u << 2,       // edit: digits only when typed
    kRightAlign = 1u << 3,   // edit: text aligned to the right
    kTabStop = 1u << 4,      // help box: reachable with Tab
    kNoPrefix = 1u << 5,     // static: '&' is shown as it is
    kAutoHScroll = 1u << 6,  // edit: scrolls horizontally
};

struct DlgItem {
    int id;
    DlgItemKind kind;
    const char* text;
    int x, y, cx, cy;
    unsigned style = 0;
};

// Creates the rows' controls as children of `dialog`, sizing the dialog to `cx` x `cy` dialog
// units of the template font. Radio buttons of one group (a group starts at a row with kGroup or
// at a control that is no radio button) are exclusive among themselves only.
void CreateDlgItems(QWidget* dialog, int cx, int cy, std::span<const DlgItem> items);

// Window text of a control: '&' marks a mnemonic as in a template. The text is fitted (FitText).
void SetDlgItemText(QWidget* dialog, int id, const char* text);

// A text wider than its control's rectangle is drawn in a smaller font, a pixel at a time down
// to 10 pixels, so that it shows whole; a text that fits keeps the dialog's font. For labels,
// push buttons, radio buttons and check boxes; call again after the text changes.
void FitText(QWidget* control);

// The direct child of `parent` whose rectangle holds `point` (parent coordinates), hidden and
// disabled children included (CWP_ALL), the topmost first; `parent` itself when the point lies
// on no child; null when it lies outside `parent`.
QWidget* ChildWindowFromPointEx(QWidget* parent, const QPoint& point);
