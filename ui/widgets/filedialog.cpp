/*
 * Shows the framework's open and save file dialogs through Qt's own, non-native QFileDialog. The
 * filter string and the OFN_ flags are turned into QFileDialog modes and options.
 */
#include "ui/widgets/filedialog.h"

#include <QFileDialog>
#include <QStringList>

namespace {

// "AVI (*.avi)|*.avi|" -> "AVI (*.avi)": each pair of description and pattern gives one filter
// (the description already names the pattern in every filter the program uses).
QStringList Filters(const char* filter) {
    const QStringList parts = QString::fromUtf8(filter ? filter : "").split(QLatin1Char('|'));
    QStringList filters;
    // Pieces are read two at a time. A description left without a pattern is dropped, and so is
    // the empty piece after the final '|'.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (!parts[i].isEmpty()) {
            filters << parts[i];
        }
    }
    return filters;
}

}  // namespace

BOOL ChooseFileName(QWidget* owner, BOOL open, const char* defaultExt, const char* filter,
                    DWORD flags, std::string& path) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Without OFN_FILEMUSTEXIST any name may be typed, even in an Open dialog.
    dialog.setFileMode((flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                   : QFileDialog::AnyFile);
    if (!(flags & OFN_OVERWRITEPROMPT)) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    dialog.setNameFilters(Filters(filter));
    if (defaultExt && *defaultExt) {
        dialog.setDefaultSuffix(QString::fromUtf8(defaultExt));
    }
    // On Cancel or an empty selection, `path` is left untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return FALSE;
    }
    path = dialog.selectedFiles().front().toStdString();
    return TRUE;
}
