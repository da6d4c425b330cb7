// Cases of the configuration dialog and the About box that both builds check once each:
// natively against the dialog model (src/host/config_dialog_test.cpp), on Win32 against the
// real dialogs of the DLL (tests/plugin_dialogs_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "support/fixtures.h"

// The controls of dialog template 1000, in template order; positions in dialog units.
struct DialogControl {
  const char* window_class;
  int id;
  const char* text;
  int x, y, cx, cy;
  DWORD style;
};

inline constexpr int kConfigTemplateId = 1000;
inline constexpr int kStreamFieldId = 20;
inline constexpr int kStretchBoxId = 21;
inline constexpr int kDesktopBoxId = 22;
inline constexpr int kSubtitleBoxId = 23;
inline constexpr int kLogBoxId = 24;
inline constexpr int kSongCdgBoxId = 25;
inline constexpr int kDeinterlaceBoxId = 26;

inline constexpr DialogControl kConfigControls[] = {
    {"Button", -1, "Default Audio Stream", 3, 4, 175, 28, WS_CHILD | WS_VISIBLE | BS_GROUPBOX},
    {"Edit", kStreamFieldId, "", 90, 14, 32, 12,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL},
    {"Static", -1, "Audio Stream index:", 9, 16, 78, 8, WS_CHILD | WS_VISIBLE | WS_GROUP},
    {"Static", -1, "(0 = default)", 126, 16, 48, 8, WS_CHILD | WS_VISIBLE | WS_GROUP},
    {"Button", kStretchBoxId, "Stretch pictures over the whole window", 7, 36, 171, 12,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {"Button", kDesktopBoxId, "Show pictures on the desktop too", 7, 50, 171, 12,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {"Button", kSubtitleBoxId, "Show subtitles", 7, 64, 171, 12,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {"Button", kSongCdgBoxId, "Show a song's CD+G graphics (a .cdg beside it)", 7, 78, 171, 12,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {"Button", kDeinterlaceBoxId, "Deinterlace interlaced films", 7, 92, 171, 12,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {"Button", kLogBoxId, "Write a log for a bug report (xmp-corvane.log)", 7, 106, 171, 12,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
};

// The check boxes of the on/off settings and their keys in the setting file.
struct SettingBox {
  int id;
  const char* key;
};

inline constexpr SettingBox kSettingBoxes[] = {
    {kStretchBoxId, "StretchPictures"}, {kDesktopBoxId, "PresentOnDesktop"}, {kSubtitleBoxId, "ShowSubtitles"},
    {kLogBoxId, "WriteLog"}, {kSongCdgBoxId, "ShowCdgBesideSound"}, {kDeinterlaceBoxId, "Deinterlace"}};
inline constexpr int kSettingBoxCount = static_cast<int>(std::size(kSettingBoxes));

// The check boxes, in kSettingBoxes' order: opened over the setting file's keys (null: absent),
// then clicked `clicks` times each; what they show then and what the file holds.
struct CheckBoxCase {
  const char* keys[kSettingBoxCount];
  int clicks;
  bool shown[kSettingBoxCount];
  const char* stored[kSettingBoxCount];  // null: still absent
};

inline constexpr CheckBoxCase kCheckBoxCases[] = {
    // The defaults: keep the shape, present, draw subtitles, write no log, show a song's CD+G,
    // deinterlace.
    {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, 0, {false, true, true, false, true, true},
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {{"1", "0", "0", "1", "0", "0"}, 0, {true, false, false, true, false, false}, {"1", "0", "0", "1", "0", "0"}},
    {{"0", "1", "0", "0", "1", "1"}, 0, {false, true, false, false, true, true}, {"0", "1", "0", "0", "1", "1"}},
    {{nullptr, nullptr, "0", nullptr, nullptr, "0"}, 0, {false, true, false, false, true, false},
     {nullptr, nullptr, "0", nullptr, nullptr, "0"}},
    {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, 1, {true, false, false, true, false, false},
     {"1", "0", "0", "1", "0", "0"}},
    {{"1", "0", "0", "0", "0", "1"}, 2, {true, false, false, false, false, true}, {"1", "0", "0", "0", "0", "1"}},
    {{"1", "1", "0", "1", "0", "0"}, 1, {false, false, true, false, true, true}, {"0", "0", "1", "0", "1", "1"}},
    // Any number but 0 is on; no number is off.
    {{"7", "abc", "-1", "2", "x", "3"}, 1, {false, true, false, false, true, false}, {"0", "1", "0", "0", "1", "0"}},
};

// Opening the dialog over a setting file holding `file_text` (null: no file).
struct OpeningCase {
  const char* file_text;
  const char* shown;  // in the field, and written back to the file
};

inline constexpr OpeningCase kOpeningCases[] = {
    {nullptr, "0"}, {"3", "3"}, {"007", "7"}, {"abc", "0"}, {"", "0"}, {"-2", "-2"},
    {"2147483647", "2147483647"},
};

// Keys typed after opening over `file_text`, with the whole field selected as moving into it
// with the Tab key leaves it; '\b' is the backspace key.
struct TypingCase {
  const char* file_text;
  const char* keys;
  const char* shown;
  const char* stored;
  std::int32_t in_memory;
};

inline constexpr TypingCase kTypingCases[] = {
    {nullptr, "007", "007", "7", 7},
    {"5", "\b", "", "5", 5},        // an empty field keeps the last value
    {"5", "\b\b3", "3", "3", 3},    // backspace on an empty field changes nothing
    {"12", "1\b", "", "1", 1},      // the last value written while typing stays
    {"4", "a-+ 9", "9", "9", 9},    // only digits can be typed
    {"0", "99999999999", "99999999999", "2147483647", INT32_MAX},
};

inline std::string CaseLabel(const OpeningCase& c) {
  return c.file_text ? c.file_text : "(no file)";
}
inline std::string CaseLabel(const TypingCase& c) {
  return std::string(c.file_text ? c.file_text : "(no file)") + " + keys " + c.keys;
}
inline std::string CaseLabel(const CheckBoxCase& c) {
  std::string label;
  for (const char* key : c.keys) label += std::string(key ? key : "-") + ",";
  return label + " clicked " + std::to_string(c.clicks);
}

// The About box's text: three lines naming the plugin and this build's version first.
inline void ExpectAboutText(const std::string& text) {
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "Corvane input plugin, version " CORVANE_VERSION) << text;
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
}

// A key of the setting file as it is stored; "(absent)" when it is not.
inline std::string StoredKey(const char* key) {
  char text[64] = {};
  GetPrivateProfileStringA("XMPlay", key, "(absent)", text, sizeof text, ".\\xmplay.ini");
  return text;
}

// The setting file a check-box case opens over; none when all its keys are absent.
inline void WriteSettingKeys(const CheckBoxCase& c) {
  std::string text = "[XMPlay]\r\n";
  bool any = false;
  for (int i = 0; i < kSettingBoxCount; ++i) {
    if (!c.keys[i]) continue;
    text += std::string(kSettingBoxes[i].key) + "=" + c.keys[i] + "\r\n";
    any = true;
  }
  if (any) WriteTextFile("xmplay.ini", text);
}

// What the file holds for box `i` after a case, as StoredKey gives it.
inline std::string ExpectedStored(const CheckBoxCase& c, int i) { return c.stored[i] ? c.stored[i] : "(absent)"; }
