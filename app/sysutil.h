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

// Windows version class 0..6: 0-2 Windows 95 builds 950, 1111, 1212; 3 other Windows 95 and
// Windows 98; 4 Windows NT 4.0; 5 Windows 2000; 6 anything else.
int GetOSClass();
