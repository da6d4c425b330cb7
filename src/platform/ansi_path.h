// The host passes file names in the system's 8-bit code page, while FFmpeg opens files by
// UTF-8 name on Windows. Elsewhere names are bytes and pass through unchanged.
#pragma once

#include <string>

std::string AnsiPathToUtf8(const char* path);
