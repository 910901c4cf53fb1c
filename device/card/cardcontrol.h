// The card control: numbered operations on the capture card's video decoder (picture levels,
// input, standard, image format, chip family, sound routing) over one of two backends, the
// card vendor's libraries (Windows 95 and 98) or its installable driver (NT family).
#pragma once

#include "platform/win32/types.h"

// The device codes of CCardControl::SetParam (settings 0-5, 9, 10, 12, 13) and GetParam (queries
// 0-7, 14, 15); any other value is refused with FALSE.
enum class DeviceCode : int {
    Brightness = 0,
    Contrast = 1,
    Saturation = 2,
    Hue = 3,
    VideoInput = 4,  // get only; setting it is refused (the source dialog chooses the input)
    VideoStandard = 5,
    ImageFormat = 6,     // get: the backend's image format into the caller's 16-bit field
    CardPresent = 7,     // get: 1
    SoundRoutingA = 9,   // set
    SoundRoutingB = 10,  // set
    Unused12 = 12,       // set: refused
    SoundFlag = 13,      // set
    Bt878 = 14,          // get: the Bt878-family flag
    Reserved = 15,       // get: 0
};

class CCardControl {
  public:
    // Entry points of the backends: C calling convention, 32-bit integer arguments and results.
    using SetTVParamProc = int (*)(int id, int value);
    using GetTVParamProc = int (*)(int id);
    using SetAudioParamProc = int (*)(int a, int b);
    using SetVideoFormatProc = int (*)(int format);
    using GetVideoFormatProc = int (*)();
    using FamilyProc = int (*)();
    using GetImageFormatProc = int (*)(WORD* format);
    using Int1Proc = int (*)(int value);
    using Int0Proc = int (*)();

    // TV parameter ids.
    static constexpr int kTvInput = 1;
    static constexpr int kTvBrightness = 3;
    static constexpr int kTvContrast = 4;
    static constexpr int kTvHue = 5;
    static constexpr int kTvSaturation = 6;
    static constexpr int kTvSoundFlag = 16;

    // Driver messages of the installable driver.
    static constexpr UINT kDrvGetTVParam = 0x4401;
    static constexpr UINT kDrvSetTVParam = 0x4402;
    static constexpr UINT kDrvGetVideoFormat = 0x4403;
    static constexpr UINT kDrvSetVideoFormat = 0x4404;
    static constexpr UINT kDrvGetImageFormat = 0x4405;
    static constexpr UINT kDrvChipFamily = 0x4406;
    static constexpr UINT kDrvStart = 0x4407;

    CCardControl();  // binds the backend
    virtual ~CCardControl();
    CCardControl(const CCardControl&) = delete;
    CCardControl& operator=(const CCardControl&) = delete;

    BOOL IsBound() const { return bound_; }
    // Device settings 0-5, 9, 10, 12, 13; FALSE when unbound or for other codes.
    BOOL SetParam(DeviceCode code, int value, HWND owner);
    // Device queries 0-7, 14, 15. `result` is a 32-bit int, except for code 6 where it is the
    // caller's 16-bit image format. FALSE and nothing written when unbound or for other codes.
    BOOL GetParam(DeviceCode code, void* result, HWND owner);
    // Frees the vendor libraries; a vendor-library object stays unbound afterwards.
    void Unload();

    // The process-wide driver handle as an opaque value (0 when the driver is not open).
    static bool IsDriverOpen();

  private:
    void Bind();
    BOOL LoadVendorLibraries();
    BOOL OpenCardDriver();

    SetTVParamProc setTVParam_ = nullptr;
    GetTVParamProc getTVParam_ = nullptr;
    SetAudioParamProc setAudioParam_ = nullptr;
    // Bound with the vendor libraries as the card control always did, so that a library lacking
    // them behaves the same, but called by no operation: the error string, S-video, closed
    // caption and overlay-flag entry points (the source dialog chooses the input; no overlay).
    FARPROC getTVErrString_ = nullptr;
    Int1Proc setSVideo_ = nullptr;
    Int0Proc getSVideo_ = nullptr;
    Int1Proc setCCStatus_ = nullptr;
    Int0Proc getOverlayFlags_ = nullptr;
    SetVideoFormatProc setVideoFormat_ = nullptr;
    GetVideoFormatProc getVideoFormat_ = nullptr;
    FamilyProc isBt848Family_ = nullptr;
    FamilyProc isBt878Family_ = nullptr;
    GetImageFormatProc getImageFormat_ = nullptr;
    int bt878_ = 0;
    HMODULE tvControlLibrary_ = nullptr;
    HMODULE videoLibrary_ = nullptr;
    int reserved_ = 0;
    BOOL bound_ = FALSE;
};
