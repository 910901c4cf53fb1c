// Reading private-profile files: small files are held in memory with an index of their values,
// large ones are streamed line by line on every call.
#include "platform/kernel/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/profiletext.h"
#include "platform/kernel/systemroot.h"

namespace vidorra::kernel {

namespace {

// Files up to this size are kept in memory with an index of their keys; larger ones are read as a
// stream on every call, line by line, so no file makes the process allocate without bound.
constexpr std::size_t kCacheLimit = 4 * 1024 * 1024;
constexpr std::size_t kCachedFiles = 32;
// Longest line kept from a streamed (large) file; the rest of a longer line is skipped.
constexpr std::size_t kStreamLineLimit = 1024 * 1024;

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

// A small file held in memory with the first value of every key in the first occurrence of every
// section.
struct Snapshot {
    FileIdentity identity;
    std::string text;
    std::unordered_map<std::string, std::string_view> values;

    void BuildIndex() {
        std::string section;
        bool firstOccurrence = true;  // lines before any header form the section ""
        std::unordered_set<std::string> seen;
        ForEachLineOf(SkipBom(text), [&](std::string_view raw) {
            ParsedLine line = ParseLine(raw);
            if (line.kind == Kind::Section) {
                section = LowerAscii(line.name);
                firstOccurrence = seen.insert(section).second;
            } else if (line.kind == Kind::Entry && firstOccurrence) {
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
    std::mutex mutex_;  // guards files_; any thread may read profiles
    std::unordered_map<std::string, std::shared_ptr<const Snapshot>> files_;
};

SnapshotCache& Cache() {
    static SnapshotCache cache;
    return cache;
}

// Calls `visit` with every line of a file too large to hold, reading it in chunks.
template <class F>
void StreamLines(const std::string& path, F&& visit) {
    UniqueFd fd = OpenRegularFile(path);
    if (!fd.Valid()) {
        return;
    }
    std::string line;
    bool skipping = false;  // inside the over-long tail of a line
    bool afterCr = false;   // the previous chunk ended with CR: a following LF belongs to it
    bool atStart = true;    // a byte-order mark may still follow
    std::vector<char> chunk(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        ssize_t i = 0;
        if (atStart) {
            atStart = false;
            if (SkipBom(std::string_view(chunk.data(), static_cast<std::size_t>(n))).size() !=
                static_cast<std::size_t>(n)) {
                i = static_cast<ssize_t>(kUtf8Bom.size());
            }
        }
        for (; i < n; ++i) {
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

// Calls `visit(ParsedLine, bool inWantedSection)` for every line of the file, where the flag
// marks the first occurrence of `section`. Returns false when the file cannot be read.
template <class F>
bool ScanProfile(const std::string& path, std::string_view section, F&& visit) {
    bool large = false;
    auto snapshot = Cache().Get(path, large);
    if (!snapshot && !large) {
        return false;
    }
    FirstOccurrence wanted(section);
    auto handle = [&](std::string_view raw) {
        ParsedLine line = ParseLine(raw);
        visit(line, wanted.Visit(line));
    };
    if (snapshot) {
        ForEachLineOf(SkipBom(snapshot->text), handle);
    } else {
        StreamLines(path, handle);
    }
    return true;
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

std::optional<std::vector<std::string>> ReadProfileSectionNames(const std::string& path) {
    std::vector<std::string> names;
    bool read = ScanProfile(path, {}, [&](const ParsedLine& line, bool) {
        // An empty name would end the zero-separated list early; it is left out.
        if (line.kind == Kind::Section && !line.name.empty()) {
            names.emplace_back(line.name);
        }
    });
    if (!read) {
        return std::nullopt;
    }
    return names;
}

std::vector<std::string> ReadProfileKeyNames(const std::string& path, std::string_view section) {
    std::vector<std::string> names;
    ScanProfile(path, section, [&](const ParsedLine& line, bool inSection) {
        // A line without '=' is no key; an empty name would end the list early.
        if (inSection && line.kind == Kind::Entry && line.hasEquals && !line.name.empty()) {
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

}  // namespace vidorra::kernel
