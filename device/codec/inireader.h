// Reads string values of one section of an INI file.
#pragma once

#include <string>

#include "platform/win32/types.h"

class CIniReader {
  public:
    explicit CIniReader(const char* path);

    void SetSection(const char* name);
    // FALSE when the path or section is empty, the key is null or empty, or the key is missing or
    // has an empty value; otherwise TRUE with the whole value.
    BOOL ReadString(const char* key, std::string& out) const;

  private:
    std::string path_;
    std::string section_;
};
