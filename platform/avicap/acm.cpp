// The audio format chooser: a dialog listing the PCM formats the sound input accepts.
#include <cstring>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>

#include "platform/avicap/audioinput.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/soundstore.h"
#include "platform/dialogs/uitext.h"
#include "platform/window/window.h"

namespace {

constexpr MMRESULT kNoError = 0;
constexpr MMRESULT kInvalidParam = 11;
constexpr MMRESULT kNotSupported = 8;
// A caller whose record is declared smaller than this is rejected before any field past cbStruct
// is read.
constexpr DWORD kChooseStructSize = 232;  // the documented size of the record

// The kilohertz part always shows two decimal digits. For example, 44100 Hz at 16 bits with 2
// channels gives "44.10 kHz, 16 Bit, Stereo", and 11025 Hz gives "11.02 kHz". Any channel count
// other than 1 is called Stereo.
QString Describe(const WAVEFORMATEX& f) {
    return uitext::QText("%1.%2 kHz, %3 Bit, %4")
        .arg(f.nSamplesPerSec / 1000)
        .arg(f.nSamplesPerSec % 1000 / 10, 2, 10, QLatin1Char('0'))
        .arg(f.wBitsPerSample)
        .arg(uitext::QText(f.nChannels == 1 ? "Mono" : "Stereo"));
}

// Copies at most size - 1 bytes and always terminates, so size must be at least 1; the callers
// pass fixed arrays.
void CopyText(const QString& text, char* out, std::size_t size) {
    const QByteArray bytes = text.toUtf8();
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), size - 1);
    std::memcpy(out, bytes.constData(), n);
    out[n] = 0;
}

}  // namespace

// Only the largest-format-size metric is answered, and the handle is ignored. The answer is
// sizeof(WAVEFORMATEX) because the chooser offers no format with extra bytes after cbSize.
extern "C" MMRESULT acmMetrics(HACMOBJ, UINT metric, LPVOID value) {
    if (!value)
        return kInvalidParam;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT)
        return kNotSupported;
    *static_cast<DWORD*>(value) = sizeof(WAVEFORMATEX);  // PCM formats only
    return kNoError;
}

extern "C" MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* choose) {
    // 16 bytes hold the PCM fields up to wBitsPerSample, without cbSize; a smaller buffer cannot
    // take a format.
    if (!choose || choose->cbStruct < kChooseStructSize || !choose->pwfx || choose->cbwfx < 16)
        return kInvalidParam;
    // A dialog needs a widget application; under a core-only application, or with none, the
    // chooser declines instead of opening a window.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return kNotSupported;
    const std::vector<WAVEFORMATEX> formats = avicap::InputPcmFormats();

    QDialog dialog(choose->hwndOwner ? WidgetOf(choose->hwndOwner) : nullptr);
    dialog.setObjectName("SoundSelection");
    // Without a title of the caller's, the system's own one of the Japanese releases.
    dialog.setWindowTitle(choose->pszTitle ? QString::fromUtf8(choose->pszTitle)
                                           : uitext::QText("ｻｳﾝﾄﾞの選択"));
    auto* layout = new QFormLayout(&dialog);
    auto* tag = new QComboBox(&dialog);
    tag->addItem(QStringLiteral("PCM"));
    auto* list = new QComboBox(&dialog);
    list->setObjectName("formats");
    WAVEFORMATEX initial{};
    // The caller's format is copied into a zeroed record, at most its own size, so a 16-byte
    // buffer leaves cbSize at 0.
    std::memcpy(&initial, choose->pwfx, std::min<std::size_t>(choose->cbwfx, sizeof initial));
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const WAVEFORMATEX& f = formats[i];
        // Each item's data is its index into formats; it is read back after the dialog closes to
        // find the chosen format.
        list->addItem(Describe(f), static_cast<int>(i));
        // A format is preselected only when the caller asks for it and passes a PCM format with
        // the same rate, bits and channels. Otherwise the combo box stays on its first item.
        if ((choose->fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) &&
            f.nSamplesPerSec == initial.nSamplesPerSec &&
            f.wBitsPerSample == initial.wBitsPerSample && f.nChannels == initial.nChannels &&
            initial.wFormatTag == WAVE_FORMAT_PCM)
            list->setCurrentIndex(list->count() - 1);
    }
    layout->addRow(uitext::QText("Format:"), tag);
    layout->addRow(uitext::QText("Attributes:"), list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // On cancel the caller's buffer and text fields are left untouched.
    if (dialog.exec() != QDialog::Accepted || list->currentIndex() < 0)
        return ACMERR_CANCELED;

    const WAVEFORMATEX chosen = formats[static_cast<std::size_t>(list->currentData().toInt())];
    if (choose->cbwfx < sizeof(WAVEFORMATEX) && choose->cbwfx < 16)
        return ACMERR_NOTPOSSIBLE;
    // At most cbwfx bytes are written, so a 16-byte buffer receives the format without its cbSize
    // field.
    std::memcpy(choose->pwfx, &chosen, std::min<std::size_t>(choose->cbwfx, sizeof chosen));
    // Kept for the next start, as the system's chooser kept its choice.
    avicap::StoreSoundFormat(chosen);
    // The text fields are filled only after the format has been copied and stored, so a cancelled
    // choice leaves them as they were.
    CopyText(QStringLiteral("PCM"), choose->szFormatTag, sizeof choose->szFormatTag);
    CopyText(Describe(chosen), choose->szFormat, sizeof choose->szFormat);
    return kNoError;
}
