#include "app/vidorraapp.h"

#include <array>
#include <string_view>

#include "app/settingsfile.h"
#include "platform/kernel/kernel.h"

CVidorraApp theApp;

CVidorraApp::CVidorraApp() = default;

int CVidorraApp::ExitInstance() {
    return 0;
}

const char* CVidorraApp::GetProfilePath() {
    if (!profilePath_.empty()) {
        return profilePath_.c_str();
    }
    std::array<char, MAX_PATH> buffer{};
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.back() = '\0';
    const std::string_view exe(buffer.data(), std::min<std::size_t>(n, buffer.size() - 1));
    const auto slash = exe.rfind('/');
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view{} : exe.substr(0, slash);
    std::string_view name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
    // The profile name is the executable's base name: its file name without the extension.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    // Beside the executable, or the user's own copy where the program is installed.
    profilePath_ = settingsfile::Locate(std::string(dir), std::string(name) + ".INI");
    return profilePath_.c_str();
}
