/*
 * Implements the spin control: arrow clicks and the buddy's Up and Down keys all go through Step,
 * which takes the buddy's typed number as the position before SetPos clamps and writes it back.
 */
#include "ui/widgets/updown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent) {
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        // Without focus, clicking an arrow leaves the focus in the buddy edit.
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CSpinButtonCtrl::SetBuddy(QLineEdit* buddy) {
    if (buddy_) {
        buddy_->removeEventFilter(this);
    }
    buddy_ = buddy;
    if (buddy_) {
        buddy_->installEventFilter(this);
    }
}

void CSpinButtonCtrl::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
}

int CSpinButtonCtrl::Clamp(int value) const {
    // The bounds may come in either order: after SetRange(10, 0) values stay within 0..10.
    return std::clamp(value, std::min(lower_, upper_), std::max(lower_, upper_));
}

int CSpinButtonCtrl::GetPos() const {
    return pos_;
}

void CSpinButtonCtrl::SetPos(int pos) {
    pos_ = Clamp(pos);
    if (buddy_) {
        buddy_->setText(QString::number(pos_));
    }
}

void CSpinButtonCtrl::Step(int delta) {
    if (buddy_) {
        bool ok = false;
        const int typed = buddy_->text().trimmed().toInt(&ok);
        if (ok) {
            // Clamped before stepping; text that is no number keeps the last position.
            pos_ = Clamp(typed);
        }
    }
    SetPos(pos_ + delta);
}

bool CSpinButtonCtrl::eventFilter(QObject* watched, QEvent* event) {
    // Only while enabled; otherwise the keys go on to the edit.
    if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CSpinButtonCtrl::resizeEvent(QResizeEvent*) {
    // An odd height gives the extra pixel to the down button: 21 gives 10 and 11.
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}
