// The configuration dialog and the About box of the real plugin DLL: real windows made from the
// module's own template, driven from another thread as the user would drive them. Win32 only;
// natively the dialog procedure is tested against the dialog model, with the same cases
// (support/dialog_cases.h).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "support/dialog_cases.h"
#include "support/fixtures.h"

namespace {

constexpr DWORD kWaitMs = 10000;

// The module that holds the plugin's entries.
HMODULE PluginModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(Plugin().about), &module);
  return module;
}

std::string StoredText() {
  char text[64] = {};
  GetPrivateProfileStringA("XMPlay", "DefaultAudioStream", "(absent)", text, sizeof text,
                           ".\\xmplay.ini");
  return text;
}

std::string Text(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Polls until `done` holds, for at most kWaitMs.
bool WaitFor(const std::function<bool()>& done) {
  for (DWORD waited = 0; waited < kWaitMs; waited += 10) {
    if (done()) return true;
    Sleep(10);
  }
  return done();
}

// A modal dialog is shown once its initialisation is over; only then may the user type.
HWND WaitForWindow(const char* caption) {
  HWND found = nullptr;
  auto shown = [&] { return (found = FindWindowA("#32770", caption)) && IsWindowVisible(found); };
  return WaitFor(shown) ? found : nullptr;
}

// A plugin entry run on a thread of its own, as the host's dialog thread would run it.
class EntryThread {
 public:
  explicit EntryThread(std::function<void()> entry) : entry_(std::move(entry)) {
    thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
  }
  ~EntryThread() {
    if (thread_) {
      WaitForSingleObject(thread_, kWaitMs);
      CloseHandle(thread_);
    }
  }
  // Whether the entry returned within kWaitMs.
  bool Join() { return WaitForSingleObject(thread_, kWaitMs) == WAIT_OBJECT_0; }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<EntryThread*>(self)->entry_();
    return 0;
  }
  std::function<void()> entry_;
  HANDLE thread_ = nullptr;
};

// Keys typed into the edit field after selecting all of it, as moving into it with Tab does.
void Type(HWND edit, const std::string& keys) {
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : keys) PostMessageA(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
}

// configure running on a thread of its own, and the dialog it shows.
class RunningConfigure {
 public:
  explicit RunningConfigure(HWND host_window = nullptr)
      : thread_([&plugin = Plugin(), host_window] { plugin.configure(host_window); }),
        dialog_(WaitForWindow("Corvane Config")) {}
  HWND dialog() const { return dialog_; }
  HWND field() const { return GetDlgItem(dialog_, kStreamFieldId); }
  // Closes the dialog with the caption's close button; whether configure then returned.
  bool Close() {
    PostMessageA(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0);
    return thread_.Join();
  }

 private:
  EntryThread thread_;
  HWND dialog_;
};

class PluginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove("xmplay.ini"); }
  void TearDown() override { std::remove("xmplay.ini"); }
};

TEST_F(PluginDialogTest, ConfigureShowsTheTemplateWithoutOwnerUntilClosed) {
  // A window of the host's that the dialog must not be owned by.
  HWND host_window = CreateWindowExA(0, "Static", "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(host_window);
  RunningConfigure configure(host_window);

  HWND dialog = configure.dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
  EXPECT_TRUE(IsWindowEnabled(host_window));
  const LONG style = GetWindowLongA(dialog, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
  // The template places the client area on the screen (there is no window manager to move it).
  RECT placed = {200, 50, 185, 121};
  MapDialogRect(dialog, &placed);
  POINT origin = {0, 0};
  ClientToScreen(dialog, &origin);
  RECT client;
  GetClientRect(dialog, &client);
  EXPECT_EQ(origin.x, placed.left);
  EXPECT_EQ(origin.y, placed.top);
  EXPECT_EQ(client.right, placed.right);
  EXPECT_EQ(client.bottom, placed.bottom);

  // The controls in template order, where the template puts them.
  HWND child = GetWindow(dialog, GW_CHILD);
  for (const DialogControl& want : kConfigControls) {
    SCOPED_TRACE(want.text);
    ASSERT_TRUE(child);
    EXPECT_STRCASEEQ(ClassOf(child).c_str(), want.window_class);
    EXPECT_EQ(GetDlgCtrlID(child), want.id);
    // An edit control draws its border as a sunken edge instead.
    const DWORD live_style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
    const bool bordered = (live_style & WS_BORDER) ||
                          (GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(live_style & want.style & ~WS_BORDER, want.style & ~WS_BORDER);
    EXPECT_EQ(bordered, (want.style & WS_BORDER) != 0);
    // Position and size are converted from dialog units one by one.
    RECT expected = {want.x, want.y, want.cx, want.cy};
    MapDialogRect(dialog, &expected);
    RECT actual;
    GetWindowRect(child, &actual);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right - actual.left, expected.right);
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
    if (want.id != kStreamFieldId) {
      EXPECT_EQ(Text(child), want.text);
    }
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr);

  EXPECT_TRUE(configure.Close());
  EXPECT_FALSE(IsWindow(dialog));
  DestroyWindow(host_window);
}

TEST_F(PluginDialogTest, EveryTextFitsItsControlInTheDialogsFont) {
  // Under Wine's dialog font "Audio Stream index:" needed more than its first box gave it and
  // was cut to "Audio Stream"; other fonts may be wider still.
  RunningConfigure configure;
  HWND dialog = configure.dialog();
  ASSERT_TRUE(dialog);
  HDC dc = GetDC(dialog);
  ASSERT_TRUE(dc);
  const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(dialog, WM_GETFONT, 0, 0)));
  int checked = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char text[256] = {};
    GetWindowTextA(child, text, sizeof text);
    const std::string kind = ClassOf(child);
    const bool box = (GetWindowLongA(child, GWL_STYLE) & 0xF) == BS_AUTOCHECKBOX && kind == "Button";
    if (!text[0] || (kind != "Static" && !box)) continue;
    SCOPED_TRACE(text);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size));
    RECT area{};
    GetClientRect(child, &area);
    // A check box's text starts after its box and a gap.
    const int room = area.right - (box ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
    EXPECT_LE(size.cx, room) << "text " << size.cx << " px wide in " << room << " px";
    ++checked;
  }
  SelectObject(dc, previous);
  ReleaseDC(dialog, dc);
  EXPECT_EQ(checked, 2 + kSettingBoxCount);  // the two labels and every check box
  EXPECT_TRUE(configure.Close());
}

TEST_F(PluginDialogTest, OpeningShowsTheStoredValueAndWritesItBack) {
  for (const OpeningCase& c : kOpeningCases) {
    SCOPED_TRACE(CaseLabel(c));
    std::remove("xmplay.ini");
    if (c.file_text) WriteStreamSetting(c.file_text);
    RunningConfigure configure;
    ASSERT_TRUE(configure.dialog());
    EXPECT_EQ(Text(configure.field()), c.shown);
    EXPECT_EQ(StoredText(), c.shown);
    EXPECT_TRUE(configure.Close());
  }
}

TEST_F(PluginDialogTest, TypingStoresEachChangeAndClearingStoresNothing) {
  for (const TypingCase& c : kTypingCases) {
    SCOPED_TRACE(CaseLabel(c));
    std::remove("xmplay.ini");
    if (c.file_text) WriteStreamSetting(c.file_text);
    RunningConfigure configure;
    ASSERT_TRUE(configure.dialog());
    const HWND field = configure.field();
    Type(field, c.keys);
    // Each case ends on a text that no earlier key leaves.
    EXPECT_TRUE(WaitFor([&] { return Text(field) == c.shown; })) << Text(field);
    EXPECT_EQ(StoredText(), c.stored);
    EXPECT_TRUE(configure.Close());
    EXPECT_EQ(StoredText(), c.stored);  // closing stores nothing more
  }
}

TEST_F(PluginDialogTest, CheckBoxesShowAndStoreTheirSettings) {
  for (const CheckBoxCase& c : kCheckBoxCases) {
    SCOPED_TRACE(CaseLabel(c));
    std::remove("xmplay.ini");
    WriteSettingKeys(c);
    RunningConfigure configure;
    ASSERT_TRUE(configure.dialog());
    for (int n = 0; n < c.clicks; ++n) {
      for (const SettingBox& box : kSettingBoxes) SendMessageA(GetDlgItem(configure.dialog(), box.id), BM_CLICK, 0, 0);
    }
    for (int i = 0; i < kSettingBoxCount; ++i) {
      SCOPED_TRACE(kSettingBoxes[i].key);
      const HWND box = GetDlgItem(configure.dialog(), kSettingBoxes[i].id);
      EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED, c.shown[i]);
      EXPECT_EQ(StoredKey(kSettingBoxes[i].key), ExpectedStored(c, i));
    }
    EXPECT_TRUE(configure.Close());
  }
}

TEST_F(PluginDialogTest, AChangeAppliesFromTheNextFileOpened) {
  const host::PluginTable& plugin = Plugin();
  const std::string multi = FixturePath("multi.mkv");
  const MediaFacts facts = FactsOf(multi);
  ASSERT_EQ(facts.audio.size(), 3u);
  ASSERT_NE(facts.audio[0].decoder, facts.audio[1].decoder);
  // The chosen stream shows as its decoder's name in the general text.
  auto audio_codec = [&] {
    char text[1024] = {};
    plugin.general_info(text);
    const std::string info = text;
    const std::string label = "\rAudio Codec\t";
    const size_t at = info.find(label);
    if (at == std::string::npos) return info;
    const size_t start = at + label.size();
    return info.substr(start, info.find('\r', start) - start);
  };

  ASSERT_EQ(plugin.open_file(multi.c_str(), 0), 2u);
  EXPECT_EQ(audio_codec(), facts.audio[0].decoder);

  {
    RunningConfigure configure;
    ASSERT_TRUE(configure.dialog());
    Type(configure.field(), "1");
    EXPECT_TRUE(WaitFor([&] { return StoredText() == "1"; }));
    EXPECT_TRUE(configure.Close());
  }

  EXPECT_EQ(audio_codec(), facts.audio[0].decoder);  // the playing file keeps its stream
  plugin.close_file();
  ASSERT_EQ(plugin.open_file(multi.c_str(), 0), 2u);
  EXPECT_EQ(audio_codec(), facts.audio[1].decoder);
  plugin.close_file();
}

// The template as the DLL holds it, read back field by field.
class TemplateReader {
 public:
  TemplateReader(const void* data, DWORD size)
      : p_(static_cast<const std::uint8_t*>(data)), end_(p_ + size) {}
  bool ok() const { return ok_; }
  WORD Word() { return Take<WORD>(); }
  DWORD Dword() { return Take<DWORD>(); }
  short Short() { return Take<short>(); }
  std::uint8_t Byte() { return Take<std::uint8_t>(); }
  // A zero-ended UTF-16 string, or an ordinal written as "#n".
  std::string NameOrOrdinal() {
    if (Peek() == 0xFFFF) {
      Word();
      return "#" + std::to_string(Word());
    }
    return String();
  }
  std::string String() {
    std::string s;
    for (WORD c; ok_ && (c = Word()) != 0;) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
  }
  void AlignToDword(const void* base) {
    while ((p_ - static_cast<const std::uint8_t*>(base)) % 4) ++p_;
  }
  void Skip(size_t n) { p_ += n; }

 private:
  WORD Peek() {
    WORD w = Word();
    p_ -= sizeof(WORD);
    return w;
  }
  template <typename T>
  T Take() {
    T v{};
    if (p_ + sizeof(T) > end_) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return v;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool ok_ = true;
};

// Predefined classes may be stored by ordinal or by name.
std::string ClassName(const std::string& stored) {
  if (stored == "#128") return "button";
  if (stored == "#129") return "edit";
  if (stored == "#130") return "static";
  std::string lower;
  for (char c : stored) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

TEST_F(PluginDialogTest, TemplateInTheModuleIsExact) {
  HMODULE module = PluginModule();
  ASSERT_TRUE(module);
  HRSRC found = FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_DIALOG),
                                MAKEINTRESOURCEW(kConfigTemplateId),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_TRUE(found);
  const void* data = LockResource(LoadResource(module, found));
  ASSERT_TRUE(data);
  TemplateReader t(data, SizeofResource(module, found));

  EXPECT_EQ(t.Word(), 1);       // version
  EXPECT_EQ(t.Word(), 0xFFFF);  // an extended template
  EXPECT_EQ(t.Dword(), 0u);     // help id
  EXPECT_EQ(t.Dword(), 0u);     // extended style
  EXPECT_EQ(t.Dword(),
            static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
  const WORD count = t.Word();
  EXPECT_EQ(count, std::size(kConfigControls));
  EXPECT_EQ(t.Short(), 200);
  EXPECT_EQ(t.Short(), 50);
  EXPECT_EQ(t.Short(), 185);
  EXPECT_EQ(t.Short(), 121);
  EXPECT_EQ(t.NameOrOrdinal(), "");  // no menu
  EXPECT_EQ(t.NameOrOrdinal(), "");  // no class
  EXPECT_EQ(t.String(), "Corvane Config");
  EXPECT_EQ(t.Word(), 8);  // points
  t.Word();                // weight
  t.Byte();                // italic
  t.Byte();                // character set
  EXPECT_EQ(t.String(), "MS Sans Serif");

  for (const DialogControl& want : kConfigControls) {
    SCOPED_TRACE(want.text);
    t.AlignToDword(data);
    EXPECT_EQ(t.Dword(), 0u);  // help id
    EXPECT_EQ(t.Dword(), 0u);  // extended style
    EXPECT_EQ(t.Dword(), want.style);
    EXPECT_EQ(t.Short(), want.x);
    EXPECT_EQ(t.Short(), want.y);
    EXPECT_EQ(t.Short(), want.cx);
    EXPECT_EQ(t.Short(), want.cy);
    EXPECT_EQ(static_cast<int>(t.Dword()), want.id);
    EXPECT_EQ(ClassName(t.NameOrOrdinal()), ClassName(want.window_class));
    EXPECT_EQ(t.NameOrOrdinal(), want.text);
    t.Skip(t.Word());  // creation data
  }
  EXPECT_TRUE(t.ok());
}

TEST_F(PluginDialogTest, AboutBoxIsOwnedByTheWindowPassed) {
  const host::PluginTable& plugin = Plugin();
  std::atomic<HWND> owner{nullptr};
  // The host's window and the call on the host's own thread, as the player makes them.
  EntryThread thread([&] {
    HWND window = CreateWindowExA(0, "Static", "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    owner = window;
    plugin.about(window);
    DestroyWindow(window);
  });
  HWND box = WaitForWindow("About");
  ASSERT_TRUE(box);
  ASSERT_TRUE(owner);
  EXPECT_EQ(GetWindow(box, GW_OWNER), owner.load());
  EXPECT_FALSE(IsWindowEnabled(owner.load()));  // modal to its owner

  ExpectAboutText(Text(GetDlgItem(box, 0xFFFF)));
  // One button, OK.
  int buttons = 0;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (ClassOf(c) == "Button" && IsWindowVisible(c)) ++buttons;
  }
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(GetDlgItem(box, IDOK));

  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(thread.Join());
  EXPECT_FALSE(IsWindow(box));
}

}  // namespace
#endif
