/*
 * Binds the card control to one of two backends at construction and routes the numbered settings
 * and queries through one shared set of function pointers. On Windows 95 and 98 the pointers come
 * from the vendor libraries named in the registry. Elsewhere they are local wrappers that pack
 * each call into a small record and send it to the installable driver, whose handle lives in a
 * file-wide variable shared by every instance. Bind decides boundness from the required entry
 * points and the chip-family answers. SetParam and GetParam refuse everything until the card is
 * bound, and Unload and the destructor release the libraries and the driver.
 */
#include "device/card/cardcontrol.h"

#include <cstring>

#include "app/sysutil.h"
#include "platform/driver/driver.h"
#include "platform/kernel/kernel.h"

namespace {

// The card's installable driver, open from binding until the card control is destroyed.
HDRVR cardDriver = nullptr;

// Registry key and value whose string names the TV-control library that is loaded on Windows 95
// and 98.
constexpr const char kTvControlKey[] = "SOFTWARE\\Intel\\Intercast\\TVControl";
constexpr const char kTvControlValue[] = "TVControlDLL";
// Installable driver opened on the other systems; the name is converted to wide characters before
// OpenDriver.
constexpr const char kDriverFile[] = "kavri.dll";
// The video library is tried first; the fallback name below is loaded only when this one fails to
// load.
constexpr const char kVideoLibrary[] = "BtVid_32.dll";
constexpr const char kVideoLibraryFallback[] = "Bt848_32.dll";

// Records of the driver messages: 32-bit little-endian words, lParam1 points to them.
struct ValueRecord {
    DWORD value;
    DWORD id;
};
struct SetRecord {
    DWORD status;
    DWORD id;
    DWORD value;
};
struct StatusRecord {
    DWORD status;
    DWORD argument;
};
// The sizes are pinned because the driver reads these records as raw 32-bit words; any padding
// would shift the fields it reads.
static_assert(sizeof(ValueRecord) == 8 && sizeof(SetRecord) == 12 && sizeof(StatusRecord) == 8);

// Success means SendDriverMessage returned 0; every wrapper below treats any other result as a
// failed call and then never reads the record.
bool Send(UINT message, void* record) {
    return SendDriverMessage(cardDriver, message, reinterpret_cast<LPARAM>(record), 0) == 0;
}

// Sends the id and returns the value the driver wrote back into the record, or 0 when the message
// fails, so a failure reads as a zero level.
int DriverGetTVParam(int id) {
    ValueRecord record{0, static_cast<DWORD>(id)};
    return Send(CCardControl::kDrvGetTVParam, &record) ? static_cast<int>(record.value) : 0;
}

// Returns the status word the driver writes into the record; SetParam treats 0 as success.
int DriverSetTVParam(int id, int value) {
    SetRecord record{0, static_cast<DWORD>(id), static_cast<DWORD>(value)};
    return Send(CCardControl::kDrvSetTVParam, &record) ? static_cast<int>(record.status) : 0;
}

int DriverGetVideoFormat() {
    DWORD format = 0;
    return Send(CCardControl::kDrvGetVideoFormat, &format) ? static_cast<int>(format) : 0;
}

// Unlike the other setters, a failed send returns 1 here, so SetParam reports the format change as
// refused.
int DriverSetVideoFormat(int format) {
    StatusRecord record{0, static_cast<DWORD>(format)};
    return Send(CCardControl::kDrvSetVideoFormat, &record) ? static_cast<int>(record.status) : 1;
}

// Only when the send succeeds, the low 16 bits of the driver's argument go into the caller's WORD;
// the returned status becomes GetParam's BOOL result.
int DriverGetImageFormat(WORD* format) {
    StatusRecord record{0, 0};
    if (!Send(CCardControl::kDrvGetImageFormat, &record)) {
        return 0;
    }
    *format = LOWORD(record.argument);
    return static_cast<int>(record.status);
}

// Both family tests share one message and differ only in the family number passed as the argument;
// the driver's status is the answer, and a failed send gives 0.
int DriverFamily(DWORD family) {
    StatusRecord record{0, family};
    return Send(CCardControl::kDrvChipFamily, &record) ? static_cast<int>(record.status) : 0;
}
int DriverIsBt848Family() {
    return DriverFamily(0x848);
}
int DriverIsBt878Family() {
    return DriverFamily(0x878);
}

// A missing export yields nullptr; Bind checks the required entries for that.
template <typename Proc>
Proc Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Proc>(GetProcAddress(module, name));
}

}  // namespace

CCardControl::CCardControl() {
    Bind();
}

// Unload runs first so the vendor library can still be called before it is freed; the driver
// handle is then closed and cleared for any later instance.
CCardControl::~CCardControl() {
    Unload();
    if (cardDriver) {
        CloseDriver(cardDriver, 0, 0);
        cardDriver = nullptr;
    }
}

bool CCardControl::IsDriverOpen() {
    return cardDriver != nullptr;
}

// Both backends fill the same pointers, so the checks after the branch apply to either; a driver
// that failed to open or enable leaves them null and the object unbound.
void CCardControl::Bind() {
    if (IsWin9x(GetOSClass())) {
        if (!LoadVendorLibraries()) {
            return;
        }
    } else {
        OpenCardDriver();  // a failure leaves the entry points missing, which decides below
    }
    // Only these five are required; the audio entry may stay null, and sound routing then refuses
    // on its own.
    if (!setTVParam_ || !getTVParam_ || !setVideoFormat_ || !getVideoFormat_ || !getImageFormat_) {
        return;
    }
    // A nonzero Bt878 answer binds at once and is kept for query 14. Otherwise a Bt848 test
    // answering 0 leaves the card unbound. When neither test exists, or the Bt848 test answers
    // nonzero, the card binds with bt878_ at 0.
    if (isBt878Family_) {
        bt878_ = isBt878Family_();
        if (bt878_ != 0) {
            bound_ = TRUE;
            return;
        }
    }
    if (isBt848Family_ && isBt848Family_() == 0) {
        return;
    }
    bound_ = TRUE;
}

BOOL CCardControl::LoadVendorLibraries() {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kTvControlKey, &key) != ERROR_SUCCESS) {
        return FALSE;
    }
    // The value must be a non-empty REG_SZ that fits 128 bytes; a longer value makes the query
    // fail, and the function returns FALSE.
    char path[128] = {};
    DWORD type = 0;
    DWORD size = sizeof(path);
    const LONG read = RegQueryValueExA(key, kTvControlValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    path[sizeof(path) - 1] = '\0';  // a value that filled the buffer exactly is cut, not overrun
    if (read != ERROR_SUCCESS || type != REG_SZ || path[0] == '\0') {
        return FALSE;
    }

    // Both libraries are loaded before either is checked; on failure, the one that did load stays
    // in its member until Unload frees it.
    tvControlLibrary_ = LoadLibraryA(path);
    videoLibrary_ = LoadLibraryA(kVideoLibrary);
    if (!videoLibrary_) {
        videoLibrary_ = LoadLibraryA(kVideoLibraryFallback);
    }
    if (!tvControlLibrary_ || !videoLibrary_) {
        return FALSE;
    }

    setTVParam_ = Entry<SetTVParamProc>(tvControlLibrary_, "SetTVParam");
    getTVParam_ = Entry<GetTVParamProc>(tvControlLibrary_, "GetTVParam");
    setAudioParam_ = Entry<SetAudioParamProc>(tvControlLibrary_, "SetAudioParam");
    getTVErrString_ = GetProcAddress(tvControlLibrary_, "GetTVErrString");
    setVideoFormat_ = Entry<SetVideoFormatProc>(videoLibrary_, "Bt848SetVideoFormat");
    getVideoFormat_ = Entry<GetVideoFormatProc>(videoLibrary_, "Bt848GetVideoFormat");
    setSVideo_ = Entry<Int1Proc>(videoLibrary_, "Bt848SetSVideo");
    getSVideo_ = Entry<Int0Proc>(videoLibrary_, "Bt848GetSVideo");
    setCCStatus_ = Entry<Int1Proc>(videoLibrary_, "Bt848SetCCStatus");
    getOverlayFlags_ = Entry<Int0Proc>(videoLibrary_, "Bt848GetOverlayFlags");
    isBt848Family_ = Entry<FamilyProc>(videoLibrary_, "IsBt848Family");
    isBt878Family_ = Entry<FamilyProc>(videoLibrary_, "IsBt878Family");
    getImageFormat_ = Entry<GetImageFormatProc>(videoLibrary_, "Bt848GetImageFormat");
    return TRUE;
}

BOOL CCardControl::OpenCardDriver() {
    WCHAR name[64] = {};
    // The -1 length converts the terminator too, so name ends up a terminated wide string; a
    // result of 0 means the conversion failed.
    if (MultiByteToWideChar(CP_ACP, 0, kDriverFile, -1, name, 64) == 0) {
        return FALSE;
    }
    if (cardDriver) {  // only one card control binds at a time; never leak an earlier handle
        CloseDriver(cardDriver, 0, 0);
    }
    cardDriver = OpenDriver(name, nullptr, 0);
    if (!cardDriver) {
        return FALSE;
    }
    // The driver must answer DRV_ENABLE with 1; otherwise the wrappers are never installed, and
    // Bind finds null entries and leaves the card unbound.
    if (SendDriverMessage(cardDriver, DRV_ENABLE, 0, 0) != 1) {
        return FALSE;  // the driver stays open until the object is destroyed
    }
    SendDriverMessage(cardDriver, kDrvStart, 1, 0);

    // The driver backend fills no audio, S-video, closed-caption or overlay entries, so these stay
    // null and sound routing is refused.
    setTVParam_ = DriverSetTVParam;
    getTVParam_ = DriverGetTVParam;
    setVideoFormat_ = DriverSetVideoFormat;
    getVideoFormat_ = DriverGetVideoFormat;
    getImageFormat_ = DriverGetImageFormat;
    isBt848Family_ = DriverIsBt848Family;
    isBt878Family_ = DriverIsBt878Family;
    return TRUE;
}

BOOL CCardControl::SetParam(DeviceCode code, int value, HWND /*owner*/) {
    if (!bound_) {
        return FALSE;
    }
    switch (code) {
        case DeviceCode::Brightness:
            // Brightness is cut to its low byte: 0x1FF is sent as 0xFF. The other levels pass
            // through unchanged.
            return setTVParam_(kTvBrightness, value & 0xFF) == 0;
        case DeviceCode::Contrast:
            return setTVParam_(kTvContrast, value) == 0;
        case DeviceCode::Saturation:
            return setTVParam_(kTvSaturation, value) == 0;
        case DeviceCode::Hue:
            return setTVParam_(kTvHue, value) == 0;
        case DeviceCode::VideoStandard:
            return setVideoFormat_(value) == 0;
        case DeviceCode::SoundRoutingA:
        case DeviceCode::SoundRoutingB:
            if (!setAudioParam_) {
                return FALSE;
            }
            // Routing takes three calls in order: an audio call with 1 and 3, the sound flag set
            // to 1, then an audio call selecting 2 for routing A or 3 for routing B. Only the last
            // result decides the return value.
            setAudioParam_(1, 3);
            setTVParam_(kTvSoundFlag, 1);
            return setAudioParam_(code == DeviceCode::SoundRoutingA ? 2 : 3, 0) == 0;
        case DeviceCode::SoundFlag:
            // The flag is inverted from the low byte: 0 or 0x100 sends 1, and any other low byte
            // sends 0.
            return setTVParam_(kTvSoundFlag, (value & 0xFF) == 0 ? 1 : 0) == 0;
        default:  // VideoInput: the input is chosen in the driver's video source dialog; 12 and
                  // others
            return FALSE;
    }
}

BOOL CCardControl::GetParam(DeviceCode code, void* result, HWND /*owner*/) {
    if (!bound_ || !result) {
        return FALSE;
    }
    // The memcpy writes a full int, so result need not be int-aligned; each path through write
    // returns TRUE, even when a backend read gave 0.
    auto write = [result](int value) {
        std::memcpy(result, &value, sizeof(value));
        return TRUE;
    };
    switch (code) {
        case DeviceCode::Brightness:
            return write(getTVParam_(kTvBrightness));
        case DeviceCode::Contrast:
            return write(getTVParam_(kTvContrast));
        case DeviceCode::Saturation:
            return write(getTVParam_(kTvSaturation));
        case DeviceCode::Hue:
            return write(getTVParam_(kTvHue));
        case DeviceCode::VideoInput:
            return write(getTVParam_(kTvInput));
        case DeviceCode::VideoStandard:
            return write(2);
        case DeviceCode::ImageFormat:
            // The caller's buffer goes to the backend as a 16-bit field, so only two bytes are
            // written; the backend's own result is returned.
            return getImageFormat_(static_cast<WORD*>(result));
        case DeviceCode::CardPresent:
            return write(1);
        case DeviceCode::Bt878:
            return write(bt878_);
        case DeviceCode::Reserved:
            return write(reserved_);
        default:
            return FALSE;
    }
}

// Only the vendor-library backend is released here: an object bound to the driver keeps its
// pointers and stays bound until it is destroyed.
void CCardControl::Unload() {
    if (tvControlLibrary_) {
        if (setAudioParam_) {
            // This last audio call goes out while the library is still loaded, so FreeLibrary must
            // come after it.
            setAudioParam_(3, 0);
        }
        setAudioParam_ = nullptr;
        bound_ = FALSE;
        FreeLibrary(tvControlLibrary_);
        tvControlLibrary_ = nullptr;
        setTVParam_ = nullptr;
        getTVParam_ = nullptr;
        getTVErrString_ = nullptr;
    }
    if (videoLibrary_) {
        FreeLibrary(videoLibrary_);
        videoLibrary_ = nullptr;
        // Every entry point of the freed library is forgotten, so none can be called afterwards.
        setVideoFormat_ = nullptr;
        getVideoFormat_ = nullptr;
        setSVideo_ = nullptr;
        getSVideo_ = nullptr;
        setCCStatus_ = nullptr;
        getOverlayFlags_ = nullptr;
        isBt848Family_ = nullptr;
        isBt878Family_ = nullptr;
        getImageFormat_ = nullptr;
        bound_ = FALSE;
    }
}
