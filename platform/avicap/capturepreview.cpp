/*
 * Keeps the capture window's live picture and stills. UpdateLiveMode runs after changes to the
 * preview or overlay flags, the device or the capture state; it starts or stops a PreviewReader
 * and the preview timer, and it keeps the sound monitor in step through UpdateSoundMonitor.
 * ShowLatest takes the newest frame, from the session during capture and from the reader
 * otherwise, submits it to a PreviewConverter and shows whatever converted picture is ready;
 * paintEvent draws current_. GrabFrame obtains a single frame, and SaveDib and CopyToClipboard
 * export the shown picture through Still, grabbing one first when nothing is shown.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include "platform/avicap/capturewindow.h"
#include "platform/avicap/device.h"
#include "platform/avicap/previewconverter.h"
#include "platform/avicap/previewreader.h"
#include "platform/avicap/session.h"
#include "platform/avicap/soundmonitor.h"
#include "platform/avicap/soundstore.h"
#include "platform/kernel/fileutil.h"

namespace avicap {

void CaptureWindow::UpdateSoundMonitor() {
    // Monitoring needs a live device, and during capture it also needs MonitorWhileRecording. An
    // existing monitor is kept, so a format change must reset it first, as OnSetAudioFormat does.
    const bool live = device_ && (status_.fLiveWindow || status_.fOverlayWindow);
    const bool wanted = live && (!capturing_ || MonitorWhileRecording());
    if (!wanted) {
        soundMonitor_.reset();
    } else if (!soundMonitor_) {
        soundMonitor_ = std::make_unique<SoundMonitor>(audioFormat_);
    }
}

// Starts or stops frame reading and the preview timer to match the live and overlay flags.
void CaptureWindow::UpdateLiveMode() {
    UpdateSoundMonitor();
    // During capture the session owns the device, so live reading is off whenever capturing_ is
    // set.
    const bool live = device_ && (status_.fLiveWindow || status_.fOverlayWindow) && !capturing_;
    if (!live) {
        previewTimer_->stop();
        reader_.reset();
        return;
    }
    if (!reader_) {
        // A 33333 us frame period is 30 frames a second, the same floor Sequence uses.
        reader_ = std::make_unique<PreviewReader>(device_.get(), 33333);
        // A reader that fails to open is discarded and an error reported. The flags stay set, so
        // the next UpdateLiveMode tries again.
        if (reader_->Failed()) {
            reader_.reset();
            ReportError(IDS_CAP_VIDEO_OPEN_ERROR);
            return;
        }
    }
    // The overlay runs at the device's rate; the preview at the preview rate.
    const int interval =
        status_.fOverlayWindow
            ? 33
            : std::max<int>(1, static_cast<int>(previewRateMs_ ? previewRateMs_ : 66));
    // Examples: previewRateMs_ 0 gives 66 ms, 100 gives 100 ms, and overlay always gives 33 ms.
    previewTimer_->start(interval);
}

void CaptureWindow::ShowLatest() {
    std::shared_ptr<const Frame> frame;
    // Sequence resets the reader, so during capture frames come only from the session.
    if (capturing_ && session_)
        frame = session_->Latest();
    else if (reader_) {
        frame = reader_->Take();
        // A null Take means no new frame, unless the reader has failed. In that case the preview
        // stops with an error while the flags stay set.
        if (!frame && reader_->Failed()) {
            reader_.reset();
            previewTimer_->stop();
            ReportError(IDS_CAP_NO_FRAME_CAP_ERROR);
            return;
        }
    }
    // The newest frame goes to the converter; the picture it made of an earlier one is shown.
    if (frame && device_ && !(frame == submitted_ && frame->timestampUs == submittedUs_)) {
        // During capture, the format Sequence recorded at start is kept.
        currentFormat_ = capturing_ ? currentFormat_ : device_->Format();
        if (!converter_)
            converter_ = std::make_unique<PreviewConverter>();
        // An empty size asks for full-size conversion when not scaling.
        converter_->Submit(frame, currentFormat_, status_.fScale ? size() : QSize(), deinterlace_);
        submitted_ = frame;
        submittedUs_ = frame->timestampUs;
        if (onFrame_ && !capturing_) {
            VIDEOHDR h{};
            h.lpData = const_cast<LPBYTE>(frame->data.data());
            h.dwBufferLength = h.dwBytesUsed = static_cast<DWORD>(frame->data.size());
            // Frame timestamps are in microseconds; the header takes milliseconds.
            h.dwTimeCaptured = static_cast<DWORD>(frame->timestampUs / 1000);
            h.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
            onFrame_(Hwnd(), &h);
        }
    }
    PreviewConverter::Picture picture;
    // With no finished picture, the previous one stays on screen.
    if (!converter_ || !converter_->Take(&picture))
        return;
    current_ = std::move(picture.image);
    shown_ = std::move(picture.frame);
    shownFormat_ = picture.format;
    update();
}

void CaptureWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (current_.isNull())
        return;
    // Scaled drawing stretches the image over the whole widget. Unscaled drawing offsets it so
    // that, for example, ptScroll (10,20) puts image point (10,20) at the top-left.
    if (status_.fScale)
        p.drawImage(rect(), current_);
    else
        p.drawImage(QPoint(-status_.ptScroll.x, -status_.ptScroll.y), current_);
}

BOOL CaptureWindow::GrabFrame(bool stopLive) {
    if (!device_ || capturing_)
        return FALSE;
    // Clearing both flags lets UpdateLiveMode drop the reader, so the read below goes straight to
    // the device.
    if (stopLive) {
        status_.fLiveWindow = FALSE;
        status_.fOverlayWindow = FALSE;
        UpdateLiveMode();
    }
    std::shared_ptr<const Frame> frame;
    if (reader_) {
        // With the reader still live, up to 40 tries 25 ms apart, about one second, matching the
        // direct read's 1000 ms timeout.
        for (int i = 0; i < 40 && !frame; ++i) {
            frame = reader_->Take();
            if (!frame)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    } else {
        auto f = std::make_shared<Frame>();
        bool gone = false;
        // The device is started at 30 frames a second, read once with a 1000 ms timeout, and
        // stopped whether or not the read succeeded.
        if (device_->Start(33333)) {
            if (device_->Read(f.get(), 1000, &gone))
                frame = f;
            device_->Stop();
        }
    }
    if (!frame)
        return FALSE;
    currentFormat_ = device_->Format();
    // The conversion is synchronous and full-size; unlike ShowLatest, no deinterlace choice is
    // passed.
    QImage picture = PreviewConverter::Convert(*frame, currentFormat_, QSize());
    if (picture.isNull())
        return FALSE;
    current_ = std::move(picture);
    // Keeping the frame and its format lets Still decode it again at full size later.
    shown_ = frame;
    shownFormat_ = currentFormat_;
    update();
    return TRUE;
}

// The picture shown, whole, for a still or the clipboard.
QImage CaptureWindow::Still() {
    // A camera's picture shown reduced is decoded again, whole.
    if (shownFormat_.Compressed() && shown_ &&
        current_.size() != QSize(shownFormat_.width, shownFormat_.height)) {
        // If that decode fails, the shown picture is used instead.
        QImage whole = PreviewConverter::Convert(*shown_, shownFormat_, QSize());
        if (!whole.isNull())
            return whole;
    }
    return current_;
}

BOOL CaptureWindow::SaveDib(const char* path) {
    if (!path || !*path || !device_)
        return FALSE;
    // A grab here leaves preview and overlay running.
    if (current_.isNull() && !GrabFrame(false))
        return FALSE;
    // A 24-bit bottom-up DIB of the current picture.
    const QImage still = Still();
    VideoFormat f{still.width(), still.height(), BI_RGB};
    std::vector<std::uint8_t> bits(f.ImageSize());
    ImageToFrame(still, f, bits.data());
    BITMAPINFOHEADER info = f.Header();
    BITMAPFILEHEADER file{};
    // The standard bitmap file signature.
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly with no colour table: 14 + 40 = 54 bytes.
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + bits.size());
    std::string contents;
    contents.reserve(file.bfSize);
    contents.append(reinterpret_cast<const char*>(&file), sizeof file);
    contents.append(reinterpret_cast<const char*>(&info), sizeof info);
    contents.append(reinterpret_cast<const char*>(bits.data()), bits.size());
    // The bitmap goes to a temporary file beside the target and replaces it only once complete,
    // so a grab that fails leaves an existing file of that name as it was.
    switch (vidorra::kernel::ReplaceFileContents(path, contents)) {
        // Access, missing-path and parameter failures are reported as open errors; every other
        // failure is reported as a write error.
        case ERROR_SUCCESS:
            return TRUE;
        case ERROR_ACCESS_DENIED:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_PARAMETER:
            ReportError(IDS_CAP_FILE_OPEN_ERROR);
            return FALSE;
        default:
            ReportError(IDS_CAP_FILE_WRITE_ERROR);
            return FALSE;
    }
}

BOOL CaptureWindow::CopyToClipboard() {
    if (!device_)
        return FALSE;
    if (current_.isNull() && !GrabFrame(false))
        return FALSE;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard, FALSE is returned and nothing is copied.
    if (!clipboard)
        return FALSE;
    clipboard->setImage(Still());
    return TRUE;
}

}  // namespace avicap
