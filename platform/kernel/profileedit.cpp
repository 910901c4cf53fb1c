// Edits of a private-profile file's text for the profile write functions. Each edit acts on the
// first occurrence of its section and keeps every other byte of the file as it was; a leading
// UTF-8 byte-order mark stays in front of the edited text.
#include <cstring>

#include "platform/kernel/profile.h"
#include "platform/kernel/profiletext.h"
#include "platform/kernel/systemroot.h"

namespace vidorra::kernel {

namespace {

std::string_view LineEnding(std::string_view text) {
    auto end = text.find_first_of("\r\n");
    if (end != std::string_view::npos && text[end] == '\r' && end + 1 < text.size() &&
        text[end + 1] == '\n') {
        return "\r\n";
    }
    return "\n";
}

// The lines of a text with their parse and the occurrence of the wanted section each lies in.
struct Layout {
    static constexpr int kOutside = -1;

    std::string_view text;
    std::vector<Span> spans;
    std::vector<ParsedLine> lines;
    std::vector<int> occurrence;  // kOutside, 0 for the first occurrence, 1 for the second ...

    Layout(std::string_view t, std::string_view section) : text(t), spans(SplitLines(t)) {
        lines.reserve(spans.size());
        occurrence.reserve(spans.size());
        int current = kOutside;
        int seen = 0;
        for (const Span& span : spans) {
            ParsedLine line = ParseLine(text.substr(span.begin, span.end - span.begin));
            if (line.kind == Kind::Section) {
                current = EqualsNoCase(line.name, section) ? seen++ : kOutside;
            }
            lines.push_back(line);
            occurrence.push_back(current);
        }
    }

    std::size_t Count() const { return spans.size(); }
    bool InFirst(std::size_t i) const { return occurrence[i] == 0; }
    bool InAny(std::size_t i) const { return occurrence[i] != kOutside; }
    std::string_view Whole(std::size_t i) const {
        return text.substr(spans[i].begin, spans[i].next - spans[i].begin);
    }
    // Header of the first occurrence of the wanted section, or Count().
    std::size_t FirstHeader() const {
        for (std::size_t i = 0; i < Count(); ++i) {
            if (lines[i].kind == Kind::Section && InFirst(i)) {
                return i;
            }
        }
        return Count();
    }
    // Index after the last non-blank line of the section whose header is at `header`.
    std::size_t EndOfContent(std::size_t header) const {
        std::size_t last = header;
        for (std::size_t i = header + 1; i < Count() && lines[i].kind != Kind::Section; ++i) {
            if (lines[i].kind != Kind::Blank) {
                last = i;
            }
        }
        return last + 1;
    }
};

// Appends `line` and a line ending to `out`, first ending the text so far if needed.
void AppendLine(std::string& out, std::string_view line, std::string_view eol) {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
        out += eol;
    }
    out += line;
    out += eol;
}

// Runs `edit` on the text after its byte-order mark and puts the mark back in front.
template <class Edit>
std::optional<std::string> KeepingBom(std::string_view text, Edit&& edit) {
    std::optional<std::string> edited = edit(SkipBom(text));
    if (edited) {
        edited->insert(0, BomOf(text));
    }
    return edited;
}

std::optional<std::string> EditKey(std::string_view text, std::string_view section,
                                   std::string_view key, const char* value) {
    Layout layout(text, section);
    std::string_view eol = LineEnding(text);
    std::vector<std::size_t> keyLines;
    for (std::size_t i = 0; i < layout.Count(); ++i) {
        if (layout.InFirst(i) && layout.lines[i].kind == Kind::Entry &&
            EqualsNoCase(layout.lines[i].name, key)) {
            keyLines.push_back(i);
        }
    }
    std::string out;
    out.reserve(text.size() + key.size() + (value ? std::strlen(value) : 0) + section.size() + 8);
    if (!value) {
        if (keyLines.empty()) {
            return std::nullopt;
        }
        std::size_t k = 0;
        for (std::size_t i = 0; i < layout.Count(); ++i) {
            if (k < keyLines.size() && keyLines[k] == i) {
                ++k;
                continue;
            }
            out += layout.Whole(i);
        }
        return out;
    }
    if (!keyLines.empty()) {
        std::string entry = std::string(layout.lines[keyLines[0]].name) + "=" + value;
        for (std::size_t i = 0; i < layout.Count(); ++i) {
            if (i == keyLines[0]) {
                const Span& span = layout.spans[i];
                out += entry;
                out += text.substr(span.end, span.next - span.end);
            } else {
                out += layout.Whole(i);
            }
        }
        return out;
    }
    std::string entry = std::string(key) + "=" + value;
    std::size_t header = layout.FirstHeader();
    if (header == layout.Count()) {
        out.assign(text);
        AppendLine(out, "[" + std::string(section) + "]", eol);
        AppendLine(out, entry, eol);
        return out;
    }
    std::size_t insertAt = layout.EndOfContent(header);
    for (std::size_t i = 0; i < insertAt; ++i) {
        out += layout.Whole(i);
    }
    AppendLine(out, entry, eol);
    for (std::size_t i = insertAt; i < layout.Count(); ++i) {
        out += layout.Whole(i);
    }
    return out;
}

// Deletes every occurrence of the section, so that none of its old keys shows up again.
std::optional<std::string> DeleteSection(std::string_view text, std::string_view section) {
    Layout layout(text, section);
    if (layout.FirstHeader() == layout.Count()) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < layout.Count(); ++i) {
        if (!layout.InAny(i)) {
            out += layout.Whole(i);
        }
    }
    return out;
}

std::optional<std::string> ReplaceSection(std::string_view text, std::string_view section,
                                          const std::vector<std::string>& lines) {
    Layout layout(text, section);
    std::string_view eol = LineEnding(text);
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t header = layout.FirstHeader();
    if (header == layout.Count()) {
        out.assign(text);
        AppendLine(out, "[" + std::string(section) + "]", eol);
        for (const auto& line : lines) {
            AppendLine(out, line, eol);
        }
        return out;
    }
    std::size_t contentEnd = layout.EndOfContent(header);
    for (std::size_t i = 0; i < layout.Count(); ++i) {
        if (i == header) {
            out += layout.Whole(i);
            for (const auto& line : lines) {
                AppendLine(out, line, eol);
            }
        } else if (i > header && i < contentEnd) {
            continue;  // the old lines of the section
        } else if (layout.InAny(i) && !layout.InFirst(i)) {
            continue;  // a later section of the same name is folded into the first one
        } else {
            out += layout.Whole(i);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> EditProfileKey(std::string_view text, std::string_view section,
                                          std::string_view key, const char* value) {
    return KeepingBom(text,
                      [&](std::string_view body) { return EditKey(body, section, key, value); });
}

std::optional<std::string> DeleteProfileSection(std::string_view text, std::string_view section) {
    return KeepingBom(text, [&](std::string_view body) { return DeleteSection(body, section); });
}

std::optional<std::string> ReplaceProfileSection(std::string_view text, std::string_view section,
                                                 const std::vector<std::string>& lines) {
    return KeepingBom(text,
                      [&](std::string_view body) { return ReplaceSection(body, section, lines); });
}

}  // namespace vidorra::kernel
