// The user's own places: the per-user configuration folder, and whether the running user may
// write into a folder. An installed program keeps each user's settings there, because its own
// folder belongs to the system.
#pragma once

#include <string>

namespace vidorra::kernel {

// $XDG_CONFIG_HOME/vidorra, else $HOME/.config/vidorra. Not created here.
std::string UserConfigDirectory();

// Whether the running user may create files in `path`: the folder exists, has a write bit (a
// folder without any, like a read-only attribute, counts as read-only even for the superuser),
// and the kernel grants the user write access to it.
bool FolderWritable(const std::string& path);

// The process's file-creation mask (umask), read without changing it.
unsigned FileCreationMask();

// Gives the regular file at `path` the permissions of a file the user's programs create: 0666
// masked by the umask. For a file that was made private first (a temporary file moved to the
// name the user chose). False when the file is not there or cannot be changed.
bool GiveUserFileMode(const std::string& path);

}  // namespace vidorra::kernel
