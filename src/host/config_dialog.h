// The settings' configuration dialog and the About box, reached through the descriptor table's
// `about` and `configure` entries. Both run on the host thread that calls them and block it
// until the user closes them. The dialog writes each setting as the user types or clicks; there
// is no confirmation step.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Shows the About box, owned by `win`.
void CORVANE_STDCALL about(HWND win);
// Runs the configuration dialog modally, without an owner: `win` is not used.
void CORVANE_STDCALL configure(HWND win);

// The dialog procedure of template IDD_CONFIG.
INT_PTR CALLBACK config_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// Reads the setting from the INI file, shows it in the edit field and refreshes
// default_audio_stream. Gives 0.
INT_PTR load_stream_setting(HWND dialog);
// Reads the on/off settings (pictures, subtitles) from the INI file into their copies and shows
// them in the check boxes.
void load_picture_settings(HWND dialog);
// Writes `value` as decimal text to the setting's key in `ini_path`. A failed write is not
// reported.
void save_stream_setting(const char* ini_path, std::int32_t value);
