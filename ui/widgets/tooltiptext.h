// The tooltip text of a control from a dialog's own text table, as the dialogs answer a
// tooltip request: nothing for id 0 (no control), else the table's text cut to whole characters
// that fit the request's 80-byte buffer in code page 932.
#pragma once

#include <string>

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
