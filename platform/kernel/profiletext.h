// The line model of private-profile (INI) files, shared by the reader and the editor.
//
// A file is read as lines ending in LF, CR LF or a lone CR; a UTF-8 byte-order mark at the very
// start is not part of the first line. After trimming blanks (space, tab, vertical tab), a line
// starting with '[' opens a section (the name runs to the first ']', trimmed), a line starting
// with ';' is a comment, any other non-empty line is an entry: the key runs to the first '=' and
// the value follows it, both trimmed; a line without '=' is an entry without a value.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vidorra::kernel {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Space, tab and vertical tab: the blanks trimmed around names and values in a file.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v';
}

std::string_view Trim(std::string_view text);

// Section and key names passed by a caller lose leading and trailing spaces only; tabs stay.
std::string_view TrimSpaces(std::string_view text);

// The text without a leading UTF-8 byte-order mark, and the mark itself (empty when absent).
std::string_view SkipBom(std::string_view text);
std::string_view BomOf(std::string_view text);

enum class Kind { Blank, Comment, Section, Entry };

struct ParsedLine {
    Kind kind = Kind::Blank;
    std::string_view name;   // section or key name
    std::string_view value;  // entry value
    std::string_view trimmed;
    bool hasEquals = false;
};

ParsedLine ParseLine(std::string_view raw);

// One line of a text: [begin, end) is its text, [begin, next) with its terminator.
struct Span {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

std::vector<Span> SplitLines(std::string_view text);

template <class F>
void ForEachLineOf(std::string_view text, F&& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            visit(text.substr(pos));
            return;
        }
        visit(text.substr(pos, end - pos));
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
    }
}

// Follows the section headers of a file, line by line, and tells which lines lie in the first
// occurrence of a wanted section. A section named twice counts only where it first appears:
// later occurrences are neither read nor written, as on Windows.
class FirstOccurrence {
  public:
    explicit FirstOccurrence(std::string_view wanted) : wanted_(wanted) {}

    // Whether `line` (the next line of the file) opens or lies in the first occurrence.
    bool Visit(const ParsedLine& line);

  private:
    enum class State { Before, Inside, After };
    std::string_view wanted_;
    State state_ = State::Before;
};

}  // namespace vidorra::kernel
