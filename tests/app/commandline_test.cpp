// The command line a Linux user tries first: --help and --version answer on standard output and
// end the program without starting the user interface (no display is needed for them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

using testing_support::BinDir;
using testing_support::RunCommand;

namespace {

testing_support::CommandResult RunWithoutDisplay(const std::string& argument) {
    // With the X11 platform and no display, starting the user interface would fail at once.
    return RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
                       (BinDir() / "vidorra").string(), argument});
}

TEST(CommandLine, VersionPrintsTheVersionBlocksFileVersion) {
    const auto result = RunWithoutDisplay("--version");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, std::string("vidorra ") + VIDORRA_FILE_VERSION + "\n");
}

TEST(CommandLine, HelpPrintsTheUsage) {
    for (const char* argument : {"--help", "-h"}) {
        const auto result = RunWithoutDisplay(argument);
        EXPECT_EQ(result.exitCode, 0) << argument << result.output;
        EXPECT_EQ(result.output.rfind("Usage: vidorra [WINDOW]\n", 0), 0u) << result.output;
        EXPECT_NE(result.output.find("--version"), std::string::npos);
    }
}

}  // namespace
