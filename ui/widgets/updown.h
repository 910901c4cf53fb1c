// The up-down control of the common controls: two arrow buttons that step an integer within a
// range and, with a buddy edit, write the new value into it as plain digits (no thousands
// separator). The buddy's Up and Down keys step it too.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class CSpinButtonCtrl : public QWidget {
    Q_OBJECT
  public:
    explicit CSpinButtonCtrl(QWidget* parent = nullptr);

    // The edit that shows the value; its Up and Down keys step the value.
    void SetBuddy(QLineEdit* buddy);
    QLineEdit* GetBuddy() const { return buddy_; }
    void SetRange(int lower, int upper);
    int GetPos() const;
    // Sets the position, kept within the range, and writes it into the buddy.
    void SetPos(int pos);

    // Steps by `delta` from the buddy's value (or the last position when the buddy's text is no
    // number), kept within the range.
    void Step(int delta);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int Clamp(int value) const;

    QLineEdit* buddy_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    int lower_ = 0;
    int upper_ = 100;
    int pos_ = 0;
};
