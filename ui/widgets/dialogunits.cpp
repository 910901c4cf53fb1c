/*
 * Lays out template-style dialogs on Qt widgets. DialogFont picks the template font, and
 * DialogUnits measures that font once to turn dialog units into pixels. Control ids are kept as a
 * widget property, so GetDlgItem can find a control by id among a dialog's descendants.
 */
#include "ui/widgets/dialogunits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* kCtrlIdProperty = "DlgCtrlID";

// Rounds a * b / c to the nearest integer, as the system's MulDiv does.
int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    // Rounds half away from zero: 7*10/4 = 17.5 becomes 18, and -17.5 becomes -18.
    return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

}  // namespace

QFont DialogFont() {
    QString family;
    const QStringList families = QFontDatabase::families();
    // The family is matched by either of its two listed names. Otherwise the first font for
    // Japanese writing is used, and with none the default family remains.
    for (const QString& wanted : {QStringLiteral("IPAPGothic"), QStringLiteral("IPAPゴシック")}) {
        if (families.contains(wanted)) {
            family = wanted;
            break;
        }
    }
    if (family.isEmpty()) {
        const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
        if (!japanese.isEmpty()) {
            family = japanese.front();
        }
    }
    QFont font;
    if (!family.isEmpty()) {
        font.setFamily(family);
    }
    font.setPixelSize(12);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The letters' width divided by 26 is twice the average width, so adding 1 and halving rounds
    // it: a width of 312 gives (12+1)/2 = 6. The max keeps both bases at least 1.
    baseX_ = std::max(1, (letters / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
}

int DialogUnits::X(int units) const {
    return MulDiv(units, baseX_, 4);
}
int DialogUnits::Y(int units) const {
    return MulDiv(units, baseY_, 8);
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
    return QRect(X(x), Y(y), X(w), Y(h));
}

void SetDlgCtrlID(QWidget* control, int id) {
    control->setProperty(kCtrlIdProperty, id);
}

int GetDlgCtrlID(const QWidget* control) {
    // A widget without the property reads as 0, so id 0 never matches; GetDlgItem rejects it
    // early.
    return control ? control->property(kCtrlIdProperty).toInt() : 0;
}

QWidget* GetDlgItem(const QWidget* dialog, int id) {
    if (!dialog || id == 0) {
        return nullptr;
    }
    // Controls of the dialog only: windows of their own that the dialog owns (an owned tool
    // dialog such as the panel's adjust dialog) and their controls are not items of it.
    auto inOwnWindow = [dialog](const QWidget* w) {
        for (; w && w != dialog; w = w->parentWidget()) {
            if (w->isWindow()) {
                return true;
            }
        }
        return false;
    };
    // findChildren searches all descendants, and the first match in its order is returned when ids
    // repeat.
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (GetDlgCtrlID(child) == id && !inOwnWindow(child)) {
            return child;
        }
    }
    return nullptr;
}
