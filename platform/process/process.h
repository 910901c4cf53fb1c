// Process creation (CreateProcessA). A program is started detached: it goes on when this process
// ends and leaves no zombie behind. The process and thread handles are kernel handles: waiting on
// either returns when the program has ended; CloseHandle releases them.
//
// The runner of control panel items, "rundll32.exe" in the Windows or system directory, asked for
// the multimedia control panel ("shell32.dll,Control_RunDLL mmsys.cpl..."), starts the desktop's
// sound settings program (see soundsettings.h). Any other application name is a program path
// ('\' counts as '/'); the command line's first word stands for the program itself and the rest
// become its arguments (double quotes group words).
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/win32/types.h"

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Creation flags; the error mode has no meaning here and is accepted.
inline constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;

extern "C" {
// FALSE with ERROR_FILE_NOT_FOUND when the program (or, for the control panel, every sound settings
// program) is missing, ERROR_INVALID_PARAMETER for a missing application name or result record.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);
}
