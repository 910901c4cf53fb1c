// The capture window and its capture drivers, as the program addresses them: the window
// messages, records, callbacks and status/error ids of the Video for Windows capture service,
// and the audio format chooser. Realised on V4L2 devices and the built-in test signal device.
//
// The program creates the window with capCreateCaptureWindowA and sends it the WM_CAP_*
// messages with SendMessageA (platform/window/window.h). The window is a child QWidget that
// implements MessageTarget; every message is handled on the UI thread.
#pragma once

#include "platform/win32/mmsystem.h"
#include "platform/win32/types.h"

// ---------------------------------------------------------------------------------------------
// Window messages (wParam, lParam as the capture service defines them)
// ---------------------------------------------------------------------------------------------
inline constexpr UINT WM_CAP_START = WM_USER;
inline constexpr UINT WM_CAP_GET_CAPSTREAMPTR = WM_CAP_START + 1;
inline constexpr UINT WM_CAP_SET_CALLBACK_ERRORA = WM_CAP_START + 2;       // 0, CAPERRORCALLBACKA
inline constexpr UINT WM_CAP_SET_CALLBACK_STATUSA = WM_CAP_START + 3;      // 0, CAPSTATUSCALLBACKA
inline constexpr UINT WM_CAP_SET_CALLBACK_YIELD = WM_CAP_START + 4;        // 0, CAPYIELDCALLBACK
inline constexpr UINT WM_CAP_SET_CALLBACK_FRAME = WM_CAP_START + 5;        // 0, CAPVIDEOCALLBACK
inline constexpr UINT WM_CAP_SET_CALLBACK_VIDEOSTREAM = WM_CAP_START + 6;  // 0, CAPVIDEOCALLBACK
inline constexpr UINT WM_CAP_SET_CALLBACK_WAVESTREAM = WM_CAP_START + 7;   // 0, CAPWAVECALLBACK
inline constexpr UINT WM_CAP_GET_USER_DATA = WM_CAP_START + 8;
inline constexpr UINT WM_CAP_SET_USER_DATA = WM_CAP_START + 9;
inline constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;          // driver index, 0
inline constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;       // 0, 0
inline constexpr UINT WM_CAP_DRIVER_GET_NAMEA = WM_CAP_START + 12;        // size, char*
inline constexpr UINT WM_CAP_DRIVER_GET_VERSIONA = WM_CAP_START + 13;     // size, char*
inline constexpr UINT WM_CAP_DRIVER_GET_CAPS = WM_CAP_START + 14;         // size, CAPDRIVERCAPS*
inline constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILEA = WM_CAP_START + 20;  // 0, const char*
inline constexpr UINT WM_CAP_FILE_GET_CAPTURE_FILEA = WM_CAP_START + 21;  // size, char*
inline constexpr UINT WM_CAP_FILE_ALLOCATE = WM_CAP_START + 22;
inline constexpr UINT WM_CAP_FILE_SAVEASA = WM_CAP_START + 23;
inline constexpr UINT WM_CAP_FILE_SET_INFOCHUNK = WM_CAP_START + 24;
inline constexpr UINT WM_CAP_FILE_SAVEDIBA = WM_CAP_START + 25;    // 0, const char* path
inline constexpr UINT WM_CAP_EDIT_COPY = WM_CAP_START + 30;        // 0, 0: frame to the clipboard
inline constexpr UINT WM_CAP_SET_AUDIOFORMAT = WM_CAP_START + 35;  // size, WAVEFORMATEX*
inline constexpr UINT WM_CAP_GET_AUDIOFORMAT = WM_CAP_START + 36;  // size, WAVEFORMATEX*
inline constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
inline constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
inline constexpr UINT WM_CAP_DLG_VIDEODISPLAY = WM_CAP_START + 43;
inline constexpr UINT WM_CAP_GET_VIDEOFORMAT = WM_CAP_START + 44;  // size, BITMAPINFO*
inline constexpr UINT WM_CAP_SET_VIDEOFORMAT = WM_CAP_START + 45;  // size, BITMAPINFO*
inline constexpr UINT WM_CAP_DLG_VIDEOCOMPRESSION = WM_CAP_START + 46;
inline constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;      // BOOL, 0
inline constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;      // BOOL, 0
inline constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;  // milliseconds, 0
inline constexpr UINT WM_CAP_SET_SCALE = WM_CAP_START + 53;        // BOOL, 0
inline constexpr UINT WM_CAP_GET_STATUS = WM_CAP_START + 54;       // size, CAPSTATUS*
inline constexpr UINT WM_CAP_SET_SCROLL = WM_CAP_START + 55;       // 0, POINT*
inline constexpr UINT WM_CAP_GRAB_FRAME = WM_CAP_START + 60;
inline constexpr UINT WM_CAP_GRAB_FRAME_NOSTOP = WM_CAP_START + 61;
inline constexpr UINT WM_CAP_SEQUENCE = WM_CAP_START + 62;  // 0, 0: returns at the end
inline constexpr UINT WM_CAP_SEQUENCE_NOFILE = WM_CAP_START + 63;
inline constexpr UINT WM_CAP_SET_SEQUENCE_SETUP = WM_CAP_START + 64;  // size, CAPTUREPARMS*
inline constexpr UINT WM_CAP_GET_SEQUENCE_SETUP = WM_CAP_START + 65;  // size, CAPTUREPARMS*
inline constexpr UINT WM_CAP_SET_MCI_DEVICEA = WM_CAP_START + 66;
inline constexpr UINT WM_CAP_GET_MCI_DEVICEA = WM_CAP_START + 67;
inline constexpr UINT WM_CAP_STOP = WM_CAP_START + 68;   // ends a capture, keeps what was recorded
inline constexpr UINT WM_CAP_ABORT = WM_CAP_START + 69;  // ends a capture
inline constexpr UINT WM_CAP_SINGLE_FRAME_OPEN = WM_CAP_START + 70;
inline constexpr UINT WM_CAP_SINGLE_FRAME_CLOSE = WM_CAP_START + 71;
inline constexpr UINT WM_CAP_SINGLE_FRAME = WM_CAP_START + 72;
inline constexpr UINT WM_CAP_PAL_OPENA = WM_CAP_START + 80;
inline constexpr UINT WM_CAP_PAL_SAVEA = WM_CAP_START + 81;
inline constexpr UINT WM_CAP_PAL_PASTE = WM_CAP_START + 82;
inline constexpr UINT WM_CAP_PAL_AUTOCREATE = WM_CAP_START + 83;
inline constexpr UINT WM_CAP_PAL_MANUALCREATE = WM_CAP_START + 84;
inline constexpr UINT WM_CAP_SET_CALLBACK_CAPCONTROL = WM_CAP_START + 85;
// This service's own, beyond the Windows messages: the live picture of an interlaced format
// deinterlaced for display (TRUE) or shown with its two fields woven (FALSE). The choice is
// the connected device's, kept for the user; on by default. GET returns it.
inline constexpr UINT WM_CAP_SET_DEINTERLACE = WM_CAP_START + 210;  // BOOL, 0
inline constexpr UINT WM_CAP_GET_DEINTERLACE = WM_CAP_START + 211;  // 0, 0

// ---------------------------------------------------------------------------------------------
// Records. The layouts are the documented 32-bit ones (the program sends the sizes 44, 76, 96);
// handle fields are kept as 32-bit values, which the program never uses.
// ---------------------------------------------------------------------------------------------
struct CAPDRIVERCAPS {
    UINT wDeviceIndex;
    BOOL fHasOverlay;
    BOOL fHasDlgVideoSource;
    BOOL fHasDlgVideoFormat;
    BOOL fHasDlgVideoDisplay;
    BOOL fCaptureInitialized;
    BOOL fDriverSuppliesPalettes;
    DWORD hVideoIn;
    DWORD hVideoOut;
    DWORD hVideoExtIn;
    DWORD hVideoExtOut;
};
static_assert(sizeof(CAPDRIVERCAPS) == 44);

struct CAPSTATUS {
    UINT uiImageWidth;
    UINT uiImageHeight;
    BOOL fLiveWindow;
    BOOL fOverlayWindow;
    BOOL fScale;
    POINT ptScroll;
    BOOL fUsingDefaultPalette;
    BOOL fAudioHardware;
    BOOL fCapFileExists;
    DWORD dwCurrentVideoFrame;
    DWORD dwCurrentVideoFramesDropped;
    DWORD dwCurrentWaveSamples;
    DWORD dwCurrentTimeElapsedMS;
    DWORD hPalCurrent;
    BOOL fCapturingNow;
    DWORD dwReturn;
    UINT wNumVideoAllocated;
    UINT wNumAudioAllocated;
};
static_assert(sizeof(CAPSTATUS) == 76);

// The settings of a streaming capture. WM_CAP_SET_SEQUENCE_SETUP stores every field and
// WM_CAP_GET_SEQUENCE_SETUP returns them as stored, but the fields marked "ignored" change nothing
// here, for the reason given:
// - fYield: the capture always runs on the platform's own threads while WM_CAP_SEQUENCE runs an
//   event loop, so the caller's window stays responsive either way.
// - fUsingDOSMemory, wNumAudioRequested, dwAudioBufferSize, fDisableWriteCache: buffers and the
//   write cache are the platform's (the sound input keeps ALSA's own period buffers; the file is
//   written through the page cache and synced at checkpoints).
// - fMCIControl, fStepMCIDevice, dwMCIStartTime, dwMCIStopTime, fStepCaptureAt2x,
//   wStepCaptureAverageFrames: no MCI source devices (VCRs, laser discs) and no step capture
//   exist here.
// - AVStreamMaster: the sound always leads. Each block of sound carries its capture time and is
//   placed against the picture's clock (soundplacer.h): gaps become silence, sound ahead of the
//   clock waits, so sound and picture stay within half a frame, which is what
//   AVSTREAMMASTER_AUDIO asked for (a frame rate adjusted to the sound's length). NONE is
//   stored but has the same effect.
struct CAPTUREPARMS {
    DWORD dwRequestMicroSecPerFrame;  // frame period; 0 is refused by WM_CAP_SEQUENCE
    BOOL fMakeUserHitOKToCapture;     // ask the user to confirm before the capture begins
    UINT wPercentDropForError;        // dropped frames (percent) above which an error is reported
    BOOL fYield;                      // ignored (see above)
    DWORD dwIndexSize;                // maximum number of index entries
    UINT wChunkGranularity;           // chunk alignment in the file (bytes; 0 = none)
    BOOL fUsingDOSMemory;             // ignored
    UINT wNumVideoRequested;          // frames the device may queue ahead of the writer (min 2)
    BOOL fCaptureAudio;               // record sound
    UINT wNumAudioRequested;          // ignored
    UINT vKeyAbort;                   // virtual key that aborts the capture (0 = none)
    BOOL fAbortLeftMouse;
    BOOL fAbortRightMouse;
    BOOL fLimitEnabled;              // honour wTimeLimit
    UINT wTimeLimit;                 // seconds
    BOOL fMCIControl;                // ignored
    BOOL fStepMCIDevice;             // ignored
    DWORD dwMCIStartTime;            // ignored
    DWORD dwMCIStopTime;             // ignored
    BOOL fStepCaptureAt2x;           // ignored
    UINT wStepCaptureAverageFrames;  // ignored
    DWORD dwAudioBufferSize;         // ignored
    BOOL fDisableWriteCache;         // ignored
    UINT AVStreamMaster;             // ignored: the sound always leads (see above)
};
static_assert(sizeof(CAPTUREPARMS) == 96);

inline constexpr UINT AVSTREAMMASTER_AUDIO = 0;
inline constexpr UINT AVSTREAMMASTER_NONE = 1;

// One captured video frame, as the video-stream and frame callbacks receive it.
struct VIDEOHDR {
    LPBYTE lpData;
    DWORD dwBufferLength;
    DWORD dwBytesUsed;
    DWORD dwTimeCaptured;  // ms since the capture began
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD_PTR dwReserved[4];
};
inline constexpr DWORD VHDR_DONE = 0x00000001;
inline constexpr DWORD VHDR_PREPARED = 0x00000002;
inline constexpr DWORD VHDR_INQUEUE = 0x00000004;
inline constexpr DWORD VHDR_KEYFRAME = 0x00000008;

struct WAVEHDR;  // sound buffer record of the sound services

// ---------------------------------------------------------------------------------------------
// Callbacks. All are called on the UI thread with the capture window's handle.
// ---------------------------------------------------------------------------------------------
using CAPERRORCALLBACKA = LRESULT (*)(HWND window, int id, LPCSTR text);
using CAPSTATUSCALLBACKA = LRESULT (*)(HWND window, int id, LPCSTR text);
using CAPYIELDCALLBACK = LRESULT (*)(HWND window);
// The video-stream callback gets each frame of a recording as it is captured; the wave-stream
// callback gets the recording's sound as it goes into the file (in pieces of any length, placed
// against the picture: silence where the input gave nothing), flagged WHDR_DONE.
using CAPVIDEOCALLBACK = LRESULT (*)(HWND window, VIDEOHDR* header);
using CAPWAVECALLBACK = LRESULT (*)(HWND window, WAVEHDR* header);

// ---------------------------------------------------------------------------------------------
// Status ids (status callback) and error ids (error callback)
// ---------------------------------------------------------------------------------------------
inline constexpr int IDS_CAP_BEGIN = 300;  // a capture begins
inline constexpr int IDS_CAP_END = 301;    // a capture has ended

inline constexpr int IDS_CAP_INFO = 401;
inline constexpr int IDS_CAP_OUTOFMEM = 402;
inline constexpr int IDS_CAP_FILEEXISTS = 403;
inline constexpr int IDS_CAP_ERRORPALOPEN = 404;
inline constexpr int IDS_CAP_ERRORPALSAVE = 405;
inline constexpr int IDS_CAP_ERRORDIBSAVE = 406;
inline constexpr int IDS_CAP_DEFAVIEXT = 407;
inline constexpr int IDS_CAP_DEFPALEXT = 408;
inline constexpr int IDS_CAP_CANTOPEN = 409;
inline constexpr int IDS_CAP_SEQ_MSGSTART = 410;
inline constexpr int IDS_CAP_SEQ_MSGSTOP = 411;
inline constexpr int IDS_CAP_VIDEDITERR = 412;
inline constexpr int IDS_CAP_READONLYFILE = 413;
inline constexpr int IDS_CAP_WRITEERROR = 414;
inline constexpr int IDS_CAP_NODISKSPACE = 415;
inline constexpr int IDS_CAP_SETFILESIZE = 416;
inline constexpr int IDS_CAP_SAVEASPERCENT = 417;
inline constexpr int IDS_CAP_DRIVER_ERROR = 418;

inline constexpr int IDS_CAP_WAVE_OPEN_ERROR = 419;
inline constexpr int IDS_CAP_WAVE_ALLOC_ERROR = 420;
inline constexpr int IDS_CAP_WAVE_PREPARE_ERROR = 421;
inline constexpr int IDS_CAP_WAVE_ADD_ERROR = 422;
inline constexpr int IDS_CAP_WAVE_SIZE_ERROR = 423;
inline constexpr int IDS_CAP_VIDEO_OPEN_ERROR = 424;
inline constexpr int IDS_CAP_VIDEO_ALLOC_ERROR = 425;
inline constexpr int IDS_CAP_VIDEO_PREPARE_ERROR = 426;
inline constexpr int IDS_CAP_VIDEO_ADD_ERROR = 427;
inline constexpr int IDS_CAP_VIDEO_SIZE_ERROR = 428;
inline constexpr int IDS_CAP_FILE_OPEN_ERROR = 429;
inline constexpr int IDS_CAP_FILE_WRITE_ERROR = 430;
inline constexpr int IDS_CAP_RECORDING_ERROR = 431;
inline constexpr int IDS_CAP_RECORDING_ERROR2 = 432;
inline constexpr int IDS_CAP_AVI_INIT_ERROR = 433;
inline constexpr int IDS_CAP_NO_FRAME_CAP_ERROR = 434;
inline constexpr int IDS_CAP_NO_PALETTE_WARN = 435;
inline constexpr int IDS_CAP_MCI_CONTROL_ERROR = 436;
inline constexpr int IDS_CAP_MCI_CANT_STEP_ERROR = 437;
inline constexpr int IDS_CAP_NO_AUDIO_CAP_ERROR = 438;
inline constexpr int IDS_CAP_AVI_DRAWDIB_ERROR = 439;
inline constexpr int IDS_CAP_COMPRESSOR_ERROR = 440;
inline constexpr int IDS_CAP_AUDIO_DROP_ERROR = 441;
inline constexpr int IDS_CAP_AUDIO_DROP_COMPERROR = 442;

inline constexpr int IDS_CAP_STAT_LIVE_MODE = 500;
inline constexpr int IDS_CAP_STAT_OVERLAY_MODE = 501;
inline constexpr int IDS_CAP_STAT_CAP_INIT = 502;
inline constexpr int IDS_CAP_STAT_CAP_FINI = 503;
inline constexpr int IDS_CAP_STAT_PALETTE_BUILD = 504;
inline constexpr int IDS_CAP_STAT_OPTPAL_BUILD = 505;
inline constexpr int IDS_CAP_STAT_I_FRAMES = 506;
inline constexpr int IDS_CAP_STAT_L_FRAMES = 507;
inline constexpr int IDS_CAP_STAT_CAP_L_FRAMES = 508;
inline constexpr int IDS_CAP_STAT_CAP_AUDIO = 509;
// Running report during a capture. Its text carries the elapsed seconds (with a fraction)
// immediately after the OS class's marker plus one position: on Windows 95/98 (and other
// classes except NT 4.0 and 2000) after "、" (a double-byte character), on NT 4.0 and 2000
// after ") ". Example texts: "300 フレーム (0 欠落)、10.000 秒" and
// "Captured 300 frames (0 dropped) 10.000 sec.".
inline constexpr int IDS_CAP_STAT_VIDEOCURRENT = 510;
inline constexpr int IDS_CAP_STAT_VIDEOAUDIO = 511;  // final summary, with sound
inline constexpr int IDS_CAP_STAT_VIDEOONLY = 512;   // final summary, video only
// Dropped frames: the text carries the dropped count first and the captured count second,
// e.g. "12 of 300 frames (4.000%) dropped during capture."
inline constexpr int IDS_CAP_STAT_FRAMESDROPPED = 513;

// The error text the capture window reports for an error id (419..442, and the few other ids it
// reports); an empty text for ids it never reports. UTF-8.
extern "C" LPCSTR VidCapErrorText(int id);

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------
extern "C" {
// Creates the capture window as a child of `parent` (which may be 0 for a top-level window).
HWND capCreateCaptureWindowA(LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                             HWND parent, int id);
// Name and version of capture driver `index` (0..9); FALSE when there is no such driver.
// Both texts are truncated to fit their buffers (always zero-terminated when the size is > 0).
BOOL capGetDriverDescriptionA(UINT index, LPSTR name, int nameSize, LPSTR version, int versionSize);
}

// ---------------------------------------------------------------------------------------------
// Audio format chooser (audio compression manager)
// ---------------------------------------------------------------------------------------------
struct HACMOBJ__;
using HACMOBJ = HACMOBJ__*;

inline constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;

inline constexpr MMRESULT ACMERR_BASE = 512;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
inline constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
inline constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
inline constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;  // 515: the user cancelled

inline constexpr DWORD ACMFORMATCHOOSE_STYLEF_SHOWHELP = 0x00000004;
inline constexpr DWORD ACMFORMATCHOOSE_STYLEF_ENABLEHOOK = 0x00000008;
inline constexpr DWORD ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATE = 0x00000010;
inline constexpr DWORD ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATEHANDLE = 0x00000020;
inline constexpr DWORD ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x00000040;
inline constexpr DWORD ACMFORMATCHOOSE_STYLEF_CONTEXTHELP = 0x00000080;

inline constexpr DWORD ACM_FORMATENUMF_WFORMATTAG = 0x00010000;
inline constexpr DWORD ACM_FORMATENUMF_NCHANNELS = 0x00020000;
inline constexpr DWORD ACM_FORMATENUMF_NSAMPLESPERSEC = 0x00040000;
inline constexpr DWORD ACM_FORMATENUMF_WBITSPERSAMPLE = 0x00080000;
inline constexpr DWORD ACM_FORMATENUMF_CONVERT = 0x00100000;
inline constexpr DWORD ACM_FORMATENUMF_SUGGEST = 0x00200000;
inline constexpr DWORD ACM_FORMATENUMF_HARDWARE = 0x00400000;
inline constexpr DWORD ACM_FORMATENUMF_INPUT = 0x00800000;
inline constexpr DWORD ACM_FORMATENUMF_OUTPUT = 0x01000000;

inline constexpr int ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;
inline constexpr int ACMFORMATDETAILS_FORMAT_CHARS = 128;

using ACMFORMATCHOOSEHOOKPROCA = UINT (*)(HWND, UINT, WPARAM, LPARAM);

// Field order as documented. cbStruct must be at least 232 (the documented 32-bit size, which
// the program passes); the pointer fields are native.
struct ACMFORMATCHOOSEA {
    DWORD cbStruct;
    DWORD fdwStyle;
    HWND hwndOwner;      // owner of the dialog (may be 0)
    WAVEFORMATEX* pwfx;  // in: initial format (INITTOWFXSTRUCT); out: chosen format
    DWORD cbwfx;         // size of *pwfx in bytes
    LPCSTR pszTitle;     // dialog title, or null for the default
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];  // out: name of the format tag
    char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];           // out: description of the format
    LPSTR pszName;
    DWORD cchName;
    DWORD fdwEnum;  // ACM_FORMATENUMF_* restricting the listed formats
    WAVEFORMATEX* pwfxEnum;
    HINSTANCE hInstance;
    LPCSTR pszTemplateName;
    LPARAM lCustData;
    ACMFORMATCHOOSEHOOKPROCA pfnHook;
};

extern "C" {
// Runs the chooser modally. Returns 0 when a format was chosen (written to pwfx, with
// szFormatTag and szFormat filled), ACMERR_CANCELED when the user cancelled (pwfx unchanged),
// ACMERR_NOTPOSSIBLE when the chosen format does not fit in cbwfx, 11 (invalid parameter) for
// a bad structure. The list holds the PCM formats the sound input accepts (ACM_FORMATENUMF_INPUT
// and _HARDWARE), or every standard PCM format when no input could be opened.
MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* choose);
// ACM_METRIC_MAX_SIZE_FORMAT writes the largest format size (a DWORD) to *metric; returns 0.
// Other metrics return 8 (not supported).
MMRESULT acmMetrics(HACMOBJ object, UINT metric, LPVOID metricValue);
}
