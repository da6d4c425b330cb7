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

// Writes `text` to `path`, replacing it.
void WriteTextFile(const std::string& path, const std::string& text);
