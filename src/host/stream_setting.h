// The one user setting: which audio stream of a file is played. It lives in the host's INI file
// and is read again at every file open; `default_audio_stream` is the process-wide copy that
// the configuration dialog shares. Several host threads open files at once, so the copy is
// atomic; no lock is needed beyond that.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<std::int32_t> default_audio_stream;

constexpr const char kSettingsFile[] = ".\\xmplay.ini";
constexpr const char kSettingsSection[] = "XMPlay";
constexpr const char kStreamKey[] = "DefaultAudioStream";

// Reads the key (0 when the file or key is absent), stores it in default_audio_stream and
// returns it.
std::int32_t ReadStreamSetting();
