/*
 * Exports the two installer entry points. Each runs its cardprobe walk on the system registry and
 * returns that walk's result code unchanged.
 */
#include "setup/cardprobe/cardprobe.h"

#include "setup/cardprobe/hardware.h"
#include "setup/common/export.h"

SETUP_EXPORT LONG GetHardWareKey(LPCSTR idText, LPSTR outKey) {
    return cardprobe::FindHardwareKey(cardprobe::SystemRegistry(), idText, outKey);
}

SETUP_EXPORT LONG GetHardWareID(LPCSTR devicePath, LPCSTR vendorPart, LPCSTR devicePart) {
    return cardprobe::CheckHardwareId(cardprobe::SystemRegistry(), devicePath, vendorPart,
                                      devicePart);
}
