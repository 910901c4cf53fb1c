// The device-list walks of cardprobe.dll, over a registry given as four functions so the walks
// can run on the system registry (the exports) or on a registry a test lays out.
#pragma once

#include "platform/kernel/kernel.h"

namespace cardprobe {

struct RegistryApi {
    LONG (*openKey)(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
    LONG (*enumKey)
    (HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
     LPDWORD classSize, FILETIME* lastWrite);
    LONG (*queryValue)
    (HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
    LONG (*closeKey)(HKEY key);
};

// The kernel's registry.
RegistryApi SystemRegistry();

// GetHardWareKey and GetHardWareID on the given registry (results as documented in cardprobe.h).
LONG FindHardwareKey(const RegistryApi& registry, LPCSTR idText, LPSTR outKey);
LONG CheckHardwareId(const RegistryApi& registry, LPCSTR devicePath, LPCSTR vendorPart,
                     LPCSTR devicePart);

}  // namespace cardprobe
