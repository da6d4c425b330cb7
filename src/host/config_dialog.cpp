#include "host/config_dialog.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "host/entry_guard.h"
#include "host/module_handle.h"
#include "host/stream_setting.h"
#include "resources/resource.h"

namespace {

constexpr char kAboutCaption[] = "About";
constexpr char kAboutText[] =
    "Corvane input plugin, version " CORVANE_VERSION "\n"
    "Written by the Corvane authors\n"
    "Copyright (c) the Corvane authors";

// Reads text as atoi does: leading blanks, an optional sign, then digits up to the first other
// character, 0 when no digit comes first. Values past the 32-bit range saturate, as strtol
// does, so a huge index still means "the last stream" and both builds agree.
std::int32_t TextToStreamIndex(const char* text) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (blank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  const std::int64_t limit = negative ? -std::int64_t{INT32_MIN} : std::int64_t{INT32_MAX};
  std::int64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + (*text - '0');
    if (n > limit) n = limit;
  }
  return static_cast<std::int32_t>(negative ? -n : n);
}

// Every notification from the edit field stores what it holds, unless it is empty.
void StoreEditedIndex(HWND edit) {
  char text[256] = {};
  if (GetWindowTextA(edit, text, sizeof text) == 0) return;
  const std::int32_t value = TextToStreamIndex(text);
  save_stream_setting(kSettingsFile, value);
  default_audio_stream = value;
}

// The check boxes, each showing one on/off setting.
struct CheckBoxSetting {
  int id;
  const char* key;
  std::atomic<bool>* copy;
};

const CheckBoxSetting kCheckBoxes[] = {
    {IDC_STRETCH, kStretchKey, &stretch_pictures},
    {IDC_DESKTOP, kDesktopKey, &present_on_desktop},
    {IDC_SUBTITLES, kSubtitlesKey, &show_subtitles},
    {IDC_SONG_CDG, kSongCdgKey, &show_song_cdg},
    {IDC_DEINTERLACE, kDeinterlaceKey, &deinterlace_pictures},
    {IDC_LOG, kLogKey, &write_log},
};

const CheckBoxSetting* CheckBoxWithId(int id) {
  for (const CheckBoxSetting& box : kCheckBoxes) {
    if (box.id == id) return &box;
  }
  return nullptr;
}

// A click on a check box stores what it now shows.
void StoreCheckBox(HWND dialog, const CheckBoxSetting& box) {
  const bool on = IsDlgButtonChecked(dialog, box.id) == BST_CHECKED;
  SavePictureSetting(kSettingsFile, box.key, on);
  *box.copy = on;
}

}  // namespace

void load_picture_settings(HWND dialog) {
  ReadPictureSettings();
  for (const CheckBoxSetting& box : kCheckBoxes)
    CheckDlgButton(dialog, box.id, *box.copy ? BST_CHECKED : BST_UNCHECKED);
}

void save_stream_setting(const char* ini_path, std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  WritePrivateProfileStringA(kSettingsSection, kStreamKey, text, ini_path);
}

INT_PTR load_stream_setting(HWND dialog) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(ReadStreamSetting()));
  // The edit field reports this change like a typed one, so the value read is written back.
  SetDlgItemTextA(dialog, IDC_STREAM_INDEX, text);
  return 0;
}

INT_PTR CALLBACK config_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Windows calls this from its own frames: a failure leaves the message unhandled.
  return Guarded<INT_PTR>(FALSE, [&]() -> INT_PTR {
    switch (message) {
      case WM_INITDIALOG:
        load_picture_settings(dialog);
        return load_stream_setting(dialog);
      case WM_CLOSE:
        // The dialog has no buttons; destroying its window ends the modal loop.
        DestroyWindow(dialog);
        return TRUE;
      case WM_COMMAND:
        if (LOWORD(wparam) == IDC_STREAM_INDEX) StoreEditedIndex(reinterpret_cast<HWND>(lparam));
        if (HIWORD(wparam) == BN_CLICKED) {
          if (const CheckBoxSetting* box = CheckBoxWithId(LOWORD(wparam))) StoreCheckBox(dialog, *box);
        }
        return FALSE;
      default:
        return FALSE;
    }
  });
}

void CORVANE_STDCALL about(HWND win) {
  Guarded([&] { MessageBoxA(win, kAboutText, kAboutCaption, MB_OK | MB_ICONINFORMATION); });
}

void CORVANE_STDCALL configure(HWND) {
  Guarded([] { DialogBoxParamW(module_handle, MAKEINTRESOURCEW(IDD_CONFIG), nullptr, config_dialog_proc, 0); });
}
