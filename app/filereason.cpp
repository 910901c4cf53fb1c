/*
 * Words for the log on why a file's parent folder would refuse the file: missing, not a folder, or
 * not writable, checked in that order; empty when none of these applies.
 */
#include "app/filereason.h"

#include <filesystem>
#include <system_error>

#include "platform/kernel/userfiles.h"

std::string WhyNotWritable(const std::string& path) {
    namespace fs = std::filesystem;
    // A bare name such as clip.avi has no parent, so the current folder is checked.
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) {
        return "the folder " + folder.string() + " does not exist";
    }
    if (!fs::is_directory(status)) {
        return folder.string() + " is not a folder";
    }
    if (!vidorra::kernel::FolderWritable(folder.string())) {
        return "the folder " + folder.string() +
               " may not be written (its permissions or a read-only file system)";
    }
    return {};
}
