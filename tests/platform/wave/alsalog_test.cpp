// ALSA's own error messages go to the vidorra.sound category at debug level, never straight to
// standard error.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wave/wave.h"

namespace {

std::vector<std::string> g_messages;

void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg && context.category && std::string(context.category) == "vidorra.sound")
        g_messages.push_back(text.toStdString());
}

// What ALSA writes to standard error while `action` runs.
template <typename Action>
std::string StandardError(Action action) {
    std::fflush(stderr);
    const int saved = dup(2);
    char path[] = "/tmp/vidorra-stderr-XXXXXX";
    const int file = mkstemp(path);
    dup2(file, 2);
    action();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[512];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(file);
    unlink(path);
    return text;
}

void OpenMissingPcm() {
    // The platform library is loaded (its sound services are linked); ALSA then complains.
    (void)timeGetTime();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "vidorra_no_such_pcm", SND_PCM_STREAM_PLAYBACK, 0) == 0)
        snd_pcm_close(pcm);
}

TEST(AlsaMessages, GoToTheSoundCategoryOnlyWhenAskedFor) {
    const QtMessageHandler previous = qInstallMessageHandler(&Collect);
    EXPECT_EQ(StandardError(OpenMissingPcm), "");
    EXPECT_TRUE(g_messages.empty()) << "debug messages are off by default";

    QLoggingCategory::setFilterRules("vidorra.sound.debug=true");
    EXPECT_EQ(StandardError(OpenMissingPcm), "");
    QLoggingCategory::setFilterRules("");
    qInstallMessageHandler(previous);
    ASSERT_FALSE(g_messages.empty());
    EXPECT_NE(g_messages.front().find("vidorra_no_such_pcm"), std::string::npos)
        << g_messages.front();
}

}  // namespace
