// The rig of the sound benchmarks on the test run's PulseAudio server (scripts/with-services):
// two null sinks, the desktop's output and the card's sound input (its monitor is the default
// source), chosen for this process with PULSE_SINK and PULSE_SOURCE before anything connects.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sound_bench {

constexpr unsigned kRate = 48000;

inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.append(buffer, n);
        }
        pclose(p);
    }
    return out;
}

class Rig {
  public:
    Rig() {
        const std::string tag = std::to_string(::getpid());
        output = "bench_desk_" + tag;
        input = "bench_card_" + tag;
        for (const std::string* name : {&output, &input}) {
            Load("module-null-sink sink_name=" + *name + " rate=48000 channels=2");
        }
        setenv("PULSE_SINK", output.c_str(), 1);
        setenv("PULSE_SOURCE", (input + ".monitor").c_str(), 1);
    }
    ~Rig() {
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
            Shell("pactl unload-module " + *it + " 2>/dev/null");
        }
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Ok() const { return ok_; }
    // Loads a module; returns its index ("" on failure).
    std::string Load(const std::string& module) {
        std::string index = Shell("pactl load-module " + module + " 2>/dev/null");
        while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) {
            index.pop_back();
        }
        if (index.empty()) {
            ok_ = false;
            std::fprintf(stderr, "bench: cannot load %s\n", module.c_str());
        } else {
            modules_.push_back(index);
        }
        return index;
    }
    void Unload(const std::string& index) {
        Shell("pactl unload-module " + index + " 2>/dev/null");
        std::erase(modules_, index);
    }

    std::string output;
    std::string input;

  private:
    std::vector<std::string> modules_;
    bool ok_ = true;
};

// CPU seconds used so far by this process.
inline double OwnCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by the sound server serving PULSE_SERVER (found by its socket path).
inline double ServerCpu() {
    const char* server = std::getenv("PULSE_SERVER");
    std::string socket = server ? server : "";
    if (socket.rfind("unix:", 0) == 0) {
        socket = socket.substr(5);
    }
    DIR* proc = opendir("/proc");
    if (!proc) {
        return -1;
    }
    double cpu = -1;
    while (dirent* e = readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream cmd("/proc/" + pid + "/cmdline");
        std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (line.find("pulseaudio") == std::string::npos || socket.empty() ||
            line.find(socket) == std::string::npos) {
            continue;
        }
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::stoul(field);
            } else if (i == 15) {
                stime = std::stoul(field);
            }
        }
        cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        break;
    }
    closedir(proc);
    return cpu;
}

// A 16-bit stereo file of raw samples for pacat.
inline std::string WriteRaw(const std::vector<std::int16_t>& samples, const std::string& name) {
    const std::string path = "/tmp/" + name + "-" + std::to_string(::getpid()) + ".raw";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
    return path;
}

}  // namespace sound_bench
