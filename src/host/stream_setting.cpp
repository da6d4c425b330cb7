/*
 * Holds the process-wide copies of the user's settings and fills them from the host's INI file.
 * ApplyLogSetting acts on the copy in write_log, so a changed key takes effect only if
 * ReadPictureSettings runs first. SavePictureSetting writes the file alone and leaves the copies
 * as they were.
 */
#include "host/stream_setting.h"

#include "pipeline/diagnostic_log.h"
#include "platform/platform.h"

std::atomic<std::int32_t> default_audio_stream{0};
std::atomic<bool> stretch_pictures{false};
std::atomic<bool> present_on_desktop{true};
std::atomic<bool> show_subtitles{true};
std::atomic<bool> write_log{false};
std::atomic<bool> show_song_cdg{true};
std::atomic<bool> deinterlace_pictures{true};

std::int32_t ReadStreamSetting() {
  auto value = static_cast<std::int32_t>(GetPrivateProfileIntA(kSettingsSection, kStreamKey, 0, kSettingsFile));
  default_audio_stream = value;
  // The local value, not the shared copy, which another thread may have stored to since.
  return value;
}

void ReadPictureSettings() {
  // Each fallback repeats the copy's initial value above; change the two together.
  stretch_pictures = GetPrivateProfileIntA(kSettingsSection, kStretchKey, 0, kSettingsFile) != 0;
  present_on_desktop = GetPrivateProfileIntA(kSettingsSection, kDesktopKey, 1, kSettingsFile) != 0;
  show_subtitles = GetPrivateProfileIntA(kSettingsSection, kSubtitlesKey, 1, kSettingsFile) != 0;
  write_log = GetPrivateProfileIntA(kSettingsSection, kLogKey, 0, kSettingsFile) != 0;
  show_song_cdg = GetPrivateProfileIntA(kSettingsSection, kSongCdgKey, 1, kSettingsFile) != 0;
  deinterlace_pictures = GetPrivateProfileIntA(kSettingsSection, kDeinterlaceKey, 1, kSettingsFile) != 0;
}

void ApplyLogSetting() {
  if (write_log) {
    DiagnosticLog::Start(kLogFile);
  } else {
    DiagnosticLog::Stop();
  }
}

void SavePictureSetting(const char* ini_path, const char* key, bool on) {
  WritePrivateProfileStringA(kSettingsSection, key, on ? "1" : "0", ini_path);
}
