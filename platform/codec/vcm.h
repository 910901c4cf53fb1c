// Video codec registration services (ICInfo, ICInstall, ICRemove) and the codec look-ups the
// capture window's compression dialog needs.
//
// The system's codec list lives in the Windows directory of the system root, in "codecs.ini",
// section [drivers32], one key per codec as Windows kept them: "VIDC.MJPG=avcodec:mjpeg" (type
// and handler code, then the driver). The first time the list is needed and the file does not
// exist, it is filled with the codecs this machine's libavcodec can encode into AVI files.
// Changes are seen at once by every program that uses the same system root. The codecs
// themselves are served by libavcodec: a driver named "avcodec:<encoder>" is served by that
// encoder; any other driver by the encoder that the handler code stands for (MJPG, HFYU, FFV1,
// FMP4/XVID/DIVX/MP4V, DIB ...). Lists made before the lossless codecs and H.264 were offered
// get them added once (section [codec pack] notes how far a list has been given codecs).
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

inline constexpr FOURCC ICTYPE_VIDEO = MakeFourCC('v', 'i', 'd', 'c');
inline constexpr FOURCC ICTYPE_AUDIO = MakeFourCC('a', 'u', 'd', 'c');

// ICInstall flags: only ICINSTALL_DRIVER (lParam is the driver's name, a C string) is served.
inline constexpr UINT ICINSTALL_FUNCTION = 0x0001;
inline constexpr UINT ICINSTALL_DRIVER = 0x0002;
inline constexpr UINT ICINSTALL_HDRV = 0x0004;
inline constexpr UINT ICINSTALL_UNICODE = 0x8000;

// ICINFO.dwFlags
inline constexpr DWORD VIDCF_QUALITY = 0x0001;
inline constexpr DWORD VIDCF_CRUNCH = 0x0002;
inline constexpr DWORD VIDCF_TEMPORAL = 0x0004;
inline constexpr DWORD VIDCF_COMPRESSFRAMES = 0x0008;
inline constexpr DWORD VIDCF_DRAW = 0x0010;
inline constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;
inline constexpr DWORD VIDCF_FASTTEMPORALD = 0x0080;

inline constexpr DWORD ICVERSION = 0x0104;

// Description of one installed codec (568 bytes). The three names are UTF-16, as on Windows.
struct ICINFO {
    DWORD dwSize;      // sizeof(ICINFO)
    DWORD fccType;     // ICTYPE_VIDEO
    DWORD fccHandler;  // handler code, e.g. 'MJPG'
    DWORD dwFlags;     // VIDCF_*
    DWORD dwVersion;
    DWORD dwVersionICM;           // ICVERSION
    char16_t szName[16];          // short name, e.g. "MJPEG"
    char16_t szDescription[128];  // long name
    char16_t szDriver[128];       // the driver it was installed with
};
static_assert(sizeof(ICINFO) == 568);

extern "C" {
// fccHandler below 256 is an index: the n-th installed codec of type fccType (0 = every type);
// otherwise the installed codec with that handler code (letter case ignored). FALSE when there
// is none. The record is cleared and filled in (dwSize set to 568).
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info);
// Installs (or re-installs) a codec. With ICINSTALL_DRIVER, lParam points at the driver's name.
// FALSE for other flags, a null or empty driver name, or when the list cannot be written.
BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR description, UINT flags);
// Removes an installed codec; FALSE when it was not installed.
BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT flags);
}

// ---- for the compression dialog -----------------------------------------------------------------

// One installed codec, as the compression dialog lists it.
struct VcmCodec {
    FOURCC type = 0;
    FOURCC handler = 0;
    std::string name;         // short name ("MJPEG")
    std::string description;  // long name ("Motion JPEG")
    std::string driver;       // driver it was installed with
};

// Every installed codec of a type (ICTYPE_VIDEO by default, 0 = every type), in list order.
std::vector<VcmCodec> VcmInstalledCodecs(FOURCC type = ICTYPE_VIDEO);

// Name of the libavcodec encoder that serves an installed codec (its driver "avcodec:<name>" or
// else its handler code), or an empty string when the codec is not installed or this machine's
// libavcodec has no such encoder.
std::string VcmEncoderName(FOURCC handler);

// Name of the libavcodec encoder a handler code stands for, installed or not ("" when unknown or
// missing from this libavcodec). 'DIB ' (and 0) stand for uncompressed frames ("rawvideo").
std::string VcmEncoderForFourCC(FOURCC handler);

// TRUE when the installed codec with this handler code can compress frames of the given size
// (the encoder opens for width x |height|). Input pixel formats are converted by the capture
// side, so only the size and the encoder's presence matter.
BOOL VcmCanCompress(FOURCC handler, const BITMAPINFOHEADER* input);

// The handler code as four characters ("MJPG").
std::string VcmFourCCText(FOURCC code);

// ---- settings each codec keeps for its user -----------------------------------------------------
// As the codecs of the compression dialog kept their configuration themselves, each codec's
// settings live in the per-user registry (HKEY_CURRENT_USER, key
// "Software\Video Compression\Codecs\VIDC.<handler>"), and so does the compressor last chosen for
// each capture device
// ("Software\Video Compression\Capture\<device name>", value "Handler"): a new session records
// with the same compressor and quality as the last one.

// Quality on the compression dialog's scale (ICQUALITY_*): 0 .. 10000, or the codec's default.
inline constexpr LONG ICQUALITY_LOW = 0;
inline constexpr LONG ICQUALITY_HIGH = 10000;
inline constexpr LONG ICQUALITY_DEFAULT = -1;

struct VcmCodecSettings {
    LONG quality = ICQUALITY_DEFAULT;
    // H.264: the constant rate factor (0 lossless .. 51) and the x264 speed preset.
    int crf = 18;
    std::string preset = "fast";
    bool operator==(const VcmCodecSettings&) const = default;
};

// The x264 presets, fastest first.
const std::vector<std::string>& VcmH264Presets();
inline constexpr int kVcmMaxCrf = 51;

// TRUE when the codec has a configuration dialog of its own (H.264: rate factor and preset).
BOOL VcmHasConfigure(FOURCC handler);
// The settings the codec keeps (defaults where none were kept or a kept value is out of range).
VcmCodecSettings VcmGetSettings(FOURCC handler);
// Keeps the codec's settings for the next sessions; FALSE when the registry cannot be written.
BOOL VcmSetSettings(FOURCC handler, const VcmCodecSettings& settings);

// The compressor last chosen for a capture device (0: uncompressed or none kept).
FOURCC VcmChosenCompressor(const std::string& device);
BOOL VcmSetChosenCompressor(const std::string& device, FOURCC handler);
