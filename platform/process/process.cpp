/*
 * CreateProcessA starts a program detached through QProcess and hands back handles that wait for
 * it to end. When the control panel runner is asked for the multimedia control panel, the call is
 * redirected to the first sound settings program found in PATH. Any other application name is
 * treated as a path, with backslashes turned into slashes. The command line is split into words,
 * and its first word is dropped. On success, both returned handles wrap one shared ProcessObject,
 * and the pid serves as both process and thread id.
 */
#include "platform/process/process.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/handles.h"
#include "platform/process/soundsettings.h"

namespace {

using vidorra::kernel::UniqueFd;

// A started program, waited for through a process descriptor; where the kernel offers none, by
// looking every 50 ms whether the process is still there.
class ProcessObject : public vidorra::kernel::KernelObject {
  public:
    // A failed pidfd_open returns -1. Wait picks descriptor polling or pid checking by
    // fd_.Valid().
    explicit ProcessObject(pid_t pid)
        : pid_(pid), fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

    // A process descriptor turns readable when the process ends, so POLLIN waits for the exit.
    // INFINITE maps to poll's -1, and each retry after EINTR starts the full timeout again.
    DWORD Wait(DWORD milliseconds) override {
        if (fd_.Valid()) {
            pollfd p{fd_.Get(), POLLIN, 0};
            const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds);
            int ready = 0;
            do {
                ready = poll(&p, 1, timeout);
            } while (ready < 0 && errno == EINTR);
            // A ready count of 0 means the time ran out. A poll error other than EINTR also lands
            // on WAIT_TIMEOUT.
            return ready > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        }
        // Signal 0 only checks that the pid exists, and EPERM means it exists under another user.
        // Example: Wait(120) checks at 0, 50 and 100 ms, then at 150 ms passes end and returns
        // WAIT_TIMEOUT.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (kill(pid_, 0) == 0 || errno == EPERM) {
            if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= end) {
                return WAIT_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return WAIT_OBJECT_0;
    }

  private:
    pid_t pid_;
    UniqueFd fd_;
};

// Keeps the text after the last '/' or '\'. For example, "C:\WINDOWS\rundll32.exe" gives
// "rundll32.exe", and a string with no separator comes back whole.
std::string BaseNameOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory is ignored and case is folded, so "RUNDLL32.EXE" and "/x/rundll32" both match.
bool IsControlPanelRunner(const std::string& application) {
    std::string name = BaseNameOf(application);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name == "rundll32.exe" || name == "rundll32";
}

// The words of a command line; double quotes group words and are dropped.
QStringList SplitCommandLine(const std::string& line) {
    // Backslashes are kept as they are, and a quote both toggles grouping and marks a word. So
    // `"C:\Program Files\a.exe" -x "b c"` gives [C:\Program Files\a.exe, -x, b c], and `""` alone
    // gives one empty word.
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (const QChar c : QString::fromUtf8(line)) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (inWord) {
        words.append(word);
    }
    return words;
}

bool StartDetached(const QString& program, const QStringList& arguments, const QString& directory,
                   qint64* pid) {
    return QProcess::startDetached(program, arguments, directory, pid);
}

// Starts the first sound settings program found in PATH.
bool StartSoundSettings(const QString& directory, qint64* pid) {
    // Candidates are tried in list order. One missing from PATH is skipped, and one that fails to
    // start lets the next be tried.
    for (const auto& candidate : vidorra::process::SoundSettingsPrograms()) {
        const QString path =
            QStandardPaths::findExecutable(QString::fromStdString(candidate.executable));
        if (path.isEmpty()) {
            continue;
        }
        QStringList arguments;
        for (const std::string& argument : candidate.arguments) {
            arguments.append(QString::fromStdString(argument));
        }
        if (StartDetached(path, arguments, directory, pid)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, SECURITY_ATTRIBUTES*,
                               SECURITY_ATTRIBUTES*, BOOL, DWORD, LPVOID, LPCSTR currentDirectory,
                               STARTUPINFOA* startupInfo, PROCESS_INFORMATION* information) {
    // The unnamed parameters (security attributes, handle inheritance, creation flags,
    // environment) are accepted and not used.
    if (!applicationName || !startupInfo || !information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string application = applicationName;
    const std::string line = commandLine ? commandLine : "";
    const QString directory = QString::fromUtf8(currentDirectory ? currentDirectory : "");
    qint64 pid = 0;
    bool started = false;
    // Both tests must hold. The runner with any other command line goes the path route below.
    if (IsControlPanelRunner(application) && vidorra::process::IsMultimediaControlPanel(line)) {
        started = StartSoundSettings(directory, &pid);
    } else {
        // Only separators are translated, so "dir\prog" becomes "dir/prog".
        std::string path = application;
        for (char& c : path) {
            if (c == '\\') {
                c = '/';
            }
        }
        // The first word names the program, which is started from applicationName instead, so only
        // the rest become arguments.
        QStringList words = SplitCommandLine(line);
        if (!words.isEmpty()) {
            words.removeFirst();
        }
        // A missing or non-executable path fails here, without QProcess, and is reported as
        // ERROR_FILE_NOT_FOUND.
        started = access(path.c_str(), X_OK) == 0 &&
                  StartDetached(QString::fromStdString(path), words, directory, &pid);
    }
    // Without a positive pid there is nothing for ProcessObject to wait on, so this counts as a
    // failure too.
    if (!started || pid <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // One object is registered twice, so the process and thread handles both wait on the same
    // program.
    const auto process = std::make_shared<ProcessObject>(static_cast<pid_t>(pid));
    information->hProcess = vidorra::kernel::RegisterKernelObject(process);
    information->hThread = vidorra::kernel::RegisterKernelObject(process);
    information->dwProcessId = static_cast<DWORD>(pid);
    information->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}
