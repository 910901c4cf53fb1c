// The profile functions of the kernel (GetPrivateProfileStringA and friends): argument rules,
// buffer sizes and results as Windows has them, on the reader and editor of profile.h. Writes
// replace the file atomically under a lock shared with other processes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernellog.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/profiletext.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/textcodec.h"

namespace vidorra::kernel {

namespace {

std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// A section or key name as the caller passed it, without leading and trailing spaces.
std::string_view NameArgument(LPCSTR name) {
    return TrimSpaces(name);
}

// Copies a string into a caller's buffer of `size` bytes, cutting at a character boundary. Returns
// the bytes copied, without the terminator; `cut` tells whether the string had to be shortened.
DWORD CopyString(std::string_view text, LPSTR out, DWORD size, bool* cut = nullptr) {
    text = text.substr(0, text.find('\0'));  // a C string ends at its first zero
    std::size_t length = text.size() < size ? text.size() : Utf8Floor(text, size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    if (cut) {
        *cut = length < text.size();
    }
    return static_cast<DWORD>(length);
}

// Copies a list of strings as zero-terminated strings followed by an extra zero. The list fits
// when it leaves a spare byte besides the final zero; otherwise what fits in size - 2 bytes is
// copied (cut at a character boundary), the buffer ends with two zeros and the result is
// size - 2, as Windows reports it, also for a list that would just have fitted with its final
// zero. Returns whether the list fitted through `fitted`.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size,
               bool* fitted = nullptr) {
    if (fitted) {
        *fitted = true;
    }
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
    if (list.empty()) {
        out[0] = '\0';
        out[1] = '\0';
        return 0;
    }
    if (list.size() + 2 <= size) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (fitted) {
        *fitted = false;
    }
    std::size_t length = Utf8Floor(list, size - 2);
    std::memcpy(out, list.data(), length);
    std::memset(out + length, 0, size - length);
    return size - 2;
}

std::string ProfilePathOf(LPCSTR file) {
    return ResolveProfilePath(file ? file : "win.ini");
}

// Serialises profile writes of this process, so two threads never lose each other's change.
std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

// The batch of this thread's writes, when one is open (ProfileWriteBatch).
thread_local ProfileWriteBatch* activeBatch = nullptr;

// Reads the file, applies `edit` and replaces the file when the text changed. The lock is taken
// in the folder the file really lies in, the one its rename happens in, so writers through a
// symbolic link from elsewhere take turns with the others; a link changed while waiting sends
// the writer to the new folder.
template <class Edit>
DWORD EditFile(const std::string& path, Edit&& edit) {
    std::lock_guard lock(WriteMutex());
    std::string target = ResolveWriteTarget(path);
    std::optional<FolderLock> folderLock;
    for (int attempt = 0; attempt < 8 && !target.empty(); ++attempt) {
        folderLock.emplace(DirName(target));
        std::string again = ResolveWriteTarget(path);
        if (again == target) {
            break;
        }
        folderLock.reset();
        target = std::move(again);
    }
    if (target.empty() || !folderLock) {
        return ERROR_PATH_NOT_FOUND;
    }
    std::string text;
    DWORD error = ReadWholeFile(target, text);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        return error;
    }
    std::optional<std::string> changed = edit(std::string_view(text));
    if (!changed) {
        return ERROR_SUCCESS;
    }
    return ReplaceFileContents(target, *changed);
}

BOOL WriteProfile(const std::string& path, ProfileEdit edit) {
    if (activeBatch && activeBatch->Covers(path)) {
        activeBatch->Add(std::move(edit));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    const DWORD error = EditFile(path, [&](std::string_view text) { return edit.Apply(text); });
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

std::optional<std::string> ProfileEdit::Apply(std::string_view text) const {
    switch (kind) {
        case Kind::SetKey:
            return EditProfileKey(text, section, key, value.c_str());
        case Kind::DeleteKey:
            return EditProfileKey(text, section, key, nullptr);
        case Kind::DeleteSection:
            return DeleteProfileSection(text, section);
        case Kind::ReplaceSection:
            return ReplaceProfileSection(text, section, lines);
    }
    return std::nullopt;
}

ProfileWriteBatch::ProfileWriteBatch(const std::string& file) {
    if (activeBatch) {
        return;  // the outer batch takes the writes
    }
    path_ = ProfilePathOf(file.c_str());
    active_ = true;
    activeBatch = this;
}

ProfileWriteBatch::~ProfileWriteBatch() {
    if (const DWORD error = Commit(); error != ERROR_SUCCESS) {
        ReportProblem("the settings of " + path_ + " cannot be written (error " +
                      std::to_string(error) + ")");
    }
}

bool ProfileWriteBatch::Covers(const std::string& path) const {
    return path == path_;
}

DWORD ProfileWriteBatch::Commit() {
    if (!active_) {
        return ERROR_SUCCESS;
    }
    active_ = false;
    activeBatch = nullptr;
    if (edits_.empty()) {
        return ERROR_SUCCESS;
    }
    const std::vector<ProfileEdit> edits = std::move(edits_);
    edits_.clear();
    return EditFile(path_, [&](std::string_view text) -> std::optional<std::string> {
        std::optional<std::string> result;
        for (const ProfileEdit& edit : edits) {
            if (auto edited = edit.Apply(result ? std::string_view(*result) : text)) {
                result = std::move(edited);
            }
        }
        if (result && *result == text) {
            return std::nullopt;  // the same text again: the file stays as it is
        }
        return result;
    });
}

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
        auto names = ReadProfileSectionNames(path);
        if (!names) {
            // A missing file's list is one zero; the byte after it is left as it was.
            out[0] = '\0';
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        return CopyList(*names, out, size);
    }
    if (!key) {
        return CopyList(ReadProfileKeyNames(path, NameArgument(section)), out, size);
    }
    if (auto value = ReadProfileValue(path, NameArgument(section), NameArgument(key))) {
        bool cut = false;
        DWORD copied = CopyString(StripQuotes(*value), out, size, &cut);
        SetLastError(cut ? ERROR_MORE_DATA : ERROR_SUCCESS);
        return copied;
    }
    // Only trailing spaces leave the default; tabs and other blanks stay.
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyString(fallback, out, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) {
    if (!section || !key) {
        return static_cast<UINT>(defaultValue);
    }
    auto value = ReadProfileValue(ProfilePathOf(file), NameArgument(section), NameArgument(key));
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
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto lines = ReadProfileSectionLines(ProfilePathOf(file), NameArgument(section));
    if (!lines) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyList({}, out, size);
    }
    bool fitted = true;
    DWORD copied = CopyList(*lines, out, size, &fitted);
    SetLastError(fitted ? ERROR_SUCCESS : ERROR_MORE_DATA);
    return copied;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!section) {
        // Windows flushes its profile cache for a call without a section; writes here are
        // already on disk.
        SetLastError(ERROR_SUCCESS);
        return key || value ? FALSE : TRUE;
    }
    ProfileEdit edit;
    edit.section = NameArgument(section);
    if (!key) {
        edit.kind = ProfileEdit::Kind::DeleteSection;
    } else {
        edit.kind = value ? ProfileEdit::Kind::SetKey : ProfileEdit::Kind::DeleteKey;
        edit.key = NameArgument(key);
        edit.value = value ? value : "";
    }
    return WriteProfile(ProfilePathOf(file), std::move(edit));
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ProfileEdit edit;
    edit.section = NameArgument(section);
    edit.kind = lines ? ProfileEdit::Kind::ReplaceSection : ProfileEdit::Kind::DeleteSection;
    if (lines) {
        edit.lines = SplitDoubleZero(lines);
    }
    return WriteProfile(ProfilePathOf(file), std::move(edit));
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
