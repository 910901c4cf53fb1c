#include "ui/status/panel.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/vidorraapp.h"
#include "platform/kernel/textcodec.h"
#include "ui/monitor/monitorframe.h"
#include "ui/status/recordingstats.h"
#include "ui/widgets/dialogunits.h"
#include "ui/widgets/gdipaint.h"

namespace {

constexpr COLORREF kGreen = 0xFF00;
constexpr COLORREF kDarkGreen = 0x8000;
constexpr COLORREF kYellow = 0xFFFF;
constexpr COLORREF kRed = 0xFF;
constexpr COLORREF kDarkRed = 0x80;
constexpr COLORREF kBlack = 0;

// Child ids of the lamp and the bar (both 4, as the panel has always given them).
constexpr UINT kLampId = 4;
constexpr UINT kBarId = 4;

// The font request of the panel's texts: cell height 12, average width 5, light weight, a
// proportional Japanese face.
constexpr int kFontHeight = 12;
constexpr int kFontWidth = 5;

QFont MakeTextFont() {
    QFont font = DialogFont();
    font.setWeight(QFont::Light);
    font.setStyleHint(QFont::SansSerif);
    // The largest pixel size whose character cell is at most 12 pixels high.
    int pixels = kFontHeight;
    font.setPixelSize(pixels);
    while (pixels > 1 && QFontMetrics(font).height() > kFontHeight) {
        font.setPixelSize(--pixels);
    }
    // Narrowed (or widened) so that the average character is 5 pixels wide.
    const int average = QFontMetrics(font).averageCharWidth();
    if (average > 0) {
        font.setStretch(std::clamp(100 * kFontWidth / average, 1, 4000));
    }
    return font;
}

// The UTF-8 characters of a text, each with the bytes it takes in code page 932.
struct Character {
    std::string_view bytes;
    std::size_t units;
};

std::vector<Character> Characters(std::string_view text) {
    std::vector<Character> characters;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos + 1;
        while (end < text.size() && vidorra::kernel::Utf8Floor(text, end) != end) {
            ++end;
        }
        const std::string_view bytes = text.substr(pos, end - pos);
        characters.push_back({bytes, vidorra::kernel::Cp932Length(bytes)});
        pos = end;
    }
    return characters;
}

// The first characters of `text` that fit `units` code-page-932 bytes; a double-byte character
// that would be cut in two is left out.
std::string Head(std::string_view text, long long units) {
    std::string head;
    for (const Character& c : Characters(text)) {
        if (units < static_cast<long long>(c.units)) {
            break;
        }
        units -= static_cast<long long>(c.units);
        head.append(c.bytes);
    }
    return head;
}

// The last characters of `text` that fit `units` code-page-932 bytes, whole characters only.
std::string Tail(std::string_view text, long long units) {
    const std::vector<Character> characters = Characters(text);
    std::size_t first = characters.size();
    while (first > 0 && units >= static_cast<long long>(characters[first - 1].units)) {
        units -= static_cast<long long>(characters[first - 1].units);
        --first;
    }
    std::string tail;
    for (std::size_t i = first; i < characters.size(); ++i) {
        tail.append(characters[i].bytes);
    }
    return tail;
}

// TextOut, condensing the text horizontally where it would reach past `right`.
void TextOutWithin(QPainter& p, int x, int y, const QString& text, int right) {
    const QFont font = p.font();
    QFont narrow = font;
    for (int stretch = font.stretch() > 0 ? font.stretch() : 100;
         stretch > 1 && x + TextWidth(p, text) > right; --stretch) {
        narrow.setStretch(stretch - 1);
        p.setFont(narrow);
    }
    TextOut(p, x, y, text);
    p.setFont(font);
}

QString InputName(int inputSource) {
    switch (inputSource) {
        case 0:
            return QStringLiteral(": Composite-2");
        case 1:
            return QStringLiteral(": S-Video");
        default:  // 4, and any other value
            return QStringLiteral(": Composite-1");
    }
}

}  // namespace

CPanel::CPanel() = default;

CPanel::~CPanel() = default;

QFont CPanel::TextFont() {
    return MakeTextFont();
}

void CPanel::SetMonitor(CMonitorFrame* monitor) {
    monitor_ = monitor;
}

BOOL CPanel::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    if (!parent) {
        return FALSE;
    }
    setParent(parent);
    SetDlgCtrlID(this, static_cast<int>(id));
    setGeometry(RectOf(rect));
    created_ = true;
    if (OnCreate() != 0) {
        setParent(nullptr);
        created_ = false;
        return FALSE;
    }
    setVisible((style & WS_VISIBLE) != 0);
    return TRUE;
}

int CPanel::OnCreate() {
    QWidget* parent = parentWidget();

    timeDisplay_.SetColor(kGreen);
    timeDisplay_.Create(WS_CHILD, RECT{150, 30, 250, 60}, parent);
    timeDisplay_.Show(SW_SHOW);

    recLamp_.SetMode(DigitMode::Label);
    recLamp_.SetColor(kDarkRed, DigitColor::Foreground);
    recLamp_.Create(WS_CHILD, RECT{5, 50, 25, 65}, parent, kLampId);
    recLamp_.show();

    progressBar_.SetMode(DigitMode::Bar);
    progressBar_.SetColor(kGreen, DigitColor::Foreground);
    progressBar_.SetColor(kDarkGreen, DigitColor::Outline);
    progressBar_.SetColor(kYellow, DigitColor::Warning);
    progressBar_.SetColor(kRed, DigitColor::Alarm);
    progressBar_.Create(WS_CHILD, RECT{5, 70, 5 + width() * 95 / 100, 80}, parent, kBarId);
    progressBar_.show();
    return 0;
}

void CPanel::Redraw() {
    if (created_) {
        repaint();
    }
    recLamp_.Refresh(TRUE);
    timeDisplay_.Refresh(TRUE);
    progressBar_.Refresh(TRUE);
}

std::string CPanel::ToolTipText() const {
    const CHistry& settings = theApp.Histry;
    if (!settings.CapAttrib.Capturing || settings.FileName.empty()) {
        return {};
    }
    return RecordingStatisticsOf(settings.FileName.c_str(), settings.CapAttrib.RecSeconds);
}

bool CPanel::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) {
        return QWidget::event(event);
    }
    const std::string text = ToolTipText();
    if (text.empty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           QString::fromStdString(text), this);
    }
    return true;
}

void CPanel::paintEvent(QPaintEvent*) {
    const CHistry& settings = theApp.Histry;
    const int clientWidth = width();
    const int clientHeight = height();

    QPainter p(this);
    FillSolidRect(p, rect(), kBlack);
    p.setPen(ColorOf(kGreen));
    // The panel is filled black first; the texts are drawn without a background of their own,
    // which would cut the descenders of a line where the next line's cell overlaps it.
    p.setBackground(ColorOf(kBlack));
    p.setBackgroundMode(Qt::TransparentMode);
    DrawRaisedInnerEdge(p, rect(), palette());
    p.setFont(TextFont());

    // The file line, shortened to its first four characters, "....." and its tail when it is
    // wider than the panel.
    const std::string& fileName = settings.FileName;
    const std::string fileLine = "File : " + fileName;
    QString text = QString::fromUtf8(fileLine);
    const int textWidth = TextWidth(p, text);
    if (textWidth > clientWidth - 1) {
        const auto characters =
            static_cast<int>(std::max<std::size_t>(1, vidorra::kernel::Cp932Length(fileLine)));
        // A font narrower than one pixel a character would divide by zero.
        const int average = std::max(1, textWidth / characters);
        const int room = (clientWidth - 3) / average;
        text = QString::fromUtf8("File : " + Head(fileName, 4) + "....." +
                                 (room - 20 > 0 ? Tail(fileName, room - 20) : std::string()));
    }
    TextOut(p, 3, clientHeight - 20, text);

    TextOut(p, 3, 5, QStringLiteral("Input"));
    if (DeviceReady()) {
        TextOut(p, 45, 5, InputName(settings.CapAttrib.InputSource));
    }

    TextOut(p, 3, 15, QStringLiteral("Monitor"));
    if (settings.MonitorMode == 0) {
        TextOut(p, 45, 15, QStringLiteral(": Capture"));
    } else if (settings.MonitorMode == 1) {
        TextOut(p, 45, 15, QStringLiteral(": Viewer"));
    }

    TextOut(p, 150, 5, QStringLiteral("Sound"));
    if (settings.AudioAttrib.AudioType == 0) {
        const WAVEFORMATEX& format = settings.CapAttrib.AudioFormat;
        // The rate ends a space before the channel mark; a rate too wide for that is condensed.
        const int mark = 245;
        TextOutWithin(p, 190, 5, QString::asprintf("%0.3fkHz", format.nSamplesPerSec / 1000.0),
                      mark - TextWidth(p, QStringLiteral(" ")));
        if (format.nChannels == 1) {
            TextOut(p, 245, 5, QStringLiteral("Mon"));
        } else if (format.nChannels == 2) {
            TextOut(p, 245, 5, QStringLiteral("Ste"));
        }
    } else {
        TextOut(p, 190, 5, QStringLiteral("Off"));
    }

    TextOut(p, 3, 30, QStringLiteral("Size"));
    TextOut(p, 45, 30,
            QString::asprintf(": %d X %d", static_cast<int>(settings.FrameRect.right),
                              static_cast<int>(settings.FrameRect.bottom)));

    if (settings.AudioAttrib.Mute != 0) {
        TextOut(p, 35, 55, QStringLiteral("MUTE"));
    }

    timeDisplay_.DrawMarks(p);
}

BOOL CPanel::DeviceReady() const {
    return monitor_ && monitor_->IsDeviceReady();
}
