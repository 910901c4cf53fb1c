// gfxsetup.dll: reports the installed DirectX version and installs the DirectX run time, through
// DSETUP.dll (ordinals 11 and 5).
#pragma once

#include "platform/win32/types.h"

// GetDXVer(): 0-5 DirectX 4.0x minor number; 6 DirectX 4.06 with revision below 0x00020000;
// 61 DirectX 4.06 from revision 0x00020000 on, or 4.07 and later; 100 no or another DirectX.
using GetDXVerProc = LONG (*)();

// SetupDXRumTime(window, path): installs the run time from path; 0 success, -1 failure.
using SetupDXRumTimeProc = LONG (*)(HWND window, LPCSTR path);
