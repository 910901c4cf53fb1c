/*
 * Provides a property sheet on Qt. CPropertySheet is a modal QDialog holding a tab bar and a stack
 * of CPropertyPage widgets, and the data-exchange helpers move values between a page's members and
 * its controls. Every page change goes through SetActivePage, which lets the visible page validate
 * through OnKillActive before the next page is created and shown. OK validates the visible page
 * and then applies every created page; Cancel resets them. CDataExchange carries the direction and
 * a failure flag, and after the first failure the later DDX and DDV calls of the same pass do
 * nothing.
 */
#include "ui/widgets/propertysheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/desktop/desktop.h"
#include "platform/dialogs/msgbox.h"
#include "platform/dialogs/uitext.h"
#include "platform/window/window.h"
#include "ui/widgets/dialogunits.h"

namespace {

// The framework's own messages of the data exchange.
constexpr const char* kParseUnsigned = "正の整数を入力してください。";
// DDV_MinMaxUInt replaces %1 and %2 with the bounds.
constexpr const char* kParseRange = "%1 から %2 までの整数を入力してください。";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only these event types reach a page's PreTranslateMessage; paint, focus and other events pass
// the filter untouched.
bool IsInputEvent(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return true;
        default:
            return false;
    }
}

// The sheet's tabs: a click or an arrow key asks the sheet to change the page, which the visible
// page may refuse.
class SheetTabBar : public QTabBar {
  public:
    SheetTabBar(CPropertySheet* sheet, QWidget* parent) : QTabBar(parent), sheet_(sheet) {}

  protected:
    // A left click on a tab does not switch the tab by itself. The sheet changes the page and sets
    // the current tab only if the visible page lets it go, so a refused change leaves the old tab
    // selected. Clicks off the tabs and with other buttons keep QTabBar's handling.
    void mousePressEvent(QMouseEvent* event) override {
        const int index = tabAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index >= 0) {
            sheet_->SetActivePage(index);
            event->accept();
            return;
        }
        QTabBar::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Right gives +1, Left -1 and any other key 0. With a modifier held, the key goes on to
        // QTabBar. At the first or last tab the arrow is still consumed, so the selection does not
        // wrap.
        const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
        if (step != 0 && event->modifiers() == Qt::NoModifier) {
            const int index = currentIndex() + step;
            if (index >= 0 && index < count()) {
                sheet_->SetActivePage(index);
            }
            event->accept();
            return;
        }
        QTabBar::keyPressEvent(event);
    }
    // The wheel would change the current tab without asking the page, so it is passed on to the
    // parent instead.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

  private:
    CPropertySheet* sheet_;
};

}  // namespace

// ---- data exchange ----------------------------------------------------------------------------

QWidget* CDataExchange::PrepareCtrl(int id) {
    // The control is remembered so that Fail can focus the control whose exchange failed. It may
    // be null when no control has the id.
    last_ = GetDlgItem(m_pDlgWnd, id);
    return last_;
}

void CDataExchange::Fail() {
    failed_ = true;
    // The edit's whole text is selected so the bad value can be retyped at once.
    if (auto* edit = qobject_cast<QLineEdit*>(last_)) {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    } else if (last_) {
        last_->setFocus(Qt::OtherFocusReason);
    }
}

// Accepts a decimal number surrounded by spaces or tabs, and writes `value` only on success.
// Examples: " 42 " gives 42 and "5000000000" gives UINT_MAX, while "-1", "", "12a" and "0x10" are
// refused.
bool ParseUnsigned(const std::string& text, UINT& value) {
    const char* p = text.c_str();
    while (IsBlank(*p)) {
        ++p;
    }
    const char first = *p;
    // A minus sign is refused here because strtoull would accept it and wrap the value around.
    if (first == '-') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(p, &end, 10);
    if (end == p && first != '0') {
        return false;
    }
    // Numbers beyond 32 bits keep the largest value, which no range accepts.
    if (errno == ERANGE || n > UINT_MAX) {
        n = UINT_MAX;
    }
    if (n == 0 && first != '0') {
        return false;
    }
    p = end;
    while (IsBlank(*p)) {
        ++p;
    }
    if (*p != '\0') {
        return false;
    }
    value = static_cast<UINT>(n);
    return true;
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
    // After an earlier failure in the same pass, nothing is read or written.
    if (dx->Failed()) {
        return;
    }
    QWidget* control = dx->PrepareCtrl(id);
    auto* line = qobject_cast<QLineEdit*>(control);
    auto* box = qobject_cast<QPlainTextEdit*>(control);
    // Saving reads a QLineEdit or a QPlainTextEdit; for any other control, `value` is left as it
    // was.
    if (dx->m_bSaveAndValidate) {
        if (line) {
            value = line->text().toStdString();
        } else if (box) {
            value = box->toPlainText().toStdString();
        }
        return;
    }
    const QString text = QString::fromUtf8(value);
    if (line) {
        // A control that already shows the value is not rewritten.
        if (line->text() != text) {
            line->setText(text);
        }
    } else if (box && box->toPlainText() != text) {
        box->setPlainText(text);
    }
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    if (dx->Failed()) {
        return;
    }
    auto* line = qobject_cast<QLineEdit*>(dx->PrepareCtrl(id));
    if (!dx->m_bSaveAndValidate) {
        if (line) {
            line->setText(QString::number(value));
        }
        return;
    }
    UINT parsed = 0;
    // On saving, a missing edit is treated like unreadable text: the message is shown and the
    // exchange fails, with `value` unchanged.
    if (!line || !ParseUnsigned(line->text().toStdString(), parsed)) {
        AfxMessageBox(uitext::Text(kParseUnsigned).c_str(), MB_OK | MB_ICONEXCLAMATION, 0);
        dx->Fail();
        return;
    }
    value = parsed;
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minVal, UINT maxVal) {
    // The check runs only on saving and only while the exchange has not failed, so one bad field
    // gives one message. With bounds 1 and 100, a value of 0 or 101 shows the range message with 1
    // and 100 filled in.
    if (dx->Failed() || !dx->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) {
        return;
    }
    const QString text = uitext::QText(kParseRange)
                             .replace(QStringLiteral("%1"), QString::number(minVal))
                             .replace(QStringLiteral("%2"), QString::number(maxVal));
    AfxMessageBox(text.toUtf8().constData(), MB_OK | MB_ICONEXCLAMATION, 0);
    dx->Fail();
}

// ---- pages --------------------------------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId, const char* caption)
    : templateId_(templateId), caption_(uitext::QText(caption ? caption : "")) {}

CPropertyPage::~CPropertyPage() = default;

// Controls are created once, on the page's first activation. They have to exist before
// OnInitDialog, whose default UpdateData(FALSE) finds them by id. The application-wide event
// filter lets PreTranslateMessage see input aimed at the page's controls.
void CPropertyPage::CreatePage(CPropertySheet* sheet) {
    if (created_) {
        return;
    }
    created_ = true;
    sheet_ = sheet;
    CreateControls();
    qApp->installEventFilter(this);
    OnInitDialog();
}

// Each call runs a fresh exchange, so a failure from an earlier call does not carry over. The
// result is TRUE only when no DDX or DDV step failed.
BOOL CPropertyPage::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

void CPropertyPage::DoDataExchange(CDataExchange*) {}

BOOL CPropertyPage::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnSetActive() {
    return TRUE;
}

// Leaving a page saves and validates its controls; FALSE keeps the page visible.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() {
    OnCancel();
}

void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::PreTranslateMessage(QObject*, QEvent*) {
    return FALSE;
}

bool CPropertyPage::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application and so sees every widget's events. Only input events for
    // the page or a widget inside it go to PreTranslateMessage, and a nonzero result consumes the
    // event.
    if (IsInputEvent(event->type()) && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        if (target == this || isAncestorOf(target)) {
            return PreTranslateMessage(watched, event) != FALSE;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- sheet --------------------------------------------------------------------------------------

CPropertySheet::CPropertySheet(const char* caption, QWidget* parent, UINT selectPage)
    : QDialog(parent ? parent : WidgetOf(GetMainWindow())), startPage_(selectPage) {
    setWindowTitle(QString::fromUtf8(caption ? caption : ""));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

CPropertySheet::~CPropertySheet() {
    // The pages belong to whoever added them, not to the sheet's window.
    for (const QPointer<CPropertyPage>& page : pages_) {
        // BuildWindow made the stack the pages' parent, so detaching them keeps them from being
        // deleted with the sheet. The QPointer skips pages that are already destroyed.
        if (page && page->parentWidget()) {
            page->hide();
            page->setParent(nullptr);
        }
    }
}

// A page added after the window is built gets no tab or stack entry, because BuildWindow reads
// pages_ only once.
void CPropertySheet::AddPage(CPropertyPage* page) {
    pages_.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    return GetPage(active_);
}

// Builds the window once: the tab bar, a framed page stack and a right-aligned row of buttons,
// spaced in dialog units of the dialog font. The fixed-size constraint makes the dialog take the
// size its contents ask for.
void CPropertySheet::BuildWindow() {
    if (built_) {
        return;
    }
    built_ = true;
    const QFont font = DialogFont();
    setFont(font);
    const DialogUnits du(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(7));
    layout->setSpacing(0);
    tabs_ = new SheetTabBar(this, this);
    tabs_->setDrawBase(true);
    tabs_->setExpanding(false);
    stack_ = new QStackedWidget(this);
    stack_->setFrameShape(QFrame::StyledPanel);
    for (CPropertyPage* page : pages_) {
        tabs_->addTab(page->Caption());
        stack_->addWidget(page);
    }
    layout->addWidget(tabs_);
    layout->addWidget(stack_);
    layout->addSpacing(du.Y(7));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto button = [&](const char* text) {
        auto* b = new QPushButton(uitext::QText(text), this);
        b->setFixedSize(du.X(50), du.Y(14));
        buttons->addWidget(b);
        return b;
    };
    QPushButton* ok = button("OK");
    ok->setDefault(true);
    QPushButton* cancel = button("キャンセル");
    // OK runs OnOKButton, which may keep the sheet open. Cancel goes through the overridden
    // reject, so the pages are reset.
    connect(ok, &QPushButton::clicked, this, [this] { OnOKButton(); });
    connect(cancel, &QPushButton::clicked, this, &CPropertySheet::reject);
    if (!(m_psh.dwFlags & PSH_NOAPPLYNOW)) {
        // Apply is enabled only once a page reports changes, which no page here does.
        button("適用(&A)")->setEnabled(false);
    }
    if (m_psh.dwFlags & PSH_HASHELP) {
        button("ヘルプ");
    }
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Returns FALSE for an index out of range or when the visible page refuses to be left. The next
// page is created on its first activation, and OnSetActive is called after the stack and tab
// already show it.
BOOL CPropertySheet::SetActivePage(int index) {
    CPropertyPage* next = GetPage(index);
    if (!next) {
        return FALSE;
    }
    if (index == active_) {
        return TRUE;
    }
    if (CPropertyPage* current = GetActivePage(); current && !current->OnKillActive()) {
        return FALSE;
    }
    next->CreatePage(this);
    active_ = index;
    stack_->setCurrentWidget(next);
    tabs_->setCurrentIndex(index);
    next->OnSetActive();
    return TRUE;
}

int CPropertySheet::DoModal() {
    if (pages_.empty()) {
        return IDCANCEL;
    }
    BuildWindow();
    // A termination signal ends the program: the sheet goes as with Cancel, so that the modal
    // loops around it can end too.
    QPointer<CPropertySheet> self(this);
    // The callback holds a QPointer, so a signal that arrives after the sheet is gone does
    // nothing.
    OnSessionEnd([self](SessionEnd why) {
        if (self && why == SessionEnd::Signal && self->isVisible()) {
            self->reject();
        }
    });
    // Setting active_ to -1 makes the first SetActivePage skip asking a page to be left and not
    // treat the start page as already active. A start page out of range falls back to the first.
    active_ = -1;
    SetActivePage(startPage_ < pages_.size() ? static_cast<int>(startPage_) : 0);
    const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    OnDestroy();
    return result;
}

void CPropertySheet::OnOKButton() {
    // The visible page is validated first; if it refuses, the sheet stays open on it. Then OnApply
    // runs for every page that was ever created, in order.
    if (CPropertyPage* current = GetActivePage(); current && !current->OnKillActive()) {
        return;
    }
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = pages_[static_cast<std::size_t>(i)];
        if (page && page->IsCreated() && !page->OnApply()) {
            // Show the page that refused without asking the visible one again.
            active_ = -1;
            SetActivePage(i);
            return;
        }
    }
    accept();
}

// Every created page gets OnReset before the dialog closes, whether through the Cancel button or
// the termination handler in DoModal.
void CPropertySheet::reject() {
    for (CPropertyPage* page : pages_) {
        if (page && page->IsCreated()) {
            page->OnReset();
        }
    }
    QDialog::reject();
}

void CPropertySheet::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab ||
                 event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp)) {
        // Ctrl+Shift+Tab (Backtab), Ctrl+PageUp and any Shift with Ctrl+Tab step back.
        const bool back = event->key() == Qt::Key_Backtab || event->key() == Qt::Key_PageUp ||
                          (event->modifiers() & Qt::ShiftModifier);
        const int count = GetPageCount();
        // Steps wrap around: with 3 pages, back from page 0 gives (0 + 2) % 3 = 2, and forward
        // from page 2 gives 0. A page that refuses to be left keeps the sheet where it is.
        SetActivePage((active_ + (back ? count - 1 : 1)) % count);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
