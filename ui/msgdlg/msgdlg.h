// The program's own question box (template 191): a catalogue message with the buttons Yes, No
// and Cancel, whose captions are fixed Japanese texts of the template. The panel asks with it
// before a recording overwrites an existing file.
#pragma once

#include <QDialog>

#include <string>

#include "platform/win32/types.h"

class QLabel;

// Control ids of template 191.
inline constexpr int IDC_MSGDLG_NO = 1015;
inline constexpr int IDC_MSGDLG_ICON = 1064;
inline constexpr int IDC_MSGDLG_TEXT = 1065;

class CMsgDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CMsgDlg(QWidget* parent = nullptr);

    // Asks the catalogue message `id` (an id outside the catalogue gives an empty text); returns
    // IDYES, IDNO or IDCANCEL.
    static int Ask(DWORD id);

    // Runs the box modally; the button's result.
    int DoModal();

    std::string Message;

  protected:
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }

  private:
    QLabel* text_ = nullptr;
    QLabel* icon_ = nullptr;
};
