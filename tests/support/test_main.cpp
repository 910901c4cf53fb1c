// Test entry point. Every test process gets a fresh, empty system root of its own, so tests never
// touch the user's files and can run in parallel. With Qt, a QApplication on the platform named by
// QT_QPA_PLATFORM (offscreen in CTest) exists for the whole run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/test_support.h"

#ifdef VIDORRA_TEST_WITH_QT
#include <QApplication>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto root = std::make_unique<testing_support::TempDir>("vidorra-root");
    setenv("VIDORRA_SYSTEM_ROOT", root->Path().c_str(), 1);
    std::filesystem::create_directories(root->Path() / "home");
#ifdef VIDORRA_TEST_WITH_QT
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
