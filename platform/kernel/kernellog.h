// Problems the kernel services handle without failing a call (a damaged file read as far as it is
// sound, for instance) are reported here, one line each on standard error. No Qt: the kernel
// library links none.
#pragma once

#include <string_view>

namespace vidorra::kernel {

void ReportProblem(std::string_view what);

}  // namespace vidorra::kernel
