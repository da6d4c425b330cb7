// The user's settings: which audio stream of a file is played, how pictures are shown,
// whether subtitles are drawn over them, and whether a log is written. They
// live in the host's INI file and are read again at every file open; the atomics are the
// process-wide copies that the configuration dialog shares. Several host threads open files at
// once, so the copies are atomic; no lock is needed beyond that.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<std::int32_t> default_audio_stream;
extern std::atomic<bool> stretch_pictures;
extern std::atomic<bool> present_on_desktop;
extern std::atomic<bool> show_subtitles;
extern std::atomic<bool> write_log;
extern std::atomic<bool> show_song_cdg;
extern std::atomic<bool> deinterlace_pictures;

constexpr const char kSettingsFile[] = ".\\xmplay.ini";
constexpr const char kSettingsSection[] = "XMPlay";
constexpr const char kStreamKey[] = "DefaultAudioStream";
// 1: pictures cover the whole window, out of their shape. 0 (the default): they keep it.
constexpr const char kStretchKey[] = "StretchPictures";
// 0: no Direct3D presentation on the desktop. 1 (the default): each picture drawn is shown there
// too.
constexpr const char kDesktopKey[] = "PresentOnDesktop";
// 0: no subtitles over the pictures. 1 (the default): a film's subtitles are drawn.
constexpr const char kSubtitlesKey[] = "ShowSubtitles";
// 1: the diagnostic log is written, to kLogFile. 0 (the default): no log.
constexpr const char kLogKey[] = "WriteLog";
// 0: a sound file opened shows no CD+G graphics. 1 (the default): a .cdg file of its name beside
// it (any letter case) shows as opening the .cdg would.
constexpr const char kSongCdgKey[] = "ShowCdgBesideSound";
// 0: interlaced films are shown as decoded, their fields woven. 1 (the default): a picture
// marked interlaced is deinterlaced, one picture per field.
constexpr const char kDeinterlaceKey[] = "Deinterlace";
// Beside the setting file, in the player's folder: a name of the plugin's own, never one a
// played file could choose.
#ifdef _WIN32
constexpr const char kLogFile[] = ".\\xmp-corvane.log";
#else
constexpr const char kLogFile[] = "./xmp-corvane.log";
#endif

// Reads the key (0 when the file or key is absent), stores it in default_audio_stream and
// returns it.
std::int32_t ReadStreamSetting();
// Reads the on/off keys (any value but 0 is on) into the copies.
void ReadPictureSettings();
// Starts or stops the diagnostic log as write_log says.
void ApplyLogSetting();
// Writes an on/off key as 1 or 0 into `ini_path`. A failed write is not reported.
void SavePictureSetting(const char* ini_path, const char* key, bool on);
