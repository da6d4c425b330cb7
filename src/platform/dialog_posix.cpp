// The dialog and message-box model of the non-Windows builds (see dialog_posix.h).
#ifndef _WIN32
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "platform/platform.h"

// Models windows as heap objects whose addresses serve as handles, listed in one process-wide set
// while they exist. SendMessageA offers a message to the window's dialog procedure first and then
// to DefaultProc, which changes text, selection or check state and reports changes to the parent
// through SendMessageA again. All of this is plain nested calls, so a procedure can destroy a
// window while code further up the stack still holds its handle. Templates must be registered
// before a dialog is created from them, and the modal user set before DialogBoxParamW runs.
struct HWND__ {
  std::string window_class;
  int id = 0;
  DWORD style = 0;
  std::string text;
  HWND parent = nullptr;
  HWND owner = nullptr;
  DLGPROC proc = nullptr;  // dialogs only
  size_t selection_start = 0;  // edit controls: the selection, or the caret when empty
  size_t selection_end = 0;
  UINT check = BST_UNCHECKED;  // check boxes
  std::vector<HWND> children;
};

namespace {

std::set<HWND>& Windows() {
  static std::set<HWND> windows;
  return windows;
}

// Compares the handle's value with the set without reading through it, so a handle whose window
// has been deleted can be passed.
HWND Live(HWND window) { return window && Windows().count(window) ? window : nullptr; }

std::map<std::pair<HINSTANCE, int>, dialog_model::Template>& Templates() {
  static std::map<std::pair<HINSTANCE, int>, dialog_model::Template> templates;
  return templates;
}

std::function<void(HWND)>& ModalUser() {
  static std::function<void(HWND)> user;
  return user;
}

std::function<int(const dialog_model::MessageBoxCall&)>& MessageBoxUser() {
  static std::function<int(const dialog_model::MessageBoxCall&)> user;
  return user;
}

// The window belongs to the set until DestroyWindow erases and deletes it; callers fill in parent,
// owner and procedure afterwards.
HWND NewWindow(const std::string& window_class, int id, DWORD style, const std::string& text) {
  HWND w = new HWND__;
  w->window_class = window_class;
  w->id = id;
  w->style = style;
  w->text = text;
  Windows().insert(w);
  return w;
}

// Packs the control id into the low word and the code into the high word: id 5 with EN_CHANGE
// gives 0x03000005. The parent's procedure runs before this returns and may destroy the control.
void NotifyParent(HWND edit, WORD code) {
  HWND parent = Live(edit->parent);
  if (parent)
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(edit->id, code), reinterpret_cast<LPARAM>(edit));
}

// Sets the text and, for an edit control, tells its parent, as a real edit does.
void ChangeText(HWND window, std::string text, size_t caret) {
  // Text and caret change before the parent hears of it, so its handler already reads the new
  // text.
  window->text = std::move(text);
  window->selection_start = window->selection_end = caret;
  if (window->window_class != "Edit") return;
  NotifyParent(window, EN_UPDATE);
  // The EN_UPDATE handler may have destroyed the edit, so it is looked up again before its fields
  // are read.
  if (Live(window)) NotifyParent(window, EN_CHANGE);
}

// A key typed into an edit control: it replaces the selection, or inserts at the caret, and
// backspace removes the selection or the character before the caret.
void TypeChar(HWND edit, char c) {
  size_t start = edit->selection_start, end = edit->selection_end;
  if (c == VK_BACK) {
    // With no selection, backspace widens the range one character to the left: "abc" with the
    // caret at 2 becomes "ac" with the caret at 1. At position 0 the range stays empty and no
    // notification is sent.
    if (start == end && start > 0) --start;
    if (start == end) return;
    ChangeText(edit, edit->text.substr(0, start) + edit->text.substr(end), start);
  } else if (static_cast<unsigned char>(c) >= 0x20 &&
             (!(edit->style & ES_NUMBER) || (c >= '0' && c <= '9'))) {
    // With "abcd" and 1 to 3 selected, typing x gives "axd" and puts the caret at 2.
    ChangeText(edit, edit->text.substr(0, start) + c + edit->text.substr(end), start + 1);
  }
}

// EM_SETSEL: a position past the end, -1 included, is the end.
void Select(HWND edit, WPARAM start, LPARAM end) {
  const size_t size = edit->text.size();
  const size_t a = start > size ? size : start;
  const size_t b = end < 0 || static_cast<size_t>(end) > size ? size : static_cast<size_t>(end);
  // Stored in ascending order, which the substr calls in TypeChar rely on: on five characters, (4,
  // 1) becomes 1 to 4 and (0, -1) becomes 0 to 5.
  edit->selection_start = std::min(a, b);
  edit->selection_end = std::max(a, b);
}

LRESULT DefaultProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETTEXT:
      ChangeText(window, lparam ? reinterpret_cast<const char*>(lparam) : "", 0);
      return TRUE;
    case WM_GETTEXT: {
      if (wparam == 0 || !lparam) return 0;
      // The size in wparam counts the terminator, so "hello" into 4 bytes copies "hel" and returns
      // 3.
      const size_t n = std::min<size_t>(window->text.size(), wparam - 1);
      std::memcpy(reinterpret_cast<char*>(lparam), window->text.data(), n);
      reinterpret_cast<char*>(lparam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(window->text.size());
    case WM_CHAR:
      if (window->window_class == "Edit") TypeChar(window, static_cast<char>(wparam));
      return 0;
    case EM_SETSEL:
      if (window->window_class == "Edit") Select(window, wparam, lparam);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved by Windows, so 0xF063 still counts as
      // SC_CLOSE. WM_CLOSE has no default action here; closing is up to the dialog procedure.
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case BM_GETCHECK:
      return window->window_class == "Button" ? static_cast<LRESULT>(window->check) : 0;
    case BM_SETCHECK:
      if (window->window_class == "Button") window->check = static_cast<UINT>(wparam);
      return 0;
    case BM_CLICK:
      if (window->window_class == "Button" && (window->style & 0xF) == BS_AUTOCHECKBOX) {
        // Flipped before BN_CLICKED goes out, so the parent's handler reads the new state.
        // BM_SETCHECK, by contrast, notifies nobody.
        window->check = window->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        NotifyParent(window, BN_CLICKED);
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  // A value above 0xFFFF would be a pointer to a name; only integer ids are supported.
  if (id > 0xFFFF || !proc) return nullptr;
  auto found = Templates().find({module, static_cast<int>(id)});
  if (found == Templates().end()) return nullptr;
  const dialog_model::Template& t = found->second;
  HWND dialog = NewWindow("#32770", 0, 0, t.caption);
  dialog->owner = Live(owner);
  dialog->proc = proc;
  for (const dialog_model::Control& c : t.controls) {
    HWND child = NewWindow(c.window_class, c.id, c.style, c.text);
    child->parent = dialog;
    dialog->children.push_back(child);
  }
  // Sent once every control exists, so the procedure can find them by id. It may also destroy the
  // dialog, in which case the caller gets null.
  proc(dialog, WM_INITDIALOG, 0, param);
  return Live(dialog);
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  HWND dialog = CreateDialogParamW(module, name, owner, proc, param);
  // Also taken when the dialog destroyed itself during WM_INITDIALOG, so that case gives -1, not
  // 0.
  if (!dialog) return -1;
  if (ModalUser()) ModalUser()(dialog);
  if (!Live(dialog)) return 0;
  DestroyWindow(dialog);
  return -1;
}

BOOL DestroyWindow(HWND window) {
  if (!Live(window)) return FALSE;
  // Sent while the children still exist, so the procedure can still read its controls.
  SendMessageA(window, WM_DESTROY, 0, 0);
  // Each child takes itself out of its parent's list as it goes, so work from a copy.
  const std::vector<HWND> children = window->children;
  for (HWND child : children) DestroyWindow(child);
  if (HWND parent = Live(window->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  }
  // Erased before the delete, so the set never holds a freed window.
  Windows().erase(window);
  delete window;
  return TRUE;
}

BOOL IsWindow(HWND window) { return Live(window) ? TRUE : FALSE; }

HWND GetDlgItem(HWND dialog, int id) {
  if (!Live(dialog)) return nullptr;
  for (HWND child : dialog->children) {
    if (child->id == id) return child;
  }
  return nullptr;
}

HWND GetWindow(HWND window, UINT relation) {
  return Live(window) && relation == GW_OWNER ? Live(window->owner) : nullptr;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!Live(window)) return 0;
  if (window->proc) {
    // A dialog procedure that handles a message returns TRUE; the rest fall to the default.
    INT_PTR handled = window->proc(window, message, wparam, lparam);
    // Stops if the procedure destroyed the window, since DefaultProc would read freed memory.
    if (handled || !Live(window)) return handled;
  }
  return DefaultProc(window, message, wparam, lparam);
}

int GetWindowTextA(HWND window, LPSTR text, int size) {
  if (!text || size <= 0) return 0;
  // Leaves an empty string when the window is gone or its procedure handles the message without
  // filling the buffer.
  text[0] = '\0';
  return static_cast<int>(
      SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (!Live(window)) return FALSE;
  return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  return SetWindowTextA(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
  return static_cast<UINT>(GetWindowTextA(GetDlgItem(dialog, id), text, size));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND box = GetDlgItem(dialog, id);
  if (!box) return FALSE;
  SendMessageA(box, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND box = GetDlgItem(dialog, id);
  // A missing control reads as 0, the same as an unchecked box.
  return box ? static_cast<UINT>(SendMessageA(box, BM_GETCHECK, 0, 0)) : 0;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  dialog_model::MessageBoxCall call{owner, text ? text : "", caption ? caption : "Error", type};
  return MessageBoxUser() ? MessageBoxUser()(call) : IDOK;
}

namespace dialog_model {

void AddTemplate(HINSTANCE module, int id, Template dialog) {
  // Replaces an earlier template with the same module and id; open dialogs hold their own copies
  // and do not change.
  Templates()[{module, id}] = std::move(dialog);
}

void ClearTemplates() { Templates().clear(); }

void SetModalUser(std::function<void(HWND)> user) { ModalUser() = std::move(user); }

void SetMessageBoxUser(std::function<int(const MessageBoxCall&)> user) {
  MessageBoxUser() = std::move(user);
}

}  // namespace dialog_model
#endif
