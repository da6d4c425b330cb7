// Where the test programs find the media fixtures that tests/make-fixtures made, and small
// helpers to read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Path of a fixture file: $CORVANE_FIXTURES/name.
std::string FixturePath(const std::string& name);

// The whole file, or an empty vector when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Writes `bytes` to `path`, replacing it; false on failure.
bool WriteBinaryFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Writes `text` to `path`, replacing it.
void WriteTextFile(const std::string& path, const std::string& text);

// Deletes the file as the player would once it has closed it: false when it cannot be
// deleted. Windows refuses while the file is open; elsewhere, where an open file can be
// deleted, this fails as well while this process still has it open.
bool DeleteClosedFile(const std::string& path);

// Writes ./xmplay.ini with the audio stream setting's raw text, as a user's file would hold it.
void WriteStreamSetting(const std::string& value);

// True in the Win32 build, which runs under Wine with the i686 cross-built FFmpeg.
constexpr bool kWin32Build =
#ifdef _WIN32
    true;
#else
    false;
#endif
