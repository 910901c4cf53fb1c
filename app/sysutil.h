// Operating-system queries several parts need. CSysUtil is a base class of the application
// object, so exactly one instance exists (the utility part of theApp).
#pragma once

#include <string>

#include "platform/win32/types.h"

class CSysUtil {
  public:
    CSysUtil();           // loads "KERNEL32.DLL"
    virtual ~CSysUtil();  // frees it
    CSysUtil(const CSysUtil&) = delete;
    CSysUtil& operator=(const CSysUtil&) = delete;

    void GetTempFile(std::string& out);
    ULONGLONG GetDiskFree(const char* path);
    UINT GetSysDir(std::string& out);
    UINT GetWinDir(std::string& out);
    BOOL GetVersionString(const char* valueName, std::string& out, const char* module = nullptr);

  private:
    HMODULE kernel_ = nullptr;
    FARPROC freeSpaceEx_ = nullptr;
    bool freeSpaceExLookedUp_ = false;
};

// Windows version class: chooses the card-control backend and several work-arounds.
enum class OSClass : int {
    Win95Build950 = 0,
    Win95Build1111 = 1,
    Win95Build1212 = 2,
    Win9x = 3,  // other Windows 95 builds and Windows 98
    WinNT4 = 4,
    Win2000 = 5,
    Other = 6,
};

// Whether the class is one of the Windows 95/98 family (0..3).
constexpr bool IsWin9x(OSClass os) {
    return os <= OSClass::Win9x;
}

OSClass GetOSClass();
