// Profile writes beyond the single Windows calls: an edit of a profile file's text as a value of
// its own, and a batch that makes many writes to one file in one replacement of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace vidorra::kernel {

// One change of a profile file, with its own copies of the names and values.
struct ProfileEdit {
    enum class Kind { SetKey, DeleteKey, DeleteSection, ReplaceSection };
    Kind kind = Kind::SetKey;
    std::string section;
    std::string key;
    std::string value;
    std::vector<std::string> lines;

    // The edited text, or nothing when the text stays unchanged (the edits above).
    std::optional<std::string> Apply(std::string_view text) const;
};

// Gathers the profile writes this thread makes to one file while it lives, and makes them in
// one replacement of the file at its end, as Windows holds profile writes in its cache and
// writes them out later: a save of many keys is one replacement, so a kill leaves the old
// settings or the new ones, never a mix. `file` is named as for the profile functions. Writes
// to other files, and those of other threads and processes, keep their usual behaviour; the
// gathered ones are made on top of them at the end. Reads see the file as it is on disk. A
// batch that changes nothing leaves the file alone; a write that fails at the end is reported
// on standard error.
class ProfileWriteBatch {
  public:
    explicit ProfileWriteBatch(const std::string& file);
    ~ProfileWriteBatch();
    ProfileWriteBatch(const ProfileWriteBatch&) = delete;
    ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;

    // Makes the gathered changes now; later writes go to the file one by one. Returns
    // ERROR_SUCCESS or the error of the replacement.
    DWORD Commit();

    // For the profile functions: whether the batch takes writes to the file at `path` (resolved
    // as they resolve names), and taking one.
    bool Covers(const std::string& path) const;
    void Add(ProfileEdit edit) { edits_.push_back(std::move(edit)); }

  private:
    bool active_ = false;
    std::string path_;
    std::vector<ProfileEdit> edits_;
};

}  // namespace vidorra::kernel
