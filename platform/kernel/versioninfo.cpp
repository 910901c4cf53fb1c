// Version information: the block cmake/VersionBlock.cmake compiles into a program or library, found
// by path in the file's ELF section ".vidorra_version".
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/systemroot.h"

using namespace vidorra::kernel;

namespace {

// ReadVersionSection picks the section whose entry in the section-name table equals this name.
constexpr std::string_view kSectionName = ".vidorra_version";
// The block starts with these eight bytes. A little-endian 32-bit total size follows at offset 8,
// and the dword at offset 12 decides whether VerQueryValueA answers a root query.
constexpr std::string_view kMagic = "VDVERBLK";
// The 16-byte header is followed by a 52-byte fixed part, which a root query returns, and then by
// the string area.
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kFixedSize = 52;
// Limits that keep a damaged or hostile file from making us read or allocate much.
constexpr std::uint64_t kMaxBlock = 1 << 20;
// This bounds the section-name table read into memory.
constexpr std::uint64_t kMaxNames = 1 << 20;

// pread reads at an offset without moving the file position. Short reads are continued and EINTR
// is retried, while end of file (0) or an error gives false.
bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes are little-endian whatever the host: 10 00 00 00 gives 16.
std::uint32_t ReadDword(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Holds the fields common to Elf32_Shdr and Elf64_Shdr, widened to 64 bits, so the search below
// need not care which class the file is.
struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Reads the block section of an ELF file (32- or 64-bit, little-endian). Empty when missing.
std::optional<std::string> ReadVersionSection(LPCSTR path) {
    if (!path) {
        return std::nullopt;
    }
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return std::nullopt;
    }
    struct stat st {};
    // Only regular files are read, never a device or FIFO.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    auto fileSize = static_cast<std::uint64_t>(st.st_size);
    unsigned char ident[EI_NIDENT];
    // Big-endian files and files without the ELF magic are refused.
    if (!ReadAt(fd.Get(), 0, ident, sizeof(ident)) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    bool is64 = ident[EI_CLASS] == ELFCLASS64;
    if (!is64 && ident[EI_CLASS] != ELFCLASS32) {
        return std::nullopt;
    }
    std::uint64_t tableOffset = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t count = 0;
    std::uint64_t namesIndex = 0;
    if (is64) {
        Elf64_Ehdr header;
        if (!ReadAt(fd.Get(), 0, &header, sizeof(header))) {
            return std::nullopt;
        }
        tableOffset = header.e_shoff;
        entrySize = header.e_shentsize;
        count = header.e_shnum;
        namesIndex = header.e_shstrndx;
    } else {
        Elf32_Ehdr header;
        if (!ReadAt(fd.Get(), 0, &header, sizeof(header))) {
            return std::nullopt;
        }
        tableOffset = header.e_shoff;
        entrySize = header.e_shentsize;
        count = header.e_shnum;
        namesIndex = header.e_shstrndx;
    }
    std::uint64_t minimum = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // This checks that the whole section table lies inside the file. The subtraction runs only
    // after tableOffset <= fileSize holds, so it cannot wrap. 64 entries of 64 bytes at offset
    // 4000 need a file of at least 8096 bytes.
    if (count == 0 || entrySize < minimum || namesIndex >= count || tableOffset > fileSize ||
        count * entrySize > fileSize - tableOffset) {
        return std::nullopt;
    }
    // Reads header `index`, and refuses a section with no contents in the file (SHT_NOBITS) or one
    // whose contents run past the end of the file.
    auto section = [&](std::uint64_t index) -> std::optional<SectionHeader> {
        std::uint64_t at = tableOffset + index * entrySize;
        SectionHeader out;
        if (is64) {
            Elf64_Shdr s;
            if (!ReadAt(fd.Get(), at, &s, sizeof(s))) {
                return std::nullopt;
            }
            out = {s.sh_name, s.sh_type, s.sh_offset, s.sh_size};
        } else {
            Elf32_Shdr s;
            if (!ReadAt(fd.Get(), at, &s, sizeof(s))) {
                return std::nullopt;
            }
            out = {s.sh_name, s.sh_type, s.sh_offset, s.sh_size};
        }
        if (out.type == SHT_NOBITS || out.offset > fileSize || out.size > fileSize - out.offset) {
            return std::nullopt;
        }
        return out;
    };
    // e_shstrndx gives the section that holds every section's name.
    auto names = section(namesIndex);
    if (!names || names->size == 0 || names->size > kMaxNames) {
        return std::nullopt;
    }
    std::string nameTable(names->size, '\0');
    if (!ReadAt(fd.Get(), names->offset, nameTable.data(), nameTable.size())) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        auto s = section(i);
        // A section with an unreadable header or a name offset past the table is skipped, and the
        // search goes on.
        if (!s || s->name >= nameTable.size()) {
            continue;
        }
        // c_str() supplies a terminator after the table, so the last name stays bounded even if
        // the table lacks its own final zero.
        std::string_view name(nameTable.c_str() + s->name);
        if (name != kSectionName) {
            continue;
        }
        // The first section with the right name decides: a wrong size there ends the search with
        // no result.
        if (s->size < kHeaderSize + kFixedSize || s->size > kMaxBlock) {
            return std::nullopt;
        }
        std::string data(s->size, '\0');
        if (!ReadAt(fd.Get(), s->offset, data.data(), data.size()) ||
            data.compare(0, kMagic.size(), kMagic) != 0) {
            return std::nullopt;
        }
        // The block's own size must lie within the section (which may carry padding after it).
        std::uint32_t total = ReadDword(reinterpret_cast<const unsigned char*>(data.data()) + 8);
        // A 4096-byte section whose header records 200 yields a 200-byte block. A total of 60
        // (below 68) or of 5000 fails.
        if (total < kHeaderSize + kFixedSize || total > data.size()) {
            return std::nullopt;
        }
        data.resize(total);
        return data;
    }
    return std::nullopt;
}

// Splits "\A\B\C" into its parts.
std::vector<std::string_view> PathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t sep = path.find('\\', pos);
        std::string_view part =
            path.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (sep == std::string_view::npos) {
            break;
        }
        pos = sep + 1;
    }
    return parts;
}

}  // namespace

extern "C" {

// The size returned is the block's recorded total, not the padded section size, so a buffer that
// large holds the whole block.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    if (handle) {
        *handle = 0;
    }
    auto block = ReadVersionSection(path);
    if (!block) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(block->size());
}

// The unnamed second argument is not used, and the file is read again on every call.
BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD size, LPVOID block) {
    if (!block || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto data = ReadVersionSection(path);
    if (!data) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    // A smaller buffer receives only the block's first `size` bytes.
    std::size_t copied = size < data->size() ? size : data->size();
    std::memcpy(block, data->data(), copied);
    // A 300-byte block copied into 100 bytes gets 100 written at offset 8. Below 12 bytes the size
    // field is incomplete and is left as copied.
    if (copied < data->size() && copied >= 12) {
        // A cut block records its cut size, so VerQueryValueA never reads past the copy.
        auto* bytes = static_cast<unsigned char*>(block);
        for (int i = 0; i < 4; ++i) {
            bytes[8 + i] = static_cast<unsigned char>((copied >> (8 * i)) & 0xFF);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
    if (!block || !subBlock || !value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Only the magic and the recorded total are checked here, and that total bounds every later
    // read of the string area.
    if (std::memcmp(bytes, kMagic.data(), kMagic.size()) != 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::uint32_t total = ReadDword(bytes + 8);
    // kMaxBlock is the same upper bound that ReadVersionSection applies.
    if (total < kHeaderSize + kFixedSize || total > kMaxBlock) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::vector<std::string_view> parts = PathParts(subBlock);
    if (parts.empty()) {
        // An empty path or "\" asks for the 52-byte fixed part, and a zero dword at offset 12
        // makes that request fail.
        if (ReadDword(bytes + 12) == 0) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        *value = const_cast<unsigned char*>(bytes + kHeaderSize);
        if (length) {
            *length = kFixedSize;
        }
        return TRUE;
    }
    // Apart from the root, only paths like "\StringFileInfo\lang\ProductName" are answered. The
    // first part is matched without regard to case, as are the language and name below.
    if (parts.size() != 3 || !EqualsNoCase(parts[0], "StringFileInfo")) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    // Walk the string area: each string runs to its zero, never past the block's end.
    const char* area = reinterpret_cast<const char*>(bytes) + kHeaderSize + kFixedSize;
    std::size_t areaSize = total - kHeaderSize - kFixedSize;
    std::size_t pos = 0;
    // pos moves past each zero found, so successive calls return successive strings. The lambda
    // returns false at the end of the area or when no zero is left.
    auto next = [&](std::string_view& out) {
        if (pos >= areaSize) {
            return false;
        }
        const void* zero = std::memchr(area + pos, '\0', areaSize - pos);
        if (!zero) {
            return false;
        }
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(zero) - area);
        out = std::string_view(area + pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string_view lang;
    while (next(lang) && !lang.empty()) {
        bool wantedLang = EqualsNoCase(lang, parts[1]);
        std::string_view name;
        std::string_view text;
        while (next(name) && !name.empty()) {
            // A name without its text ends the walk of that language block.
            if (!next(text)) {
                break;
            }
            if (wantedLang && EqualsNoCase(name, parts[2])) {
                *value = const_cast<char*>(text.data());
                if (length) {
                    *length = static_cast<UINT>(text.size() + 1);
                }
                return TRUE;
            }
        }
        if (wantedLang) {
            break;  // only the named language block is searched
        }
    }
    // This covers an unknown language, an unknown name, and a string area that ends early.
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

}  // extern "C"
