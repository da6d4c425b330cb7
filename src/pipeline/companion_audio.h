// Files that belong to another by name: a CD+G karaoke title (a ".cdg" file of graphics) takes
// its sound from an audio file of the same name beside it, and a film may have sidecar files
// the same way. Names are the host's 8-bit (ANSI) paths, in and out.
#pragma once

#include <initializer_list>
#include <string>

// True when `path` ends in ".cdg", in any letter case.
bool IsCdgPath(const char* path);

// The file in `path`'s folder named as `path` without its extension (the whole name when it has
// none) plus "." plus one of `extensions`, tried in the order given; the first found wins. The
// whole name is compared without regard to ASCII letter case, so "SONG.CDG" finds "Song.mp3".
// Of several names that differ only in case, the first in byte order is taken. Folders and
// `path`'s own name (in any case) never match. Gives the path of the file found, with `path`'s
// folder part as it was written, or an empty string when there is none or the folder cannot
// be listed.
std::string FindSameNameFile(const std::string& path, std::initializer_list<const char*> extensions);

// The audio file that carries a CD+G title's sound: FindSameNameFile with mp3, ogg, flac, wav,
// m4a, aac, opus, wma, mka, oga, ape and wv, in that order (the usual karaoke formats first).
// Empty when there is none.
std::string FindCompanionAudio(const std::string& cdg_path);
