// AVI file services (reading), frame decoding and DrawDib drawing.
//
// Files are read by our own RIFF reader (platform/avifile/avireader.h): AVI 1.0 with idx1,
// OpenDML with super and standard indexes, and files whose index is missing or cut short (the
// whole chunks of movi are found by scanning). Frames are decoded with libavcodec, chosen by the
// stream's compression; uncompressed DIBs need no codec. Results follow the Windows services:
// 0 (AVIERR_OK) or an AVIERR_ code, null handles on failure; nothing throws.
#pragma once

#include "platform/win32/types.h"

class QPainter;

struct AVIFILE__;
using PAVIFILE = AVIFILE__*;
struct AVISTREAM__;
using PAVISTREAM = AVISTREAM__*;
struct GETFRAME__;
using PGETFRAME = GETFRAME__*;
struct HDRAWDIB__;
using HDRAWDIB = HDRAWDIB__*;
// A device context for drawing is a QPainter.
struct HDC__;
using HDC = HDC__*;
inline HDC HdcFromPainter(QPainter* painter) {
    return reinterpret_cast<HDC>(painter);
}
inline QPainter* PainterFromHdc(HDC dc) {
    return reinterpret_cast<QPainter*>(dc);
}

using HRESULT = LONG;
using STDAPI_RESULT = HRESULT;

inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065);
inline constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066);
inline constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067);
inline constexpr HRESULT AVIERR_INTERNAL = static_cast<HRESULT>(0x80044068);
inline constexpr HRESULT AVIERR_BADFLAGS = static_cast<HRESULT>(0x80044069);
inline constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x8004406A);
inline constexpr HRESULT AVIERR_BADSIZE = static_cast<HRESULT>(0x8004406B);
inline constexpr HRESULT AVIERR_BADHANDLE = static_cast<HRESULT>(0x8004406C);
inline constexpr HRESULT AVIERR_FILEREAD = static_cast<HRESULT>(0x8004406D);
inline constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x80044070);
inline constexpr HRESULT AVIERR_NODATA = static_cast<HRESULT>(0x80044073);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = static_cast<HRESULT>(0x80044074);
inline constexpr HRESULT AVIERR_CANTCOMPRESS = static_cast<HRESULT>(0x80044075);

inline constexpr DWORD streamtypeVIDEO = MakeFourCC('v', 'i', 'd', 's');
inline constexpr DWORD streamtypeAUDIO = MakeFourCC('a', 'u', 'd', 's');
inline constexpr DWORD streamtypeMIDI = MakeFourCC('m', 'i', 'd', 's');
inline constexpr DWORD streamtypeTEXT = MakeFourCC('t', 'x', 't', 's');

inline constexpr UINT OF_READ = 0;
inline constexpr LONG AVISTREAMREAD_CONVENIENT = -1;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;

struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};

extern "C" {

void AVIFileInit();
void AVIFileExit();
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, const void* handler);
// Reference counts as the Windows services: the result is the remaining count.
ULONG AVIFileRelease(PAVIFILE file);
// type 0 means any type; index counts the streams of that type.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index);
ULONG AVIStreamRelease(PAVISTREAM stream);
HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size);
// With a null format the size is stored in *formatSize.
HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* formatSize);
// Reads whole samples from start; a null buffer asks for the size needed. Audio streams with a
// fixed sample size read across chunks; other streams read one chunk per sample.
HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                      LONG* bytesRead, LONG* samplesRead);
LONG AVIStreamStart(PAVISTREAM stream);
LONG AVIStreamLength(PAVISTREAM stream);
LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample);
LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG time);

// wanted: null (the decoder's choice: 24-bit bottom-up for coded video, the stored layout for
// uncompressed DIBs) or a header asking for 24 bits. Null when no decoder serves the format.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted);
// A packed DIB (header, colour table, pixels) valid until the next call on this decoder.
LPVOID AVIStreamGetFrame(PGETFRAME frame, LONG position);
HRESULT AVIStreamGetFrameClose(PGETFRAME frame);

HDRAWDIB DrawDibOpen();
BOOL DrawDibClose(HDRAWDIB dd);
// Draws the DIB stretched into (x, y, dx, dy); source extents of -1 mean the whole DIB.
BOOL DrawDibDraw(HDRAWDIB dd, HDC dc, int x, int y, int dx, int dy, const BITMAPINFOHEADER* header,
                 const void* bits, int xSrc, int ySrc, int dxSrc, int dySrc, UINT flags);

}  // extern "C"

// Size in bytes of a packed DIB's colour table (entries x 4).
DWORD DibColorTableBytes(const BITMAPINFOHEADER& header);
// Bytes per row of an uncompressed DIB (rows are padded to 4 bytes).
DWORD DibStride(LONG width, WORD bitCount);
