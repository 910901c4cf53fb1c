// Message boxes of the application framework, realised on QMessageBox.
#pragma once

#include <string>

#include "platform/win32/types.h"

// Button sets and icons (combine one of each).
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNOCANCEL = 0x03;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;

// Results: the button pressed.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows `text` with the application's name (the executable's base name) as caption; modal to the
// application. Returns the button pressed; closing the box counts as Cancel where there is one,
// else as the single button. Without a GUI application object returns 0.
int AfxMessageBox(const char* text, UINT type, UINT helpContext);

// While an object of this class lives, message boxes are not shown: each gives at once the answer
// of its Escape button (Cancel where the box has it, else its first button), and its words go to
// standard error (vidorra.window). The program holds one while it ends on a termination signal,
// so that no box waits for a user who is gone; a recording that ends then still reports its end.
// UI thread only; objects may nest.
class MessageBoxesWithheld {
  public:
    MessageBoxesWithheld();
    ~MessageBoxesWithheld();
    MessageBoxesWithheld(const MessageBoxesWithheld&) = delete;
    MessageBoxesWithheld& operator=(const MessageBoxesWithheld&) = delete;
};

// The application's name: the executable's file name without its folder and extension.
std::string ApplicationName();

extern "C" int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
