/*
 * Turns a file name in the system code page into UTF-8 by way of UTF-16, and hands back the same
 * bytes when a size query fails or off Windows.
 */
#include "platform/ansi_path.h"

#include "platform/platform.h"

#ifdef _WIN32
std::string AnsiPathToUtf8(const char* path) {
  int wide_count = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (wide_count <= 0) return path;
  std::wstring wide(static_cast<size_t>(wide_count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], wide_count);
  int count = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return path;
  std::string utf8(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], count, nullptr, nullptr);
  // The count includes the terminating null, which the string must not keep.
  utf8.resize(static_cast<size_t>(count - 1));
  return utf8;
}
#else
std::string AnsiPathToUtf8(const char* path) { return path; }
#endif
