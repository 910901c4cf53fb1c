// cardprobe.dll: tells the installer whether the PCI capture card is present, from the device
// records Windows keeps in the registry.
#pragma once

#include "platform/win32/types.h"

// GetHardWareKey(id text, out key): looks through HKEY_DYN_DATA "Config Manager\Enum" for a
// device whose "HardWareKey" begins with "PCI\" and the id text, ignoring case.
// 0 found, -1 a key cannot be opened (also on the NT family), -2 no match or a device without a
// readable key, 1 enumeration failed. The out key (256 bytes) receives the value read last.
using GetHardWareKeyProc = LONG (*)(LPCSTR idText, LPSTR outKey);

// GetHardWareID(device path, vendor part, device part): checks whether the "HardwareID" of
// HKEY_LOCAL_MACHINE "Enum\<device path>" begins with "PCI\<vendor>&<device>" (case counts).
// 0 yes, 1 no, -2 no readable value, -1 the key cannot be opened.
using GetHardWareIDProc = LONG (*)(LPCSTR devicePath, LPCSTR vendorPart, LPCSTR devicePart);
