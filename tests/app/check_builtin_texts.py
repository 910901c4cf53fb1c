#!/usr/bin/env python3
"""Every Japanese text built into the program or the platform layer has its English wording in
the English text set's [BuiltInTexts], and every text a set words there is still built in.

Usage: check_builtin_texts.py SOURCE_ROOT JAPANESE_SET ENGLISH_SET
A new Japanese message in the code without an English text fails here with its file and line.
"""
import re
import sys
from pathlib import Path

FOLDERS = ["app", "capture", "device", "playback", "ui", "platform"]
JAPANESE = re.compile(r"[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]")

# Built-in Japanese texts the program never shows, with the reason.
NEVER_SHOWN = {
    "、": "the separator the program looks for in the capture window's status text",
    "%u フレーム (%u 欠落)、%u.%03u 秒": "the capture window's status text, read by the program",
    "IPAPゴシック": "a font family name",
    "ﾏﾙﾁﾒﾃﾞｨｱ プロパティ": "a title of another program's window, searched for",
    "ﾏﾙﾁﾒﾃﾞｨｱ のﾌﾟﾛﾊﾟﾃｨ": "a title of another program's window, searched for",
    "ﾏﾙﾁﾒﾃﾞｨｱのﾌﾟﾛﾊﾟﾃｨ": "a title of another program's window, searched for",
}

# Files whose Japanese texts are shown together with their English ones, with the reason.
BILINGUAL_FILES = {
    "app/settingscheck.cpp": "the message for a missing or damaged settings file: there is no "
                             "text set to read, so it speaks both languages",
}


def literals(path):
    """(line, text) of each string literal outside comments, adjacent literals joined."""
    source = path.read_text(encoding="utf-8")
    found = []  # (line, text, end offset)
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            i = source.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c == "'" and not source[i - 1:i].isalnum():  # not a digit separator
            i = source.index("'", i + 1 + (source[i + 1] == "\\")) + 1
        elif c == '"' and source[i - 1:i] == "R" and source.startswith('"(', i):
            close = source.index(')"', i)
            found.append((source.count("\n", 0, i) + 1, source[i + 2:close], close + 2))
            i = close + 2
        elif c == '"':
            j = i + 1
            while source[j] != '"':
                j += 2 if source[j] == "\\" else 1
            text = source[i + 1:j]
            text = text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")
            line = source.count("\n", 0, i) + 1
            if found and source[found[-1][2]:i].strip() == "":
                found[-1] = (found[-1][0], found[-1][1] + text, j + 1)  # adjacent: one literal
            else:
                found.append((line, text, j + 1))
            i = j + 1
        else:
            i += 1
    return [(line, text) for line, text, _ in found]


def built_in_section(path):
    keys, section = {}, None
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            section = line[1:line.index("]")]
        elif section == "BuiltInTexts" and "=" in line and not line.startswith(";"):
            key, text = line.split("=", 1)
            keys.setdefault(key.replace("\\n", "\n"), text.replace("\\n", "\n"))
    return keys


def main():
    root, japanese_set, english_set = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    english = built_in_section(english_set)
    japanese = built_in_section(japanese_set)
    built_in = set()
    failures = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            relative = path.relative_to(root).as_posix()
            for line, text in literals(path):
                built_in.add(text)
                if (JAPANESE.search(text) and text not in english and text not in NEVER_SHOWN
                        and relative not in BILINGUAL_FILES):
                    failures.append(f"{relative}:{line}: no English text for "
                                    f"{text!r}")
    for name, keys in (("English", english), ("Japanese", japanese)):
        for key in keys:
            if key not in built_in:
                failures.append(f"the {name} set words {key!r}, which is no longer built in")
    for failure in failures:
        print(failure)
    print(f"{len(english)} English and {len(japanese)} Japanese built-in texts checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
