// The window handle a command line names: hexadecimal digits only, and only a number that fits
// a window id; a longer number names no window rather than the one its low bits would.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop/embed.h"

namespace {

TEST(NativeWindowId, OnlyHexadecimalNumbersThatFitAWindowIdNameAWindow) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> id;
    } const cases[] = {
        {"40002c", 0x40002cu},
        {"40002C", 0x40002cu},
        {"ffffffff", 0xffffffffu},
        {"000000000040002c", 0x40002cu},  // leading zeros add nothing
        {"0", 0u},
        {"100000000", std::nullopt},  // one bit too many
        {"1000000000000000040002c", std::nullopt},
        {"1000000040002c", std::nullopt},
        {"", std::nullopt},
        {"0x40002c", std::nullopt},
        {"40002c ", std::nullopt},
        {"-1", std::nullopt},
        {"4000g2", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseNativeWindowId(c.text), c.id) << '"' << c.text << '"';
    }
}

}  // namespace
