#include "capture/capcallback.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/notify.h"
#include "app/sysutil.h"
#include "app/vidorraapp.h"
#include "platform/avicap/avicap.h"
#include "platform/dialogs/msgbox.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"
#include "platform/window/window.h"

namespace {

// Process-wide state of the callbacks; all of it belongs to the UI thread, the only thread the
// callbacks run on.
HWND mainWindow = nullptr;  // fetched on the first status call and kept
OSClass statusOSClass{};    // fetched on the first status call and kept
bool statusFetched = false;
std::optional<OSClass> errorOSClass;  // fetched on the first error-text call and kept
BOOL started = FALSE;                 // the running recording was reported as started
bool yielding = false;                // the yield callback is serving events (never nested)

// What a running recording reports at its end waits for the end: the user first sees the panel
// back in its idle state, then each error of the recording once (a sound loss, too many
// dropped frames), then the end message that the summary brings.
struct HeldError {
    int id;
    std::string title;
    std::string body;
};
std::vector<HeldError> heldErrors;
std::optional<std::string> heldSummary;

constexpr std::array<const char*, 24> kFixedErrorTexts = {
    "エラー：WAVE入力デバイスを開けません。\nビット数、サンプリング周波数、録音デバイスをチェック"
    "してください。",
    "エラー: WAVE バッファに対するメモリが不足しています。",
    "エラー: WAVE バッファを準備できません。",
    "エラー: WAVE バッファを追加できません。",
    "エラー: 不正な WAVE サイズです。",
    "エラー: ビデオ入力デバイスを開けません。",
    "エラー: ビデオ バッファに対するメモリが不足しています。",
    "エラー: ビデオ バッファを準備できません。",
    "エラー: ビデオ バッファを追加できません。",
    "エラー: 不正なビデオ サイズです。",
    "エラー: キャプチャ ファイルを開けません。",
    "エラー: キャプチャ ファイルに書き込むことができません。\nディスクがいっぱいである可能性があり"
    "ます。",
    "エラー: キャプチャ ファイルに書き込むことができません。\nデータ速度が高いか、またはディスクが"
    "いっぱいです。",
    "録画中のエラーです",
    "エラー: キャプチャを初期化できません。",
    "警告: フレームをキャプチャできませんでした。\n垂直同期割り込みが正しく入力されているか確認して"
    "ください。",
    "警告: 既定のパレットを使用します。",
    "エラー: MCI デバイスにアクセスできません。",
    "エラー: MCI デバイスにステップできません。",
    "エラー: 音声をキャプチャできませんでした。\nサウンドカードの設定を確認してください。",
    "エラー: このデータ形式で描画できません。",
    "エラー: このコーデックでは圧縮できません。",
    "エラー: キャプチャ中に、音声データを失いました。\nキャプチャ比率を下げてください。",
    "エラー: キャプチャ中に、音声データを失いました。\n圧縮せずにキャプチャしてください。",
};
static_assert(kFixedErrorTexts.size() ==
              IDS_CAP_AUDIO_DROP_COMPERROR - IDS_CAP_WAVE_OPEN_ERROR + 1);

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal integer at text[pos] (which is a digit); leaves pos after it.
long ReadInteger(std::string_view text, size_t& pos) {
    long value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        if (value < 100000000000L) {  // far beyond any frame count; never overflows
            value = value * 10 + (text[pos] - '0');
        }
        ++pos;
    }
    return value;
}

// The decimal number at text[pos]: optional sign, digits, optional fraction; 0 when none.
// Converted exactly and independent of the locale.
double ReadDecimal(std::string_view text, size_t pos) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t begin = pos;
    while (pos < text.size() && IsDigit(text[pos])) {
        ++pos;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && IsDigit(text[pos])) {
            ++pos;
        }
    }
    double value = 0.0;
    const auto digits = text.substr(begin, pos - begin);
    if (digits.empty() || digits == ".") {
        return 0.0;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    return negative ? -value : value;
}

}  // namespace

namespace capcallback {

const char* FixedErrorText(int id) {
    if (id < IDS_CAP_WAVE_OPEN_ERROR || id > IDS_CAP_AUDIO_DROP_COMPERROR) {
        return nullptr;
    }
    return kFixedErrorTexts[static_cast<size_t>(id - IDS_CAP_WAVE_OPEN_ERROR)];
}

std::string DroppedFramesText(const char* text) {
    const std::string_view view(text ? text : "");
    size_t pos = 0;
    long numbers[2] = {0, 0};
    for (long& number : numbers) {
        while (pos < view.size() && !IsDigit(view[pos])) {
            ++pos;
        }
        if (pos == view.size()) {
            return std::string(view);  // not the report's usual shape: show it as it is
        }
        number = ReadInteger(view, pos);
    }
    const long dropped = numbers[0];
    const long total = numbers[1];
    if (total < dropped) {
        return uitext::Text("大半のフレームが欠落しました。");
    }
    const double percent =
        total == 0 ? 0.0 : static_cast<double>(dropped) / static_cast<double>(total) * 100.0;
    char buffer[256];
    // The text set words the report; its numbers keep their order and their formats.
    const std::string format =
        uitext::FormatText("キャプチャ中に、%ld フレーム (%ld 中) を破棄しました。(%.1f%%)");
    std::snprintf(buffer, sizeof(buffer), format.c_str(), dropped, total, percent);
    return buffer;
}

std::string ErrorText(OSClass os, int id, const char* text) {
    if (os != OSClass::WinNT4) {
        return text ? text : "";
    }
    if (const char* fixed = FixedErrorText(id)) {
        return fixed;
    }
    if (id == IDS_CAP_STAT_FRAMESDROPPED) {
        return DroppedFramesText(text);
    }
    return "";
}

bool ElapsedMilliseconds(OSClass os, const char* text, LONG& milliseconds) {
    const std::string_view view(text ? text : "");
    const bool nt = os == OSClass::WinNT4 || os == OSClass::Win2000;
    const std::string_view marker = nt ? ")" : "、";
    const size_t at = view.find(marker);
    if (at == std::string_view::npos) {
        return false;
    }
    // The number begins two code-page-932 bytes after the marker's first byte.
    size_t pos = at;
    for (size_t bytes = 0; bytes < 2 && pos < view.size();) {
        const vidorra::kernel::Utf8Char c = vidorra::kernel::DecodeUtf8(view, pos);
        bytes += vidorra::kernel::Cp932Bytes(c);
        pos += c.length;
    }
    const double seconds = ReadDecimal(view, std::min(pos, view.size()));
    const double ms = seconds * 1000.0;
    // Truncated toward zero; a report beyond the 32-bit range of times is clamped to it.
    milliseconds = ms >= 2147483647.0    ? 2147483647
                   : ms <= -2147483648.0 ? -2147483647 - 1
                                         : static_cast<LONG>(ms);
    return true;
}

}  // namespace capcallback

LRESULT CapErrorCallback(HWND window, int id, LPCSTR text) {
    if (id == 0) {
        return TRUE;
    }
    if (!errorOSClass) {
        errorOSClass = GetOSClass();
    }
    const std::string title = ApplicationName() + " ERR-" + std::to_string(id);
    const std::string body = uitext::Text(capcallback::ErrorText(*errorOSClass, id, text));
    if (started) {
        const bool known = std::any_of(heldErrors.begin(), heldErrors.end(),
                                       [id](const HeldError& e) { return e.id == id; });
        if (!known) {
            heldErrors.push_back({id, title, body});
        }
        return FALSE;
    }
    MessageBoxA(window, body.c_str(), title.c_str(), MB_ICONEXCLAMATION);
    return FALSE;
}

LRESULT CapStatusCallback(HWND window, int id, LPCSTR text) {
    if (!statusFetched) {
        statusFetched = true;
        mainWindow = GetMainWindow();
        statusOSClass = GetOSClass();
    }
    switch (id) {
        case IDS_CAP_END: {
            PostMessageA(mainWindow, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState), 0);
            started = FALSE;
            // After the end notice, in the order posted: the panel is idle when they appear.
            auto errors = std::move(heldErrors);
            heldErrors.clear();
            auto summary = std::move(heldSummary);
            heldSummary.reset();
            if (errors.empty() && !summary) {
                break;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [window, errors = std::move(errors), summary = std::move(summary)] {
                    for (const HeldError& e : errors) {
                        MessageBoxA(window, e.body.c_str(), e.title.c_str(), MB_ICONEXCLAMATION);
                    }
                    if (summary) {
                        SendMessageA(mainWindow, WM_NOTIFY_STATUS,
                                     NotifyCode(StatusNotify::FinalStatus),
                                     reinterpret_cast<LPARAM>(summary->c_str()));
                    }
                },
                Qt::QueuedConnection);
            break;
        }
        case IDS_CAP_STAT_VIDEOCURRENT: {
            if (!started) {
                started = TRUE;
                PostMessageA(mainWindow, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState),
                             1);
            }
            LONG ms = 0;
            if (text && capcallback::ElapsedMilliseconds(statusOSClass, text, ms)) {
                SendMessageA(mainWindow, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Elapsed), ms);
                theApp.Histry.CapAttrib.RecSeconds = ms / 1000;
            }
            break;
        }
        case IDS_CAP_STAT_VIDEOAUDIO:
        case IDS_CAP_STAT_VIDEOONLY:
            if (started) {
                heldSummary = text ? text : "";
            } else {
                SendMessageA(mainWindow, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::FinalStatus),
                             reinterpret_cast<LPARAM>(text));
            }
            break;
        default:
            break;
    }
    return TRUE;
}

LRESULT CapYieldCallback(HWND /*window*/) {
    // One round of the thread's pending events; never nested, so a frame delivered while the
    // user interface is served cannot recurse into another round.
    if (!yielding) {
        yielding = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        yielding = false;
    }
    return TRUE;
}

bool capcallback::RecordingReported() {
    return started != FALSE;
}
