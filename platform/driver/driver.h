// Installable drivers: a shared object exporting a driver procedure, found like a module.
//
// OpenDriver loads the shared object through the module loader (LoadLibraryA), looks up its
// exported "DriverProc" and opens an instance; SendDriverMessage hands a message to the driver
// procedure of an open instance; CloseDriver closes the instance and, when it was the module's
// last one, disables, frees and unloads the module. Failures return 0, never throw.
#pragma once

#include "platform/win32/types.h"

using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

struct HDRVR__;
using HDRVR = HDRVR__*;

// The procedure every installable driver exports under the name "DriverProc".
using DRIVERPROC = LRESULT (*)(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1,
                               LPARAM lParam2);

// Standard driver messages.
inline constexpr UINT DRV_LOAD = 0x0001;
inline constexpr UINT DRV_ENABLE = 0x0002;
inline constexpr UINT DRV_OPEN = 0x0003;
inline constexpr UINT DRV_CLOSE = 0x0004;
inline constexpr UINT DRV_DISABLE = 0x0005;
inline constexpr UINT DRV_FREE = 0x0006;
inline constexpr UINT DRV_CONFIGURE = 0x0007;
inline constexpr UINT DRV_QUERYCONFIGURE = 0x0008;
inline constexpr UINT DRV_INSTALL = 0x0009;
inline constexpr UINT DRV_REMOVE = 0x000A;
inline constexpr UINT DRV_RESERVED = 0x0800;
inline constexpr UINT DRV_USER = 0x4000;

// Code pages understood by MultiByteToWideChar. The program's texts are UTF-8, so the ANSI
// code page is UTF-8 here.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

extern "C" {

HDRVR OpenDriver(LPCWSTR driverName, LPCWSTR sectionName, LPARAM lParam2);
LRESULT SendDriverMessage(HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);
LRESULT CloseDriver(HDRVR driver, LPARAM lParam1, LPARAM lParam2);
// The module handle of an open driver instance, 0 for an unknown handle.
HMODULE GetDriverModuleHandle(HDRVR driver);

// Converts `source` (length bytes, or -1 for a zero-terminated text including the terminator)
// to UTF-16. With size 0 returns the number of wide characters needed; otherwise writes at most
// size characters and returns the number written, 0 (ERROR_INSUFFICIENT_BUFFER) when they do not
// fit, 0 (ERROR_NO_UNICODE_TRANSLATION) for an invalid sequence when flags ask for it.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int length, LPWSTR out,
                        int size);

}  // extern "C"
