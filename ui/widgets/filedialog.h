// The common file dialogs (open and save) of the application framework, on QFileDialog: a
// filter in the framework's "Name (*.ext)|*.ext|" form, a default extension and the OFN_ flags
// the program passes.
#pragma once

#include <string>

#include "platform/win32/types.h"

class QWidget;

inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
inline constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;

// Runs an open (`open` TRUE) or save dialog modally over `owner`; TRUE and the chosen path when
// the user pressed OK. A name without extension gets `defaultExt`.
BOOL ChooseFileName(QWidget* owner, BOOL open, const char* defaultExt, const char* filter,
                    DWORD flags, std::string& path);
