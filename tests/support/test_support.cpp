/*
 * Implements the shared test helpers: temporary folders that are removed with their contents, the
 * per-process system root read from VIDORRA_SYSTEM_ROOT, and whole-file reads and writes. It also
 * runs a program with its merged output captured, polls a condition until a deadline, and runs
 * work in forked children while counting their successes.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    // mkdtemp creates the folder and replaces the six X characters in place, which is why the
    // pattern is a writable string.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make files read-only on purpose; make them writable so they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Links are skipped so that permissions never change on a target outside the folder.
        // Errors stop the walk and are otherwise ignored, since a destructor must not throw.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

fs::path SystemRoot() {
    const char* root = std::getenv("VIDORRA_SYSTEM_ROOT");
    // An unset variable yields an empty path, so paths built on it become relative.
    return root ? fs::path(root) : fs::path();
}

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

fs::path SourceDir() {
    return fs::path(VIDORRA_SOURCE_DIR);
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& file, const std::string& contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int pipeFds[2];
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // 127 marks a program that could not be started. _exit skips the atexit handlers and stdio
        // buffers copied from the parent.
        _exit(127);
    }
    // Unless the parent closes its write end, read would never see end of file; O_CLOEXEC already
    // closes the originals in the child at exec.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // A child ended by a signal leaves exitCode at its initial value.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound,
                std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // done is checked before the deadline, so it runs at least once even with a zero bound.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
}

int RunInChildProcesses(int count, const std::function<bool(int)>& work) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            // Each child ends through _exit with 0 or 1, and only children that exit normally with
            // 0 are counted.
            _exit(work(i) ? 0 : 1);
        }
        children.push_back(child);
    }
    int succeeded = 0;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return succeeded;
}

}  // namespace testing_support
