// What the four configuration pages share: the help box (control 1056) with hover help from the
// page's text table, the swallowing of Ctrl-key combinations, the sheet the page belongs to and,
// through it, the monitor window.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "app/strmsg.h"
#include "ui/widgets/propertysheet.h"

class CConfigDlg;
class CMonitorFrame;

class CCfgPage : public CPropertyPage {
    Q_OBJECT
  public:
    CCfgPage(UINT templateId, const char* caption);

    // Hover help and the Ctrl key: a key press while Ctrl is held is consumed; a mouse move shows
    // the help of the control under the pointer (disabled and hidden ones too; the page itself
    // has id 0, the "DEFAULT" text); the release of Tab shows that of the control with the focus.
    BOOL PreTranslateMessage(QObject* target, QEvent* event) override;

    const std::string& HelpText() const { return m_HelpText; }
    DWORD LastHelpId() const { return m_LastHelpId; }

  protected:
    // Exchanges the help text with the help box.
    void DoDataExchange(CDataExchange* dx) override;
    // Base initialisation and the sheet pointer.
    BOOL OnInitDialog() override;

    // Loads the help table from the section named after the page class.
    void LoadHelpTable(const char* section, std::span<const KeyEntry> keys);
    // Shows the help of control `id` unless it was the last one looked up.
    void ShowHelpFor(DWORD id);

    // The monitor window of the sheet; null before the page is initialised.
    CMonitorFrame* Monitor() const;
    // The page's window handle, the owner of the driver dialogs it opens.
    HWND Owner();

    // Enables or disables control `id`.
    void EnableItem(int id, bool enable);
    // Checks or unchecks a radio button or check box; whether it is checked.
    void CheckItem(int id, bool check);
    bool IsItemChecked(int id) const;
    // Caption of control `id` from the catalogue text `messageId`.
    void SetCaption(int id, DWORD messageId);
    // Calls `handler` whenever button `id` (push button, check box or radio button) is clicked.
    void OnItemClicked(int id, std::function<void()> handler);

    std::string m_HelpText;
    CStrTable m_HelpTable;
    CConfigDlg* m_pSheet = nullptr;
    DWORD m_LastHelpId = 0;
};
