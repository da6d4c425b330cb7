// CD+G karaoke titles: a ".cdg" file of graphics whose sound is an audio file of the same name
// beside it.
#pragma once

#include <string>

// True when `path` ends in ".cdg", in any letter case.
bool IsCdgPath(const char* path);

// The audio file that carries a CD+G title's sound: the same name with "mp3", "ogg" or "flac",
// each tried as lower, upper and capitalised, in that order. Empty when there is none.
std::string FindCompanionAudio(const std::string& cdg_path);
