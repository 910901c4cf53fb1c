/*
 * Gives each configuration page its shared behaviour: OnInitDialog finds the owning CConfigDlg,
 * through which Monitor() reaches the monitor window, and PreTranslateMessage watches mouse moves
 * and Tab releases to feed ShowHelpFor. ShowHelpFor looks ids up in the table a page loads with
 * LoadHelpTable and writes the text into the help box. EnableItem and CheckItem do nothing for an
 * id without a matching control, and IsItemChecked then reports false.
 */
#include "ui/config/cfgpage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/vidorraapp.h"
#include "platform/window/window.h"
#include "ui/config/cfgids.h"
#include "ui/config/configdlg.h"
#include "ui/widgets/dlgtemplate.h"

CCfgPage::CCfgPage(UINT templateId, const char* caption) : CPropertyPage(templateId, caption) {}

void CCfgPage::DoDataExchange(CDataExchange* dx) {
    // Only the help box; a page with fields of its own exchanges the help text in its own
    // override.
    DDX_Text(dx, IDC_ED_HELP, m_HelpText);
}

BOOL CCfgPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Null when the parent sheet is no CConfigDlg, which leaves Monitor() null and skips every
    // FindAndRaise.
    m_pSheet = qobject_cast<CConfigDlg*>(GetParentSheet());
    return TRUE;
}

void CCfgPage::LoadHelpTable(const char* section, std::span<const KeyEntry> keys) {
    m_HelpTable.Load(theApp.GetProfilePath(), section, keys.data(), static_cast<int>(keys.size()));
}

CMonitorFrame* CCfgPage::Monitor() const {
    return m_pSheet ? m_pSheet->GetMonitor() : nullptr;
}

HWND CCfgPage::Owner() {
    return HwndOf(this);
}

void CCfgPage::ShowHelpFor(DWORD id) {
    // Repeated moves over the same control cost no lookup or redraw.
    if (id == m_LastHelpId) {
        return;
    }
    m_LastHelpId = id;
    m_HelpTable.Lookup(id, m_HelpText);
    SetDlgItemText(this, IDC_ED_HELP, m_HelpText.c_str());
}

BOOL CCfgPage::PreTranslateMessage(QObject* target, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            // Any key with Ctrl held is consumed here and not passed on.
            if (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier) {
                // Accepting the override keeps shortcuts from taking the key; the key press that
                // follows is then dropped here.
                event->accept();
                return TRUE;
            }
            break;
        case QEvent::MouseMove: {
            const QPoint at =
                mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition()).toPoint();
            QWidget* child = ChildWindowFromPointEx(this, at);
            // No child under the pointer, or the page itself, gives id 0, the DEFAULT entry.
            ShowHelpFor(child && child != this ? static_cast<DWORD>(GetDlgCtrlID(child)) : 0);
            break;
        }
        case QEvent::KeyRelease:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
                // The control that has the focus, or the template control that holds it.
                QWidget* focus = window()->focusWidget();
                // A focus outside the page climbs to null and so gives id 0 as well.
                while (focus && focus != this && focus->parentWidget() != this) {
                    focus = focus->parentWidget();
                }
                ShowHelpFor(focus && focus != this ? static_cast<DWORD>(GetDlgCtrlID(focus)) : 0);
            }
            break;
        default:
            break;
    }
    // Every event not consumed above still reaches the base handling.
    return CPropertyPage::PreTranslateMessage(target, event);
}

void CCfgPage::EnableItem(int id, bool enable) {
    if (QWidget* control = GetDlgItem(this, id)) {
        control->setEnabled(enable);
    }
}

void CCfgPage::CheckItem(int id, bool check) {
    // A non-button id casts to null, so nothing is checked.
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(this, id))) {
        button->setChecked(check);
    }
}

bool CCfgPage::IsItemChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(this, id));
    return button && button->isChecked();
}

void CCfgPage::SetCaption(int id, DWORD messageId) {
    CStrMsg msg;
    SetDlgItemText(this, id, msg.GetText(messageId));
}

void CCfgPage::OnItemClicked(int id, std::function<void()> handler) {
    // The handler is moved into the connection and lives as long as it does.
    connect(qobject_cast<QAbstractButton*>(GetDlgItem(this, id)), &QAbstractButton::clicked, this,
            [handler = std::move(handler)] { handler(); });
}
