#!/usr/bin/env python3
"""Checks the layering of the source tree.

Only platform/ may talk to the operating system and the multimedia libraries: a source file
outside platform/ (tests, tools and benchmarks aside) must not include a POSIX or Linux header,
ALSA, V4L2/libv4l, FFmpeg, X11/xcb or PulseAudio. Qt is the user-interface toolkit and is allowed
everywhere. Such a file may include a platform header only when it is a public header of its
service (the list that the platform's CMake files declare).

Usage: check_boundaries.py <source dir> <file with the public platform headers, one a line>
Prints every violation as <file>:<line>: <reason> and exits with 1 when there is any.
"""

import os
import re
import sys

# Folders whose files may include anything.
EXEMPT_TOP = {"platform", "tests", "tools", "bench", ".git"}
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")

# Headers of POSIX beyond ISO C/C++, of Linux and glibc extensions.
POSIX_HEADERS = {
    "aio.h", "cpio.h", "dirent.h", "dlfcn.h", "fcntl.h", "fmtmsg.h", "fnmatch.h", "ftw.h",
    "glob.h", "grp.h", "iconv.h", "langinfo.h", "libgen.h", "monetary.h", "mqueue.h", "ndbm.h",
    "netdb.h", "nl_types.h", "poll.h", "pthread.h", "pwd.h", "regex.h", "sched.h", "search.h",
    "semaphore.h", "spawn.h", "strings.h", "stropts.h", "syslog.h", "tar.h", "termios.h",
    "trace.h", "ulimit.h", "unistd.h", "utime.h", "utmpx.h", "wordexp.h", "signal.h", "csignal",
    "mntent.h", "execinfo.h", "malloc.h", "endian.h", "byteswap.h", "err.h", "error.h", "link.h",
    "elf.h", "ifaddrs.h", "paths.h", "pty.h", "shadow.h", "utmp.h", "features.h",
}
# Header folders of POSIX, Linux and the libraries the platform layer wraps.
FORBIDDEN_PREFIXES = (
    "sys/", "arpa/", "net/", "netinet/", "linux/", "asm/", "bits/",
    "alsa/", "pulse/", "libv4l", "libavcodec/", "libavformat/", "libavutil/", "libswscale/",
    "libswresample/", "libavdevice/", "libavfilter/", "libpostproc/", "X11/", "xcb/", "GL/",
)
FORBIDDEN_NAMES = {"libv4l1.h", "libv4l2.h", "libv4lconvert.h", "asoundlib.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def forbidden(header):
    if header in POSIX_HEADERS or header in FORBIDDEN_NAMES:
        return "includes the operating-system header <%s>" % header
    for prefix in FORBIDDEN_PREFIXES:
        if header.startswith(prefix):
            return "includes <%s>, which only platform/ may use" % header
    return None


def source_files(root):
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if top in EXEMPT_TOP or top.startswith("build"):
            continue
        if os.path.isfile(path):
            if top.endswith(SOURCE_SUFFIXES):
                yield top
            continue
        if not os.path.isdir(path) or os.path.exists(os.path.join(path, "CMakeCache.txt")):
            continue
        for folder, dirs, files in os.walk(path):
            dirs[:] = sorted(d for d in dirs
                             if not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def check(root, public):
    problems = []
    for relative in source_files(root):
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                header = m.group(2).strip()
                reason = forbidden(header)
                if reason is None and header.startswith("platform/") and header not in public:
                    reason = ("includes %s, a private header of the platform layer; the program "
                              "uses only public platform headers (declared with PUBLIC_HEADERS in "
                              "the service's CMakeLists.txt)" % header)
                if reason:
                    problems.append("%s:%d: %s" % (relative, number, reason))
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    root, listing = argv[1], argv[2]
    with open(listing, encoding="utf-8") as f:
        public = {line.strip() for line in f if line.strip()}
    if not public:
        print("no public platform headers listed in %s" % listing, file=sys.stderr)
        return 2
    missing = sorted(h for h in public if not os.path.isfile(os.path.join(root, h)))
    problems = ["%s: listed as a public platform header but does not exist" % h for h in missing]
    problems += check(root, public)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
