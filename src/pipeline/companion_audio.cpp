/*
 * Two stateless path helpers: one tests a name's last four characters, the other finds a file by
 * opening candidate names for reading until one succeeds.
 */
#include "pipeline/companion_audio.h"

#include <cctype>
#include <cstdio>
#include <cstring>

bool IsCdgPath(const char* path) {
  if (!path) return false;
  const std::size_t length = std::strlen(path);
  static const char kSuffix[] = ".cdg";
  if (length < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // tolower is undefined for negative values, which a plain char can hold in non-ASCII names,
    // hence the unsigned char.
    unsigned char c = static_cast<unsigned char>(path[length - 4 + i]);
    if (std::tolower(c) != kSuffix[i]) return false;
  }
  return true;
}

std::string FindCompanionAudio(const std::string& cdg_path) {
  static const char* const kExtensions[] = {"mp3", "MP3", "Mp3", "ogg",  "OGG",
                                            "Ogg", "flac", "FLAC", "Flac"};
  const std::size_t dot = cdg_path.rfind('.');
  if (dot == std::string::npos) return std::string();
  for (const char* extension : kExtensions) {
    // Cut just after the last dot: "a.b.cdg" gives "a.b." and then "a.b.mp3".
    std::string candidate = cdg_path.substr(0, dot + 1) + extension;
    if (std::FILE* f = std::fopen(candidate.c_str(), "r")) {
      std::fclose(f);
      return candidate;
    }
  }
  return std::string();
}
