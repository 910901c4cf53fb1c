// The capture callbacks: error texts per OS class, the elapsed-time report, and the
// notifications to the main window.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <string>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "capture/capcallback.h"
#include "platform/avicap/avicap.h"
#include "tests/capture/mainwindow.h"
#include "tests/device/card/standins.h"

namespace {

using capcallback::ElapsedMilliseconds;
using capcallback::ErrorText;

// Outside NT4, ErrorText returns the capture window's own text unchanged for any id, known or not.
TEST(CapErrorText, OtherSystemsShowTheCaptureWindowsText) {
    for (OSClass os : {OSClass::Win95Build950, OSClass::Win9x, OSClass::Win2000, OSClass::Other}) {
        EXPECT_EQ(ErrorText(os, 434, "No frames captured"), "No frames captured");
        EXPECT_EQ(ErrorText(os, 999, "other"), "other");
    }
}

TEST(CapErrorText, Nt4UsesTheFixedTexts) {
    EXPECT_EQ(ErrorText(OSClass::WinNT4, 419, "x"),
              "エラー：WAVE入力デバイスを開けません。\nビット数、サンプリング周波数、録音デバイスを"
              "チェックしてください。");
    EXPECT_EQ(ErrorText(OSClass::WinNT4, 432, "x"), "録画中のエラーです");
    EXPECT_EQ(ErrorText(OSClass::WinNT4, 434, "x"),
              "警告: フレームをキャプチャできませんでした。\n垂直同期割り込みが正しく入力されている"
              "か確認してください。");
    EXPECT_EQ(
        ErrorText(OSClass::WinNT4, 442, "x"),
        "エラー: キャプチャ中に、音声データを失いました。\n圧縮せずにキャプチャしてください。");
    // Every id of the range has its own text; the ids around it have none.
    for (int id = 419; id <= 442; ++id) {
        EXPECT_NE(ErrorText(OSClass::WinNT4, id, "x"), "") << id;
        // Each id in 419..442 is compared with the next, and 442 wraps round to 419, so no two
        // neighbouring ids share a text.
        EXPECT_NE(ErrorText(OSClass::WinNT4, id, "x"),
                  ErrorText(OSClass::WinNT4, id == 442 ? 419 : id + 1, "x"))
            << id;
    }
    // On NT4, ids outside the range give an empty string, dropping the text that was passed in.
    for (int id : {418, 443, 300, 1}) {
        EXPECT_EQ(ErrorText(OSClass::WinNT4, id, "AVICap text"), "") << id;
    }
}

// The dropped and total counts are taken from the text and reworded with a one-decimal percentage.
// 12 of 300 gives 4.0%, 1 of 3 gives 33.3%, and 0 of 0 gives 0.0% rather than dividing by zero.
// More dropped than total gives a fixed text, and a report with no numbers comes back unchanged.
TEST(CapErrorText, Nt4DroppedFramesReport) {
    struct Case {
        const char* report;
        const char* shown;
    } cases[] = {
        {"12 of 300 frames (4.000%) dropped during capture.",
         "キャプチャ中に、12 フレーム (300 中) を破棄しました。(4.0%)"},
        {"1 フレーム (3 中)", "キャプチャ中に、1 フレーム (3 中) を破棄しました。(33.3%)"},
        {"0 of 0 frames", "キャプチャ中に、0 フレーム (0 中) を破棄しました。(0.0%)"},
        {"301 of 300 frames dropped", "大半のフレームが欠落しました。"},
        {"no numbers here", "no numbers here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorText(OSClass::WinNT4, IDS_CAP_STAT_FRAMESDROPPED, c.report), c.shown)
            << c.report;
    }
}

// The 9x, 95 and Other classes read seconds after "、"; NT4 and Win2000 read them after ")".
// Milliseconds are cut, not rounded (1.9999 gives 1999), and the sign is kept (-2.5 gives -2500).
// A marker with no number reads as 0, and a missing marker returns false.
TEST(CapElapsedTime, ReadsTheSecondsAfterTheMarker) {
    struct Case {
        OSClass os;
        const char* text;
        bool found;
        LONG ms;
    } cases[] = {
        {OSClass::Win9x, "300 フレーム (0 欠落)、12.345 秒", true, 12345},
        {OSClass::Win95Build950, "1 フレーム、0.5 秒", true, 500},
        {OSClass::Other, "10 フレーム、7 秒", true, 7000},
        {OSClass::WinNT4, "Captured 300 frames (0 dropped) 12.345 sec.", true, 12345},
        {OSClass::Win2000, "Captured 3 frames (0 dropped) 1.9999 sec.", true, 1999},
        {OSClass::Win2000, "(x) -2.5", true, -2500},
        {OSClass::Win2000, "Captured (0 dropped) sec.", true, 0},  // no number reads as 0
        {OSClass::Win9x, "Captured 300 frames (0 dropped) 12.345 sec.", false, 0},  // no "、"
        {OSClass::WinNT4, "300 フレーム、12.345 秒", false, 0},                     // no ")"
    };
    for (const Case& c : cases) {
        // ms starts at -1, so a found case must overwrite it; it is only checked when found.
        LONG ms = -1;
        EXPECT_EQ(ElapsedMilliseconds(c.os, c.text, ms), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(CapStatusCallback, ReportsStartOnceElapsedTimeSummaryAndEnd) {
    standins::SetWindows("98");
    captest::MainWindow main;
    HWND capture = nullptr;
    const char* report = "300 フレーム (0 欠落)、12.345 秒";

    // IDS_CAP_BEGIN returns TRUE and sends nothing; the start is reported with the first
    // elapsed-time report.
    EXPECT_EQ(CapStatusCallback(capture, IDS_CAP_BEGIN, "begin"), TRUE);
    EXPECT_EQ(CapStatusCallback(capture, IDS_CAP_STAT_VIDEOCURRENT, report), TRUE);
    // RecSeconds keeps whole seconds: 12.345 s gives 12 and 13.010 s gives 13.
    EXPECT_EQ(theApp.Histry.CapAttrib.RecSeconds, 12);
    CapStatusCallback(capture, IDS_CAP_STAT_VIDEOCURRENT, "301 フレーム (0 欠落)、13.010 秒");
    EXPECT_EQ(theApp.Histry.CapAttrib.RecSeconds, 13);
    CapStatusCallback(capture, IDS_CAP_STAT_VIDEOCURRENT, "no marker");  // start only
    // This summary is held back and sent after the end notice.
    CapStatusCallback(capture, IDS_CAP_STAT_VIDEOONLY, "Captured 301 frames");
    CapStatusCallback(capture, IDS_CAP_END, "end");
    // The next recording is reported as started again.
    CapStatusCallback(capture, IDS_CAP_STAT_VIDEOCURRENT, "1 フレーム、0.1 秒");
    // The Elapsed notices were sent at once and are already recorded. The posted CaptureState and
    // FinalStatus notices arrive only when the event loop runs here.
    QApplication::processEvents();

    std::vector<std::pair<StatusNotify, LPARAM>> got;
    std::string summary;
    for (const auto& note : main.Notes()) {
        const bool final = note.code == StatusNotify::FinalStatus;
        // FinalStatus's value is zeroed before comparing, so only its place in the order is
        // checked; its text is kept in summary.
        got.emplace_back(note.code, final ? 0 : note.value);
        if (final) {
            summary = note.text;
        }
    }
    // Elapsed is sent (at once), CaptureState posted (after the loop runs); the summary of a
    // started recording follows its end notice.
    const std::vector<std::pair<StatusNotify, LPARAM>> expected = {
        {StatusNotify::Elapsed, 12345},  {StatusNotify::Elapsed, 13010},
        {StatusNotify::Elapsed, 100},    {StatusNotify::CaptureState, 1},
        {StatusNotify::CaptureState, 0}, {StatusNotify::FinalStatus, 0},
        {StatusNotify::CaptureState, 1}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(summary, "Captured 301 frames");
}

// A recording that lost sound: the panel hears of the end first, then the loss is shown once,
// then the summary brings the end message.
TEST(CapStatusCallback, ErrorsOfARecordingComeAfterItsEndAndBeforeItsSummaryOnce) {
    standins::SetWindows("98");
    captest::MainWindow main;
    CapStatusCallback(nullptr, IDS_CAP_STAT_VIDEOCURRENT, "1 フレーム (0 欠落)、0.100 秒");
    QApplication::processEvents();
    CapStatusCallback(nullptr, IDS_CAP_STAT_VIDEOAUDIO, "Captured 1.000 sec.");
    EXPECT_EQ(CapErrorCallback(nullptr, IDS_CAP_AUDIO_DROP_ERROR, "lost"), FALSE);
    EXPECT_EQ(CapErrorCallback(nullptr, IDS_CAP_AUDIO_DROP_ERROR, "lost"), FALSE);
    CapStatusCallback(nullptr, IDS_CAP_END, "end");

    // What the main window had heard of when each box came up.
    std::vector<std::pair<std::string, std::vector<StatusNotify>>> shown;
    // Every 20 ms the timer looks for a visible message box. It records the box's title and the
    // notices the main window had received by then, then closes the box with its default button or
    // reject, so the box does not hold the test up.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                std::vector<StatusNotify> heard;
                for (const auto& note : main.Notes()) {
                    heard.push_back(note.code);
                }
                shown.emplace_back(box->windowTitle().toStdString(), heard);
                box->defaultButton() ? box->defaultButton()->click() : box->reject();
            }
        }
    });
    answer.start(20);
    // Runs the event loop until the FinalStatus notice arrives, which happens only after the error
    // box has been answered.
    EXPECT_TRUE(captest::SpinUntil([&] {
        const auto& notes = main.Notes();
        return std::any_of(notes.begin(), notes.end(),
                           [](const auto& n) { return n.code == StatusNotify::FinalStatus; });
    }));
    // The second audio-drop error of the same recording shows no box.
    ASSERT_EQ(shown.size(), 1u) << "the loss, once";
    EXPECT_EQ(shown[0].first, "capture_callbacks_test ERR-441");
    const std::vector<StatusNotify> before = {StatusNotify::Elapsed, StatusNotify::CaptureState,
                                              StatusNotify::CaptureState};
    EXPECT_EQ(shown[0].second, before) << "the end notice came first, the summary not yet";
    // The held VIDEOAUDIO summary is the last notice.
    EXPECT_EQ(main.Notes().back().text, "Captured 1.000 sec.");
}

TEST(CapErrorCallback, IdZeroShowsNothing) {
    captest::BoxAnswerer answerer;
    // Id 0 returns TRUE and shows no box, while the nonzero ids below return FALSE.
    EXPECT_EQ(CapErrorCallback(nullptr, 0, "cleared"), TRUE);
    QApplication::processEvents();
    EXPECT_TRUE(answerer.boxes.empty());
}

struct ErrorBoxCase {
    const char* windows;
    int id;
    const char* shown;
};

class CapErrorBoxTest : public ::testing::TestWithParam<ErrorBoxCase> {};

TEST_P(CapErrorBoxTest, ShowsAWarningTitledWithTheApplicationAndId) {
    standins::SetWindows(GetParam().windows);
    captest::BoxAnswerer answerer;
    // A box titled with the program name, "ERR-" and the id is shown. On NT4 an id outside
    // 419..442 still shows a box, with empty text.
    EXPECT_EQ(CapErrorCallback(nullptr, GetParam().id, "No frames captured"), FALSE);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title,
              "capture_callbacks_test ERR-" + std::to_string(GetParam().id));
    EXPECT_EQ(answerer.boxes[0].text, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, CapErrorBoxTest,
    ::testing::Values(ErrorBoxCase{"98", 434, "No frames captured"},
                      ErrorBoxCase{"nt4", 434,
                                   "警告: フレームをキャプチャできませんでした。\n垂直同期割り込み"
                                   "が正しく入力されているか確認してください。"},
                      ErrorBoxCase{"nt4", 600, ""}),
    [](const ::testing::TestParamInfo<ErrorBoxCase>& info) {
        // Builds names such as "Windows98Err434" and "Windowsnt4Err600".
        return std::string("Windows") + info.param.windows + "Err" + std::to_string(info.param.id);
    });

}  // namespace
