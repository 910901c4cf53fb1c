#include "platform/kernel/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/textcodec.h"

namespace vidorra::kernel {

namespace {

// Files up to this size are kept in memory with an index of their keys; larger ones are read as a
// stream on every call, line by line, so no file makes the process allocate without bound.
constexpr std::size_t kCacheLimit = 4 * 1024 * 1024;
constexpr std::size_t kCachedFiles = 32;
// Longest line kept from a streamed (large) file; the rest of a longer line is skipped.
constexpr std::size_t kStreamLineLimit = 1024 * 1024;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

enum class Kind { Blank, Comment, Section, Entry };

struct ParsedLine {
    Kind kind = Kind::Blank;
    std::string_view name;   // section or key name
    std::string_view value;  // entry value
    std::string_view trimmed;
    bool hasEquals = false;
};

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

// One line of a text: [begin, end) is its text, [begin, next) with its terminator.
struct Span {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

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

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::string IndexKey(std::string_view section, std::string_view key) {
    std::string out = LowerAscii(section);
    out.push_back('\0');
    out += LowerAscii(key);
    return out;
}

// A small file held in memory with the first value of every section/key pair.
struct Snapshot {
    FileIdentity identity;
    std::string text;
    std::unordered_map<std::string, std::string_view> values;

    void BuildIndex() {
        std::string section;
        ForEachLineOf(text, [&](std::string_view raw) {
            ParsedLine line = ParseLine(raw);
            if (line.kind == Kind::Section) {
                section = LowerAscii(line.name);
            } else if (line.kind == Kind::Entry) {
                std::string key = section;
                key.push_back('\0');
                key += LowerAscii(line.name);
                values.emplace(std::move(key), line.value);
            }
        });
    }
};

class SnapshotCache {
  public:
    // The file's snapshot; null when it is missing, unreadable or too large to be held (then
    // `large` is set).
    std::shared_ptr<const Snapshot> Get(const std::string& path, bool& large) {
        large = false;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return nullptr;
        }
        if (static_cast<std::size_t>(st.st_size) > kCacheLimit) {
            large = true;
            return nullptr;
        }
        FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        {
            std::lock_guard lock(mutex_);
            if (auto it = files_.find(path);
                it != files_.end() && it->second->identity == identity) {
                return it->second;
            }
        }
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->identity = identity;
        if (ReadWholeFile(path, snapshot->text) != ERROR_SUCCESS) {
            return nullptr;
        }
        if (snapshot->text.size() > kCacheLimit) {
            large = true;
            return nullptr;
        }
        snapshot->BuildIndex();
        std::lock_guard lock(mutex_);
        if (files_.size() >= kCachedFiles && files_.find(path) == files_.end()) {
            files_.clear();
        }
        files_[path] = snapshot;
        return snapshot;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Snapshot>> files_;
};

SnapshotCache& Cache() {
    static SnapshotCache cache;
    return cache;
}

// Calls `visit` with every line of a file too large to hold, reading it in chunks.
template <class F>
void StreamLines(const std::string& path, F&& visit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return;
    }
    std::string line;
    bool skipping = false;  // inside the over-long tail of a line
    bool afterCr = false;   // the previous chunk ended with CR: a following LF belongs to it
    std::vector<char> chunk(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = chunk[static_cast<std::size_t>(i)];
            if (afterCr) {
                afterCr = false;
                if (c == '\n') {
                    continue;
                }
            }
            if (c == '\n' || c == '\r') {
                visit(std::string_view(line));
                line.clear();
                skipping = false;
                afterCr = c == '\r';
            } else if (!skipping) {
                if (line.size() < kStreamLineLimit) {
                    line.push_back(c);
                } else {
                    skipping = true;
                }
            }
        }
    }
    if (!line.empty()) {
        visit(std::string_view(line));
    }
}

// Calls `visit(ParsedLine, bool inWantedSection)` for every line of the file. Returns false when
// the file cannot be read.
template <class F>
bool ScanProfile(const std::string& path, std::string_view section, F&& visit) {
    bool large = false;
    auto snapshot = Cache().Get(path, large);
    if (!snapshot && !large) {
        return false;
    }
    bool inSection = false;
    auto handle = [&](std::string_view raw) {
        ParsedLine line = ParseLine(raw);
        if (line.kind == Kind::Section) {
            inSection = EqualsNoCase(line.name, section);
        }
        visit(line, inSection);
    };
    if (snapshot) {
        ForEachLineOf(snapshot->text, handle);
    } else {
        StreamLines(path, handle);
    }
    return true;
}

std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Copies a string into a caller's buffer of `size` bytes, cutting at a character boundary.
// Returns the bytes copied, without the terminator.
DWORD CopyString(std::string_view text, LPSTR out, DWORD size) {
    text = text.substr(0, text.find('\0'));  // a C string ends at its first zero
    std::size_t length = text.size() < size ? text.size() : Utf8Floor(text, size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return static_cast<DWORD>(length);
}

// Copies a list of strings as zero-terminated strings followed by an extra zero. When the list does
// not fit, what fits is copied (cut at a character boundary), the buffer still ends with two
// zeros, and the result is size - 2, as Windows reports it.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size) {
    if (size < 2) {
        if (size == 1) {
            out[0] = '\0';
        }
        return 0;
    }
    std::string list;
    for (const auto& item : items) {
        list.append(item.data(), strnlen(item.data(), item.size()));
        list.push_back('\0');
    }
    if (list.size() + 1 <= size) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        if (list.empty()) {
            out[1] = '\0';
            return 0;
        }
        return static_cast<DWORD>(list.size());
    }
    std::size_t length = Utf8Floor(list, size - 2);
    std::memcpy(out, list.data(), length);
    std::memset(out + length, 0, size - length);
    return size - 2;
}

std::string ProfilePathOf(LPCSTR file) {
    return ResolveProfilePath(file ? file : "win.ini");
}

std::string_view LineEnding(std::string_view text) {
    auto end = text.find_first_of("\r\n");
    if (end != std::string_view::npos && text[end] == '\r' && end + 1 < text.size() &&
        text[end + 1] == '\n') {
        return "\r\n";
    }
    return "\n";
}

// The lines of a text with their parse and the section each belongs to.
struct Layout {
    std::string_view text;
    std::vector<Span> spans;
    std::vector<ParsedLine> lines;
    std::vector<bool> inSection;  // the line lies in (or opens) a wanted section

    Layout(std::string_view t, std::string_view section) : text(t), spans(SplitLines(t)) {
        lines.reserve(spans.size());
        inSection.reserve(spans.size());
        bool current = false;
        for (const Span& span : spans) {
            ParsedLine line = ParseLine(text.substr(span.begin, span.end - span.begin));
            if (line.kind == Kind::Section) {
                current = EqualsNoCase(line.name, section);
            }
            lines.push_back(line);
            inSection.push_back(current);
        }
    }

    std::size_t Count() const { return spans.size(); }
    bool Terminated(std::size_t i) const { return spans[i].next > spans[i].end; }
    std::string_view Whole(std::size_t i) const {
        return text.substr(spans[i].begin, spans[i].next - spans[i].begin);
    }
    // First header of a wanted section, or Count().
    std::size_t FirstHeader() const {
        for (std::size_t i = 0; i < Count(); ++i) {
            if (lines[i].kind == Kind::Section && inSection[i]) {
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

}  // namespace

std::optional<std::string> ReadProfileValue(const std::string& path, std::string_view section,
                                            std::string_view key) {
    bool large = false;
    if (auto snapshot = Cache().Get(path, large)) {
        auto it = snapshot->values.find(IndexKey(section, key));
        if (it == snapshot->values.end()) {
            return std::nullopt;
        }
        return std::string(it->second);
    }
    std::optional<std::string> found;
    if (large) {
        ScanProfile(path, section, [&](const ParsedLine& line, bool inSection) {
            if (!found && inSection && line.kind == Kind::Entry && EqualsNoCase(line.name, key)) {
                found = std::string(line.value);
            }
        });
    }
    return found;
}

std::vector<std::string> ReadProfileSectionNames(const std::string& path) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    ScanProfile(path, {}, [&](const ParsedLine& line, bool) {
        // An empty name would end the zero-separated list early; it is left out.
        if (line.kind == Kind::Section && !line.name.empty() &&
            seen.insert(LowerAscii(line.name)).second) {
            names.emplace_back(line.name);
        }
    });
    return names;
}

std::vector<std::string> ReadProfileKeyNames(const std::string& path, std::string_view section) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    ScanProfile(path, section, [&](const ParsedLine& line, bool inSection) {
        if (inSection && line.kind == Kind::Entry && !line.name.empty() &&
            seen.insert(LowerAscii(line.name)).second) {
            names.emplace_back(line.name);
        }
    });
    return names;
}

std::optional<std::vector<std::string>> ReadProfileSectionLines(const std::string& path,
                                                                std::string_view section) {
    std::vector<std::string> lines;
    bool found = false;
    ScanProfile(path, section, [&](const ParsedLine& line, bool inSection) {
        if (!inSection) {
            return;
        }
        switch (line.kind) {
            case Kind::Section:
                found = true;
                break;
            case Kind::Entry:
                if (line.hasEquals) {
                    std::string text(line.name);
                    text.push_back('=');
                    text += line.value;
                    lines.push_back(std::move(text));
                } else {
                    lines.emplace_back(line.trimmed);
                }
                break;
            case Kind::Comment:
                lines.emplace_back(line.trimmed);
                break;
            case Kind::Blank:
                break;
        }
    });
    if (!found) {
        return std::nullopt;
    }
    return lines;
}

UINT ParseProfileInt(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    UINT value = 0;
    if (pos + 1 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        pos += 2;
        for (; pos < text.size(); ++pos) {
            char c = text[pos];
            UINT digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<UINT>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<UINT>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<UINT>(c - 'A' + 10);
            } else {
                break;
            }
            value = value * 16 + digit;
        }
    } else {
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            value = value * 10 + static_cast<UINT>(text[pos] - '0');
        }
    }
    return negative ? 0u - value : value;
}

std::optional<std::string> EditProfileKey(std::string_view text, std::string_view section,
                                          std::string_view key, const char* value) {
    Layout layout(text, section);
    std::string_view eol = LineEnding(text);
    std::vector<std::size_t> keyLines;
    for (std::size_t i = 0; i < layout.Count(); ++i) {
        if (layout.inSection[i] && layout.lines[i].kind == Kind::Entry &&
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
    std::string entry;
    if (!keyLines.empty()) {
        entry = std::string(layout.lines[keyLines[0]].name) + "=" + value;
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
    entry = std::string(key) + "=" + value;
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

std::optional<std::string> DeleteProfileSection(std::string_view text, std::string_view section) {
    Layout layout(text, section);
    if (layout.FirstHeader() == layout.Count()) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < layout.Count(); ++i) {
        if (!layout.inSection[i]) {
            out += layout.Whole(i);
        }
    }
    return out;
}

std::optional<std::string> ReplaceProfileSection(std::string_view text, std::string_view section,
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
    std::size_t sectionEnd = header + 1;
    while (sectionEnd < layout.Count() && layout.lines[sectionEnd].kind != Kind::Section) {
        ++sectionEnd;
    }
    for (std::size_t i = 0; i < layout.Count(); ++i) {
        if (i == header) {
            out += layout.Whole(i);
            for (const auto& line : lines) {
                AppendLine(out, line, eol);
            }
        } else if (i > header && i < contentEnd) {
            continue;  // the old lines of the section
        } else if (i >= sectionEnd && layout.inSection[i]) {
            continue;  // a later section of the same name is folded into the first one
        } else {
            out += layout.Whole(i);
        }
    }
    return out;
}

namespace {

// Serialises profile writes of this process, so two threads never lose each other's change.
std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

// Holds an exclusive flock on the file's folder, so writers in other processes take turns too and
// none loses another's change between its read and its rename.
class FolderLock {
  public:
    explicit FolderLock(const std::string& path)
        : fd_(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.Valid()) {
            while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

  private:
    UniqueFd fd_;
};

template <class Edit>
BOOL WriteProfile(const std::string& path, Edit&& edit) {
    std::lock_guard lock(WriteMutex());
    FolderLock folderLock(path);
    std::string text;
    DWORD error = ReadWholeFile(path, text);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        SetLastError(error);
        return FALSE;
    }
    std::optional<std::string> changed = edit(std::string_view(text));
    if (!changed) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    error = ReplaceFileContents(path, *changed);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

std::vector<std::string> SplitDoubleZero(LPCSTR lines) {
    std::vector<std::string> out;
    for (LPCSTR p = lines; *p; p += std::strlen(p) + 1) {
        out.emplace_back(p);
    }
    return out;
}

}  // namespace

}  // namespace vidorra::kernel

using namespace vidorra::kernel;

extern "C" {

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out,
                               DWORD size, LPCSTR file) {
    if (!out || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = ProfilePathOf(file);
    if (!section) {
        return CopyList(ReadProfileSectionNames(path), out, size);
    }
    if (!key) {
        return CopyList(ReadProfileKeyNames(path, section), out, size);
    }
    if (auto value = ReadProfileValue(path, section, key)) {
        SetLastError(ERROR_SUCCESS);
        return CopyString(StripQuotes(*value), out, size);
    }
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && IsBlank(fallback.back())) {
        fallback.remove_suffix(1);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyString(fallback, out, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) {
    if (!section || !key) {
        return static_cast<UINT>(defaultValue);
    }
    auto value = ReadProfileValue(ProfilePathOf(file), section, key);
    if (!value) {
        return static_cast<UINT>(defaultValue);
    }
    std::string_view text = StripQuotes(*value);
    if (text.empty()) {
        return static_cast<UINT>(defaultValue);
    }
    return ParseProfileInt(text);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR out, DWORD size, LPCSTR file) {
    if (!out || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!section) {
        out[0] = '\0';
        return 0;
    }
    auto lines = ReadProfileSectionLines(ProfilePathOf(file), section);
    return CopyList(lines ? *lines : std::vector<std::string>{}, out, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!section) {
        // Windows flushes its profile cache for a call without a section; writes here are
        // already on disk.
        SetLastError(ERROR_SUCCESS);
        return key || value ? FALSE : TRUE;
    }
    std::string path = ProfilePathOf(file);
    if (!key) {
        return WriteProfile(
            path, [&](std::string_view text) { return DeleteProfileSection(text, section); });
    }
    return WriteProfile(
        path, [&](std::string_view text) { return EditProfileKey(text, section, key, value); });
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ProfilePathOf(file);
    if (!lines) {
        return WriteProfile(
            path, [&](std::string_view text) { return DeleteProfileSection(text, section); });
    }
    std::vector<std::string> list = SplitDoubleZero(lines);
    return WriteProfile(
        path, [&](std::string_view text) { return ReplaceProfileSection(text, section, list); });
}

UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue) {
    return GetPrivateProfileIntA(section, key, defaultValue, "win.ini");
}

DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size) {
    return GetPrivateProfileStringA(section, key, defaultValue, out, size, "win.ini");
}

BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
    return WritePrivateProfileStringA(section, key, value, "win.ini");
}

}  // extern "C"
