// Character-wise comparison used for hardware IDs and INI lines: a multi-byte character counts
// as one, only single-byte letters fold when case is ignored.
#include <gtest/gtest.h>

#include "setup/common/mbtext.h"

namespace {

struct PrefixCase {
    const char* a;
    const char* b;
    std::size_t count;
    bool ignoreCase;
    bool equal;
};

TEST(MbText, ComparesCharactersNotBytes) {
    EXPECT_EQ(setup_text::CharCount("PCI\\"), 4u);
    EXPECT_EQ(setup_text::CharCount("PCI\\アイ"), 6u);
    EXPECT_EQ(setup_text::CharCount(""), 0u);

    const PrefixCase cases[] = {
        {"PCI\\ven_109e", "PCI\\VEN_109E&DEV", 12, true, true},
        {"PCI\\ven_109e", "PCI\\VEN_109E&DEV", 12, false, false},
        // Two Japanese characters are two characters, whatever their byte length.
        {"PCI\\ア", "PCI\\アイ", 5, false, true},
        {"PCI\\アイ", "PCI\\アウ", 5, false, true},
        {"PCI\\アイ", "PCI\\アウ", 6, false, false},
        // Full-width letters do not fold.
        {"ＡＢ", "ａｂ", 2, true, false},
        // Texts that end together compare equal even when the count goes further.
        {"PCI", "pci", 10, true, true},
        {"PCI", "PCI\\", 10, true, false},
        {"", "", 1, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setup_text::EqualPrefix(c.a, c.b, c.count, c.ignoreCase), c.equal)
            << c.a << " / " << c.b << " over " << c.count;
    }
    EXPECT_TRUE(setup_text::Equal("NUL=C:/Win/Oleaut32.dll", "nul=c:/WIN/OLEAUT32.DLL", true));
    EXPECT_FALSE(setup_text::Equal("NUL=x", "NUL=x ", true));
}

}  // namespace
