/*
 * Builds the program's question box in dialog units and gives each button its result code. It
 * fills the title, warning icon and message text just before the box runs. Ask creates a box,
 * takes the catalogue text and runs it modally, returning IDYES, IDNO or IDCANCEL.
 */
#include "ui/msgdlg/msgdlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/strmsg.h"
#include "platform/dialogs/msgbox.h"
#include "platform/dialogs/uitext.h"
#include "platform/window/window.h"
#include "ui/widgets/dialogunits.h"

// Without a parent, the box is placed over the main window's widget.
CMsgDlg::CMsgDlg(QWidget* parent) : QDialog(parent ? parent : WidgetOf(GetMainWindow())) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    const QFont font = DialogFont();
    setFont(font);
    const DialogUnits du(font);
    setFixedSize(du.X(182), du.Y(67));
    // OnInitDialog replaces this title with the application name.
    setWindowTitle(uitext::QText("ﾀﾞｲｱﾛｸﾞ"));

    auto button = [&](int id, const char* text, int x) {
        auto* b = new QPushButton(uitext::QText(text), this);
        SetDlgCtrlID(b, id);
        b->setGeometry(du.Rect(x, 46, 50, 14));
        return b;
    };
    // Template order, which is also the Tab order: Yes, Cancel, No.
    QPushButton* yes = button(IDOK, "はい（&Y）", 13);
    QPushButton* no = button(IDC_MSGDLG_NO, "いいえ(&N)", 69);
    QPushButton* cancel = button(IDCANCEL, "ｷｬﾝｾﾙ", 125);
    yes->setDefault(true);
    yes->setAutoDefault(true);
    // Tab order follows the template rather than the left-to-right placement, where No stands
    // between Yes and Cancel.
    setTabOrder(yes, cancel);
    setTabOrder(cancel, no);

    icon_ = new QLabel(this);
    SetDlgCtrlID(icon_, IDC_MSGDLG_ICON);
    icon_->setGeometry(du.Rect(5, 5, 20, 21));
    // This is placeholder text; OnInitDialog replaces it with Message.
    text_ = new QLabel(QStringLiteral("ERR_MSG"), this);
    SetDlgCtrlID(text_, IDC_MSGDLG_TEXT);
    text_->setGeometry(du.Rect(29, 10, 144, 29));
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    connect(yes, &QPushButton::clicked, this, [this] { OnOK(); });
    // No ends the box directly with IDNO; Escape and the close button reach reject and so give
    // IDCANCEL.
    connect(no, &QPushButton::clicked, this, [this] { done(IDNO); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

int CMsgDlg::Ask(DWORD id) {
    CMsgDlg dialog;
    CStrMsg msg;
    dialog.Message = msg.GetText(id);
    return dialog.DoModal();
}

int CMsgDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CMsgDlg::OnInitDialog() {
    setWindowTitle(QString::fromStdString(ApplicationName()));
    // The icon is square, sized to the smaller side of its label.
    const int size = std::min(icon_->width(), icon_->height());
    icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
    text_->setText(QString::fromUtf8(Message));
}

void CMsgDlg::OnOK() {
    done(IDYES);
}

void CMsgDlg::OnCancel() {
    done(IDCANCEL);
}
