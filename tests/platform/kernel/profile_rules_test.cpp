// The profile functions against Windows' own behaviour, one row per case over a small INI file:
// names passed with blanks, sections and keys given twice, list results and buffer sizes, blanks
// in the file, the default value, a missing file, the last error, and a UTF-8 byte-order mark
// (skipped when reading and kept when writing, where Windows would lose the first section).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::string_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

enum class Op {
    Value,         // GetPrivateProfileStringA(section, key, arg as default): the value
    SectionNames,  // GetPrivateProfileStringA(NULL, NULL): the buffer's first bytes
    KeyNames,      // GetPrivateProfileStringA(section, NULL): the buffer's first bytes
    SectionLines,  // GetPrivateProfileSectionA(section): the buffer's first bytes
    Write,         // WritePrivateProfileStringA(section, key, arg): the file afterwards
};

constexpr DWORD kUnchecked = 0xFFFFFFFF;
constexpr DWORD kUntouched = 0xDEADBEEF;

struct Row {
    const char* name;
    std::optional<std::string> file;  // nothing: no file at all
    Op op;
    const char* section;
    const char* key;
    const char* arg;
    DWORD size;
    std::string expected;
    DWORD result;
    DWORD lastError = kUnchecked;
};

// Shown for a failing row instead of the row's bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kDuplicates = "[s]\na=1\n[t]\nx=0\n[S]\na=2\nb=2\n";

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // Spaces around the section and key arguments are dropped, tabs are not.
        {"spaces around names when reading", "[s]\na=1\n", Op::Value, " s ", "  a ", "D", 16, "1",
         1},
        {"tab before a key name is kept", "[s]\na=1\n", Op::Value, "s", "\ta", "D", 16, "D", 1},
        {"spaces around the section of a key list", "[s]\na=1\n", Op::KeyNames, " s ", nullptr, "",
         16, "a\0\0"s, 2},
        {"spaces around names when writing", "[s]\na=1\n", Op::Write, " s ", " k ", "v", 0,
         "[s]\na=1\nk=v\n", TRUE},
        {"spaces around a new section's name", std::nullopt, Op::Write, " n ", " k ", "v", 0,
         "[n]\nk=v\n", TRUE},

        // A section given twice counts only where it first appears, and is listed twice.
        {"key only in a second occurrence", kDuplicates, Op::Value, "s", "b", "D", 16, "D", 1},
        {"first occurrence's value", kDuplicates, Op::Value, "S", "a", "D", 16, "1", 1},
        {"key list of the first occurrence", kDuplicates, Op::KeyNames, "s", nullptr, "", 16,
         "a\0\0"s, 2},
        {"section read of the first occurrence", kDuplicates, Op::SectionLines, "s", nullptr, "",
         16, "a=1\0\0"s, 4, ERROR_SUCCESS},
        {"section listed twice", kDuplicates, Op::SectionNames, nullptr, nullptr, "", 16,
         "s\0t\0S\0\0"s, 6},
        {"write adds to the first occurrence", kDuplicates, Op::Write, "s", "b", "9", 0,
         "[s]\na=1\nb=9\n[t]\nx=0\n[S]\na=2\nb=2\n", TRUE},
        {"write replaces in the first occurrence", kDuplicates, Op::Write, "s", "a", "9", 0,
         "[s]\na=9\n[t]\nx=0\n[S]\na=2\nb=2\n", TRUE},
        {"delete only in the first occurrence", kDuplicates, Op::Write, "s", "a", nullptr, 0,
         "[s]\n[t]\nx=0\n[S]\na=2\nb=2\n", TRUE},

        // Key lists: a key given twice is listed twice; a line without '=' is no key.
        {"key list without the line that has no '='",
         "[section1]\nname1=val1\nname2=\nname3\nname4=val4\n", Op::KeyNames, "section1", nullptr,
         "", 64, "name1\0name2\0name4\0\0"s, 18},
        {"key given twice listed twice", "[s]\nk=1\nK=2\n", Op::KeyNames, "s", nullptr, "", 16,
         "k\0K\0\0"s, 4},

        // A list that fits the buffer only with its final zero reports size - 2 like a cut one.
        {"section list with a spare byte", "[ section1 ]\n[section2]\n[section3]\n",
         Op::SectionNames, nullptr, nullptr, "", 29, "section1\0section2\0section3\0\0"s, 27},
        {"section list that fits exactly", "[ section1 ]\n[section2]\n[section3]\n",
         Op::SectionNames, nullptr, nullptr, "", 28, "section1\0section2\0section3\0\0"s, 26},
        {"section list one byte short", "[ section1 ]\n[section2]\n[section3]\n", Op::SectionNames,
         nullptr, nullptr, "", 27, "section1\0section2\0section\0\0"s, 25},
        {"key list that fits exactly", "[s]\na=1\nbb=2\n", Op::KeyNames, "s", nullptr, "", 6,
         "a\0bb\0\0"s, 4},
        {"key list with a spare byte", "[s]\na=1\nbb=2\n", Op::KeyNames, "s", nullptr, "", 7,
         "a\0bb\0\0"s, 5},
        {"section read that fits exactly", "[s]\nk=v\n", Op::SectionLines, "s", nullptr, "", 5,
         "k=v\0\0"s, 3, ERROR_MORE_DATA},
        {"section read with a spare byte", "[s]\nk=v\n", Op::SectionLines, "s", nullptr, "", 6,
         "k=v\0\0"s, 4, ERROR_SUCCESS},

        // A vertical tab is a blank like space and tab.
        {"vertical tab around a value", "[s]\nk=\v v\t\v\n", Op::Value, "s", "k", "D", 16, "v", 1},
        {"vertical tab around a key", "[s]\n\v k\v=v\n", Op::Value, "s", "k", "D", 16, "v", 1},
        {"vertical tab inside the brackets", "\v[\vs \v]\nk=v\n", Op::Value, "s", "k", "D", 16, "v",
         1},
        {"vertical tab in a section line", "[s]\n\vk\v=\vv\v\n", Op::SectionLines, "s", nullptr, "",
         16, "k=v\0\0"s, 4},

        // Only trailing spaces leave the default value.
        {"default without trailing spaces", "[s]\n", Op::Value, "s", "k", " d  ", 16, " d", 2,
         ERROR_FILE_NOT_FOUND},
        {"default keeps a trailing tab", "[s]\n", Op::Value, "s", "k", "d \t", 16, "d \t", 3},
        {"default keeps a trailing vertical tab", "[s]\n", Op::Value, "s", "k", "d\v ", 16, "d\v",
         2},

        // A missing file's section list is one zero; an empty file's is two.
        {"section list of a missing file", std::nullopt, Op::SectionNames, nullptr, nullptr, "", 10,
         "\0X"s, 0},
        {"section list of an empty file", "", Op::SectionNames, nullptr, nullptr, "", 10, "\0\0"s,
         0},

        // The last error.
        {"section read sets success", "[s]\nk=v\n", Op::SectionLines, "S", nullptr, "", 16,
         "k=v\0\0"s, 4, ERROR_SUCCESS},
        {"empty section read sets success", "[s]\n[t]\n", Op::SectionLines, "s", nullptr, "", 16,
         "\0\0"s, 0, ERROR_SUCCESS},
        {"section read of a missing section", "[s]\n", Op::SectionLines, "t", nullptr, "", 16,
         "\0\0"s, 0, ERROR_FILE_NOT_FOUND},
        {"section read without a section", "[s]\nk=v\n", Op::SectionLines, nullptr, nullptr, "", 16,
         "\0X"s, 0, ERROR_INVALID_PARAMETER},
        {"value cut to the buffer", "[s]\nk=val1\n", Op::Value, "s", "k", "D", 4, "val", 3,
         ERROR_MORE_DATA},
        {"value that fits the buffer", "[s]\nk=val1\n", Op::Value, "s", "k", "D", 5, "val1", 4,
         ERROR_SUCCESS},

        // A UTF-8 byte-order mark is not part of the first line and stays when writing.
        {"mark before the first section", kBom + "[s]\nk=v\n", Op::Value, "s", "k", "D", 16, "v",
         1},
        {"mark before the first section's name", kBom + "[s]\nk=v\n", Op::SectionNames, nullptr,
         nullptr, "", 16, "s\0\0"s, 2},
        {"mark kept when writing a key", kBom + "[s]\r\nk=v\r\n", Op::Write, "s", "k2", "w", 0,
         kBom + "[s]\r\nk=v\r\nk2=w\r\n", TRUE},
        {"mark kept when replacing a key", kBom + "[s]\nk=v\n", Op::Write, "s", "k", "w", 0,
         kBom + "[s]\nk=w\n", TRUE},
        {"file of only a mark", kBom, Op::Write, "s", "k", "v", 0, kBom + "[s]\nk=v\n", TRUE},
        {"mark kept when deleting a section", kBom + "[s]\nk=v\n[t]\n", Op::Write, "s", nullptr,
         nullptr, 0, kBom + "[t]\n", TRUE},
    };
    return rows;
}

class ProfileRules : public ::testing::TestWithParam<Row> {
  protected:
    TempDir dir{"profile-rules"};
    std::string file = (dir / "rules.ini").string();
};

TEST_P(ProfileRules, BehavesAsWindows) {
    const Row& row = GetParam();
    if (row.file) {
        WriteFile(file, *row.file);
    }
    SetLastError(kUntouched);
    std::vector<char> buffer(row.size, 'X');  // exactly the stated size
    DWORD result = 0;
    std::string seen;
    switch (row.op) {
        case Op::Value:
            result = GetPrivateProfileStringA(row.section, row.key, row.arg, buffer.data(),
                                              row.size, file.c_str());
            ASSERT_LT(result, row.size);
            EXPECT_EQ(buffer[result], '\0');
            seen.assign(buffer.data(), result);
            break;
        case Op::SectionNames:
        case Op::KeyNames:
            result =
                GetPrivateProfileStringA(row.op == Op::KeyNames ? row.section : nullptr, nullptr,
                                         row.arg, buffer.data(), row.size, file.c_str());
            seen.assign(buffer.data(), row.expected.size());
            break;
        case Op::SectionLines:
            result = GetPrivateProfileSectionA(row.section, buffer.data(), row.size, file.c_str());
            seen.assign(buffer.data(), row.expected.size());
            break;
        case Op::Write:
            result = static_cast<DWORD>(
                WritePrivateProfileStringA(row.section, row.key, row.arg, file.c_str()));
            seen = ReadFile(file);
            break;
    }
    const DWORD error = GetLastError();
    EXPECT_EQ(seen, row.expected);
    EXPECT_EQ(result, row.result);
    if (row.lastError != kUnchecked) {
        EXPECT_EQ(error, row.lastError);
    }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.name; *p; ++p) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRules, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
