// The panel's commands (its buttons and slider), the two notification messages and the other
// window messages it answers, closing, and its keyboard rules.
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <chrono>
#include <string>

#include "app/filereason.h"
#include "app/notify.h"
#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "capture/captimer.h"
#include "platform/desktop/desktop.h"
#include "platform/dialogs/msgbox.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/userfiles.h"
#include "platform/window/showwindow.h"
#include "ui/msgdlg/msgdlg.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/bitmapbutton.h"
#include "ui/widgets/dialogunits.h"
#include "ui/widgets/filedialog.h"

namespace {

Q_LOGGING_CATEGORY(lcCommands, "vidorra.ui")

// The file name the record command remembers while it asks for another one.
std::string previousName;

// An empty path counts as missing without asking the file system.
bool FileExists(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The time display shows whole seconds and tenths of a time in ms.
void ShowTimeOn(CPanel* panel, LONG ms) {
    if (!panel) {
        return;
    }
    // For example, 12345 ms shows 12 seconds and tenth 3, since 12345 / 100 = 123 and 123 % 10 =
    // 3.
    panel->GetTimeDisplay().SetTime(std::chrono::seconds(ms / 1000),
                                    static_cast<int>((ms / 100) % 10));
}

void PostRefresh() {
    PostMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Refresh), 0);
}

}  // namespace

// ---- commands -----------------------------------------------------------------------------------

BOOL CVidorraDlg::ConfirmEndWhileCapturing() {
    // Returns TRUE when nothing is recording. Otherwise it asks; OK stops the recording and
    // returns TRUE, while Cancel leaves it running and returns FALSE.
    if (!theApp.Histry.CapAttrib.Capturing) {
        return TRUE;
    }
    if (MsgBox(ERR_NOW_CAPTURING, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL) {
        return FALSE;
    }
    monitor_.StopCapture();
    return TRUE;
}

void CVidorraDlg::OnPower() {
    if (!ConfirmEndWhileCapturing()) {
        return;
    }
    // This is reached only when no recording runs or the user agreed to stop it.
    EndDialog(1);
}

void CVidorraDlg::OnRecord() {
    auto& h = theApp.Histry;
    // The monitor is restored and the panel kept above it before any question box opens.
    ShowWindow(HwndOf(&monitor_), SW_RESTORE);
    KeepPanelAbove();
    // Cleared so that a disk-limit notice of this recording can stop it once.
    StopRequested = 0;
    if (FileExists(h.FileName)) {
        // Yes overwrites, closing the viewer's file first so the file can be replaced. No keeps
        // the old name in previousName, clears it, and recurses into the empty-name branch, where
        // cancelling the choice restores the old name. Cancel ends the command.
        switch (CMsgDlg::Ask(ERR_EXIST_FILENAME)) {
            case IDYES:
                monitor_.CloseFile();
                break;
            case IDNO:
                monitor_.CloseFile();
                previousName = h.FileName;
                h.FileName.clear();
                OnRecord();
                // Cleared after the inner call returns, whether it recorded or not.
                previousName.clear();
                return;
            default:
                return;
        }
    } else if (h.FileName.empty()) {
        std::string chosen;
        if (!ChooseFileName(this, FALSE, "avi", "AVI (*.avi)|*.avi|",
                            OFN_HIDEREADONLY | OFN_EXTENSIONDIFFERENT | OFN_NOREADONLYRETURN,
                            chosen)) {
            h.FileName = previousName;
            return;
        }
        h.FileName = chosen;
        PostRefresh();
    }

    const HWND self = HwndOf(this);
    // Frame rate and time limit are set before the file, so the recording uses the stored
    // settings.
    monitor_.SetCaptureParam(CaptureCode::FrameRate, h.CapAttrib.FrameRate, self);
    monitor_.SetCaptureParam(CaptureCode::TimeLimit, h.CapAttrib.MaxRecTime, self);
    // A name the capture window refuses (too long for it) must not leave it recording into the
    // file it held before: the user hears of the name, and nothing is recorded.
    if (!monitor_.SetCaptureParam(CaptureCode::CaptureFile,
                                  reinterpret_cast<LPARAM>(h.FileName.c_str()), self)) {
        qCWarning(lcCommands).noquote()
            << "the capture window refuses the recording file name"
            << QString::fromStdString(h.FileName) << "(" << h.FileName.size() << "bytes; it takes"
            << MAX_PATH - 1 << "at most); nothing is recorded";
        MsgBox(ERR_INVALID_FILENAME, MB_ICONSTOP);
        return;
    }
    RECT client{};
    RECT native{};
    monitor_.GetCaptureParam(CaptureCode::ClientRect, &client, self);
    monitor_.GetCaptureParam(CaptureCode::VideoRect, &native, self);
    // With overlay, a client area wider than 320 or taller than 240, or a native picture wider
    // than 320, is not recorded as it stands. For example, a 640 x 480 client over a 320 x 240
    // picture gives the overlay error and a zoom, while a 640-wide picture gives the size error
    // and switches overlay off for preview.
    if (h.CapAttrib.Overlay == 1) {
        try {
            if (client.bottom - client.top > 240 || client.right - client.left > 320) {
                throw CMExcept(native.right - native.left > 320 ? ERR_NOT_CAPTURE_WITH_OVERLAY_SIZE
                                                                : ERR_NOT_CAPTURE_WITH_OVERLAY);
            }
            if (native.right - native.left > 320) {
                throw CMExcept(ERR_NOT_CAPTURE_WITH_OVERLAY_SIZE);
            }
        } catch (const CMExcept& e) {
            MsgBox(e.Code, MB_ICONEXCLAMATION);
            if (e.Code == ERR_NOT_CAPTURE_WITH_OVERLAY_SIZE) {
                monitor_.SetCaptureParam(CaptureCode::Overlay, 0, self);
                monitor_.SetCaptureParam(CaptureCode::Preview, 1, self);
                h.CapAttrib.Overlay = 0;
            } else {
                // The monitor is zoomed and the panel placed again around it, then recording goes
                // on.
                monitor_.Zoom(4);
                PlaceMonitor(false);
            }
        }
    }
    // Reached by every path that has not returned, including after either overlay correction.
    monitor_.Record();
}

void CVidorraDlg::OnSnapShot() {
    const auto& h = theApp.Histry;
    std::string temp;
    theApp.GetTempFile(temp);
    // The temporary file goes on every way out: a clipboard picture, a cancelled name, a failure.
    // After a move it is no longer there and nothing happens.
    struct Removed {
        // The guard holds a reference to temp, so it deletes whatever path temp holds when the
        // function returns.
        const std::string& path;
        ~Removed() {
            if (!path.empty()) {
                DeleteFileA(path.c_str());
            }
        }
    } removed{temp};
    int method = 0;
    BOOL taken = FALSE;
    if (h.MonitorMode == kCaptureView) {
        method = h.CapAttrib.SnapShotMethod;
        taken = monitor_.CaptureSnapShot(method, temp.c_str());
    } else if (h.MonitorMode == kViewerMode) {
        method = h.AviAttrib.SnapShotMethod;
        taken = monitor_.ViewerSnapShot(method, temp.c_str());
    } else {
        // Any other mode takes no snapshot, and the guard removes the temporary file.
        return;
    }
    if (!taken) {
        MsgBox(ERR_TAKE_SNAPSHOT, MB_ICONSTOP);
        return;
    }
    if (method != 1) {
        return;  // the picture went to the clipboard
    }
    std::string chosen;
    if (!ChooseFileName(this, FALSE, "bmp", "Bitmap (*.bmp)|*.bmp|",
                        OFN_HIDEREADONLY | OFN_NOREADONLYRETURN, chosen)) {
        return;
    }
    // An existing target is deleted after OK, because MoveFileA without flags does not replace an
    // existing file.
    if (FileExists(chosen)) {
        if (MsgBox(ERR_BITMAP_FILE_EXIST, MB_OKCANCEL) == IDCANCEL) {
            return;
        }
        DeleteFileA(chosen.c_str());
    }
    if (!MoveFileA(temp.c_str(), chosen.c_str())) {
        // The catalogue's text has no place for the file: the name and the reason go to the log.
        const std::string why = WhyNotWritable(chosen);
        qCWarning(lcCommands).noquote()
            << "the snapshot could not be saved as" << QString::fromStdString(chosen) << ":"
            << QString::fromStdString(why.empty() ? "the file cannot be written there" : why);
        MsgBox(ERR_TAKE_SNAPSHOT, MB_ICONSTOP);
        return;
    }
    // The temporary file was private; the user's picture gets the user's usual permissions.
    if (!vidorra::kernel::GiveUserFileMode(chosen)) {
        qCWarning(lcCommands).noquote()
            << "the permissions of" << QString::fromStdString(chosen) << "could not be set";
    }
}

void CVidorraDlg::OnSelect() {
    auto& h = theApp.Histry;
    // The view cannot change while a recording or a playback runs.
    if (h.CapAttrib.Capturing || h.AviAttrib.Playing) {
        MsgBox(ERR_MONITOR_CHANGE_VIEW, MB_OK);
        return;
    }
    // Without a ready card, the panel forgets the file name and enters its card-not-ready state;
    // the message is sent, so that happens before the refresh.
    if (!monitor_.IsDeviceReady()) {
        h.FileName.clear();
        SendMessageA(HwndOf(this), WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::CardNotReady), 0);
        PostRefresh();
        return;
    }
    int mode = kCaptureView;
    // From the capture view the command opens the stored file and switches to the viewer. From the
    // viewer it switches back, since mode stays kCaptureView.
    if (h.MonitorMode == kCaptureView) {
        if (!FileExists(h.FileName)) {
            h.FileName.clear();
            MsgBox(ERR_NOT_EXIST_FILENAME, MB_OK);
            // Cancelling the choice ends the command with the name cleared and the mode unchanged.
            if (!ChooseMovie(TRUE)) {
                return;
            }
        }
        try {
            monitor_.OpenFile(h.FileName.c_str());
        } catch (const CMExcept& e) {
            // On failure the name is cleared and the command runs again, which asks for a file;
            // this repeats until a file opens or the user cancels.
            MsgBox(e.Code, MB_OK);
            h.FileName.clear();
            OnSelect();
            return;
        }
        SyncSlider(0);
        mode = kViewerMode;
    }
    SetViewMode(mode);
    PostRefresh();
    SetWindowPos(HwndOf(this), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CVidorraDlg::OnPlayStop() {
    auto& h = theApp.Histry;
    // Outside the viewer, this button stops the recording.
    if (h.MonitorMode != kViewerMode) {
        monitor_.StopCapture();
        return;
    }
    // With no name, the user picks a file first; with a name but no open video, the file is
    // reopened. Cancelling or failing ends the command.
    if (h.FileName.empty()) {
        MsgBox(ERR_EMPTY_FILENAME, MB_OK);
        if (!ChooseMovie(TRUE)) {
            return;
        }
    } else if (!monitor_.HasVideo()) {
        if (!OpenMovie(h.FileName)) {
            return;
        }
    }
    // This toggles: playing pauses, otherwise it plays. The slider is enabled only when the
    // Playing flag, read after the call, says not playing.
    monitor_.PlayPause(h.AviAttrib.Playing ? 1 : 0);
    slider_->setEnabled(h.AviAttrib.Playing == 0);
}

void CVidorraDlg::OnOpen() {
    ChooseMovie(theApp.Histry.MonitorMode == kViewerMode ? TRUE : FALSE);
}

void CVidorraDlg::OnZoom() {
    // -1 steps to the next zoom; the panel is then placed again and raised.
    monitor_.Zoom(-1);
    PlaceMonitor(false);
    SetWindowPos(HwndOf(this), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CVidorraDlg::OnAdjust() {
    if (adjustDlg_) {
        adjustDlg_->setVisible(!adjustDlg_->isVisible());
    }
    DockAdjust();
}

void CVidorraDlg::OnSliderMoved() {
    const int pos = slider_->value();
    // The slider value is a time in ms; it serves as the seek time, time display and progress
    // value, and is stored as the play position.
    monitor_.Seek(pos);
    ShowTimeOn(statusPanel_.get(), pos);
    if (statusPanel_) {
        statusPanel_->GetProgressBar().SetValue(pos, DigitValue::Current);
    }
    theApp.Histry.AviAttrib.PlayPosition = pos;
}

BOOL CVidorraDlg::ChooseMovie(BOOL open) {
    std::string chosen;
    if (!ChooseFileName(this, open, "avi", "AVI (*.avi)|*.avi|",
                        OFN_EXTENSIONDIFFERENT | OFN_PATHMUSTEXIST, chosen)) {
        return FALSE;
    }
    return OpenMovie(chosen);
}

BOOL CVidorraDlg::OpenMovie(const std::string& path) {
    try {
        monitor_.OpenFile(path.c_str());
    } catch (const CMExcept& e) {
        // The name is cleared and OnSelect runs with it empty: in capture view it asks for another
        // file, and in the viewer it switches back to capture view.
        MsgBox(e.Code, MB_OK);
        theApp.Histry.FileName.clear();
        OnSelect();
        return FALSE;
    }
    SyncSlider(0);
    // The name is stored only after the file has opened.
    theApp.Histry.FileName = path;
    monitor_.ActivateFrame(-1);
    PlaceMonitor(false);
    UpdateControls();
    return TRUE;
}

void CVidorraDlg::SyncSlider(int flag) {
    LONG position = 0;
    LONG length = 0;
    if (!monitor_.GetPlayTimes(&position, &length)) {
        return;
    }
    // Blocks the slider's signals so these setValue calls emit no valueChanged.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(position);
    if (flag == 0) {
        slider_->setMinimum(0);
        auto& avi = theApp.Histry.AviAttrib;
        // Flag 0 marks a new file: a different length restarts the stored play position at 0,
        // while the same length keeps it.
        if (length != avi.FileLength) {
            avi.PlayPosition = 0;
        }
        avi.FileLength = length;
    }
}

void CVidorraDlg::ShowPlayPosition() {
    const auto& avi = theApp.Histry.AviAttrib;
    if (theApp.Histry.MonitorMode != kViewerMode) {
        return;
    }
    const QSignalBlocker quiet(slider_);
    slider_->setValue(avi.PlayPosition);
    ShowTimeOn(statusPanel_.get(), avi.PlayPosition);
    if (statusPanel_) {
        statusPanel_->GetProgressBar().SetValue(avi.FileLength, DigitValue::Maximum);
    }
    if (statusPanel_) {
        statusPanel_->GetProgressBar().SetValue(avi.PlayPosition, DigitValue::Current);
    }
    // setValue clamps to the slider's current range, so the value is set again once the maximum is
    // the file length. For example, with maximum 1000 and position 5000, the first call gives 1000
    // and this one gives 5000.
    slider_->setMaximum(avi.FileLength);
    slider_->setValue(avi.PlayPosition);
}

// ---- notifications ------------------------------------------------------------------------------

LRESULT CVidorraDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NOTIFY_PLAYBACK:
            return OnPlaybackNotify(wParam, lParam);
        case WM_NOTIFY_STATUS:
            return OnStatusNotify(wParam, lParam);
        case WM_ENDSESSION:
            Shutdown(wParam ? TRUE : FALSE);
            return 0;
        case WM_QUERYENDSESSION:
            // Nonzero lets the session end; a running recording is stopped first if the user
            // agrees.
            return ConfirmEndWhileCapturing();
        case WM_CLOSE:
            close();
            return 0;
        case WM_HELP:
            return FALSE;
        default:
            return 0;
    }
}

LRESULT CVidorraDlg::OnPlaybackNotify(WPARAM code, LPARAM value) {
    auto& avi = theApp.Histry.AviAttrib;
    switch (static_cast<PlaybackNotify>(code)) {
        case PlaybackNotify::Position:
            avi.PlayPosition = static_cast<int>(value);
            ShowPlayPosition();
            break;
        case PlaybackNotify::Started:
        case PlaybackNotify::Stopped:
            UpdateControls();
            ShowPlayPosition();
            (avi.Playing ? stop_ : play_)->setFocus();
            break;
        case PlaybackNotify::CardNotReady:
            // Without a ready card, only opening and playing stay available, and the monitor is
            // hidden.
            open_->setEnabled(true);
            play_->setEnabled(true);
            zoom_->setEnabled(false);
            snap_->setEnabled(false);
            ShowPlayButton(TRUE);
            slider_->setEnabled(false);
            ShowWindow(HwndOf(&monitor_), SW_HIDE);
            break;
    }
    return 0;
}

LRESULT CVidorraDlg::OnStatusNotify(WPARAM code, LPARAM value) {
    auto& h = theApp.Histry;
    switch (static_cast<StatusNotify>(code)) {
        case StatusNotify::Refresh:
            if (statusPanel_) {
                statusPanel_->Redraw();
            }
            break;
        case StatusNotify::VolumeChanged:
            // Only the low byte is kept, so 0x1FF gives 255.
            h.AudioAttrib.Volume = static_cast<BYTE>(value & 0xFF);
            if (adjustDlg_) {
                adjustDlg_->SetVolumePosition(h.AudioAttrib.Volume);
            }
            break;
        case StatusNotify::CaptureState:
            OnCaptureState(value);
            break;
        case StatusNotify::Elapsed:
            // value is in ms: 65432 shows 65 s and tenth 4, and the progress bar gets 65, in
            // seconds like the maximum set from MaxRecTime.
            ShowTimeOn(statusPanel_.get(), static_cast<LONG>(value));
            if (statusPanel_) {
                statusPanel_->GetProgressBar().SetValue(static_cast<int>(value / 1000),
                                                        DigitValue::Current);
            }
            break;
        case StatusNotify::TimeLimit:
            // The notice stops the recording only when the time limit is switched on.
            if (h.CapAttrib.RecLimit != 0) {
                monitor_.StopCapture();
            }
            break;
        case StatusNotify::DiskLimit:
            // StopRequested makes repeated notices for one recording stop it only once; DiskFull
            // keeps which limit was reached, for the final message.
            if (!StopRequested) {
                StopRequested = 1;
                DiskFull = static_cast<DiskLimitReason>(value) == DiskLimitReason::FileSize
                               ? kStoppedAtFileSizeLimit
                               : kStoppedAtDiskFull;
                monitor_.StopCapture();
            }
            break;
        case StatusNotify::FinalStatus:
            // A zero final status shows nothing and leaves DiskFull as it is.
            if (value == 0) {
                break;
            }
            if (DiskFull) {
                MsgBox(DiskFull == kStoppedAtFileSizeLimit ? ERR_FILE_SIZE_LIMIT : ERR_DISK_FULL,
                       MB_ICONINFORMATION);
            } else {
                AfxMessageBox(uitext::Text(kCaptureEndedText).c_str(), MB_ICONINFORMATION, 0);
            }
            // Reset so the next recording's end message starts with no limit recorded.
            DiskFull = 0;
            break;
    }
    return 0;
}

void CVidorraDlg::OnCaptureState(LPARAM started) {
    auto& cap = theApp.Histry.CapAttrib;
    cap.Capturing = static_cast<int>(started);
    if (statusPanel_) {
        // The record lamp's foreground is 255 while recording and 128 otherwise.
        statusPanel_->GetRecLamp().SetColor(started ? 255 : 128, DigitColor::Foreground);
    }
    if (started) {
        if (statusPanel_) {
            statusPanel_->GetProgressBar().SetValue(cap.MaxRecTime, DigitValue::Maximum);
        }
        limitThread_ = CCapTimer::Begin(this);
        if (limitThread_) {
            // MaxRecTime in seconds becomes ms for the thread, so 90 gives 90000.
            limitThread_->Start(static_cast<DWORD>(cap.MaxRecTime) * 1000);
        } else {
            qCWarning(lcCommands) << "no limit thread: the recording runs with the capture "
                                     "window's own time limit only";
        }
        DiskFull = 0;
    } else {
        // Stopping clears StopRequested and drops the limit thread before EndCapTimer runs.
        StopRequested = 0;
        limitThread_ = nullptr;
        EndCapTimer();
    }
    ShowPlayButton(started ? FALSE : TRUE);
    UpdateControls();
    if (statusPanel_) {
        statusPanel_->Redraw();
    }
    // While recording, the Record button is disabled and the monitor's size is fixed; both return
    // when the recording ends.
    rec_->setEnabled(!cap.Capturing);
    monitor_.SetResizable(!cap.Capturing);
    KeepPanelAbove();
}

// ---- closing and the keyboard ------------------------------------------------------------------

void CVidorraDlg::closeEvent(QCloseEvent* event) {
    // The close is refused while the configuration sheet is open or when the user keeps a
    // recording running.
    if (ConfigOpen || !ConfirmEndWhileCapturing()) {
        event->ignore();
        return;
    }
    event->accept();
    EndDialog(IDCANCEL);
}

void CVidorraDlg::reject() {
    // Escape never closes the panel: in the viewer it stops playing, during a recording it
    // stops the recording as the capture window's abort key does.
    const auto& h = theApp.Histry;
    if (h.MonitorMode == kViewerMode && h.AviAttrib.Playing) {
        OnPlayStop();
    } else if (h.MonitorMode == kCaptureView && h.CapAttrib.Capturing) {
        monitor_.StopCapture();
    }
}

bool CVidorraDlg::PreTranslateKey(QKeyEvent* event) {
    // Every Ctrl combination is swallowed before the dialog sees it.
    if (event->modifiers() & Qt::ControlModifier) {
        return true;
    }
    if (event->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    // Tab from the panel's last control goes on into the adjust dialog.
    if (event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier) && adjustDlg_ &&
        adjustDlg_->isVisible()) {
        const bool capture = theApp.Histry.MonitorMode == kCaptureView;
        // This is the panel's last Tab stop: the adjust button in capture view, else the slider
        // when enabled, else Play.
        QWidget* last = capture                ? static_cast<QWidget*>(adjust_)
                        : slider_->isEnabled() ? static_cast<QWidget*>(slider_)
                                               : static_cast<QWidget*>(play_);
        if (focusWidget() == last) {
            // Focus then moves to the adjust dialog's brightness slider in capture view or its
            // volume slider in the viewer; true is returned even when that slider is missing.
            focusNextChild();
            if (QWidget* target =
                    GetDlgItem(adjustDlg_.get(), capture ? IDC_SLD_BRIGHTNESS : IDC_SLD_VOLUME)) {
                adjustDlg_->activateWindow();
                target->setFocus(Qt::TabFocusReason);
            }
            return true;
        }
    }
    return false;
}

void CVidorraDlg::keyPressEvent(QKeyEvent* event) {
    if (PreTranslateKey(event)) {
        return;
    }
    QDialog::keyPressEvent(event);
}

void CVidorraDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // Each move of the panel docks the adjust dialog again.
    DockAdjust();
}
