// osprobe.dll: the Windows version and service level as one number for the installer.
#pragma once

#include "platform/win32/types.h"

// GetOSVer(): 1 Win32s; 10-13 Windows 95 (plain, "A", "B", "C"); 21/22 Windows 98 (plain, "A");
// 31/32 NT 3.5/3.51; 41-45 NT 4.0 with service pack 1-5; 0 any other system.
using GetOSVerProc = LONG (*)();
