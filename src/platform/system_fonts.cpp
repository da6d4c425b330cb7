/*
 * Asks GDI for each candidate family in order of preference and remembers the first one installed
 * for the life of the process; on other platforms it returns a generic name without looking.
 */
#include "platform/system_fonts.h"

#ifdef _WIN32
#include <cstring>

#include "platform/platform.h"

namespace {

int CALLBACK NoteFound(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero stops the enumeration, as one match is enough; if this is never called, found stays
  // false.
  return 0;
}

bool Installed(HDC dc, const char* family) {
  LOGFONTA wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  // The struct was zeroed, so a name cut at LF_FACESIZE - 1 characters is still terminated.
  std::strncpy(wanted.lfFaceName, family, LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExA(dc, &wanted, NoteFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

const char* FindFamily() {
  static const char* const kFamilies[] = {"Arial", "Segoe UI", "Tahoma", "Liberation Sans", "DejaVu Sans",
                                          "Noto Sans"};
  HDC dc = GetDC(nullptr);
  if (!dc) return nullptr;
  const char* chosen = nullptr;
  for (const char* family : kFamilies) {
    if (Installed(dc, family)) {
      chosen = family;
      break;
    }
  }
  ReleaseDC(nullptr, dc);
  return chosen;
}

}  // namespace

const char* SubtitleFallbackFamily() {
  // The fonts installed do not change while the player runs, as far as subtitles care.
  static const char* const family = FindFamily();
  return family;
}
#else
const char* SubtitleFallbackFamily() { return "sans-serif"; }
#endif
