// The system root: the folder that stands for the emulated Windows installation.
//
// Location: $VIDORRA_SYSTEM_ROOT, else $XDG_DATA_HOME/vidorra/system (default
// ~/.local/share/vidorra/system; relative paths in either variable are ignored, and the home
// comes from the password database where $HOME names none). Without any home it is a private
// folder of the process that is not kept, never a shared one. It is created on demand and holds:
//   WINDOWS/                 the Windows directory (WIN.INI, system.ini, wininit.ini, INF/)
//   WINDOWS/SYSTEM           the system directory of an emulated Windows 9x (PlatformId 1)
//   WINDOWS/SYSTEM32         the system directory of the NT family (every other PlatformId)
//   registry/                one file per registry root key
//   run/                     lock files of the named mutexes
//   kernel.ini               the kernel's own configuration, an INI file:
//
//   [Version]   PlatformId=2 Major=5 Minor=0 Build=2195 CSDVersion=
//               The version GetVersionExA reports; the defaults are Windows 2000.
//               Windows 95 is 1,4,0,950; Windows 98 is 1,4,10,1998 (or 2222 with CSDVersion " A");
//               NT 4.0 is 2,4,0,1381. Values are trimmed; quotes keep blanks: CSDVersion=" A".
//   [Exports]   Hidden=GetDiskFreeSpaceExA,...
//               Names GetProcAddress does not find in "KERNEL32.DLL" (ERROR_PROC_NOT_FOUND), so a
//               system without those exports can be imitated.
//   [Module]    ExePath=/some/dir/vidorra
//               What GetModuleFileNameA(NULL) answers instead of the real executable; the module
//               search still uses the real executable's folder.
//   [Registry]  PciDevices=/path
//               Folder laid out like /sys/bus/pci/devices (one sub-folder per device with the files
//               vendor, device, subsystem_vendor, subsystem_device, revision, class); HKEY_DYN_DATA
//               and HKEY_LOCAL_MACHINE\Enum\PCI of an emulated Windows 9x are built from it.
//               Default /sys/bus/pci/devices.
//
// The functions never throw; a folder that cannot be created is still returned by name.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace vidorra::kernel {

std::string SystemRoot();

// Whether the system root exists and is the running user's own (userfiles.h,
// ForeignFolderProblem): only then does the module loader search its system folder or load a
// library from it.
bool SystemRootIsOwn();

std::string WindowsDirectory();
std::string SystemDirectory();
std::string RegistryDirectory();
std::string RunDirectory();
std::string KernelConfigPath();

// Values of kernel.ini, read through the private-profile code (trimmed, quotes stripped).
std::string KernelConfigString(std::string_view section, std::string_view key,
                               std::string_view defaultValue);
int KernelConfigInt(std::string_view section, std::string_view key, int defaultValue);

// Platform id of the emulated Windows (VER_PLATFORM_WIN32_WINDOWS for 9x).
DWORD EmulatedPlatformId();

// A profile name without any '/' names a file in the Windows directory, matched without regard to
// case against the files there (a new file keeps the name as given); other names are paths.
std::string ResolveProfilePath(std::string_view name);

// Case-insensitive (ASCII) comparison, as Windows compares file, section, key and value names.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view text);

// The directory entry of `folder` whose name equals `name` without regard to case; empty if none.
std::string FindNoCase(const std::string& folder, std::string_view name);

}  // namespace vidorra::kernel
