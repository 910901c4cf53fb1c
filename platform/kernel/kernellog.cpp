#include "platform/kernel/kernellog.h"

#include <cstdio>

namespace vidorra::kernel {

void ReportProblem(std::string_view what) {
    // One call per line: stdio locks the stream, so lines of several threads do not mix.
    std::fprintf(stderr, "vidorra kernel: %.*s\n", static_cast<int>(what.size()), what.data());
}

}  // namespace vidorra::kernel
