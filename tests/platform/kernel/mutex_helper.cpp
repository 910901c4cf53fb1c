// Helper process for the named-mutex tests: creates the named mutex given as the first argument
// and writes "new" or "exists" into the file given second. With a third argument it then keeps the
// mutex open until that file is removed (at most 30 seconds).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
    bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    std::string temp = std::string(argv[2]) + ".part";
    if (FILE* out = std::fopen(temp.c_str(), "w")) {
        std::fputs(mutex ? (exists ? "exists" : "new") : "failed", out);
        std::fclose(out);
        std::rename(temp.c_str(), argv[2]);
    }
    if (argc >= 4) {
        for (int i = 0; i < 3000 && ::access(argv[3], F_OK) == 0; ++i) {
            Sleep(10);
        }
    }
    if (mutex) {
        CloseHandle(mutex);
    }
    return 0;
}
