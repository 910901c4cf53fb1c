// Stand-in for the card's installable driver "kavri.dll": a driver procedure answering the
// standard driver messages and the card's messages 0x4401-0x4407. It acts on the capture device
// of driver index 0.
//
// Card messages: lParam1 points to a record of 32-bit words, lParam2 is 0. The procedure returns
// 0 when it handled the message and filled the record's output words, kNotSupported for an
// unknown message and kInvalidParameter for a missing record.
#include <cstring>

#include "drivers/common/tvparams.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/driver/driver.h"

#ifndef KAVRI_ENABLE_ANSWER
#define KAVRI_ENABLE_ANSWER 1
#endif
#ifndef KAVRI_BT848_ANSWER
#define KAVRI_BT848_ANSWER 1
#endif
#ifndef KAVRI_BT878_ANSWER
#define KAVRI_BT878_ANSWER 1
#endif

namespace {

constexpr LRESULT kNotSupported = 8;
constexpr LRESULT kInvalidParameter = 11;
constexpr UINT kDevice = 0;

bool started = false;
DWORD_PTR nextInstance = 1;

DWORD Word(LPARAM record, int index) {
    DWORD value = 0;
    std::memcpy(&value, reinterpret_cast<const BYTE*>(record) + 4 * index, sizeof(value));
    return value;
}
void SetWord(LPARAM record, int index, DWORD value) {
    std::memcpy(reinterpret_cast<BYTE*>(record) + 4 * index, &value, sizeof(value));
}

// 0x4401: word 0 value (out), word 1 id.
LRESULT GetTVParam(LPARAM record) {
    LONG value = 0;
    if (!standin::GetTvParam(static_cast<int>(Word(record, 1)), value)) {
        return kInvalidParameter;
    }
    SetWord(record, 0, static_cast<DWORD>(value));
    return 0;
}

// 0x4402: word 0 status (out: 0 success, 1 unknown id, 2 refused), word 1 id, word 2 value.
LRESULT SetTVParam(LPARAM record) {
    const int status =
        standin::SetTvParam(static_cast<int>(Word(record, 1)), static_cast<LONG>(Word(record, 2)));
    SetWord(record, 0, static_cast<DWORD>(status));
    return 0;
}

// 0x4405: word 0 status (out, 1 when known), word 1 image format code in the low 16 bits.
LRESULT GetImageFormat(LPARAM record) {
    BITMAPINFOHEADER header{};
    if (!VidCapGetFormat(kDevice, &header)) {
        SetWord(record, 0, 0);
        return 0;
    }
    DWORD code = 3;
    if (header.biCompression == BI_RGB && header.biBitCount == 24) {
        code = 0;
    } else if (header.biCompression == BI_RGB && header.biBitCount == 16) {
        code = 1;
    } else if (header.biCompression == MakeFourCC('Y', 'U', 'Y', '2')) {
        code = 2;
    }
    SetWord(record, 0, 1);
    SetWord(record, 1, code);
    return 0;
}

LRESULT CardMessage(UINT message, LPARAM record) {
    if (message == 0x4407) {  // start: lParam1 is a number, not a record
        started = record != 0;
        return 0;
    }
    if (!record) {
        return kInvalidParameter;
    }
    switch (message) {
        case 0x4401:
            return GetTVParam(record);
        case 0x4402:
            return SetTVParam(record);
        case 0x4403: {  // word 0 format (out)
            LONG value = 0;
            if (!VidCapGetControl(kDevice, VIDCAP_CONTROL_STANDARD, &value)) {
                return kInvalidParameter;
            }
            SetWord(record, 0, static_cast<DWORD>(value));
            return 0;
        }
        case 0x4404:  // word 0 status (out), word 1 format
            SetWord(record, 0,
                    VidCapSetControl(kDevice, VIDCAP_CONTROL_STANDARD,
                                     static_cast<LONG>(Word(record, 1)))
                        ? 0
                        : 1);
            return 0;
        case 0x4405:
            return GetImageFormat(record);
        case 0x4406: {  // word 0 answer (out), word 1 family
            const DWORD family = Word(record, 1);
            SetWord(record, 0,
                    family == 0x848   ? KAVRI_BT848_ANSWER
                    : family == 0x878 ? KAVRI_BT878_ANSWER
                                      : 0);
            return 0;
        }
        default:
            return kNotSupported;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR driverId,
                                                                     HDRVR /*driver*/, UINT message,
                                                                     LPARAM lParam1,
                                                                     LPARAM /*lParam2*/) {
    switch (message) {
        case DRV_LOAD:
        case DRV_FREE:
        case DRV_DISABLE:
            return 1;
        case DRV_ENABLE:
            return KAVRI_ENABLE_ANSWER;
        case DRV_OPEN:
            return static_cast<LRESULT>(nextInstance++);
        case DRV_CLOSE:
            started = false;
            return 1;
        case DRV_QUERYCONFIGURE:
        case DRV_CONFIGURE:
        case DRV_INSTALL:
        case DRV_REMOVE:
            return 0;
        default:
            if (message >= DRV_USER && driverId != 0) {
                return CardMessage(message, lParam1);
            }
            return kNotSupported;
    }
}
