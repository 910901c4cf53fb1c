// A tmpfs mounted for a test's life: a small or a full disk for the tests of what the program does
// when space runs out. Mounting needs the right to (a test without it skips its case).
#pragma once

#include <sys/mount.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class Tmpfs {
  public:
    // Mounts a tmpfs of `size` (mount's notation: "64k", "24m") at `where`, made first.
    Tmpfs(const std::filesystem::path& where, const std::string& size) : where_(where) {
        std::filesystem::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool Mounted() const { return mounted_; }

    // Fills it to the last byte: a file of 4 KiB blocks, written until a write fails or
    // `maxBytes` are written.
    void Fill(std::size_t maxBytes) const {
        std::ofstream fill(where_ / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        for (std::size_t written = 0; written < maxBytes && fill.write(block.data(), block.size());
             written += block.size()) {
        }
    }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace testing_support
