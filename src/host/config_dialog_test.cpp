#include "host/config_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/active_graph.h"
#include "host/entry_points.h"
#include "host/module_handle.h"
#include "host/stream_setting.h"
#include "pipeline/ffmpeg_media_reader.h"
#include "resources/resource.h"
#include "support/dialog_cases.h"
#include "support/fake_host.h"
#include "support/fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <direct.h>
#endif

namespace {

constexpr char kAbsent[] = "(absent)";

std::int32_t InMemory() { return default_audio_stream; }

// The key's raw text in the setting file, or kAbsent.
std::string StoredText() {
  char text[64] = {};
  // Passing kAbsent as the default tells a missing key from one that stores 0 or an empty text.
  GetPrivateProfileStringA(kSettingsSection, kStreamKey, kAbsent, text, sizeof text, kSettingsFile);
  return text;
}

// Frees the name whether it is held by a file or by the directory that the failed-write test
// makes. A call with nothing to remove fails, and its result is ignored.
void RemoveSettingFile() {
  std::remove("xmplay.ini");
#ifdef _WIN32
  _rmdir("xmplay.ini");
#else
  rmdir("xmplay.ini");
#endif
}

#ifndef _WIN32
// Template 1000 as the model holds it: the controls the Win32 build finds in the real one.
dialog_model::Template ConfigTemplate() {
  dialog_model::Template made{"Corvane Config", {}};
  for (const DialogControl& c : kConfigControls) {
    made.controls.push_back({c.window_class, c.id, c.style, c.text});
  }
  return made;
}
#endif

// A modeless dialog with the edit field the procedure works on. The Win32 test program has no
// resources of its own, so there the dialog comes from a template made in memory; the real
// template is checked through the plugin DLL.
HWND OpenDialog() {
#ifdef _WIN32
  // The template is laid out as 16-bit words, so each 32-bit field goes in low word first, as it
  // lies in little-endian memory.
  std::vector<WORD> t;
  auto dword = [&t](DWORD v) {
    t.push_back(LOWORD(v));
    t.push_back(HIWORD(v));
  };
  dword(WS_POPUP | WS_CAPTION);
  dword(0);
  t.insert(t.end(), {1, 0, 0, 100, 30});  // one control; position and size
  t.insert(t.end(), {0, 0, 0});           // no menu, no class, no caption
  // The header before this is 2 + 2 + 5 + 3 = 12 words, or 24 bytes, so the control's entry starts
  // on the 4-byte boundary the template format requires and needs no padding.
  dword(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL);
  dword(0);
  // 0xFFFF marks the next word as the number of a predefined window class, here the edit control.
  // The last two zeros mean no text and no creation data.
  t.insert(t.end(), {10, 10, 40, 12, IDC_STREAM_INDEX, 0xFFFF, 0x0081, 0, 0});
  return CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                    reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                                    config_dialog_proc, 0);
#else
  // Only the address matters: it serves as a module handle that stays the same and valid across
  // calls.
  static int module_tag;
  HINSTANCE module = &module_tag;
  dialog_model::AddTemplate(module, IDD_CONFIG, ConfigTemplate());
  return CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_CONFIG), nullptr, config_dialog_proc, 0);
#endif
}

std::string FieldText(HWND dialog) {
  char text[300] = {};
  GetDlgItemTextA(dialog, IDC_STREAM_INDEX, text, sizeof text);
  return text;
}

// Keys as the user presses them after selecting the whole field, as moving into it with the
// Tab key does; '\b' is the backspace key.
void Type(HWND dialog, const std::string& keys) {
  HWND edit = GetDlgItem(dialog, IDC_STREAM_INDEX);
  // With everything selected, the first key replaces the old text. Typing "12" over "0" makes the
  // field "1" and then "12", and the procedure stores each of them in turn.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : keys) SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
}

class ConfigDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveSettingFile();
    default_audio_stream = 99;
  }
  void TearDown() override {
    // Some tests close the dialog themselves, so the handle may already be dead here.
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    RemoveSettingFile();
    default_audio_stream = 0;
  }
  void Open() {
    dialog_ = OpenDialog();
    // A fatal assertion leaves only Open, not the test that called it, so the test goes on with a
    // null dialog_.
    ASSERT_TRUE(dialog_);
  }

  HWND dialog_ = nullptr;
};

// Nothing here writes the file directly. Opening puts "0" into the field, the field reports the
// change, and the procedure's handler for that notification creates the file.
TEST_F(ConfigDialogTest, OpeningWithoutAFileCreatesItWithTheSection) {
  Open();
  std::vector<std::uint8_t> bytes = ReadWholeFile("xmplay.ini");
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("[XMPlay]"), std::string::npos) << text;
  EXPECT_NE(text.find("DefaultAudioStream=0"), std::string::npos) << text;
}

// Text that reaches the field otherwise than by typing (pasted, or set by a program) is read
// as atoi reads it; values past the 32-bit range saturate.
TEST_F(ConfigDialogTest, FieldTextIsReadAsAtoiWithSaturation) {
  // The limits differ by one between the signs: 2147483648 is cut to 2147483647, while -2147483648
  // is kept. 4294967297 is 2^32 + 1, which a read that wrapped at 32 bits would turn into 1.
  struct {
    const char* text;
    const char* stored;
  } cases[] = {
      {"007", "7"},
      {" \t12", "12"},
      {"+5", "5"},
      {"-3", "-3"},
      {"12abc", "12"},
      {"abc", "0"},
      {"-", "0"},
      {"2147483647", "2147483647"},
      {"2147483648", "2147483647"},
      {"4294967297", "2147483647"},
      {"99999999999999999999999999", "2147483647"},
      {"-2147483648", "-2147483648"},
      {"-2147483649", "-2147483648"},
      {"-99999999999999999999999999", "-2147483648"},
  };
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetDlgItemTextA(dialog_, IDC_STREAM_INDEX, c.text);
    EXPECT_EQ(StoredText(), c.stored);
    EXPECT_EQ(InMemory(), std::stoi(c.stored));
  }
}

TEST_F(ConfigDialogTest, OnlyTheFirst255CharactersAreRead) {
  Open();
  // The procedure reads into 256 bytes including the terminator. 254 blanks and the digit make 255
  // characters and just fit; with one more blank the digit is cut off, and blanks alone read as 0.
  SetDlgItemTextA(dialog_, IDC_STREAM_INDEX, (std::string(254, ' ') + "7").c_str());
  EXPECT_EQ(StoredText(), "7");
  SetDlgItemTextA(dialog_, IDC_STREAM_INDEX, (std::string(255, ' ') + "7").c_str());
  EXPECT_EQ(StoredText(), "0");
}

TEST_F(ConfigDialogTest, EveryNotificationFromTheFieldStoresItsText) {
  Open();
  SetDlgItemTextA(dialog_, IDC_STREAM_INDEX, "4");
  HWND edit = GetDlgItem(dialog_, IDC_STREAM_INDEX);
  // For the edit field the procedure looks at the control id alone, so the notification code must
  // make no difference.
  const WORD codes[] = {EN_SETFOCUS, EN_KILLFOCUS, EN_UPDATE, EN_CHANGE, 0x0501, 0};
  for (WORD code : codes) {
    SCOPED_TRACE(code);
    // The file and the copy are changed behind the field's back, so a 4 found afterwards can only
    // come from the call below.
    WriteStreamSetting("9");
    default_audio_stream = 9;
    EXPECT_EQ(config_dialog_proc(dialog_, WM_COMMAND, MAKEWPARAM(IDC_STREAM_INDEX, code),
                                 reinterpret_cast<LPARAM>(edit)),
              FALSE);
    EXPECT_EQ(StoredText(), "4");
    EXPECT_EQ(InMemory(), 4);
  }
  // Commands from anything else are not the field's.
  WriteStreamSetting("9");
  default_audio_stream = 9;
  // The edit's handle is still passed along, so only the id can keep these commands from storing
  // the field's 4.
  for (WORD id : {WORD{1}, WORD{2}, WORD{21}, WORD{0xFFFF}}) {
    EXPECT_EQ(config_dialog_proc(dialog_, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                                 reinterpret_cast<LPARAM>(edit)),
              FALSE);
  }
  EXPECT_EQ(StoredText(), "9");
  EXPECT_EQ(InMemory(), 9);
}

TEST_F(ConfigDialogTest, CloseDestroysTheDialog) {
  Open();
  // Fetched while the dialog exists, since a destroyed dialog can no longer be asked for its
  // controls.
  const HWND field = GetDlgItem(dialog_, IDC_STREAM_INDEX);
  ASSERT_TRUE(IsWindow(field));
  // Handed straight to the procedure, WM_DESTROY falls to the default case and destroys nothing;
  // only WM_CLOSE calls DestroyWindow.
  EXPECT_EQ(config_dialog_proc(dialog_, WM_DESTROY, 0, 0), FALSE);
  EXPECT_TRUE(IsWindow(dialog_));
  EXPECT_EQ(config_dialog_proc(dialog_, WM_CLOSE, 0, 0), TRUE);
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_FALSE(IsWindow(field));  // the controls go with it
  EXPECT_EQ(StoredText(), "0");
}

TEST_F(ConfigDialogTest, AFailedWriteStillChangesTheCopyInMemory) {
  // A directory of the setting file's name can be neither read nor written.
#ifdef _WIN32
  ASSERT_EQ(_mkdir("xmplay.ini"), 0);
#else
  ASSERT_EQ(mkdir("xmplay.ini", 0755), 0);
#endif
  Open();
  EXPECT_EQ(FieldText(dialog_), "0");
  EXPECT_EQ(InMemory(), 0);
  Type(dialog_, "3");
  // The procedure sets the copy without looking at the outcome of the write, so the new value
  // holds for this process though it was not saved.
  EXPECT_EQ(InMemory(), 3);
  EXPECT_EQ(StoredText(), kAbsent);
}

TEST_F(ConfigDialogTest, SaveWritesDecimalText) {
  // INT32_MIN gives the longest text, 11 characters and a terminator, which fits the 16-byte
  // buffer in save_stream_setting.
  for (std::int32_t v : {0, 7, -1, INT32_MAX, INT32_MIN}) {
    save_stream_setting(kSettingsFile, v);
    EXPECT_EQ(StoredText(), std::to_string(v));
  }
  // The leading ".\\" matters: Win32 looks for a bare INI file name in the Windows directory, not
  // the current one.
  save_stream_setting(".\\other.ini", 5);
  char text[16] = {};
  GetPrivateProfileStringA(kSettingsSection, kStreamKey, "", text, sizeof text, ".\\other.ini");
  EXPECT_STREQ(text, "5");
  std::remove("other.ini");
}

#ifndef _WIN32
// Natively only: the Win32 build makes these checks on the real dialogs through the DLL
// (tests/plugin_dialogs_test.cpp), which these would repeat there.
TEST_F(ConfigDialogTest, OpeningShowsTheStoredValueAndWritesItBack) {
  for (const OpeningCase& c : kOpeningCases) {
    SCOPED_TRACE(CaseLabel(c));
    RemoveSettingFile();
    if (c.file_text) WriteStreamSetting(c.file_text);
    default_audio_stream = 99;
    Open();
    EXPECT_EQ(FieldText(dialog_), c.shown);
    // The file must now hold the text shown, whatever it held before, because filling the field
    // triggers a store.
    EXPECT_EQ(StoredText(), c.shown);
    EXPECT_EQ(InMemory(), std::stoi(c.shown));
    // Open overwrites dialog_, and TearDown destroys only the last one, so each pass must destroy
    // its own.
    DestroyWindow(dialog_);
  }
}

TEST_F(ConfigDialogTest, TypingStoresEachChangeAndClearingStoresNothing) {
  for (const TypingCase& c : kTypingCases) {
    SCOPED_TRACE(CaseLabel(c));
    RemoveSettingFile();
    if (c.file_text) WriteStreamSetting(c.file_text);
    Open();
    Type(dialog_, c.keys);
    EXPECT_EQ(FieldText(dialog_), c.shown);
    EXPECT_EQ(StoredText(), c.stored);
    EXPECT_EQ(InMemory(), c.in_memory);
    DestroyWindow(dialog_);
  }
}

#ifndef _WIN32
// On Win32 the real template's boxes are driven through the DLL (tests/plugin_dialogs_test.cpp).
TEST_F(ConfigDialogTest, CheckBoxesShowAndStoreTheirSettings) {
  // The copies in memory, in kSettingBoxes' order.
  const std::atomic<bool>* const copies[kSettingBoxCount] = {&stretch_pictures, &present_on_desktop,
                                                             &show_subtitles, &write_log, &show_song_cdg,
                                                             &deinterlace_pictures};
  for (const CheckBoxCase& c : kCheckBoxCases) {
    SCOPED_TRACE(CaseLabel(c));
    RemoveSettingFile();
    WriteSettingKeys(c);
    Open();
    for (int n = 0; n < c.clicks; ++n) {
      for (const SettingBox& box : kSettingBoxes) SendMessageA(GetDlgItem(dialog_, box.id), BM_CLICK, 0, 0);
    }
    for (int i = 0; i < kSettingBoxCount; ++i) {
      SCOPED_TRACE(kSettingBoxes[i].key);
      EXPECT_EQ(IsDlgButtonChecked(dialog_, kSettingBoxes[i].id) == BST_CHECKED, c.shown[i]);
      EXPECT_EQ(copies[i]->load(), c.shown[i]);
      EXPECT_EQ(StoredKey(kSettingBoxes[i].key), ExpectedStored(c, i));
    }
    DestroyWindow(dialog_);
  }
}
#endif

TEST_F(ConfigDialogTest, CaptionCloseButtonEndsTheDialog) {
  Open();
  // The default dialog handling turns SC_CLOSE into WM_CLOSE, which reaches the procedure as a
  // click on the caption's button would.
  SendMessageA(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(dialog_));
}

// The setting is read at every open: a file already open keeps its stream.
TEST_F(ConfigDialogTest, AChangeAppliesFromTheNextFileOpened) {
  fake_host::Register();
  const std::string multi = FixturePath("multi.mkv");
  auto audio_index = [] {
    // The reference keeps the graph alive while its reader is asked. The cast is unchecked and
    // relies on open_file having built the graph with an FfmpegMediaReader.
    auto graph = ActiveGraph::Instance().Get();
    return graph ? static_cast<FfmpegMediaReader*>(graph->reader())->audio_stream_index() : -1;
  };
  ASSERT_EQ(open_file(multi.c_str(), 0), 2u);
  // Later checks are relative to this index, so they do not depend on where the audio streams
  // begin in the file.
  const int first_audio = audio_index();

  Open();
  Type(dialog_, "2");
  EXPECT_EQ(StoredText(), "2");
  EXPECT_EQ(audio_index(), first_audio);

  ASSERT_EQ(open_file(multi.c_str(), 0), 2u);
  EXPECT_EQ(audio_index(), first_audio + 2);
  // The slot is process-wide, so a graph left in it would outlive this test.
  close_file();
}

// configure and about through the model's modal loop and message box.
class ConfigureTest : public ConfigDialogTest {
 protected:
  void SetUp() override {
    ConfigDialogTest::SetUp();
    // configure looks its template up under module_handle, so this must be set before the
    // templates are registered with it.
    module_handle = &module_tag_;
    dialog_model::AddTemplate(module_handle, IDD_CONFIG, ConfigTemplate());
    dialog_model::AddTemplate(module_handle, 1, {"Host", {}});
    host_window_ = CreateDialogParamW(module_handle, MAKEINTRESOURCEW(1), nullptr,
                                      [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  }
  void TearDown() override {
    // The callbacks capture locals of the test body by reference and must not outlive it.
    dialog_model::SetModalUser(nullptr);
    dialog_model::SetMessageBoxUser(nullptr);
    DestroyWindow(host_window_);
    dialog_model::ClearTemplates();
    module_handle = nullptr;
    ConfigDialogTest::TearDown();
  }

  int module_tag_ = 0;
  HWND host_window_ = nullptr;
};

TEST_F(ConfigureTest, RunsTheTemplateWithoutOwnerUntilClosed) {
  HWND seen = nullptr;
  // The callback plays the user inside configure's modal loop. It has to close the dialog, as that
  // is what ends the loop, and it sets `seen` so that a callback that never ran fails the test.
  dialog_model::SetModalUser([&](HWND dialog) {
    seen = dialog;
    char caption[64] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Corvane Config");
    // configure ignores the window it is given, so there is no owner even though host_window_ is
    // passed.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
    EXPECT_EQ(FieldText(dialog), "0");
    Type(dialog, "12");
    SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  configure(host_window_);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(IsWindow(seen));
  EXPECT_EQ(StoredText(), "12");
  EXPECT_EQ(InMemory(), 12);
}

TEST_F(ConfigureTest, AboutBoxIsOwnedByTheWindowPassed) {
  std::vector<dialog_model::MessageBoxCall> calls;
  dialog_model::SetMessageBoxUser([&](const dialog_model::MessageBoxCall& call) {
    calls.push_back(call);
    return IDOK;
  });
  about(host_window_);
  // Fatal on purpose, as the lines below index calls[0].
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, host_window_);
  EXPECT_EQ(calls[0].caption, "About");
  EXPECT_EQ(calls[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  ExpectAboutText(calls[0].text);
}
#endif

}  // namespace
