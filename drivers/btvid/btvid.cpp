// Stand-in for the card vendor's Bt848 video library: video standard, S-video input, image
// format and chip family of the card's decoder. It acts on the capture device of driver index 0.
// Built under both names the program looks for ("BtVid_32.dll", "Bt848_32.dll") and, for tests,
// in variants that lack entry points or answer the family queries differently.
#include "platform/avicap/devicecontrol.h"

#define BTVID_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef BTVID_BT848_ANSWER
#define BTVID_BT848_ANSWER 1
#endif
#ifndef BTVID_BT878_ANSWER
#define BTVID_BT878_ANSWER 1
#endif

namespace {

constexpr UINT kDevice = 0;
int closedCaption = 0;

}  // namespace

// Sets the video standard (numbered like the decoder's input format field); 0 on success.
BTVID_EXPORT int Bt848SetVideoFormat(int format) {
    return VidCapSetControl(kDevice, VIDCAP_CONTROL_STANDARD, format) ? 0 : 1;
}

BTVID_EXPORT int Bt848GetVideoFormat() {
    LONG value = 0;
    return VidCapGetControl(kDevice, VIDCAP_CONTROL_STANDARD, &value) ? value : 0;
}

// Selects the S-video input (non-zero) or the first composite input (0); 0 on success.
BTVID_EXPORT int Bt848SetSVideo(int on) {
    return VidCapSetControl(kDevice, VIDCAP_CONTROL_INPUT,
                            on ? VIDCAP_INPUT_SVIDEO : VIDCAP_INPUT_COMPOSITE1)
               ? 0
               : 1;
}

BTVID_EXPORT int Bt848GetSVideo() {
    LONG value = 0;
    return VidCapGetControl(kDevice, VIDCAP_CONTROL_INPUT, &value) && value == VIDCAP_INPUT_SVIDEO
               ? 1
               : 0;
}

BTVID_EXPORT int Bt848SetCCStatus(int status) {
    closedCaption = status;
    return 0;
}

// Bit 0: the card can overlay its picture on the screen.
BTVID_EXPORT int Bt848GetOverlayFlags() {
    return VidCapHasOverlay(kDevice) ? 1 : 0;
}

#ifndef BTVID_WITHOUT_IS_BT848_FAMILY
BTVID_EXPORT int IsBt848Family() {
    return BTVID_BT848_ANSWER;
}
#endif

#ifndef BTVID_WITHOUT_IS_BT878_FAMILY
BTVID_EXPORT int IsBt878Family() {
    return BTVID_BT878_ANSWER;
}
#endif

#ifndef BTVID_WITHOUT_GET_IMAGE_FORMAT
// Writes the image format code of the captured picture; 1 on success, 0 when the device cannot
// tell (nothing is written then).
BTVID_EXPORT int Bt848GetImageFormat(WORD* format) {
    // Image format codes of the captured picture.
    constexpr WORD kImageRgb24 = 0;
    constexpr WORD kImageRgb16 = 1;
    constexpr WORD kImageYuy2 = 2;
    constexpr WORD kImageOther = 3;
    BITMAPINFOHEADER header{};
    if (!format || !VidCapGetFormat(kDevice, &header)) {
        return 0;
    }
    if (header.biCompression == BI_RGB && header.biBitCount == 24) {
        *format = kImageRgb24;
    } else if (header.biCompression == BI_RGB && header.biBitCount == 16) {
        *format = kImageRgb16;
    } else if (header.biCompression == MakeFourCC('Y', 'U', 'Y', '2')) {
        *format = kImageYuy2;
    } else {
        *format = kImageOther;
    }
    return 1;
}
#endif
