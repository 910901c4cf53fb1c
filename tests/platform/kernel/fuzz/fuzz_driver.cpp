// Runs the kernel fuzz target without libFuzzer: a fixed corpus (small INI and hive texts, and the
// test module with its version block) and a fixed number of seeded mutations of it, so the normal
// build exercises the target the same way every time. "-runs=N" sets the number of mutations.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Provided by the linked fuzz target; the driver only feeds it inputs, each led by one selector
// byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The target reads selector % 3, so selectors 0, 1 and 2 reach the INI, hive and version readers.
Bytes WithSelector(std::uint8_t selector, const std::string& text) {
    Bytes b{selector};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, which Corpus takes as no module.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string OwnFolder() {
    char buffer[4096];
    // readlink writes no terminator, so the string is built from n. On failure the path is ".",
    // which has no slash, so substr keeps ".".
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string path = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : ".";
    return path.substr(0, path.find_last_of('/'));
}

// Holds two or three entries: the two texts always, and the module only when it sits beside the
// executable.
std::vector<Bytes> Corpus() {
    std::vector<Bytes> corpus;
    corpus.push_back(WithSelector(0,
                                  "[CStrMsg]\r\nBUFFER=64\r\nMSG_A = \"x\" \r\n; c\r\nbare\r\n"
                                  "[CStrMsg]\nMSG_B=0x1F\n[other\nk=v=w\n"));
    corpus.push_back(WithSelector(1,
                                  "VIDORRA-REGISTRY 1\nK \nV  1 6100\nK Software\\Vendor%20X\n"
                                  "V Path 1 2f746d7000\nV n 4 01000000\nK Enum\\PCI\\VEN_109E\n"));
    std::string module = ReadAll(OwnFolder() + "/KernelTestModule.dll");
    if (!module.empty()) {
        corpus.push_back(WithSelector(2, module));
    }
    return corpus;
}

void Mutate(Bytes& b, std::mt19937& rng) {
    // One to eight edits. Positions start at 1, so the selector byte, and with it the chosen
    // reader, never changes, and edits stop once only that byte is left.
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && b.size() > 1; ++e) {
        // For a size of 10, at runs from 1 to 9.
        std::size_t at = 1 + rng() % (b.size() - 1);
        switch (rng() % 5) {
            case 0:
                b[at] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                b.resize(at);
                break;
            case 2:
                for (std::size_t i = at; i < at + 4 && i < b.size(); ++i) {
                    b[i] = (rng() & 1) ? 0xFF : 0x00;
                }
                break;
            case 3: {
                static const std::string kTokens[] = {"\n", "\r", "[",  "]",
                                                      "=",  ";",  "\"", "%",
                                                      "\\", "K ", "V ", std::string(1, '\0')};
                const std::string& token = kTokens[rng() % std::size(kTokens)];
                b.insert(b.begin() + static_cast<long>(at), token.begin(), token.end());
                break;
            }
            default:
                // Removes 0 to 15 bytes from at, clipped at the end.
                b.erase(b.begin() + static_cast<long>(at),
                        b.begin() + static_cast<long>(std::min(b.size(), at + rng() % 16)));
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0) {
            // atoi gives 0 for text that is not a number, and then no mutations run.
            runs = std::atoi(argv[i] + 6);
        }
    }
    std::vector<Bytes> corpus = Corpus();
    for (const auto& input : corpus) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // A fixed seed makes every run produce the same mutations.
    std::mt19937 rng(20261216);
    for (int i = 0; i < runs; ++i) {
        // Takes corpus entries in turn and mutates a copy; with three entries, run 4 uses entry 1.
        Bytes input = corpus[static_cast<std::size_t>(i) % corpus.size()];
        Mutate(input, rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("kernel fuzz: %d corpus inputs, %d mutations\n", static_cast<int>(corpus.size()),
                runs);
    return 0;
}
