// The playback entries of the descriptor table, as the host calls them: testing and measuring
// files, opening, playing, seeking and closing the file being played, the information texts
// and the visualisation calls. Every entry uses the standard call convention; words the host
// passes but the entry does not use are std::uintptr_t.
//
// The host calls from several threads. open_file and close_file serialise on the entry lock
// while they replace or destroy the active graph; the other entries hold a reference to the
// active graph for the length of their call (see ActiveGraph). check_file and file_info use a
// graph of their own and never touch the file being played.
//
// No exception leaves an entry: each gives the failure its comment names (0, nothing drawn,
// the buffer left alone), and a failed open leaves no file open.
//
// The threads and the locks they take, outermost first (a lock further right is taken only
// while those left of it may be held; "|" separates locks taken one after the other):
//
//   thread        enters by              takes
//   sample        process, set_format    slot | reader lock, then PCM buffer, queue or
//                                        subtitle-event lock
//   drawing       vis_render_dc          slot | CD+G slot | draw lock, pull lock, pacing lock |
//                                        audio renderer lock, reader lock | reader video lock,
//                                        reader lock, then queue or subtitle-event lock |
//                                        subtitle-event lock | presentation lock
//   primer        (the plugin's own)     as the drawing thread, without the slots
//   presentation  (the plugin's own, one  presentation lock, then Direct3D only
//                 for the process)
//   seeking       seek                   slot | graph lock, pull lock, pacing lock, reader video
//                                        lock, reader lock, then PCM buffer or queue lock |
//                                        ... pacing lock, audio renderer lock
//   texts         info_text, general_info  slot | audio renderer lock | reader lock
//   open, close   open_file, close_file  entry lock, slot | CD+G slot | building or destroying a
//                                        graph takes its locks as above, one at a time; the
//                                        presentation lock only to leave, never waiting
//   testing       check_file, file_info  a graph of its own, as open does
//
// No entry but seek waits for a picture being decoded, and seek and close for one pull at
// most: the drawing holds the pull lock through a single pull, and gives up at the next when a
// seek or a close is under way. The slot, the CD+G slot and the subtitle-event lock are held
// only to take or put a pointer or an event. The diagnostic log's lock may be taken last by any
// of these threads (and by FFmpeg's decoder threads), only to write a line, when the log is on.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Filled by set_format.
struct HostFormat {
  std::uint32_t sample_rate;  // Hz
  std::uint32_t channels;
  std::uint32_t bytes_per_value;  // always 4: 32-bit float
};

// 1 when the file can be played, else 0.
std::uint32_t CORVANE_STDCALL check_file(const char* path, std::uintptr_t);
// The file's length in whole seconds into *length (when not null); 1 done, 0 failed.
std::uint32_t CORVANE_STDCALL file_info(const char* path, std::uintptr_t, float* length,
                                        std::uintptr_t);
// Closes the file being played, opens this one and announces its length; 2 opened, 0 failed
// (then no file is open).
std::uint32_t CORVANE_STDCALL open_file(const char* path, std::uintptr_t);
void CORVANE_STDCALL close_file();
void CORVANE_STDCALL set_format(HostFormat* format);
std::uint32_t CORVANE_STDCALL entry_11(std::uintptr_t);
// At most kInfoTextBound bytes; nothing for a null buffer.
void CORVANE_STDCALL info_text(char* text, std::uintptr_t);
// At most kGeneralInfoBound bytes; nothing for a null buffer.
void CORVANE_STDCALL general_info(char* text);
void CORVANE_STDCALL entry_14(std::uintptr_t);
// The reader's position in seconds after seeking to `milliseconds`.
double CORVANE_STDCALL seek(std::uint32_t milliseconds);
double CORVANE_STDCALL entry_16();
// Fills `buffer` with up to `count` float values; the number written, 0 at the end.
std::uint32_t CORVANE_STDCALL process(float* buffer, std::uint32_t count);
// What process does with the active graph: `count` values are count × 4 bytes of float PCM;
// a partial value at the end is not counted.
class MediaGraph;
std::uint32_t PullValues(MediaGraph& graph, float* buffer, std::uint32_t count);
std::uint32_t CORVANE_STDCALL entry_22();
std::uint32_t CORVANE_STDCALL entry_25(std::uintptr_t);
void CORVANE_STDCALL drop_cdg_decoder();
void CORVANE_STDCALL entry_27(std::uintptr_t, std::uintptr_t);
std::uint32_t CORVANE_STDCALL entry_28(std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                       std::uintptr_t);
// 1 when a picture was drawn over the width × height area of `dc`, else 0.
std::uint32_t CORVANE_STDCALL vis_render_dc(HDC dc, std::int32_t width, std::int32_t height,
                                            std::uintptr_t);
void CORVANE_STDCALL entry_30(std::uintptr_t, std::uintptr_t);
