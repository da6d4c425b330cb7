// Portable stand-ins for the Win32 kernel services the plugin uses (non-Windows builds only).
#ifndef _WIN32
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

// Recursive because a thread may enter a Win32 critical section it already holds; a plain mutex
// would deadlock there. The heap object belongs to cs until DeleteCriticalSection frees it.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

// There are no per-thread DLL notifications to turn off here, so it just reports success.
BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

namespace {

// Profile files are read and rewritten whole; they are a few lines long. One process-wide lock
// keeps a read from seeing a half-written file from another thread.
std::mutex& ProfileLock() {
  static std::mutex lock;
  return lock;
}

// Null gives an empty path. Every backslash becomes a slash, so "dir\a.ini" opens "dir/a.ini".
std::string UnixPath(const char* file) {
  std::string path(file ? file : "");
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string Trim(const std::string& s) {
  // The casts matter: isspace is undefined for negative char values. Text of nothing but spaces
  // ends with b == e and gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A file that cannot be opened reads as no lines, the same as an empty one. Dropping the '\r' lets
// files with either line ending compare alike.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsSection(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  // The name ends at the first ']' and what follows it is ignored: "[ Video ] x" gives "Video".
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

bool IsKey(const std::string& line, std::string* key, std::string* value) {
  // Splits at the first '=', so a value may hold more of them: "a=b=c" gives key "a" and value
  // "b=c".
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

// The caller holds ProfileLock. The first matching key wins, and a section that appears twice is
// searched in both places. On failure *value is left untouched, which is how
// GetPrivateProfileStringA keeps its default.
bool LookUp(const char* section, const char* key, const char* file, std::string* value) {
  std::string current;
  bool in_section = false;
  for (const std::string& line : ReadLines(UnixPath(file))) {
    std::string name, k, v;
    if (IsSection(line, &name)) {
      in_section = SameName(name, section);
    } else if (in_section && IsKey(line, &k, &v) && SameName(k, key)) {
      // One matching pair of quotes is removed. The size check keeps a lone quote from counting as
      // both ends.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out,
                               DWORD size, LPCSTR file) {
  if (!out || size == 0) return 0;
  std::string value = default_value ? default_value : "";
  if (section && key) {
    std::lock_guard<std::mutex> hold(ProfileLock());
    LookUp(section, key, file, &value);
  }
  // One byte is kept for the terminator: with size 4, "hello" is stored as "hel" and 3 is
  // returned.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file) {
  std::string value;
  {
    // The inner block holds the lock only while the file is read. A key that is present but empty
    // gives the default, like a missing one.
    std::lock_guard<std::mutex> hold(ProfileLock());
    if (!section || !key || !LookUp(section, key, file, &value) || value.empty())
      return static_cast<UINT>(default_value);
  }
  // Decimal with an optional sign; parsing stops at the first other character and the result
  // wraps to 32 bits, as the Win32 call does.
  const char* p = value.c_str();
  bool negative = false;
  // The sign is consumed here. "-5" gives n = 5 and returns 4294967291, which is -5 when read as a
  // signed value; "abc" gives 0, not the default.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  std::uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<std::uint32_t>(*p++ - '0');
  return negative ? 0u - n : n;
}

// Copies the file line by line into out, changing only the named section, then rewrites it whole.
// A null value deletes the key and a null key deletes the section.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section || !file) return FALSE;
  std::lock_guard<std::mutex> hold(ProfileLock());
  const std::string path = UnixPath(file);
  std::vector<std::string> lines = ReadLines(path), out;
  bool in_section = false, found_section = false, written = false;
  // Acts once: written is set even when there is nothing to add, so further copies of the key in
  // the section are dropped by the loop rather than written again.
  auto write_key = [&] {
    if (!written && key && value) out.push_back(std::string(key) + "=" + value);
    written = true;
  };
  for (const std::string& line : lines) {
    std::string name, k, v;
    if (IsSection(line, &name)) {
      // The section ends without the key having been seen, so it is added before the next header.
      if (in_section) write_key();
      in_section = SameName(name, section);
      found_section = found_section || in_section;
      if (in_section && !key) continue;  // deleting the whole section
    } else if (in_section) {
      if (!key) continue;
      if (IsKey(line, &k, &v) && SameName(k, key)) {
        write_key();
        continue;
      }
    }
    out.push_back(line);
  }
  // The end of the file closes the last section too.
  if (in_section) write_key();
  // A new section is made only when there is a value to store; deleting from an absent section
  // adds no header.
  if (!found_section && key && value) {
    out.push_back(std::string("[") + section + "]");
    write_key();
  }
  // Opening truncates the file, so this must come after ReadLines.
  std::ofstream file_out(path, std::ios::binary | std::ios::trunc);
  if (!file_out) return FALSE;
  for (const std::string& line : out) file_out << line << "\r\n";
  return file_out.good() ? TRUE : FALSE;
}
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' and '?' as Win32 reads them; every other character stands for itself, in any letter case.
bool WildcardMatch(const char* pattern, const char* name) {
  for (; *pattern; ++pattern, ++name) {
    if (*pattern == '*') {
      while (pattern[1] == '*') ++pattern;  // a run of stars is one star
      // Tries the rest of the pattern at each tail of the name, the empty one included: for
      // "*.txt" and "a.b.txt" it fails at ".b.txt" and succeeds at ".txt".
      for (const char* rest = name;; ++rest) {
        if (WildcardMatch(pattern + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*name) return false;
    if (*pattern != '?' && AsciiLower(*pattern) != AsciiLower(*name)) return false;
  }
  // The pattern is used up, so the name must be too: "a" does not match "ab".
  return !*name;
}

// The object behind a find handle. The open directory remembers the position between calls, and
// the destructor closes it on every way out.
struct FolderListing {
  DIR* dir = nullptr;
  std::string folder;  // with its trailing '/'; empty for the current folder
  std::string pattern;
  ~FolderListing() {
    if (dir) closedir(dir);
  }
};

bool NextMatch(FolderListing* listing, LPWIN32_FIND_DATAA data) {
  while (const dirent* entry = readdir(listing->dir)) {
    const size_t length = std::strlen(entry->d_name);
    // The copy below takes length + 1 bytes, so a name of MAX_PATH or more is passed over.
    if (length >= MAX_PATH || !WildcardMatch(listing->pattern.c_str(), entry->d_name)) continue;
    // Follows links, as Win32 reports a linked folder as a folder.
    struct stat info;
    // An entry stat cannot reach, such as a dangling link, counts as a normal file.
    const bool folder = stat((listing->folder + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    data->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    std::memcpy(data->cFileName, entry->d_name, length + 1);
    return true;
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) return INVALID_HANDLE_VALUE;
  const std::string path = UnixPath(pattern);
  // npos + 1 wraps to 0. "Music\*.cdg" gives 6: folder "Music/", pattern "*.cdg".
  const size_t name_at = path.rfind('/') + 1;  // 0 when there is no folder part
  std::unique_ptr<FolderListing> listing(new (std::nothrow) FolderListing);
  if (!listing || name_at == path.size()) return INVALID_HANDLE_VALUE;
  listing->folder = path.substr(0, name_at);
  listing->pattern = path.substr(name_at);
  listing->dir = opendir(listing->folder.empty() ? "." : listing->folder.c_str());
  // The first match is read here, so a folder without one fails at once and the unique_ptr closes
  // it.
  if (!listing->dir || !NextMatch(listing.get(), data)) return INVALID_HANDLE_VALUE;
  // The caller now owns the listing and must pass it to FindClose.
  return listing.release();
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) return FALSE;
  return NextMatch(static_cast<FolderListing*>(find), data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<FolderListing*>(find);
  return TRUE;
}
#endif
