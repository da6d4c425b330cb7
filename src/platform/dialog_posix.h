// Dialogs and message boxes for non-Windows builds: a model of the Win32 window calls the
// plugin makes, driven by tests with messages. Included from platform.h; never on Windows.
//
// Windows live in one process-wide table; a destroyed window's handle stops being valid and
// calls on it fail as they do on Windows. There are no message queues: every message is sent,
// and a window may be used only from the thread that made it, as the plugin's dialog is.
// An automatic check box flips on BM_CLICK and reports it with BN_CLICKED. An edit control
// reports each change of its text to its parent with EN_UPDATE and then EN_CHANGE; setting its text puts the caret before the first character, and a typed key
// replaces the selection that EM_SETSEL made.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef const wchar_t* LPCWSTR;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
#define CALLBACK

#define MAKEINTRESOURCEW(i) \
  (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define LOWORD(l) (static_cast<WORD>(static_cast<std::uintptr_t>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<std::uintptr_t>(l) >> 16) & 0xffff))
#define MAKEWPARAM(l, h) \
  (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(h)) << 16) | static_cast<WORD>(l)))

#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define EM_SETSEL 0x00B1
#define SC_CLOSE 0xF060
#define VK_BACK 0x08

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400

#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_BORDER 0x00800000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define ES_NUMBER 0x2000L
#define ES_AUTOHSCROLL 0x0080L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTOCHECKBOX 0x00000003L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BN_CLICKED 0
#define BST_UNCHECKED 0
#define BST_CHECKED 1

#define GW_OWNER 4

#define MB_OK 0x00000000L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetDlgItem(HWND dialog, int id);
HWND GetWindow(HWND window, UINT relation);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
int GetWindowTextA(HWND window, LPSTR text, int size);
BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
// Check boxes: BM_CLICK on one with BS_AUTOCHECKBOX flips it and tells its parent BN_CLICKED.
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// What tests set up in place of resources and a user.
namespace dialog_model {

struct Control {
  std::string window_class;  // "Edit", "Static" or "Button"
  int id;
  DWORD style;
  std::string text;
};

struct Template {
  std::string caption;
  std::vector<Control> controls;
};

// Makes `dialog` the dialog template `id` among the resources of `module`.
void AddTemplate(HINSTANCE module, int id, Template dialog);
void ClearTemplates();

// Plays the user's part while DialogBoxParamW runs a dialog modally. When it returns and the
// dialog still exists, the dialog would never end: DialogBoxParamW destroys it and gives -1.
// A dialog that its own procedure destroyed gives 0.
void SetModalUser(std::function<void(HWND dialog)> user);

struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
// Answers MessageBoxA with the button to press; without one, every box is answered with IDOK.
void SetMessageBoxUser(std::function<int(const MessageBoxCall&)> user);

}  // namespace dialog_model
