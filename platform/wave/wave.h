// Sound output services: waveOut*, sndPlaySoundA and timeGetTime.
//
// A wave-out device plays on ALSA's "default" PCM from a platform thread of its own; the UI
// thread never waits for the sound card. PCM formats are played as they are; other formats
// (MS ADPCM, MP3 ...) are decoded with libavcodec behind the same interface. A buffer counts as
// done when its last sample has been played; MM_WOM_DONE then reaches the callback window
// (CALLBACK_WINDOW) through its message queue, in the order the buffers were written.
#pragma once

#include "platform/win32/mmsystem.h"
#include "platform/win32/types.h"

struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

// A position of a wave-out device (waveOutGetPosition): the kind asked for in wType, which the
// device changes to the kind it can give.
struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
    } u;
};
using LPMMTIME = MMTIME*;
inline constexpr UINT TIME_MS = 0x0001;
inline constexpr UINT TIME_SAMPLES = 0x0002;
inline constexpr UINT TIME_BYTES = 0x0004;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
inline constexpr MMRESULT WAVERR_SYNC = 35;

inline constexpr UINT SND_SYNC = 0x0000;
inline constexpr UINT SND_ASYNC = 0x0001;
inline constexpr UINT SND_NODEFAULT = 0x0002;
inline constexpr UINT SND_MEMORY = 0x0004;
inline constexpr UINT SND_LOOP = 0x0008;
inline constexpr UINT SND_NOSTOP = 0x0010;

extern "C" {

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
MMRESULT waveOutReset(HWAVEOUT device);
// What the device has played since it was opened or last reset: samples, milliseconds, or
// (for PCM) bytes of the format; other kinds are answered in samples.
MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT size);

// Plays a WAV file (name) or, with SND_MEMORY, a WAV image in memory; a null name stops the
// sound that is playing. Returns TRUE when the sound started (or was stopped).
BOOL sndPlaySoundA(LPCSTR sound, UINT flags);

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD timeGetTime();

}  // extern "C"
