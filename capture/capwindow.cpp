#include "capture/capwindow.h"

#include <QLoggingCategory>
#include <QWidget>

#include <cstring>
#include <fstream>

#include "app/filereason.h"
#include "app/notify.h"
#include "app/strmsg.h"
#include "app/sysutil.h"
#include "app/vidorraapp.h"
#include "capture/capcallback.h"
#include "platform/dialogs/msgbox.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace {

Q_LOGGING_CATEGORY(lcCapWindow, "vidorra.capture")

// Process-wide state of the running recording, for the disk watchdog.
const char* recordingFile = nullptr;

template <typename T>
LPARAM Ptr(T* p) {
    return reinterpret_cast<LPARAM>(p);
}
template <typename F>
LPARAM Fn(F f) {
    return reinterpret_cast<LPARAM>(f);
}

}  // namespace

CCapWindow::CCapWindow() = default;

// The card control is destroyed with the wrapper (its destructor unloads the libraries or
// closes the driver); the capture window is a child of the monitor window and dies with it.
CCapWindow::~CCapWindow() {
    if (recordingFile == captureFile_) {
        recordingFile = nullptr;
    }
}

LRESULT CCapWindow::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
    if (!IsWindow(window_)) {
        return 0;
    }
    return SendMessageA(window_, message, wParam, lParam);
}

BOOL CCapWindow::Create(int left, int top, int width, int height, HWND parent, int id,
                        DWORD style) {
    if (window_ != nullptr || theApp.Histry.CapAttrib.EnableCap == 0) {
        return FALSE;
    }
    if (GetOSClass() != OSClass::WinNT4 && !card_.IsBound()) {
        MsgBox(ERR_NOT_INITIALZE_DRIVER, MB_ICONSTOP);
        return FALSE;
    }
    parent_ = parent;
    window_ =
        capCreateCaptureWindowA("Capture Window", style, left, top, width, height, parent, id);
    if (!window_) {
        MsgBox(ERR_NOT_INITIALZE_DRIVER, MB_ICONSTOP);
        return FALSE;
    }
    Send(WM_CAP_SET_CALLBACK_ERRORA, 0, Fn(&CapErrorCallback));
    Send(WM_CAP_SET_CALLBACK_STATUSA, 0, Fn(&CapStatusCallback));
    Send(WM_CAP_GET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), Ptr(&params_));
    if (CountDrivers() == 0 || !Connect(0)) {
        MsgBox(ERR_NOT_INITIALZE_DRIVER, MB_ICONSTOP);
        return FALSE;
    }
    Send(WM_CAP_SET_SCALE, TRUE, 0);
    return TRUE;
}

int CCapWindow::CountDrivers() {
    driverCount_ = 0;
    for (UINT index = 0; index < 10; ++index) {
        char name[160] = {};
        char version[80] = {};
        if (!capGetDriverDescriptionA(index, name, sizeof(name), version, sizeof(version))) {
            break;
        }
        ++driverCount_;
    }
    return driverCount_;
}

BOOL CCapWindow::Connect(int driverIndex) {
    Send(WM_CAP_GET_STATUS, sizeof(CAPSTATUS), Ptr(&status_));
    connected_ = Send(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(driverIndex), 0) != 0;
    Send(WM_CAP_DRIVER_GET_CAPS, sizeof(CAPDRIVERCAPS), Ptr(&caps_));
    Send(WM_CAP_GET_STATUS, sizeof(CAPSTATUS), Ptr(&status_));
    yield_ = TRUE;
    params_.wChunkGranularity = yield_ ? 32 : 0;
    Send(WM_CAP_SET_CALLBACK_YIELD, 0, yield_ ? Fn(&CapYieldCallback) : 0);
    Send(WM_CAP_SET_PREVIEWRATE, connected_ ? 33 : 0, 0);
    return connected_;
}

void CCapWindow::Disconnect() {
    if (!window_) {
        return;
    }
    Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
    Send(WM_CAP_SET_CALLBACK_ERRORA, 0, 0);
    Send(WM_CAP_SET_CALLBACK_STATUSA, 0, 0);
    window_ = nullptr;
}

void CCapWindow::Release() {
    Disconnect();
    card_.Unload();
}

BOOL CCapWindow::Resize(int left, int top, int width, int height, BOOL repaintParent) {
    // The monitor window has no scroll bars: its scroll position is always (0, 0).
    POINT scroll{0, 0};
    Send(WM_CAP_SET_SCROLL, 0, Ptr(&scroll));
    QWidget* widget = IsWindow(window_) ? WidgetOf(window_) : nullptr;
    if (!widget) {
        return FALSE;
    }
    widget->setGeometry(left, top, width, height);
    if (repaintParent) {
        if (QWidget* parent = WidgetOf(parent_)) {
            parent->update();
        }
    }
    return TRUE;
}

BOOL CCapWindow::Stop() {
    return static_cast<BOOL>(Send(WM_CAP_STOP, 0, 0));
}

BOOL CCapWindow::SnapShot(int kind, const char* path) {
    switch (kind) {
        case 0:
            return static_cast<BOOL>(Send(WM_CAP_EDIT_COPY, 0, 0));
        case 1:
            return static_cast<BOOL>(Send(WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(path)));
        default:
            return FALSE;
    }
}

BOOL CCapWindow::GetVideoRect(RECT* rect, BOOL zoomed) {
    if (!IsReady() || !rect) {
        return FALSE;
    }
    rect->left = 0;
    rect->top = 0;
    CAPSTATUS status{};
    if (!Send(WM_CAP_GET_STATUS, sizeof(CAPSTATUS), Ptr(&status))) {
        return FALSE;
    }
    const unsigned factor = zoomed ? zoom_ : 4;
    rect->right = static_cast<LONG>(status.uiImageWidth * factor / 4);
    rect->bottom = static_cast<LONG>(status.uiImageHeight * factor / 4);
    return TRUE;
}

void CCapWindow::SetZoom(int zoom, const SIZE* limit) {
    if (zoom != -1) {
        zoom_ = static_cast<unsigned>(zoom);
        return;
    }
    const unsigned next = zoom_ % 16 + 1;
    zoom_ = next;
    RECT native{};
    if (limit && GetVideoRect(&native, FALSE)) {
        const auto width = static_cast<unsigned>(native.right);
        const auto height = static_cast<unsigned>(native.bottom);
        if (height * next / 4 > static_cast<unsigned>(limit->cy) ||
            width * next / 4 > static_cast<unsigned>(limit->cx)) {
            zoom_ = 1;
        }
    }
}

BOOL CCapWindow::SetCaptureParam(CaptureCode code, LPARAM value, HWND owner) {
    if (code == CaptureCode::AudioFormatChooser) {
        return ChooseAudioFormat(reinterpret_cast<WAVEFORMATEX*>(value), owner);
    }
    if (!IsReady()) {
        return FALSE;
    }
    switch (code) {
        case CaptureCode::VideoFormatDialog:
            Send(WM_CAP_DLG_VIDEOFORMAT, 0, 0);
            return TRUE;
        case CaptureCode::Preview:
            Send(WM_CAP_SET_PREVIEW, static_cast<WPARAM>(value), 0);
            return TRUE;
        case CaptureCode::Overlay:
            Send(WM_CAP_SET_OVERLAY, static_cast<WPARAM>(value), 0);
            return TRUE;
        case CaptureCode::CompressionDialog:
            Send(WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0);
            return TRUE;
        case CaptureCode::UsingDOSMemory:
            params_.fUsingDOSMemory = static_cast<BOOL>(value);
            return TRUE;
        case CaptureCode::FrameRate:
            // A rate of 0 (or below) has no frame period; the copy keeps its last one.
            if (value <= 0) {
                return FALSE;
            }
            params_.dwRequestMicroSecPerFrame =
                static_cast<DWORD>(1000000.0 / static_cast<double>(value));
            return TRUE;
        case CaptureCode::TimeLimit:
            params_.wTimeLimit = static_cast<UINT>(value);
            return TRUE;
        case CaptureCode::CaptureFile: {
            const auto* path = reinterpret_cast<const char*>(value);
            // A path that does not fit the field is refused rather than cut to another name.
            if (!path || std::strlen(path) >= sizeof(captureFile_)) {
                return FALSE;
            }
            std::strcpy(captureFile_, path);
            return TRUE;
        }
        case CaptureCode::LimitEnabled:
            params_.fLimitEnabled = static_cast<BOOL>(value);
            return TRUE;
        case CaptureCode::CaptureAudio:
            params_.fCaptureAudio = static_cast<BOOL>(value);
            return TRUE;
        case CaptureCode::VideoSourceDialog:
            Send(WM_CAP_DLG_VIDEOSOURCE, 0, 0);
            return TRUE;
        case CaptureCode::Deinterlace:
            return static_cast<BOOL>(Send(WM_CAP_SET_DEINTERLACE, value ? TRUE : FALSE, 0));
        default:
            return FALSE;
    }
}

BOOL CCapWindow::GetCaptureParam(CaptureCode code, void* result, HWND /*owner*/) {
    if (!result) {
        return FALSE;
    }
    if (code == CaptureCode::AudioFormat) {
        auto* format = static_cast<WAVEFORMATEX*>(result);
        format->cbSize = sizeof(WAVEFORMATEX);
        return static_cast<BOOL>(Send(WM_CAP_GET_AUDIOFORMAT, sizeof(WAVEFORMATEX), Ptr(format)));
    }
    if (!IsReady()) {
        return FALSE;
    }
    auto write = [result](LONG value) {
        std::memcpy(result, &value, sizeof(value));
        return TRUE;
    };
    switch (code) {
        case CaptureCode::VideoRect:
            return GetVideoRect(static_cast<RECT*>(result), FALSE);
        case CaptureCode::ClientRect: {
            const QWidget* widget = WidgetOf(window_);
            if (!widget) {
                return FALSE;
            }
            *static_cast<RECT*>(result) = RECT{0, 0, widget->width(), widget->height()};
            return TRUE;
        }
        case CaptureCode::HasOverlay:
            return write(caps_.fHasOverlay);
        case CaptureCode::WindowReady:
            return write(1);
        case CaptureCode::AudioHardware:
            return write(status_.fAudioHardware);
        case CaptureCode::Deinterlace:
            return write(Send(WM_CAP_GET_DEINTERLACE, 0, 0) ? 1 : 0);
        default:
            return FALSE;
    }
}

BOOL CCapWindow::ChooseAudioFormat(WAVEFORMATEX* format, HWND owner) {
    if (!format) {
        return FALSE;
    }
    DWORD largest = 0;
    acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest);
    Send(WM_CAP_GET_AUDIOFORMAT, sizeof(WAVEFORMATEX), Ptr(format));

    ACMFORMATCHOOSEA choose{};
    choose.cbStruct = 232;
    choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    choose.hwndOwner = owner;
    choose.pwfx = format;
    choose.cbwfx = sizeof(WAVEFORMATEX);
    choose.fdwEnum = ACM_FORMATENUMF_INPUT | ACM_FORMATENUMF_HARDWARE;
    const MMRESULT result = acmFormatChooseA(&choose);
    if (result == ACMERR_CANCELED) {
        return TRUE;
    }
    if (result != 0) {
        return FALSE;
    }
    // The buffer holds 18 bytes: a format with extra bytes cannot have been stored whole.
    if (format->cbSize != 0) {
        return FALSE;
    }
    Send(WM_CAP_SET_AUDIOFORMAT, sizeof(WAVEFORMATEX) + format->cbSize, Ptr(format));
    return TRUE;
}

BOOL CCapWindow::Record() {
    if (captureFile_[0] == '\0') {
        return FALSE;
    }
    // The path must be writable. The probe neither truncates nor deletes a file that is there:
    // the capture window still asks before it starts, and an earlier recording of that name
    // must survive a "Cancel". Only a file the probe itself created goes again.
    // Only a file can hold a recording: a folder, a FIFO or a device is refused (opening a FIFO
    // would wait for a reader for good, a device would swallow the recording).
    const DWORD attributes = GetFileAttributesA(captureFile_);
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (existed && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        MsgBox(ERR_NOT_WRITE_FILE, MB_ICONSTOP);
        return FALSE;
    }
    {
        std::ofstream probe(captureFile_, std::ios::binary | std::ios::app);
        if (!probe) {
            // The message has no place for the file: its name and the reason go to the log.
            const std::string why = WhyNotWritable(captureFile_);
            qCWarning(lcCapWindow).noquote()
                << "cannot record into" << captureFile_ << ":"
                << (why.empty() ? std::string("the file cannot be written") : why).c_str();
            MsgBox(ERR_NOT_WRITE_FILE, MB_ICONSTOP);
            return FALSE;
        }
    }
    if (!existed) {
        DeleteFileA(captureFile_);
    }

    params_.fMakeUserHitOKToCapture = TRUE;
    params_.fYield = FALSE;
    params_.dwIndexSize = 324000;
    params_.wNumVideoRequested = 10;
    params_.wNumAudioRequested = 10;
    params_.fAbortLeftMouse = FALSE;
    params_.fAbortRightMouse = FALSE;
    params_.fMCIControl = FALSE;
    params_.fStepMCIDevice = FALSE;
    params_.dwMCIStartTime = 10000;
    params_.dwMCIStopTime = 20000;
    params_.wStepCaptureAverageFrames = 5;
    params_.AVStreamMaster = AVSTREAMMASTER_AUDIO;

    // The watchdog measures the file itself (not the drop in free space, which other programs
    // writing to the disk move too).
    recordingFile = captureFile_;

    Send(WM_CAP_SET_CALLBACK_VIDEOSTREAM, 0, Fn(&CapDiskWatchdog));
    Send(WM_CAP_SET_CALLBACK_WAVESTREAM, 0, 0);
    Send(WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(captureFile_));
    Send(WM_CAP_SET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), Ptr(&params_));
    return static_cast<BOOL>(Send(WM_CAP_SEQUENCE, 0, 0));
}

namespace capwatchdog {

Stop StopNeeded(LONGLONG freeNow, LONGLONG reserve, ULONGLONG fileSize, bool limitFileSize) {
    const LONGLONG available = freeNow - reserve;
    if (available < kMinimumFree) {
        return Stop::DiskFull;
    }
    if (limitFileSize && fileSize > static_cast<ULONGLONG>(kMaximumWritten)) {
        return Stop::FileSize;
    }
    return Stop::None;
}

ULONGLONG FileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace capwatchdog

LRESULT CapDiskWatchdog(HWND /*window*/, VIDEOHDR* /*header*/) {
    if (!recordingFile) {
        return TRUE;
    }
    const auto freeNow = static_cast<LONGLONG>(theApp.GetDiskFree(recordingFile));
    const auto& histry = theApp.Histry;
    const LONGLONG reserve =
        histry.AudioAttrib.AudioType == 0
            ? static_cast<LONGLONG>(histry.CapAttrib.AudioFormat.nAvgBytesPerSec) *
                  histry.CapAttrib.RecSeconds
            : 0;
    // A stop request is only posted once the start of the recording has been reported: the
    // panel clears its disk-full mark when it hears of the start, so a request that overtook
    // the start would stop the recording with the wrong end message. The watchdog asks again
    // at every frame, so the request follows with the next frame.
    const bool limited = histry.CapAttrib.Limit2GB != 0;
    const capwatchdog::Stop stop = capwatchdog::StopNeeded(
        freeNow, reserve, limited ? capwatchdog::FileSize(recordingFile) : 0, limited);
    if (stop != capwatchdog::Stop::None && capcallback::RecordingReported()) {
        const DiskLimitReason reason = stop == capwatchdog::Stop::FileSize
                                           ? DiskLimitReason::FileSize
                                           : DiskLimitReason::DiskFull;
        PostMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::DiskLimit),
                     static_cast<LPARAM>(reason));
    }
    return TRUE;
}
