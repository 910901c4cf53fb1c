// Runs the fuzz target without libFuzzer: a fixed corpus of small AVI files (built here, made
// by ffmpeg with --ffmpeg-corpus, plus any files named on the command line) and a fixed number of
// seeded random mutations of them, so the normal build and CI exercise the target the same way
// every time.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/avifile/riff_builder.h"

extern "C" {
#include <libavutil/log.h>
}

// The target under test is only declared here and linked in. Each input is passed to it the way
// libFuzzer would pass it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Builds four inputs, each 8 x 4 pixels: a normal three-frame file; one frame at rate 25 with a
// bitmap height of -4; a second, empty frame with scale and rate both 0; and an 8-bit file with
// 1024 palette bytes and a 32-byte frame (8 x 4 x 1).
std::vector<riff::Bytes> Corpus() {
    // 8 x 4 pixels x 3 bytes = 96 bytes, one full 24-bit picture.
    const riff::Bytes frame(8 * 4 * 3, 0x33);
    std::vector<riff::Bytes> corpus;
    corpus.push_back(riff::UncompressedAvi(8, 4, {frame, frame, frame}));
    corpus.push_back(riff::UncompressedAvi(8, 4, {frame}, 1, 25, -1, -4));
    corpus.push_back(riff::UncompressedAvi(8, 4, {frame, {}}, 0, 0));
    riff::Bytes palette(1024, 7);
    corpus.push_back(riff::UncompressedAvi(8, 4, {riff::Bytes(32, 1)}, 1, 10, -1, 0, 8, palette));
    return corpus;
}

// A file that cannot be opened gives empty bytes.
riff::Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Small files written by ffmpeg: coded video with sound, inter frames and B-frames.
std::vector<riff::Bytes> FfmpegCorpus() {
    std::vector<riff::Bytes> out;
    char pattern[] = "/tmp/vidorra-fuzz.XXXXXX";
    // mkdtemp fills in the XXXXXX in place; if it fails, no ffmpeg inputs are added.
    if (!mkdtemp(pattern)) {
        return out;
    }
    const std::string dir = pattern;
    const std::vector<std::vector<std::string>> commands = {
        {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
         "testsrc=size=16x16:rate=5:duration=0.6", "-f", "lavfi", "-i",
         "sine=sample_rate=8000:duration=0.6", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
         dir + "/a.avi"},
        {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
         "testsrc=size=16x16:rate=5:duration=0.6", "-f", "lavfi", "-i",
         "sine=sample_rate=8000:duration=0.6", "-c:v", "mpeg4", "-g", "2", "-c:a", "adpcm_ms",
         dir + "/b.avi"},
        // Reordering video (B-frames) and variable-size sound samples.
        {"ffmpeg",      "-v",      "error", "-nostdin",
         "-f",          "lavfi",   "-i",    "testsrc=size=16x16:rate=5:duration=1.2",
         "-f",          "lavfi",   "-i",    "sine=sample_rate=8000:duration=1.2",
         "-c:v",        "libx264", "-bf",   "2",
         "-g",          "4",       "-c:a",  "libmp3lame",
         dir + "/c.avi"},
        {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
         "testsrc=size=16x16:rate=5:duration=1.2", "-c:v", "mpeg4", "-bf", "2", "-g", "4", "-vtag",
         "XVID", dir + "/d.avi"}};
    // posix_spawnp searches PATH, so without ffmpeg every spawn fails and adds nothing. The exit
    // status is not checked, so a run that writes no file adds an empty input.
    for (const auto& command : commands) {
        std::vector<char*> argv;
        for (const auto& a : command) {
            // The argv pointers point into command's strings, which live until after the spawn and
            // wait.
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            // The output path is the last argument of every command.
            out.push_back(ReadAll(command.back()));
        }
    }
    // Removes the directory and everything ffmpeg wrote into it.
    std::filesystem::remove_all(dir);
    return out;
}

// Applies 1 to 8 random edits to b. It stops early once b is empty, because rng() % b.size() needs
// a nonzero size.
void Mutate(riff::Bytes& b, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 4);
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !b.empty(); ++e) {
        const std::size_t at = rng() % b.size();
        switch (kind(rng)) {
            case 0:
                b[at] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                // at is always below size, so this always shortens the input.
                b.resize(at);
                break;  // cut short
            case 2:     // a size or count set to an extreme
                for (std::size_t i = at; i < at + 4 && i < b.size(); ++i) {
                    b[i] = (rng() & 1) ? 0xFF : 0x00;
                }
                break;
            case 3:
                // Inserts 0 to 15 copies of one random byte before at.
                b.insert(b.begin() + static_cast<long>(at), rng() % 16,
                         static_cast<std::uint8_t>(rng()));
                break;
            default:
                // Removes 0 to 15 bytes, stopping at the end of the input.
                b.erase(b.begin() + static_cast<long>(at),
                        b.begin() + static_cast<long>(std::min(b.size(), at + rng() % 16)));
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Damaged input makes the codecs complain; that is expected here.
    av_log_set_level(AV_LOG_QUIET);
    int runs = 2000;
    // The built-in corpus always holds four inputs, so the modulo used for mutations never divides
    // by zero.
    std::vector<riff::Bytes> corpus = Corpus();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // -runs=N is read with atoi, so text that is not a number gives 0 mutations.
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::atoi(arg.c_str() + 6);
            continue;
        }
        if (arg == "--ffmpeg-corpus") {
            for (auto& c : FfmpegCorpus()) {
                corpus.push_back(std::move(c));
            }
            continue;
        }
        // Any other argument is read as a file. An unreadable one still adds an empty input, which
        // is run.
        std::ifstream in(arg, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every input is run unchanged once before any mutation.
    for (const auto& c : corpus) {
        LLVMFuzzerTestOneInput(c.data(), c.size());
    }
    // The fixed seed gives the same mutations, in the same order, on every run.
    std::mt19937 rng(12345);
    for (int i = 0; i < runs; ++i) {
        // Takes corpus inputs in turn, e.g. input 5 of 4 is entry 1. Only a copy is mutated, so
        // the corpus stays intact.
        riff::Bytes b = corpus[static_cast<std::size_t>(i) % corpus.size()];
        Mutate(b, rng);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("avireader fuzz: %zu corpus inputs, %d mutations\n", corpus.size(), runs);
    return 0;
}
