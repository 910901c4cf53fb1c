/*
 * Builds the one-line statistics text of a running recording. RecordingStatisticsOf reads the
 * file's size and its drive's free space now and passes them, with the elapsed time, to
 * RecordingStatisticsText, which formats both sizes and, once a rate exists, the time the free
 * space lasts.
 */
#include "ui/status/recordingstats.h"

#include <QString>

#include "app/vidorraapp.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"

namespace {

// Sizes of at least 1 GiB show in GB with two decimals, smaller ones in MB with one: 512 MiB gives
// "512.0 MB".
QString Bytes(ULONGLONG bytes) {
    constexpr double kMiB = 1024.0 * 1024.0, kGiB = kMiB * 1024.0;
    if (bytes >= static_cast<ULONGLONG>(kGiB)) {
        return QString::asprintf("%.2f GB", static_cast<double>(bytes) / kGiB);
    }
    return QString::asprintf("%.1f MB", static_cast<double>(bytes) / kMiB);
}

}  // namespace

std::string RecordingStatisticsText(ULONGLONG fileBytes, ULONGLONG freeBytes, LONG elapsedSeconds) {
    QString text =
        uitext::QText("Recording: %1 written, %2 free").arg(Bytes(fileBytes), Bytes(freeBytes));
    // Both checks keep the rate finite and above zero. For example, 600 MiB in 60 s is 10 MiB a
    // second, so 48000 MiB free lasts 4800 s, or 80 minutes, shown as "1 h 20 min". The cast drops
    // any part minute.
    if (elapsedSeconds >= 1 && fileBytes > 0) {
        const double rate = static_cast<double>(fileBytes) / elapsedSeconds;  // bytes a second
        const auto minutes = static_cast<ULONGLONG>(static_cast<double>(freeBytes) / rate / 60);
        if (minutes >= 60) {
            text += uitext::QText(", about %1 h %2 min left at this rate")
                        .arg(minutes / 60)
                        .arg(minutes % 60);
        } else {
            text += uitext::QText(", about %1 min left at this rate").arg(minutes);
        }
    }
    return text.toStdString();
}

std::string RecordingStatisticsOf(const char* path, LONG elapsedSeconds) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ULONGLONG size = 0;
    if (path && GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        // Joins the two 32-bit halves. With no path, or when the read fails, the size stays 0, so
        // no time left is shown.
        size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return RecordingStatisticsText(size, theApp.GetDiskFree(path), elapsedSeconds);
}
