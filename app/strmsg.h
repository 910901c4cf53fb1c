// The message catalogue ("CStrMsg" section of the settings file), per-dialog text tables, the
// catalogue message box and the program's exception.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/msgids.h"
#include "platform/win32/types.h"

// One row of a key table: the id a text is stored under and the key it has in the INI section.
struct KeyEntry {
    DWORD id;
    const char* key;
};

class CStrTable {
  public:
    virtual ~CStrTable() = default;

    // Reads `section` of `path` and stores, for each row, the text of the first line whose key
    // matches exactly. Returns 1 when the section was read, 0 otherwise.
    int Load(const char* path, const char* section, const KeyEntry* entries, int count);
    // TRUE and the text when `id` has one.
    BOOL Lookup(DWORD id, std::string& text) const;

  private:
    std::map<DWORD, std::string> map_;
    std::unique_ptr<char[]> buffer_;
    DWORD bufferSize_ = 0;
};

class CStrMsg {
  public:
    CStrMsg();  // loads the catalogue on the first construction in the process
    virtual ~CStrMsg() = default;

    // The text of a catalogue id; empty for ids outside the catalogue or without text.
    const char* GetText(DWORD id);

  private:
    std::string result_;
};

// Shows the catalogue text of `id` in a message box of type `type` (MB_ flags) with the
// application name as caption; returns the button pressed (IDOK, IDCANCEL, ...).
int MsgBox(DWORD id, UINT type);

// The catalogue's key table (72 rows, the last one (0, "DEFAULT")); `count` receives the rows.
const KeyEntry* CatalogueKeyTable(int* count);

class CMExcept {
  public:
    explicit CMExcept(DWORD code) : Code(code) {}
    virtual ~CMExcept() = default;

    DWORD Code;
};
