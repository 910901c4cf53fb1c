// The user's own places: the home folder, the per-user configuration folder, and whether the
// running user may write into a folder. An installed program keeps each user's settings there,
// because its own folder belongs to the system.
//
// Nothing here falls back to a shared folder: without a home (neither $HOME nor the password
// database names one) the user's places are empty, and relative XDG_* paths are ignored, as the
// XDG base-directory rules ask.
#pragma once

#include <string>

namespace vidorra::kernel {

// $HOME when it is an absolute path, else the home the password database gives the running
// user; empty when neither names one.
std::string HomeDirectory();

// $XDG_CONFIG_HOME/vidorra (an absolute path only), else <home>/.config/vidorra; empty without
// a home. Not created here.
std::string UserConfigDirectory();

// Whether the running user may create files in `path`: the folder exists, has a write bit (a
// folder without any, like a read-only attribute, counts as read-only even for the superuser),
// and the kernel grants the user write access to it.
bool FolderWritable(const std::string& path);

// Why the folder `path` may not hold the running user's files, or empty when it may: it must be
// a folder (not a link to one) owned by the user that no other user may write (world-writable,
// or group-writable with a group other than the user's own, is refused). A missing folder is
// the user's to make and passes.
std::string ForeignFolderProblem(const std::string& path);

// Why the program must not run with the user's places as they are, or empty when it may: no
// home folder to keep them in, a system root that cannot be made, or a system root or per-user
// configuration folder that is another user's or that other users may write.
std::string CheckUserFolders();

// Removes the temporary files killed writes of this user's earlier runs left in the system
// root's folders (fileutil.h, RemoveStaleTemporaries).
void RemoveStaleSystemTemporaries();

// The process's file-creation mask (umask), read without changing it.
unsigned FileCreationMask();

// Gives the regular file at `path` the permissions of a file the user's programs create: 0666
// masked by the umask. For a file that was made private first (a temporary file moved to the
// name the user chose). False when the file is not there or cannot be changed.
bool GiveUserFileMode(const std::string& path);

}  // namespace vidorra::kernel
