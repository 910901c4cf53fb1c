/*
 * Shows framework-style message boxes through QMessageBox. The low four bits of `type` choose the
 * buttons and the next four choose the icon, and the clicked button is mapped back to an ID
 * constant. AfxMessageBox and MessageBoxA both lead into Show and differ only in how they pick the
 * owner and caption. A counter kept by MessageBoxesWithheld makes Show log the text and return the
 * Escape answer instead of opening a box. ApplicationName builds the default caption from the
 * executable's path.
 */
#include "platform/dialogs/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <string_view>

#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/logging/logging.h"
#include "platform/window/window.h"

std::string ApplicationName() {
    std::array<char, MAX_PATH> buffer{};
    GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // Terminates the name even when the path filled the buffer. The folder and the last extension
    // are then stripped, so "/usr/bin/app.bin" gives "app". The dot > 0 test keeps a name like
    // ".hidden" whole.
    buffer.back() = '\0';
    std::string_view name(buffer.data());
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name = name.substr(slash + 1);
    }
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string(name);
}

namespace {

// The MessageBoxesWithheld objects alive; UI thread only.
int withheld = 0;

QMessageBox::Icon IconOf(UINT type) {
    // Only bits 0xF0 are read. MB_ICONHAND shares MB_ICONSTOP's value, and an unlisted value such
    // as 0x50 gives no icon.
    switch (type & 0xF0) {
        case MB_ICONSTOP:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

int Show(QWidget* owner, const char* text, const QString& caption, UINT type) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return 0;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int result;
    };
    std::array<Choice, 3> choices{};
    int used = 0;
    // An unlisted button set, such as 0x02, falls back to a single OK that answers IDOK.
    switch (type & 0x0F) {
        case MB_OKCANCEL:
            choices[used++] = {QMessageBox::Ok, IDOK};
            choices[used++] = {QMessageBox::Cancel, IDCANCEL};
            break;
        case MB_YESNOCANCEL:
            choices[used++] = {QMessageBox::Yes, IDYES};
            choices[used++] = {QMessageBox::No, IDNO};
            choices[used++] = {QMessageBox::Cancel, IDCANCEL};
            break;
        case MB_YESNO:
            choices[used++] = {QMessageBox::Yes, IDYES};
            choices[used++] = {QMessageBox::No, IDNO};
            break;
        default:
            choices[used++] = {QMessageBox::Ok, IDOK};
            break;
    }
    // Escape and the close box answer Cancel where the box has it, else its only button.
    const bool hasCancel = (type & 0x0F) == MB_OKCANCEL || (type & 0x0F) == MB_YESNOCANCEL;
    // Example: MB_YESNO | MB_ICONQUESTION (0x24) shows Yes and No with a question icon. It has no
    // Cancel, so Escape or the close box answers IDYES.
    const int escapeAnswer = hasCancel ? IDCANCEL : choices[0].result;
    if (withheld > 0) {
        qCWarning(lcWindow).noquote()
            << "the program is ending; a message box is not shown:" << caption << "-"
            << QString::fromUtf8(text ? text : "");
        return escapeAnswer;
    }
    QMessageBox box(IconOf(type), caption, QString::fromUtf8(text ? text : ""),
                    QMessageBox::NoButton, owner);
    for (int i = 0; i < used; ++i) {
        box.addButton(choices[i].button);
    }
    box.setDefaultButton(choices[0].button);
    box.setEscapeButton(hasCancel ? QMessageBox::Cancel : choices[0].button);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // If the clicked button matches no choice, the Escape answer is returned.
    for (int i = 0; i < used; ++i) {
        if (clicked && clicked == box.button(choices[i].button)) {
            return choices[i].result;
        }
    }
    return escapeAnswer;
}

}  // namespace

MessageBoxesWithheld::MessageBoxesWithheld() {
    ++withheld;
}

MessageBoxesWithheld::~MessageBoxesWithheld() {
    --withheld;
}

int AfxMessageBox(const char* text, UINT type, UINT /*helpContext*/) {
    // The active modal widget is preferred so the box stacks above an open dialog; otherwise the
    // main window owns it.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) {
        owner = WidgetOf(GetMainWindow());
    }
    return Show(owner, text, QString::fromStdString(ApplicationName()), type);
}

extern "C" int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A null caption gives the text set's wording of "Error".
    return Show(WidgetOf(owner), text,
                caption ? QString::fromUtf8(caption) : uitext::QText("Error"), type);
}
