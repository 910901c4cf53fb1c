// Running a program as a child and measuring its CPU time and output.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace capture_bench {

// Result of RunChild: status is the exit code, or -1 when the pipe failed or the child did not
// exit normally; cpuSeconds is the child's user plus system time.
struct Run {
    int status = -1;
    double cpuSeconds = 0;
    std::string output;
};

// Runs argv with stdout (and stderr when `mergeErrors`) captured, with extra environment.
inline Run RunChild(std::vector<std::string> argv,
                    const std::vector<std::pair<std::string, std::string>>& env,
                    bool mergeErrors = false) {
    int fds[2];
    Run run;
    if (pipe(fds) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdout goes to the pipe. Both pipe ends are then closed so the parent sees
        // end of file once the program exits. Exit code 127 reports that execvp failed.
        dup2(fds[1], 1);
        if (mergeErrors)
            dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    // The parent must close its write end, or read never returns 0 and the loop blocks.
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

inline double EnvSeconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    // An unset or empty variable gives fallback; atof turns text that is not a number into 0.
    return v && *v ? std::atof(v) : fallback;
}

inline std::string BinDir(const char* argv0) {
    std::string self = argv0;
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

}  // namespace capture_bench
