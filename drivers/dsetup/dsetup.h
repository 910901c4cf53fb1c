// DSETUP.dll: stand-in for the DirectX set-up library. The installer's graphics library imports
// two of its functions by ordinal: 11 (version query) and 5 (run-time installation).
//
// The stand-in keeps the "installed" DirectX in dsetup.ini in the system directory:
//   [Installed] Version=0x00040006  Revision=0x00020000   (absent: no DirectX, query fails)
//   [Setup]     Result=<n>            (what an installation returns; absent: decided as below)
//               InstallVersion=..., InstallRevision=...   (what a successful one installs)
//   [LastSetup] Window, Path, Flags   (written by every installation call, for inspection)
// Numbers may be decimal or 0x-hexadecimal.
#pragma once

#include "platform/win32/types.h"

namespace dsetup {

inline constexpr int kOrdinalSetup = 5;
inline constexpr int kOrdinalGetVersion = 11;

// Installation results: 0 installed, 1 installed and a restart is needed, negative failures.
inline constexpr INT kSuccess = 0;
inline constexpr INT kSuccessRestart = 1;
inline constexpr INT kErrorBadSourceDir = -3;

// What a successful installation installs unless [Setup] says otherwise (DirectX 6.1).
inline constexpr DWORD kDefaultInstallVersion = 0x00040007;
inline constexpr DWORD kDefaultInstallRevision = 0x000001B4;

}  // namespace dsetup

// Ordinal 11: fills version (major in the high word, minor in the low word) and revision;
// returns nonzero on success, 0 when no DirectX is installed or an argument is null.
using DirectXSetupGetVersionProc = INT (*)(DWORD* version, DWORD* revision);

// Ordinal 5: installs the run time from the folder `path`; returns 0 or 1 on success, negative
// on failure. Without a configured result, a path that is not an existing folder fails with
// kErrorBadSourceDir.
using DirectXSetupProc = INT (*)(HWND window, LPCSTR path, DWORD flags);
