// Why a file cannot be made where the user named it, in words for the log. The catalogue's
// messages ("cannot write the recording file", "could not take the still picture") have no place
// for the path: the log line beside them names the file and the reason.
#pragma once

#include <string>

// "the folder X does not exist", "X is not a folder", "the folder X may not be written"; empty
// when nothing is seen wrong with the folder.
std::string WhyNotWritable(const std::string& path);
