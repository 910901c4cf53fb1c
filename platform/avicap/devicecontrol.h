// Direct control of a capture device's video decoder, for the stand-in card libraries and the
// installable driver (drivers/): picture levels, video input, video standard and the current
// capture format of capture driver `driverIndex` (the index of capGetDriverDescriptionA).
//
// They work whether or not a capture window is connected to the device: on the connected device
// they act through its open handle, otherwise they open the device briefly. On a V4L2 device
// the levels map to the V4L2 user controls (scaled from their own range to 0..255), the input to
// VIDIOC_S_INPUT (inputs in the device's order) and the standard to VIDIOC_S_STD. On the test
// signal device they set its state, which its picture follows at once. Every value a device
// takes is also kept for the user (driversettings.h) and comes back when a capture window next
// connects the device.
//
// All functions return FALSE for an unknown device, an unknown control, a value out of range
// or a device that refuses; nothing is written then.
#pragma once

#include "platform/win32/types.h"

// Controls.
inline constexpr UINT VIDCAP_CONTROL_BRIGHTNESS = 0;  // 0..255, 128 neutral
inline constexpr UINT VIDCAP_CONTROL_CONTRAST = 1;    // 0..255, 128 neutral
inline constexpr UINT VIDCAP_CONTROL_SATURATION = 2;  // 0..255, 128 neutral
inline constexpr UINT VIDCAP_CONTROL_HUE = 3;         // 0..255, 128 neutral
inline constexpr UINT VIDCAP_CONTROL_INPUT = 4;       // VIDCAP_INPUT_*
inline constexpr UINT VIDCAP_CONTROL_STANDARD = 5;    // VIDCAP_STANDARD_*

// Inputs (on a V4L2 device: the device's inputs 0, 1, 2 ... in its own order).
inline constexpr LONG VIDCAP_INPUT_COMPOSITE1 = 0;
inline constexpr LONG VIDCAP_INPUT_COMPOSITE2 = 1;
inline constexpr LONG VIDCAP_INPUT_SVIDEO = 2;

// Video standards, numbered like the Bt848 decoder's input format field.
inline constexpr LONG VIDCAP_STANDARD_AUTO = 0;
inline constexpr LONG VIDCAP_STANDARD_NTSC_M = 1;
inline constexpr LONG VIDCAP_STANDARD_NTSC_JAPAN = 2;
inline constexpr LONG VIDCAP_STANDARD_PAL_BDGHI = 3;
inline constexpr LONG VIDCAP_STANDARD_PAL_M = 4;
inline constexpr LONG VIDCAP_STANDARD_PAL_N = 5;
inline constexpr LONG VIDCAP_STANDARD_SECAM = 6;
inline constexpr LONG VIDCAP_STANDARD_PAL_NC = 7;

extern "C" {
BOOL VidCapGetControl(UINT driverIndex, UINT control, LONG* value);
BOOL VidCapSetControl(UINT driverIndex, UINT control, LONG value);
// Number of video inputs of the device (3 on the test signal device).
BOOL VidCapGetInputCount(UINT driverIndex, UINT* count);
// The format frames are captured in: biWidth, biHeight, biBitCount and biCompression
// (BI_RGB for 24-bit RGB, MakeFourCC('Y','U','Y','2') for YUY2) and biSizeImage.
BOOL VidCapGetFormat(UINT driverIndex, BITMAPINFOHEADER* format);
// Whether the device has an overlay (the test signal device has one).
BOOL VidCapHasOverlay(UINT driverIndex);
}
