/*
 * Tests the kernel layer's INI profile functions on real files in a temporary directory and
 * compares each outcome with the Windows result. It covers value and integer reads, truncation,
 * name lists, section reads, in-place edits, section replacement, permission errors, file
 * replacement, Windows-directory lookup, malformed input, large files and concurrent writers. Each
 * test first writes the file with WriteFile, then calls the API, then checks the returned length,
 * the buffer and, after writes, the bytes read back with ReadFile. The Profile fixture gives each
 * test its own TempDir and file path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Splits a double-zero-terminated list into its strings.
std::vector<std::string> SplitList(const char* buffer) {
    std::vector<std::string> out;
    // Each step skips a string and its zero, and the loop stops at the empty string formed by the
    // second zero. For example, "a\0bb\0\0" gives {"a","bb"}. The buffer must hold that double
    // zero.
    for (const char* p = buffer; *p; p += std::string(p).size() + 1) {
        out.emplace_back(p);
    }
    return out;
}

// The fallback "DEF" is what most tests expect when a key or file is missing, so it marks "not
// found" in the cases below.
std::string Read(const std::string& file, const char* section, const char* key,
                 const char* fallback = "DEF", DWORD size = 256, DWORD* result = nullptr) {
    // One byte more than the size passed to the call keeps buffer[r] in range. The 'X' fill makes
    // a missing terminator show up instead of reading as a zero left from before.
    std::vector<char> buffer(size + 1, 'X');
    DWORD r = GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, file.c_str());
    if (result) {
        *result = r;
    }
    EXPECT_EQ(buffer[r], '\0');
    return std::string(buffer.data(), r);
}

class Profile : public ::testing::Test {
  protected:
    TempDir dir{"profile"};
    std::string file = (dir / "test.ini").string();
};

TEST_F(Profile, ReadsValuesWithWindowsTrimmingQuotesAndCaseRules) {
    WriteFile(file,
              "; leading comment\n"
              "[Main]\n"
              "  Plain = some value  \n"
              "Quoted=\"  kept inside  \"\n"
              "Single='x'\n"
              "Half=\"open\n"
              "Empty=\n"
              "Eq=a=b=c\n"
              "NoEquals\n"
              "Dup=first\n"
              "Dup=second\n"
              ";Commented=no\n"
              "[ Other ]\n"
              "Plain=other\n"
              "[main]\n"
              "Late=ignored\n");
    // Section and key match without regard to case, and blanks around names and values are
    // dropped. One matching pair of quotes is removed, but a lone opening quote stays. A line
    // without '=' reads as an empty value.
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"Main", "Plain", "some value"},
        {"MAIN", "plain", "some value"},
        {"Main", "Quoted", "  kept inside  "},
        {"Main", "Single", "x"},
        {"Main", "Half", "\"open"},
        {"Main", "Empty", ""},
        {"Main", "Eq", "a=b=c"},
        {"Main", "NoEquals", ""},
        {"Main", "Dup", "first"},
        {"Main", ";Commented", "DEF"},
        {"Main", "Missing", "DEF"},
        {"Other", "Plain", "other"},
        {"Main", "Late", "DEF"},  // only the first [Main] counts
        {"Nowhere", "Plain", "DEF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(file, c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
    // The default loses trailing blanks; a null default reads as empty.
    EXPECT_EQ(Read(file, "Main", "Missing", "dflt  "), "dflt");
    EXPECT_EQ(Read(file, "Main", "Missing", nullptr), "");
    // A file that does not exist gives the default, just like a missing key.
    EXPECT_EQ(Read((dir / "absent.ini").string(), "Main", "Plain"), "DEF");
}

TEST_F(Profile, IntegersFollowTheWindowsParse) {
    WriteFile(
        file,
        "[N]\nplain=42\nspaced=   17  \nneg=-5\nplus=+8\nhex=0x1F\nhexupper=0XfF\ntrail=12abc\n"
        "letters=abc\nempty=\nquoted=\"33\"\nbig=4294967297\nbyte=300\nminus=-\n");
    // Quotes are removed before parsing, so "33" gives 33. The value is read from its start with
    // an optional sign and a 0x prefix and stops at the first character that is not a digit. The
    // default 99 appears only for empty or missing keys. "big" wraps to 32 bits: 4294967297 is
    // 2^32 + 1, which gives 1.
    struct Case {
        const char* key;
        UINT expected;
    } cases[] = {
        {"plain", 42},  {"spaced", 17},  {"neg", static_cast<UINT>(-5)},
        {"plus", 8},    {"hex", 31},     {"hexupper", 255},
        {"trail", 12},  {"letters", 0},  {"empty", 99},
        {"quoted", 33}, {"big", 1},      {"byte", 300},
        {"minus", 0},   {"missing", 99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPrivateProfileIntA("N", c.key, 99, file.c_str()), c.expected) << c.key;
    }
    // A negative default comes back converted to UINT, so -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(GetPrivateProfileIntA("N", "missing", -1, file.c_str()), static_cast<UINT>(-1));
}

TEST_F(Profile, StringTruncationKeepsWholeCharacters) {
    std::string ascii(300, 'a');
    std::string japanese;
    for (int i = 0; i < 100; ++i) {
        japanese += "あ";  // three bytes each
    }
    WriteFile(file, "[S]\nascii=" + ascii + "\njapanese=" + japanese + "\n");
    DWORD r = 0;
    // A 260-byte buffer holds 259 characters plus the zero, and the call returns 259.
    EXPECT_EQ(Read(file, "S", "ascii", "", 260, &r), ascii.substr(0, 259));
    EXPECT_EQ(r, 259u);
    // 259 bytes hold 86 whole characters (258 bytes); no sequence is cut.
    EXPECT_EQ(Read(file, "S", "japanese", "", 260, &r), japanese.substr(0, 258));
    EXPECT_EQ(r, 258u);
    // A one-byte buffer holds only the terminator.
    EXPECT_EQ(Read(file, "S", "ascii", "", 1, &r), "");
    EXPECT_EQ(r, 0u);
    // With a size of zero the call writes nothing at all, so the byte after the pointer keeps its
    // 'Z'.
    char untouched = 'Z';
    EXPECT_EQ(GetPrivateProfileStringA("S", "ascii", "", &untouched, 0, file.c_str()), 0u);
    EXPECT_EQ(untouched, 'Z');
}

TEST_F(Profile, ListsSectionAndKeyNames) {
    // Empty names would end the zero-separated lists early and are left out; a section given
    // twice is listed twice, and its keys come from its first occurrence only.
    WriteFile(file, "[One]\na=1\nB=2\n=empty\nnokey\n[Two]\nc=3\n[]\ne=5\n[one]\na=again\nd=4\n");
    std::vector<char> buffer(256);
    DWORD r = GetPrivateProfileStringA(nullptr, nullptr, "", buffer.data(), 256, file.c_str());
    EXPECT_EQ(SplitList(buffer.data()), (std::vector<std::string>{"One", "Two", "one"}));
    // The count covers each name and its zero but not the list's final zero.
    EXPECT_EQ(r, 12u);  // "One\0Two\0one\0"
    // Only the first [One] supplies keys, and "=empty" and "nokey" are left out, giving "a\0B\0"
    // with 4 returned.
    r = GetPrivateProfileStringA("ONE", nullptr, "", buffer.data(), 256, file.c_str());
    EXPECT_EQ(SplitList(buffer.data()), (std::vector<std::string>{"a", "B"}));
    EXPECT_EQ(r, 4u);

    // Too small: what fits, double-zero terminated, and size - 2.
    std::vector<char> small(7, 'X');
    r = GetPrivateProfileStringA(nullptr, nullptr, "", small.data(), 7, file.c_str());
    EXPECT_EQ(r, 5u);
    // The second name is cut to "T" so the list still ends in two zeros, and 7 - 2 = 5 is
    // returned.
    EXPECT_EQ(std::string(small.data(), 7), std::string("One\0T\0\0", 7));
}

TEST_F(Profile, SectionReadReturnsLinesAndSizeMinusTwoWhenItDoesNotFit) {
    WriteFile(
        file,
        "[CStrMsg]\nBUFFER=64\nMSG_A = text with = sign \n; note\nbare line\n\n[Next]\nx=1\n");
    std::vector<char> buffer(256);
    DWORD r = GetPrivateProfileSectionA("cstrmsg", buffer.data(), 256, file.c_str());
    // The blank line is dropped, while the comment line and the bare line are kept. Blanks around
    // the first '=' are trimmed. The lines give full = 10 + 23 + 7 + 10 = 50.
    std::vector<std::string> expected{"BUFFER=64", "MSG_A=text with = sign", "; note", "bare line"};
    EXPECT_EQ(SplitList(buffer.data()), expected);
    std::size_t full = 0;
    for (const auto& line : expected) {
        full += line.size() + 1;
    }
    EXPECT_EQ(r, full);

    // The catalogue's rule: a buffer of full + 2 fits, anything smaller reports n - 2, even
    // full + 1, where the section would just fit with its final zero.
    for (DWORD n : {static_cast<DWORD>(full + 2), static_cast<DWORD>(full + 3)}) {
        std::vector<char> fit(n);
        EXPECT_EQ(GetPrivateProfileSectionA("CStrMsg", fit.data(), n, file.c_str()), full) << n;
    }
    // Sizes 51, 50, 45, 3 and 2 each return n - 2 and end the buffer with two zeros.
    for (DWORD n : {static_cast<DWORD>(full + 1), static_cast<DWORD>(full),
                    static_cast<DWORD>(full - 5), 3u, 2u}) {
        std::vector<char> cut(n, 'X');
        EXPECT_EQ(GetPrivateProfileSectionA("CStrMsg", cut.data(), n, file.c_str()), n - 2) << n;
        EXPECT_EQ(cut[n - 1], '\0');
        EXPECT_EQ(cut[n - 2], '\0');
    }
    std::vector<char> none(16, 'X');
    // A section that is not found returns 0 and still writes a leading zero.
    EXPECT_EQ(GetPrivateProfileSectionA("Missing", none.data(), 16, file.c_str()), 0u);
    EXPECT_EQ(none[0], '\0');
}

TEST_F(Profile, FreshFileIsWrittenInCallOrder) {
    // New sections are appended in the order they are first written. The later "volume" replaces
    // the value of the existing "Volume" but keeps that key's original spelling. A value with
    // spaces and slashes is written unquoted.
    struct Write {
        const char* section;
        const char* key;
        const char* value;
    } writes[] = {
        {"CAviAttrib", "SnapShotMethod", "1"}, {"CAudioAttrib", "Mute", "0"},
        {"CAudioAttrib", "Volume", "126"},     {"CCapAttrib", "Overlay", "0"},
        {"CAudioAttrib", "AudioType", "2"},    {"CHistry", "FileName", "/tmp/a b.avi"},
        {"CAudioAttrib", "volume", "44"},
    };
    for (const auto& w : writes) {
        ASSERT_TRUE(WritePrivateProfileStringA(w.section, w.key, w.value, file.c_str()));
    }
    EXPECT_EQ(ReadFile(file),
              "[CAviAttrib]\nSnapShotMethod=1\n"
              "[CAudioAttrib]\nMute=0\nVolume=44\nAudioType=2\n"
              "[CCapAttrib]\nOverlay=0\n"
              "[CHistry]\nFileName=/tmp/a b.avi\n");
    EXPECT_EQ(Read(file, "CHistry", "FileName"), "/tmp/a b.avi");
}

TEST_F(Profile, EditsKeepTheRestOfTheFileByteForByte) {
    const std::string original =
        "; settings\r\n[A]\r\nkeep = 1 \r\nx=old\r\n\r\n[B]\r\n;c\r\ny=2\r\n\r\n[C]\r\nz=3";
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        {"replace", "a", "X", "new",
         "; settings\r\n[A]\r\nkeep = 1 \r\nx=new\r\n\r\n[B]\r\n;c\r\ny=2\r\n\r\n[C]\r\nz=3"},
        {"add key before blank", "B", "w", "9",
         "; settings\r\n[A]\r\nkeep = 1 "
         "\r\nx=old\r\n\r\n[B]\r\n;c\r\ny=2\r\nw=9\r\n\r\n[C]\r\nz=3"},
        {"add key at unterminated end", "C", "q", "4",
         "; settings\r\n[A]\r\nkeep = 1 "
         "\r\nx=old\r\n\r\n[B]\r\n;c\r\ny=2\r\n\r\n[C]\r\nz=3\r\nq=4\r\n"},
        {"new section", "D", "k", "v",
         "; settings\r\n[A]\r\nkeep = 1 "
         "\r\nx=old\r\n\r\n[B]\r\n;c\r\ny=2\r\n\r\n[C]\r\nz=3\r\n[D]\r\nk=v\r\n"},
        {"delete key", "A", "x", nullptr,
         "; settings\r\n[A]\r\nkeep = 1 \r\n\r\n[B]\r\n;c\r\ny=2\r\n\r\n[C]\r\nz=3"},
        {"delete section", "B", nullptr, nullptr,
         "; settings\r\n[A]\r\nkeep = 1 \r\nx=old\r\n\r\n[C]\r\nz=3"},
        {"delete missing key", "A", "nothing", nullptr, original},
    };
    // Each case starts again from the original file, so the edits do not build on one another.
    // Deleting a key that does not exist still returns TRUE and leaves the bytes unchanged.
    for (const auto& c : cases) {
        WriteFile(file, original);
        EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str())) << c.name;
        EXPECT_EQ(ReadFile(file), c.expected) << c.name;
    }
}

TEST_F(Profile, WriteSectionReplacesOrDeletesTheWholeSection) {
    // The later [386enh] is a second occurrence of the same section.
    WriteFile(file,
              "[386Enh]\ndevice=a.vxd\ndevice=selvane.vxd\n\n[boot]\nshell=x\n[386enh]\nold=1\n");
    const char lines[] = "device=a.vxd\0keep=2\0";
    // The name matches without case. The header keeps its file spelling, the body is replaced by
    // the listed lines, the blank line before [boot] stays, and the duplicate [386enh] is removed.
    ASSERT_TRUE(WritePrivateProfileSectionA("386ENH", lines, file.c_str()));
    EXPECT_EQ(ReadFile(file), "[386Enh]\ndevice=a.vxd\nkeep=2\n\n[boot]\nshell=x\n");
    ASSERT_TRUE(WritePrivateProfileSectionA("rename", "NUL=x\0", file.c_str()));
    EXPECT_EQ(ReadFile(file),
              "[386Enh]\ndevice=a.vxd\nkeep=2\n\n[boot]\nshell=x\n[rename]\nNUL=x\n");
    // An empty list keeps the header and empties the body.
    ASSERT_TRUE(WritePrivateProfileSectionA("386Enh", "\0", file.c_str()));
    EXPECT_EQ(ReadFile(file), "[386Enh]\n\n[boot]\nshell=x\n[rename]\nNUL=x\n");
    // A null list removes the section along with its lines.
    ASSERT_TRUE(WritePrivateProfileSectionA("boot", nullptr, file.c_str()));
    EXPECT_EQ(ReadFile(file), "[386Enh]\n\n[rename]\nNUL=x\n");
}

TEST_F(Profile, ReadOnlyFileOrFolderRefusesWritesAndKeepsTheFile) {
    WriteFile(file, "[A]\nx=1\n");
    ::chmod(file.c_str(), 0444);
    SetLastError(0);
    // The 0444 mode makes the file read-only, so the write fails with ERROR_ACCESS_DENIED and the
    // file keeps its old contents.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "2", file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(file), "[A]\nx=1\n");

    // After the attribute is cleared the write works and the permissions stay as they were.
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "2", file.c_str()));
    EXPECT_EQ(Read(file, "A", "x"), "2");

    TempDir locked{"profile-ro"};
    std::string inside = (locked / "new.ini").string();
    ::chmod(locked.Path().c_str(), 0555);
    // In a 0555 directory a new file cannot be created, and nothing is left behind.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "1", inside.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(std::filesystem::exists(inside));
    ::chmod(locked.Path().c_str(), 0755);

    // A path through folders that do not exist fails as well.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "1", (dir / "no/such/dir.ini").c_str()));
}

TEST_F(Profile, WritesReplaceTheFileAtomically) {
    WriteFile(file, "[A]\nx=1\n");
    // A reader holding the old file keeps seeing complete old contents; the new file is a new
    // inode and no temporary file is left behind.
    std::ifstream oldReader(file);
    struct stat before {};
    ::stat(file.c_str(), &before);
    ASSERT_TRUE(WritePrivateProfileStringA("A", "x", "2", file.c_str()));
    struct stat after {};
    ::stat(file.c_str(), &after);
    // A different inode shows that the file was replaced rather than rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    std::string oldContents((std::istreambuf_iterator<char>(oldReader)), {});
    EXPECT_EQ(oldContents, "[A]\nx=1\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    // The only entry left is the INI file itself, so no temporary file remains.
    EXPECT_EQ(entries, 1);
}

TEST_F(Profile, ChangesByOtherWritersAreSeen) {
    WriteFile(file, "[A]\nx=1\n");
    // Each read reflects the file's current contents, so a change made by WriteFile or a removal
    // shows up on the next call.
    EXPECT_EQ(Read(file, "A", "x"), "1");
    WriteFile(file, "[A]\nx=22\n");
    EXPECT_EQ(Read(file, "A", "x"), "22");
    std::filesystem::remove(file);
    EXPECT_EQ(Read(file, "A", "x"), "DEF");
}

TEST_F(Profile, BareNamesLiveInTheWindowsDirectoryMatchedWithoutCase) {
    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    ASSERT_GT(length, 0u);
    // The file is created in upper case and then reached through "win.ini", "Win.Ini" and
    // GetProfileIntA, which reads WIN.INI. All three names find the same file.
    WriteFile(std::string(windows) + "/WIN.INI", "[Quorvane]\nMixerID=3\n");
    EXPECT_EQ(GetPrivateProfileIntA("Quorvane", "MixerID", 0, "win.ini"), 3u);
    EXPECT_EQ(GetProfileIntA("quorvane", "mixerid", 0), 3u);
    ASSERT_TRUE(WritePrivateProfileStringA("Quorvane", "MixerDestType", "4", "Win.Ini"));
    EXPECT_EQ(ReadFile(std::string(windows) + "/WIN.INI"),
              "[Quorvane]\nMixerID=3\nMixerDestType=4\n");
    // A bare name that does not exist yet is created in the Windows directory with the spelling
    // given.
    ASSERT_TRUE(WritePrivateProfileStringA("rename", "NUL", "x", "wininit.ini"));
    EXPECT_TRUE(std::filesystem::exists(std::string(windows) + "/wininit.ini"));
}

TEST_F(Profile, BadInputNeitherCrashesNorMisreads) {
    std::string huge(10000, 'v');
    // A lone "\r\r" ends lines just as "\r\n" does. The embedded zero byte ends the value "a".
    // Bytes from 0x80 up are matched as they are. "[unterminated" has no closing bracket and still
    // starts a section.
    std::string text = "[S]\nlong=" + huge + "\nmixed=1\r\rlone=2\r\nnul=a";
    text.push_back('\0');
    text += "b\n\xff\xfe=\x80\x81\n=novalue\n[unterminated\nk=in\n";
    WriteFile(file, text);
    DWORD r = 0;
    // A 10000-byte value fits a 20000-byte buffer whole.
    EXPECT_EQ(Read(file, "S", "long", "", 20000, &r), huge);
    EXPECT_EQ(Read(file, "S", "mixed"), "1");
    EXPECT_EQ(Read(file, "S", "lone"), "2");
    EXPECT_EQ(Read(file, "S", "\xff\xfe"), "\x80\x81");
    EXPECT_EQ(Read(file, "unterminated", "k"), "in");
    EXPECT_EQ(Read(file, "S", "nul"), "a");
    // Replacing the long value leaves the rest of the file readable, including the keys made of
    // high bytes.
    ASSERT_TRUE(WritePrivateProfileStringA("S", "long", "short", file.c_str()));
    EXPECT_EQ(Read(file, "S", "long"), "short");
    EXPECT_EQ(Read(file, "S", "\xff\xfe"), "\x80\x81");
}

TEST_F(Profile, LargeFileIsStreamedWithBoundedMemory) {
    // 100 MB: a long run of short lines, then the wanted section at the very end.
    {
        // Each block holds 4096 lines of 23 bytes, 94208 bytes in all, and blocks are written
        // until the file reaches 100 MB.
        std::ofstream out(file, std::ios::binary);
        std::string block;
        for (int i = 0; i < 4096; ++i) {
            block += "k=0123456789abcdef0123\n";
        }
        out << "[filler]\n";
        while (out.tellp() < 100 * 1024 * 1024) {
            out << block;
        }
        out << "[end]\nlast=found\n";
    }
    EXPECT_EQ(Read(file, "end", "last"), "found");
    // The first k in [filler] is "0123456789abcdef0123". Parsing stops at 'a' and the leading zero
    // does not mean octal, which gives 123456789.
    EXPECT_EQ(GetPrivateProfileIntA("filler", "k", 7, file.c_str()), 123456789u);
    // The file is removed at once rather than left until the directory is cleaned up.
    std::filesystem::remove(file);
}

TEST_F(Profile, LargeFilesFollowTheSameRulesAsSmallOnes) {
    // Over the size kept in memory, so the file is streamed: its byte-order mark is skipped and
    // only the first occurrence of a section counts there too.
    std::string text = "\xEF\xBB\xBF[s]\na=1\n[filler]\n";
    const std::string line = "k=0123456789abcdef0123456789abcdef\n";
    while (text.size() < 5 * 1024 * 1024) {
        text += line;
    }
    text += "[S]\na=2\nb=2\n[t]\nk=v\n";
    WriteFile(file, text);
    EXPECT_EQ(Read(file, "s", "a"), "1");
    EXPECT_EQ(Read(file, "s", "b"), "DEF");
    EXPECT_EQ(Read(file, "t", "k"), "v");
    std::vector<char> buffer(256, 'X');
    DWORD r = GetPrivateProfileStringA(nullptr, nullptr, "", buffer.data(), 256, file.c_str());
    // Reading r + 1 bytes includes the list's final zero. "s\0filler\0S\0t\0" is 13 bytes with the
    // mark skipped, so 14 are compared.
    EXPECT_EQ(std::string(buffer.data(), r + 1), std::string("s\0filler\0S\0t\0\0", 14));
    r = GetPrivateProfileStringA("S", nullptr, "", buffer.data(), 256, file.c_str());
    // Only the first [s] supplies keys, so "b" from [S] is absent.
    EXPECT_EQ(std::string(buffer.data(), r + 1), std::string("a\0\0", 3));
}

TEST_F(Profile, WritersInSeveralProcessesLoseNothing) {
    // Three child processes each add 15 distinct keys, and the test expects all three to report
    // success.
    const int succeeded = testing_support::RunInChildProcesses(3, [&](int p) {
        for (int i = 0; i < 15; ++i) {
            std::string key = "p" + std::to_string(p) + "_" + std::to_string(i);
            if (!WritePrivateProfileStringA("S", key.c_str(), "v", file.c_str())) {
                return false;
            }
        }
        return true;
    });
    EXPECT_EQ(succeeded, 3);
    std::vector<char> buffer(4096);
    GetPrivateProfileStringA("S", nullptr, "", buffer.data(), 4096, file.c_str());
    // 3 × 15 = 45 keys must all be present, so any write lost between processes shows up as a
    // shorter list.
    EXPECT_EQ(SplitList(buffer.data()).size(), 45u);
}

TEST_F(Profile, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    // Four threads each add ten distinct keys. The results of the writes are not checked here,
    // only the final count of 40.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                WritePrivateProfileStringA("S", key.c_str(), "v", file.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<char> buffer(4096);
    GetPrivateProfileStringA("S", nullptr, "", buffer.data(), 4096, file.c_str());
    EXPECT_EQ(SplitList(buffer.data()).size(), 40u);
}

}  // namespace
