// Fuzz target for the kernel's file readers: the INI reader and editor, the registry hive parser
// and the version-information reader of ELF files. The first input byte picks the reader.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/registry.h"

namespace {

// A temporary folder for the inputs and the system root, in TMPDIR (or /tmp), removed at exit.
class Folder {
  public:
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/vidorra-kernel-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) {
            std::perror("vidorra kernel fuzz: cannot make a temporary folder");
            std::abort();
        }
        path_ = name.data();
        ::setenv("VIDORRA_SYSTEM_ROOT", (path_ + "/root").c_str(), 1);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

const std::string& WorkFolder() {
    static const Folder folder;
    return folder.Path();
}

std::string WriteInput(std::string_view body) {
    std::string path = WorkFolder() + "/input";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    return path;
}

void Profile(std::string_view body) {
    std::string file = WriteInput(body);
    // The first line's text (if any) as a section and key name, so lookups can hit.
    std::string name(body.substr(0, body.find_first_of("\r\n=]")));
    if (!name.empty() && name[0] == '[') {
        name.erase(0, 1);
    }
    name = name.substr(0, 64);
    for (DWORD size : {1u, 2u, 7u, 512u}) {
        // Every call gets a buffer of exactly the stated size, so a write past it is caught.
        auto call = [&](auto&& read) {
            std::vector<char> buffer(size);
            read(buffer.data());
        };
        call([&](char* out) {
            GetPrivateProfileStringA(nullptr, nullptr, "", out, size, file.c_str());
        });
        call([&](char* out) {
            GetPrivateProfileStringA(name.c_str(), nullptr, "", out, size, file.c_str());
        });
        call([&](char* out) {
            GetPrivateProfileStringA(name.c_str(), name.c_str(), "d", out, size, file.c_str());
        });
        call([&](char* out) { GetPrivateProfileSectionA(name.c_str(), out, size, file.c_str()); });
    }
    GetPrivateProfileIntA(name.c_str(), name.c_str(), 5, file.c_str());
    WritePrivateProfileStringA(name.c_str(), "k", "v", file.c_str());
    WritePrivateProfileStringA(name.c_str(), name.c_str(), nullptr, file.c_str());
    WritePrivateProfileSectionA("s", "a=1\0b\0", file.c_str());
    WritePrivateProfileStringA(name.c_str(), nullptr, nullptr, file.c_str());
}

void Hive(std::string_view body) {
    // Whatever is parsed is written back and reads the same again.
    auto first = vidorra::kernel::ParseHive(body);
    if (!first) {
        return;  // not a hive: kept aside by the registry, never read
    }
    std::string text = vidorra::kernel::SerializeHive(*first);
    auto second = vidorra::kernel::ParseHive(text);
    if (vidorra::kernel::SerializeHive(*second) != text) {
        std::abort();
    }
}

void VersionBlock(std::string_view body) {
    std::string file = WriteInput(body);
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
    if (size == 0) {
        return;
    }
    for (DWORD copy : {size, size / 2, 80u}) {
        std::vector<char> block(copy);  // exactly the stated size
        if (copy == 0 || !GetFileVersionInfoA(file.c_str(), 0, copy, block.data())) {
            continue;
        }
        // VerQueryValueA has no size argument: it relies on the size a block records in its first
        // 12 bytes, so a copy too short to hold them is not queried.
        if (copy < 12) {
            continue;
        }
        LPVOID value = nullptr;
        UINT length = 0;
        for (const char* path : {"\\", "\\StringFileInfo\\041104b0\\FileVersion",
                                 "\\StringFileInfo\\040904b0\\x", "\\StringFileInfo"}) {
            VerQueryValueA(block.data(), path, &value, &length);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            Profile(body);
            break;
        case 1:
            Hive(body);
            break;
        default:
            VersionBlock(body);
            break;
    }
    return 0;
}
