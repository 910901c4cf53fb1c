// Property sheets and property pages of the application framework on Qt widgets: a modal dialog
// with one tab per page and OK, Cancel (and, by its flags, Apply and Help) buttons.
//
// A page's controls are created, and its OnInitDialog runs, when the page is first shown. Leaving
// a page asks it OnKillActive and stays when it refuses. OK asks the visible page OnKillActive and
// then calls OnApply on every page that was created, in page order; a refusal keeps the sheet
// open on that page. Cancel, Escape and the close box call OnReset on the created pages; so does a
// termination signal (SIGTERM, SIGINT), which ends the sheet.
//
// Every event aimed at a page or one of its controls passes the page's PreTranslateMessage first,
// as the framework's message loop does; returning TRUE consumes it.
//
// Pages and the sheet live on the UI thread; the sheet does not own its pages.
#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "platform/dialogs/msgbox.h"
#include "platform/win32/types.h"

class CPropertySheet;
class QPushButton;
class QStackedWidget;
class QTabBar;

// Sheet flags (the header's dwFlags).
inline constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
inline constexpr DWORD PSH_HASHELP = 0x00000200;
// Page flags.
inline constexpr DWORD PSP_HASHELP = 0x00000020;

// The data exchange of a dialog: moves values between its controls and its fields, in one
// direction, and remembers the control handled last and whether a check failed.
class CDataExchange {
  public:
    CDataExchange(QWidget* dialog, BOOL saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

    // The control with id `id`, remembered as the last one handled.
    QWidget* PrepareCtrl(int id);
    // Marks the exchange as failed: the focus goes to the last control, its text is selected.
    void Fail();
    bool Failed() const { return failed_; }

    QWidget* m_pDlgWnd;
    BOOL m_bSaveAndValidate;

  private:
    QWidget* last_ = nullptr;
    bool failed_ = false;
};

// Text of an edit control (single-line or multi-line) <-> a string field.
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// Text of an edit control <-> an unsigned field. Saving accepts blanks around one unsigned
// decimal number; anything else shows "正の整数を入力してください。" and fails.
void DDX_Text(CDataExchange* dx, int id, UINT& value);
// When saving: a value outside min..max shows "%1 から %2 までの整数を入力してください。"
// with the bounds and fails.
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minVal, UINT maxVal);

// Parses a saved unsigned number as the framework's data exchange does; false when the text is no
// unsigned decimal number.
bool ParseUnsigned(const std::string& text, UINT& value);

class CPropertyPage : public QWidget {
    Q_OBJECT
  public:
    struct PageHeader {
        DWORD dwFlags = PSP_HASHELP;
    };

    // `caption`: the tab text (the template's title).
    CPropertyPage(UINT templateId, const char* caption);
    ~CPropertyPage() override;

    UINT TemplateId() const { return templateId_; }
    QString Caption() const { return caption_; }
    // Whether the page's window (its controls) exists.
    bool IsCreated() const { return created_; }
    // Creates the controls and runs OnInitDialog; nothing when they exist already.
    void CreatePage(CPropertySheet* sheet);
    // The sheet the page belongs to (the parent of the page window), null before it is created.
    CPropertySheet* GetParentSheet() const { return sheet_; }

    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual void OnOK();
    virtual void OnCancel();
    // Sees every event aimed at the page or one of its controls before it is delivered; TRUE
    // consumes it. The base consumes nothing.
    virtual BOOL PreTranslateMessage(QObject* target, QEvent* event);

    PageHeader m_psp;

  protected:
    virtual void DoDataExchange(CDataExchange* dx);
    // Creates the template's controls on the page.
    virtual void CreateControls() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    UINT templateId_;
    QString caption_;
    CPropertySheet* sheet_ = nullptr;
    bool created_ = false;
};

class CPropertySheet : public QDialog {
    Q_OBJECT
  public:
    struct SheetHeader {
        DWORD dwFlags = PSH_HASHELP;
    };

    // No parent: the application's main window owns the sheet.
    CPropertySheet(const char* caption, QWidget* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return active_; }
    // Shows page `index` after the visible page accepted leaving; FALSE when it refused.
    BOOL SetActivePage(int index);

    // Runs the sheet modally: IDOK or IDCANCEL.
    virtual int DoModal();
    // Cancel, Escape and the close box: OnReset on the created pages, then the dialog ends.
    void reject() override;

    SheetHeader m_psh;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    // After the sheet's window has gone (end of DoModal).
    virtual void OnDestroy() {}

  private:
    void BuildWindow();
    void OnOKButton();

    // Pages may go before the sheet (they are the caller's objects).
    std::vector<QPointer<CPropertyPage>> pages_;
    UINT startPage_;
    int active_ = -1;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    bool built_ = false;
};
