// setupcall, the command-line caller of the setup libraries, run as an installer script would.
#include "tests/setup/setup_test_support.h"

namespace {

using testing_support::BinDir;
using testing_support::RunCommand;

// Runs the setupcall binary next to the test binary and captures its stdout and stderr together
// with the exit code.
testing_support::CommandResult SetupCall(std::vector<std::string> args) {
    args.insert(args.begin(), (BinDir() / "setupcall").string());
    return RunCommand(args);
}

TEST(SetupCall, CallsEachLibrary) {
    setup_test::SetWindows98();
    auto os = SetupCall({"osprobe", "GetOSVer"});
    EXPECT_EQ(os.exitCode, 0);
    EXPECT_EQ(os.output, "result=21\n");

    testing_support::WriteFile(setup_test::SystemDir() / "dsetup.ini",
                               "[Installed]\nVersion=0x00040006\nRevision=0x00020000\n");
    auto dx = SetupCall({"gfxsetup", "GetDXVer"});
    EXPECT_EQ(dx.output, "result=61\n");

    testing_support::WriteFile(setup_test::SystemDir() / "dsetup.ini", "[Setup]\nResult=2\n");
    auto install = SetupCall({"GFXSETUP.DLL", "SetupDXRumTime", "/media/cdrom", "1f"});
    EXPECT_EQ(install.output, "result=-1\n");
    char window[32] = {};
    GetPrivateProfileStringA("LastSetup", "Window", "", window, sizeof window,
                             (setup_test::SystemDir() / "dsetup.ini").c_str());
    EXPECT_STREQ(window, "0x1F");

    auto uninit = SetupCall({"uninstclean", "UninstUnInitialize"});
    EXPECT_EQ(uninit.output, "result=0\n");

    // GetHardWareID takes three text arguments; with this PCI\NONE ID the call returns -1.
    auto id = SetupCall({"cardprobe", "GetHardWareID", "PCI\\NONE", "VEN_109E", "DEV_036E"});
    EXPECT_EQ(id.output, "result=-1\n");
}

// The table expects exit code 3 when the library or the export is missing, and 2 for a wrong
// argument count, with no result= line in either case.
TEST(SetupCall, ReportsMissingLibrariesExportsAndBadUsage) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{"nosuchlib", "GetOSVer"}, 3},
        {{"osprobe", "GetDXVer"}, 3},
        {{"osprobe"}, 2},
        {{"osprobe", "GetOSVer", "extra"}, 2},
        {{"cardprobe", "GetHardWareID", "only-one"}, 2},
    };
    for (const auto& c : cases) {
        const auto result = SetupCall(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << result.output;
        EXPECT_EQ(result.output.find("result="), std::string::npos) << result.output;
    }
}

}  // namespace
