#include <time.h>

#include <chrono>
#include <thread>

#include "platform/kernel/kernel.h"

extern "C" {

// Milliseconds since the system started, in 32 bits: wraps after about 49.7 days.
DWORD GetTickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
              static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
    return static_cast<DWORD>(ms);
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // extern "C"
