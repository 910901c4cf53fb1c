// Reading every key of a 2 000-key INI file through GetPrivateProfileStringA, against python3's
// configparser reading the same file and keys. Each side parses the file afresh in every round;
// python's interpreter start-up is not counted (the script times itself). The best of five rounds
// is reported for both.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

// 20 sections of 100 keys give the 2 000 keys; these constants are also streamed into the python
// script, so both sides loop over the same names.
constexpr int kSections = 20;
constexpr int kKeysPerSection = 100;
constexpr int kRounds = 5;

std::string SectionName(int s) {
    return "Section" + std::to_string(s);
}
std::string KeyName(int k) {
    return "Key" + std::to_string(k);
}

// Runs a command and returns its standard output.
std::string Capture(const std::string& command) {
    std::string out;
    // When popen fails the result stays empty, so the sscanf in main fails and the run is reported
    // as python3 not running.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        // Output lines longer than the buffer arrive in several fgets chunks and are appended in
        // order, so the text comes back whole.
        while (std::fgets(buffer, sizeof(buffer), pipe)) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

int main() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; after
    // success it names the created folder.
    char folderTemplate[] = "/tmp/bench-kernel-profile-XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::path folder = folderTemplate;
    ::setenv("VIDORRA_SYSTEM_ROOT", (folder / "root").c_str(), 1);

    std::string text;
    for (int s = 0; s < kSections; ++s) {
        text += "[" + SectionName(s) + "]\n";
        for (int k = 0; k < kKeysPerSection; ++k) {
            text += KeyName(k) + " = value of key " + std::to_string(k) + " in section " +
                    std::to_string(s) + "\n";
        }
    }
    // One copy per round, so every round reads a file it has not seen yet.
    for (int r = 0; r < kRounds; ++r) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // each file before any round reads it.
        std::ofstream(folder / ("settings" + std::to_string(r) + ".ini")) << text;
    }

    // Starts far above any real time so the first round's time becomes the minimum.
    double ours = 1e30;
    std::size_t checksum = 0;
    for (int r = 0; r < kRounds; ++r) {
        std::string file = (folder / ("settings" + std::to_string(r) + ".ini")).string();
        auto start = std::chrono::steady_clock::now();
        char buffer[260];
        for (int s = 0; s < kSections; ++s) {
            std::string section = SectionName(s);
            for (int k = 0; k < kKeysPerSection; ++k) {
                // The checksum sums the character counts copied. For Key5 in Section0, "value of
                // key 5 in section 0" gives 27, the same as python's len(). The spaces around '='
                // must be dropped on both sides or the totals differ.
                checksum += GetPrivateProfileStringA(section.c_str(), KeyName(k).c_str(), "",
                                                     buffer, sizeof(buffer), file.c_str());
            }
        }
        std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        // Only the fastest round is kept, as the python script does with its own best.
        ours = std::min(ours, elapsed.count());
    }

    std::string script = folder / "peer.py";
    std::ofstream(script) << "import configparser, sys, time\n"
                             "best = 1e30\n"
                             "total = 0\n"
                             "for r in range("
                          << kRounds
                          << "):\n"
                             "    start = time.perf_counter()\n"
                             "    c = configparser.ConfigParser(interpolation=None)\n"
                             "    c.read(sys.argv[1] + '/settings%d.ini' % r)\n"
                             "    for s in range("
                          << kSections
                          << "):\n"
                             "        for k in range("
                          << kKeysPerSection
                          << "):\n"
                             "            total += len(c.get('Section%d' % s, 'Key%d' % k))\n"
                             "    best = min(best, (time.perf_counter() - start) * 1000)\n"
                             "print(best, total)\n";
    std::string peerOutput = Capture("python3 " + script + " " + folder.string());
    double peer = 0;
    std::size_t peerChecksum = 0;
    // The script prints its best time and its total on one line; both must parse or the peer
    // counts as failed.
    bool peerOk = std::sscanf(peerOutput.c_str(), "%lf %zu", &peer, &peerChecksum) == 2;
    // The folder goes before any error return, so no failure path leaves it behind.
    std::filesystem::remove_all(folder);
    if (!peerOk) {
        std::fprintf(stderr, "bench kernel-profile: python3 configparser did not run\n");
        return 1;
    }
    // Both totals cover all five rounds, so they match only when every key read gives the same
    // length on both sides.
    if (peerChecksum != checksum) {
        std::fprintf(stderr, "bench kernel-profile: results differ (%zu vs %zu)\n", checksum,
                     peerChecksum);
        return 1;
    }
    std::printf("bench kernel-profile: %.2f ms vs %.2f ms = %.2f\n", ours, peer, ours / peer);
    return 0;
}
