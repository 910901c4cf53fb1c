// The command line a Linux user tries first: --help and --version answer on standard output and
// end the program without starting the user interface (no display is needed for them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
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

// The start refuses places another user could have prepared: the message names the folder and
// nothing of the user interface starts (no display is needed to see it).
TEST(CommandLine, AStartWithoutAHomeOrWithAnotherUsersFoldersIsRefused) {
    const std::string program = (BinDir() / "vidorra").string();
    // User nobody, without HOME: the password database's home (/nonexistent) cannot hold the
    // files, and no shared folder such as /tmp takes its place.
    const auto homeless =
        RunCommand({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-u",
                    "HOME", "-u", "XDG_DATA_HOME", "-u", "XDG_CONFIG_HOME", "-u",
                    "VIDORRA_SYSTEM_ROOT", "-u", "DISPLAY", "QT_QPA_PLATFORM=xcb", program});
    EXPECT_EQ(homeless.exitCode, 1) << homeless.output;
    EXPECT_NE(homeless.output.find("/nonexistent/.local/share/vidorra/system"), std::string::npos)
        << homeless.output;
    EXPECT_NE(homeless.output.find("does not start"), std::string::npos) << homeless.output;

    testing_support::TempDir dir;
    const auto root = dir / "root";
    std::filesystem::create_directories(root);
    struct Case {
        const char* name;
        uid_t owner;
        std::filesystem::perms perms;
        const char* message;
    } const cases[] = {
        {"another user's root", 65534, std::filesystem::perms::owner_all, "another user"},
        {"a world-writable root", 0, std::filesystem::perms::all, "other users"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(root.c_str(), c.owner, c.owner == 0 ? 0 : 65534), 0);
        std::filesystem::permissions(root, c.perms);
        const auto result = RunCommand(
            {"env", "-u", "DISPLAY", "VIDORRA_SYSTEM_ROOT=" + root.string(),
             "XDG_CONFIG_HOME=" + (dir / "config").string(), "QT_QPA_PLATFORM=xcb", program});
        EXPECT_EQ(result.exitCode, 1) << c.name << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << result.output;
        EXPECT_FALSE(std::filesystem::exists(root / "registry")) << c.name;
    }
}

}  // namespace
