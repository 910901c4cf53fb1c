// Reading and writing whole INI sections as lists of lines.
#pragma once

#include <string>
#include <vector>

namespace uninst {

// Splits a section buffer (lines ended by a zero, the list by a second zero) of `used` bytes.
std::vector<std::string> SplitSection(const char* buffer, std::size_t used);

// Reads the whole section, however long; empty when the section or the file is missing.
std::vector<std::string> ReadWholeSection(const std::string& section, const std::string& file);

// Replaces the section's lines.
bool WriteSection(const std::string& section, const std::vector<std::string>& lines,
                  const std::string& file);

}  // namespace uninst
