#include <algorithm>
#include <map>
#include <utility>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/avicap/capturewindow.h"
#include "platform/avicap/connected.h"
#include "platform/avicap/device.h"
#include "platform/avicap/driversettings.h"
#include "platform/avicap/previewreader.h"
#include "platform/codec/vcm.h"
#include "platform/dialogs/uitext.h"
#include "platform/logging/logging.h"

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
    const auto formats = device_->Formats();
    if (std::any_of(formats.begin(), formats.end(),
                    [](const VideoFormat& f) { return f.compression == kFourCCMJPG; }))
        pixel->addItem(QStringLiteral("MJPG"), static_cast<uint>(kFourCCMJPG));
    // One entry per size and field order the device offers (its RGB list names them all): the
    // size as the item's data, the field order in the role after it.
    // The current size is chosen in its field order, or else (the input's standard changed since
    // the list was made) in the first order listed for it.
    constexpr int kFieldsRole = Qt::UserRole + 1;
    bool currentListed = false;
    for (const VideoFormat& f : formats) {
        if (f.compression != BI_RGB)
            continue;
        QString text = QStringLiteral("%1 x %2").arg(f.width).arg(f.height);
        if (f.fields == FieldOrder::TopFirst)
            text += QStringLiteral(" ") + uitext::QText("interlaced (top field first)");
        else if (f.fields == FieldOrder::BottomFirst)
            text += QStringLiteral(" ") + uitext::QText("interlaced (bottom field first)");
        size->addItem(text, QSize(f.width, f.height));
        size->setItemData(size->count() - 1, static_cast<int>(f.fields), kFieldsRole);
        if (f.width == current.width && f.height == current.height &&
            (f.fields == current.fields || !currentListed))
            size->setCurrentIndex(size->count() - 1);
        currentListed = currentListed || (f.width == current.width && f.height == current.height &&
                                          f.fields == current.fields);
    }
    pixel->setCurrentIndex(std::max(0, pixel->findData(static_cast<uint>(current.compression))));
    layout->addRow(uitext::QText("Image size"), size);
    layout->addRow(uitext::QText("Format"), pixel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted || !device_)
        return TRUE;
    const QSize s = size->currentData().toSize();
    VideoFormat f{s.width(), s.height(), static_cast<FOURCC>(pixel->currentData().toUInt()),
                  static_cast<FieldOrder>(size->currentData(kFieldsRole).toInt())};
    const bool live = reader_ != nullptr;
    reader_.reset();
    if (!device_->SetFormat(f))
        ReportError(IDS_CAP_VIDEO_SIZE_ERROR);
    else
        SaveDriverSettings(deviceKey_, *device_);
    UpdateImageSize();
    current_ = QImage();
    if (live)
        UpdateLiveMode();
    return TRUE;
}

// The video source dialog: the device (every capture device by name; the one chosen is driver 0
// from then on, kept for the user), its input and its picture levels. Choosing another device
// switches to it at once and shows the dialog again for that device.
BOOL CaptureWindow::VideoSourceDialog() {
    if (!device_ || capturing_)
        return FALSE;
    int chosen = -1;
    while (device_ && RunSourceDialog(&chosen)) {
        const auto list = ListDevices();
        if (chosen < 0 || static_cast<std::size_t>(chosen) >= list.size())
            break;
        SwitchDevice(list[static_cast<std::size_t>(chosen)]);
    }
    if (device_)
        SaveDriverSettings(deviceKey_, *device_);
    return TRUE;
}

bool CaptureWindow::RunSourceDialog(int* chosen) {
    constexpr int kOtherDevice = 2;
    QDialog dialog(this);
    dialog.setObjectName("VideoSourceDialog");
    dialog.setWindowTitle(uitext::QText("Video Source"));
    auto* layout = new QFormLayout(&dialog);
    auto* devices = new QComboBox(&dialog);
    devices->setObjectName("device");
    const auto list = ListDevices();
    for (const DeviceEntry& entry : list) {
        // Two devices of one kind share a name: the V4L2 ones also show their node.
        const QString name = QString::fromStdString(entry.name);
        devices->addItem(entry.path.empty() ? name
                                            : QStringLiteral("%1 (%2)").arg(
                                                  name, QString::fromStdString(entry.path)),
                         QString::fromStdString(entry.key));
        if (entry.key == deviceKey_)
            devices->setCurrentIndex(devices->count() - 1);
    }
    layout->addRow(uitext::QText("Device"), devices);
    connect(devices, &QComboBox::currentIndexChanged, &dialog, [&dialog, chosen](int index) {
        *chosen = index;
        dialog.done(kOtherDevice);
    });
    // The user may also pick the device already connected (keyboard or mouse): picking it while
    // a remembered one is unplugged makes it the choice from then on.
    connect(devices, &QComboBox::activated, &dialog, [this, &list](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < list.size() &&
            list[static_cast<std::size_t>(index)].key == deviceKey_)
            SetChosenDeviceKey(deviceKey_);
    });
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
        UpdateImageSize();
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
    return dialog.exec() == kOtherDevice;
}

// Connects the device the user chose in place of the current one, as driver 0. A device that
// cannot be opened (unplugged meanwhile) leaves the current one connected.
void CaptureWindow::SwitchDevice(const DeviceEntry& entry) {
    if (entry.key == deviceKey_)
        return;
    const bool live = reader_ != nullptr;
    reader_.reset();
    SaveDriverSettings(deviceKey_, *device_);
    // The device may be held by this window: let it go before opening the other one.
    auto next = OpenDevice(entry);
    if (!next) {
        qCWarning(lcCapture, "%s (%s) cannot be opened; %s stays connected", entry.name.c_str(),
                  entry.path.c_str(), device_->Name().c_str());
        ReportError(IDS_CAP_VIDEO_OPEN_ERROR);
        if (live)
            UpdateLiveMode();
        return;
    }
    SetChosenDeviceKey(entry.key);
    RegisterConnected(deviceIndex_, nullptr);
    device_.reset();
    Adopt(std::move(next), 0, entry.key);
    current_ = QImage();
    update();
    if (live)
        UpdateLiveMode();
}

namespace {

// The H.264 codec's own configuration: its rate factor (0 lossless .. 51) and speed preset.
bool H264ConfigureDialog(QWidget* owner, VcmCodecSettings* settings) {
    QDialog dialog(owner);
    dialog.setObjectName("H264ConfigureDialog");
    dialog.setWindowTitle(uitext::QText("H.264 (x264) Configuration"));
    auto* layout = new QFormLayout(&dialog);
    auto* crf = new QSpinBox(&dialog);
    crf->setObjectName("crf");
    crf->setRange(0, kVcmMaxCrf);
    crf->setValue(settings->crf);
    crf->setToolTip(uitext::QText("Constant rate factor: lower is better; 0 is lossless"));
    auto* preset = new QComboBox(&dialog);
    preset->setObjectName("preset");
    for (const std::string& name : VcmH264Presets())
        preset->addItem(QString::fromStdString(name));
    preset->setCurrentText(QString::fromStdString(settings->preset));
    layout->addRow(uitext::QText("Rate factor (CRF)"), crf);
    layout->addRow(uitext::QText("Preset"), preset);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    settings->crf = crf->value();
    settings->preset = preset->currentText().toStdString();
    return true;
}

}  // namespace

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
    // The configuration of the codec in the list, kept by the codec when the choice is taken.
    auto* configure = new QPushButton(uitext::QText("&Configure..."), &dialog);
    configure->setObjectName("configure");
    layout->addWidget(configure);
    std::map<FOURCC, VcmCodecSettings> configured;
    const auto selected = [list] {
        return list->currentItem()
                   ? static_cast<FOURCC>(list->currentItem()->data(Qt::UserRole).toUInt())
                   : FOURCC{0};
    };
    const auto update = [configure, selected] {
        const FOURCC handler = selected();
        configure->setEnabled(handler != 0 && VcmHasConfigure(handler));
    };
    update();
    connect(list, &QListWidget::currentItemChanged, &dialog, update);
    connect(configure, &QPushButton::clicked, &dialog, [&dialog, &configured, selected] {
        const FOURCC handler = selected();
        auto it = configured.find(handler);
        VcmCodecSettings settings = it != configured.end() ? it->second : VcmGetSettings(handler);
        if (H264ConfigureDialog(&dialog, &settings))
            configured[handler] = settings;
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted || !list->currentItem())
        return TRUE;
    compressor_ = selected();
    for (const auto& [handler, settings] : configured)
        VcmSetSettings(handler, settings);
    if (device_)
        VcmSetChosenCompressor(device_->Name(), compressor_);
    return TRUE;
}

}  // namespace avicap
