#include "pipeline/companion_audio.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte for byte but for the case of ASCII letters; the code page's other letters are left alone,
// as their case pairs differ from one code page to the next.
bool SameNameAnyCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The names of the files (not folders) in `folder`, which is empty or ends in a separator.
std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  // Closed also when a name cannot be stored: the handle would stay open in the player.
  struct Closer {
    HANDLE find;
    ~Closer() { FindClose(find); }
  } closer{find};
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  return names;
}

}  // namespace

bool IsCdgPath(const char* path) {
  if (!path) return false;
  const std::size_t length = std::strlen(path);
  static const char kSuffix[] = ".cdg";
  if (length < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (AsciiLower(path[length - 4 + i]) != kSuffix[i]) return false;
  }
  return true;
}

std::string FindSameNameFile(const std::string& path, std::initializer_list<const char*> extensions) {
  const size_t name_at = path.find_last_of("/\\") + 1;  // 0 when there is no folder part
  const std::string folder = path.substr(0, name_at), own_name = path.substr(name_at);
  if (own_name.empty()) return std::string();
  const std::string stem = own_name.substr(0, own_name.rfind('.'));
  // One listing for all the extensions: a music folder may hold thousands of files.
  const std::vector<std::string> names = FileNamesIn(folder);
  for (const char* extension : extensions) {
    if (!extension) continue;
    const std::string wanted = stem + "." + extension;
    const std::string* found = nullptr;
    for (const std::string& name : names) {
      if (SameNameAnyCase(name, wanted) && !SameNameAnyCase(name, own_name) && (!found || name < *found))
        found = &name;
    }
    if (found) return folder + *found;
  }
  return std::string();
}

std::string FindCompanionAudio(const std::string& cdg_path) {
  return FindSameNameFile(cdg_path,
                          {"mp3", "ogg", "flac", "wav", "m4a", "aac", "opus", "wma", "mka", "oga", "ape", "wv"});
}
