/*
 * Splits profile text into lines, classifies each line and tracks which lines fall in a section's
 * first occurrence. SplitLines keeps each line's offsets with and without its terminator, so an
 * editor can copy lines back byte for byte. ParseLine gives a kind, name and value that all point
 * into the line's own text, and FirstOccurrence takes those parsed lines in file order.
 */
#include "platform/kernel/profiletext.h"

#include "platform/kernel/systemroot.h"

namespace vidorra::kernel {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view SkipBom(std::string_view text) {
    return text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text;
}

std::string_view BomOf(std::string_view text) {
    return text.starts_with(kUtf8Bom) ? kUtf8Bom : std::string_view();
}

// Checks run in the order blank, comment, section, entry, so ";[x]" is a comment. "  Key = a b "
// gives name "Key" and value "a b"; "Key" alone gives name "Key" with hasEquals false. Without a
// ']' a section name runs to the line's end.
ParsedLine ParseLine(std::string_view raw) {
    ParsedLine line;
    line.trimmed = Trim(raw);
    if (line.trimmed.empty()) {
        return line;
    }
    if (line.trimmed.front() == ';') {
        line.kind = Kind::Comment;
        return line;
    }
    if (line.trimmed.front() == '[') {
        line.kind = Kind::Section;
        std::string_view inner = line.trimmed.substr(1);
        line.name = Trim(inner.substr(0, inner.find(']')));
        return line;
    }
    line.kind = Kind::Entry;
    auto eq = line.trimmed.find('=');
    if (eq == std::string_view::npos) {
        line.name = line.trimmed;
    } else {
        line.hasEquals = true;
        line.name = Trim(line.trimmed.substr(0, eq));
        line.value = Trim(line.trimmed.substr(eq + 1));
    }
    return line;
}

// Example: "a" CR LF "b" CR "c" gives {0,1,3}, {3,4,5}, {5,6,6}. A final terminator adds no empty
// line, and empty text gives no spans.
std::vector<Span> SplitLines(std::string_view text) {
    std::vector<Span> spans;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            spans.push_back({pos, text.size(), text.size()});
            break;
        }
        std::size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n') {
            ++next;
        }
        spans.push_back({pos, end, next});
        pos = next;
    }
    return spans;
}

// Before turns Inside at a matching header, and that header counts as inside; any header ends
// Inside, and After never changes again.
bool FirstOccurrence::Visit(const ParsedLine& line) {
    if (line.kind == Kind::Section) {
        if (state_ == State::Inside) {
            state_ = State::After;
        } else if (state_ == State::Before && EqualsNoCase(line.name, wanted_)) {
            state_ = State::Inside;
        }
    }
    return state_ == State::Inside;
}

}  // namespace vidorra::kernel
