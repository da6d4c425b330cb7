// The Win32 subset the plugin uses. On Windows this is the real API; elsewhere it is a small
// stand-in with the same names and the semantics the plugin relies on, so every other file is
// written once, against Win32.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define CORVANE_STDCALL __stdcall
#else
#include <cstdint>

#define CORVANE_STDCALL
#define WINAPI

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef unsigned short WORD;
typedef unsigned char BYTE;
typedef long LONG;
typedef int INT;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef void* HMODULE;
typedef void* LPVOID;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef std::intptr_t INT_PTR;
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// A recursive lock, as a Win32 critical section is for the thread that holds it.
struct CRITICAL_SECTION {
  void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Profile functions with the Win32 semantics the plugin relies on: a path beginning ".\" is
// relative to the current directory, a missing file or key gives the default, writing creates
// the file and section, and a null value deletes the key.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out,
                               DWORD size, LPCSTR file);

// Listing a folder: `pattern` is the folder, then a name in which '*' and '?' are wildcards,
// matched in any letter case ("music\\*" lists every entry of "music"; "*" the current
// folder). As in the profile functions, a backslash separates folders. The entries come in no
// set order, "." and ".." among them; no entry at all gives INVALID_HANDLE_VALUE.
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(std::intptr_t)-1)
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  char cFileName[MAX_PATH];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

#define DLL_PROCESS_ATTACH 1
#define DLL_PROCESS_DETACH 0
BOOL DisableThreadLibraryCalls(HMODULE module);

#include "platform/dialog_posix.h"
#include "platform/gdi_posix.h"
#include "platform/d3d9_posix.h"
#endif
