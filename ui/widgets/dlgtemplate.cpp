#include "ui/widgets/dlgtemplate.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <algorithm>
#include <vector>

#include "platform/dialogs/uitext.h"
#include "ui/widgets/buttonbitmaps.h"
#include "ui/widgets/updown.h"

namespace {

// Lets typed characters other than digits through only as control characters, as an edit with
// the number style does; text set by the program or pasted is not checked.
class DigitsOnly : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (!text.isEmpty() && text.at(0).isPrint() && !text.at(0).isDigit()) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

constexpr const char* kNoPrefixProperty = "NoPrefix";

// A template's own text, in the words of the text set in use.
QString TemplateText(const char* text) {
    return uitext::QText(text ? text : "");
}

// The smallest font a text is shrunk to so that it fits its control.
constexpr int kSmallestPixelSize = 10;

// Whether a control shows its text whole: a single line within its width, a wrapping label
// within its rectangle.
bool TextFits(const QWidget* control) {
    const QFontMetrics fm = control->fontMetrics();
    auto widest = [&fm](const QString& text) {
        int width = 0;
        for (const QString& line : text.split('\n')) {
            width = std::max(width, fm.horizontalAdvance(QString(line).remove('&')));
        }
        return width;
    };
    if (auto* label = qobject_cast<const QLabel*>(control)) {
        if (!label->pixmap().isNull()) {
            return true;
        }
        return label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                 : widest(label->text()) <= label->width();
    }
    if (qobject_cast<const QRadioButton*>(control) || qobject_cast<const QCheckBox*>(control)) {
        return control->sizeHint().width() <= control->width();
    }
    if (auto* button = qobject_cast<const QPushButton*>(control)) {
        const int frame =
            control->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control);
        return widest(button->text()) + 2 * frame <= control->width();
    }
    return true;
}

// A label's text: '&' marks the next character as the mnemonic and is not shown; "&&" shows one
// '&'. Labels with the no-prefix style show the text as it is.
QString LabelText(const QLabel* label, const QString& text) {
    if (label->property(kNoPrefixProperty).toBool()) {
        return text;
    }
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        out.append(text[i]);
    }
    return out;
}

}  // namespace

void CreateDlgItems(QWidget* dialog, int cx, int cy, std::span<const DlgItem> items) {
    const QFont font = DialogFont();
    dialog->setFont(font);
    const DialogUnits du(font);
    dialog->setFixedSize(du.X(cx), du.Y(cy));

    QButtonGroup* radios = nullptr;
    std::vector<QWidget*> upDowns;
    for (const DlgItem& item : items) {
        QWidget* control = nullptr;
        const QString text = TemplateText(item.text);
        if (item.kind != DlgItemKind::RadioButton || (item.style & kGroup)) {
            radios = nullptr;
        }
        switch (item.kind) {
            case DlgItemKind::Static: {
                auto* label = new QLabel(dialog);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setWordWrap(true);
                label->setProperty(kNoPrefixProperty, (item.style & kNoPrefix) != 0);
                label->setText(LabelText(label, text));
                control = label;
                break;
            }
            case DlgItemKind::StaticIcon: {
                auto* label = new QLabel(dialog);
                label->setPixmap(LoadAppIcon().pixmap(32, 32));
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                control = label;
                break;
            }
            case DlgItemKind::GroupBox:
                control = new QGroupBox(text, dialog);
                break;
            case DlgItemKind::PushButton: {
                auto* button = new QPushButton(text, dialog);
                button->setAutoDefault(false);
                control = button;
                break;
            }
            case DlgItemKind::RadioButton: {
                auto* button = new QRadioButton(text, dialog);
                if (!radios) {
                    radios = new QButtonGroup(dialog);
                }
                radios->addButton(button);
                control = button;
                break;
            }
            case DlgItemKind::CheckBox:
                control = new QCheckBox(text, dialog);
                break;
            case DlgItemKind::Edit: {
                auto* edit = new QLineEdit(text, dialog);
                if (item.style & kRightAlign) {
                    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                }
                if (item.style & kNumber) {
                    edit->installEventFilter(new DigitsOnly(edit));
                }
                control = edit;
                break;
            }
            case DlgItemKind::HelpBox: {
                auto* box = new QPlainTextEdit(text, dialog);
                box->setReadOnly(true);
                box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                box->setFocusPolicy((item.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
                control = box;
                break;
            }
            case DlgItemKind::UpDown:
                control = new CSpinButtonCtrl(dialog);
                break;
        }
        SetDlgCtrlID(control, item.id);
        control->setGeometry(du.Rect(item.x, item.y, item.cx, item.cy));
        FitText(control);
        if (item.style & kDisabled) {
            control->setEnabled(false);
        }
        // Each row goes below the ones before it: the first row lies on top.
        control->lower();
        if (item.kind == DlgItemKind::UpDown) {
            upDowns.push_back(control);
        }
    }
    // An up-down control stays above the box it steps, so that its arrows can be seen and used.
    for (QWidget* upDown : upDowns) {
        upDown->raise();
    }
}

void FitText(QWidget* control) {
    if (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control)) {
        return;  // edits, help boxes and the rest keep their font
    }
    control->setFont(QFont());  // the dialog's font, as far as the text fits in it
    QFont font = control->font();
    int size = font.pixelSize();
    while (size > kSmallestPixelSize && !TextFits(control)) {
        font.setPixelSize(--size);
        control->setFont(font);
    }
}

void SetDlgItemText(QWidget* dialog, int id, const char* text) {
    QWidget* control = GetDlgItem(dialog, id);
    const QString value = QString::fromUtf8(text ? text : "");
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(LabelText(label, value));
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(control)) {
        box->setPlainText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(value);
    }
    FitText(control);
}

QWidget* ChildWindowFromPointEx(QWidget* parent, const QPoint& point) {
    if (!parent || !parent->rect().contains(point)) {
        return nullptr;
    }
    // Children are kept in stacking order, the topmost last.
    const QObjectList& children = parent->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto* child = qobject_cast<QWidget*>(*it);
        if (child && !child->isWindow() && child->geometry().contains(point)) {
            return child;
        }
    }
    return parent;
}
