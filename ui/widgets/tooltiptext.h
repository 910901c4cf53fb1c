// The tooltip text of a control from a dialog's own text table, as the dialogs answer a
// tooltip request: nothing for id 0 (no control), else the table's text cut to whole characters
// that fit the request's 80-byte buffer in code page 932.
#pragma once

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>
#include <string>

#include "ui/widgets/dialogunits.h"

#include "app/strmsg.h"
#include "platform/kernel/textcodec.h"

inline constexpr int kToolTipBufferSize = 80;

inline BOOL TableToolTipText(const CStrTable& table, int controlId, std::string& text) {
    text.clear();
    if (controlId == 0) {
        return FALSE;
    }
    table.Lookup(static_cast<DWORD>(controlId), text);
    text.resize(vidorra::kernel::Cp932Floor(text, kToolTipBufferSize - 1));
    return TRUE;
}

// Answers a tooltip request (QEvent::ToolTip) that reaches a dialog's event filter for one of its
// controls: `textOf(controlId, text)` gives the control's text (FALSE: the dialog has none, and
// the event goes on); an empty text hides any tooltip shown. True when the event was answered.
template <typename TextOf>
bool AnswerToolTipRequest(QObject* watched, QEvent* event, TextOf textOf) {
    if (event->type() != QEvent::ToolTip) {
        return false;
    }
    auto* control = qobject_cast<QWidget*>(watched);
    std::string text;
    if (!control || !textOf(GetDlgCtrlID(control), text)) {
        return false;
    }
    if (text.empty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QString::fromUtf8(text),
                           control);
    }
    return true;
}
