#include <utility>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QListWidget>
#include <QSlider>
#include <QVBoxLayout>

#include "platform/avicap/capturewindow.h"
#include "platform/avicap/device.h"
#include "platform/avicap/previewreader.h"
#include "platform/codec/vcm.h"
#include "platform/dialogs/uitext.h"

namespace avicap {

BOOL CaptureWindow::VideoFormatDialog() {
    if (!device_ || capturing_)
        return FALSE;
    QDialog dialog(this);
    dialog.setObjectName("VideoFormatDialog");
    dialog.setWindowTitle(uitext::QText("Video Format"));
    auto* layout = new QFormLayout(&dialog);
    auto* size = new QComboBox(&dialog);
    size->setObjectName("size");
    auto* pixel = new QComboBox(&dialog);
    pixel->setObjectName("pixelFormat");
    pixel->addItem(QStringLiteral("RGB24"), static_cast<uint>(BI_RGB));
    pixel->addItem(QStringLiteral("YUY2"), static_cast<uint>(kFourCCYUY2));
    const VideoFormat current = device_->Format();
    for (const VideoFormat& f : device_->Formats()) {
        if (f.compression != BI_RGB)
            continue;
        size->addItem(QStringLiteral("%1 x %2").arg(f.width).arg(f.height),
                      QSize(f.width, f.height));
        if (f.width == current.width && f.height == current.height)
            size->setCurrentIndex(size->count() - 1);
    }
    pixel->setCurrentIndex(current.compression == BI_RGB ? 0 : 1);
    layout->addRow(uitext::QText("Image size"), size);
    layout->addRow(uitext::QText("Format"), pixel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted || !device_)
        return TRUE;
    const QSize s = size->currentData().toSize();
    VideoFormat f{s.width(), s.height(), static_cast<FOURCC>(pixel->currentData().toUInt())};
    const bool live = reader_ != nullptr;
    reader_.reset();
    if (!device_->SetFormat(f))
        ReportError(IDS_CAP_VIDEO_SIZE_ERROR);
    const VideoFormat now = device_->Format();
    status_.uiImageWidth = static_cast<UINT>(now.width);
    status_.uiImageHeight = static_cast<UINT>(now.height);
    current_ = QImage();
    if (live)
        UpdateLiveMode();
    return TRUE;
}

BOOL CaptureWindow::VideoSourceDialog() {
    if (!device_ || capturing_)
        return FALSE;
    QDialog dialog(this);
    dialog.setObjectName("VideoSourceDialog");
    dialog.setWindowTitle(uitext::QText("Video Source"));
    auto* layout = new QFormLayout(&dialog);
    auto* input = new QComboBox(&dialog);
    input->setObjectName("input");
    const auto inputs = device_->Inputs();
    for (const auto& name : inputs)
        input->addItem(QString::fromStdString(name));
    long value = 0;
    if (device_->GetControl(Control::Input, &value))
        input->setCurrentIndex(static_cast<int>(value));
    layout->addRow(uitext::QText("Input"), input);
    CaptureDevice* device = device_.get();
    // Drivers change inputs only while they do not stream, and another input may come in another
    // size: the preview pauses for the change and starts again on the new picture.
    connect(input, &QComboBox::currentIndexChanged, &dialog, [this, device](int index) {
        const bool live = reader_ != nullptr;
        reader_.reset();
        if (!device->SetControl(Control::Input, index))
            ReportError(IDS_CAP_VIDEO_OPEN_ERROR);
        const VideoFormat now = device->Format();
        status_.uiImageWidth = static_cast<UINT>(now.width);
        status_.uiImageHeight = static_cast<UINT>(now.height);
        current_ = QImage();
        if (live)
            UpdateLiveMode();
    });
    const std::pair<const char*, Control> levels[] = {{"Brightness", Control::Brightness},
                                                      {"Contrast", Control::Contrast},
                                                      {"Saturation", Control::Saturation},
                                                      {"Hue", Control::Hue}};
    for (const auto& [name, control] : levels) {
        long v = 0;
        if (!device_->GetControl(control, &v))
            continue;
        auto* slider = new QSlider(Qt::Horizontal, &dialog);
        slider->setObjectName(QString::fromLatin1(name).toLower());
        slider->setRange(0, 255);
        slider->setValue(static_cast<int>(v));
        const Control c = control;
        connect(slider, &QSlider::valueChanged, &dialog,
                [device, c](int x) { device->SetControl(c, x); });
        layout->addRow(uitext::QText(name), slider);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    dialog.exec();
    return TRUE;
}

BOOL CaptureWindow::CompressionDialog() {
    if (!device_ || capturing_)
        return FALSE;
    QDialog dialog(this);
    dialog.setObjectName("VideoCompressionDialog");
    // The system's own title of the compressor choice on the Japanese releases, in the words of
    // the text set in use (the program finds the dialog by the same words).
    dialog.setWindowTitle(uitext::QText("ﾋﾞﾃﾞｵの圧縮"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("codecs");
    auto* none = new QListWidgetItem(uitext::QText("Full Frames (Uncompressed)"), list);
    none->setData(Qt::UserRole, 0u);
    const BITMAPINFOHEADER input = device_->Format().Header();
    list->setCurrentItem(none);
    for (const VcmCodec& codec : VcmInstalledCodecs(ICTYPE_VIDEO)) {
        if (!VcmCanCompress(codec.handler, &input))
            continue;
        auto* item = new QListWidgetItem(
            QString::fromStdString(codec.description.empty() ? codec.name : codec.description),
            list);
        item->setData(Qt::UserRole, static_cast<uint>(codec.handler));
        if (compressor_ && codec.handler == compressor_)
            list->setCurrentItem(item);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() == QDialog::Accepted && list->currentItem())
        compressor_ = static_cast<FOURCC>(list->currentItem()->data(Qt::UserRole).toUInt());
    return TRUE;
}

}  // namespace avicap
