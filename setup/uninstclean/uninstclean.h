// uninstclean.dll: removes the capture card's traces when the product is uninstalled.
#pragma once

#include "platform/win32/types.h"

// UninstInitialize(3 ignored arguments): deletes the INF files below the Windows INF folder that
// install the card (hardware ID "PCI\VEN_109E&DEV_036E"). Always 0.
// UninstUnInitialize(3 ignored arguments): removes "device=selvane.vxd" from system.ini [386Enh]
// and the pending deletion of the system's Oleaut32.dll from wininit.ini [rename]. Always 0.
using UninstProc = LONG (*)(DWORD, DWORD, DWORD);
