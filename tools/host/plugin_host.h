// The player's side of the plugin interface, for corvane-host and the whole-plugin tests. It
// loads a plugin module by file, registers it through XMPIN_GetInterface with a table procedure
// of its own, and stands in for the host services the plugin calls: the length announcement
// and the playback position. Like the player it holds one plugin per process, so the host's
// record is process-wide; it is safe to use from several threads.
//
// The descriptor table is declared here as the host reads it, independently of the plugin's
// own declaration, so a slot out of place shows up as a failure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace host {

using Word = std::uintptr_t;

// What the host learns from set_format.
struct FormatRecord {
  std::uint32_t sample_rate;
  std::uint32_t channels;
  std::uint32_t bytes_per_value;
};

struct PluginTable {
  Word flags;
  const char* display_name;
  const char* extensions;
  void(CORVANE_STDCALL* about)(void* window);
  void(CORVANE_STDCALL* configure)(void* window);
  std::uint32_t(CORVANE_STDCALL* check_file)(const char* path, Word);
  std::uint32_t(CORVANE_STDCALL* file_info)(const char* path, Word, float* length, Word);
  std::uint32_t(CORVANE_STDCALL* open_file)(const char* path, Word);
  void(CORVANE_STDCALL* close_file)();
  Word slot_9;
  void(CORVANE_STDCALL* set_format)(FormatRecord* format);
  std::uint32_t(CORVANE_STDCALL* entry_11)(Word);
  void(CORVANE_STDCALL* info_text)(char* text, Word);
  void(CORVANE_STDCALL* general_info)(char* text);
  void(CORVANE_STDCALL* entry_14)(Word);
  double(CORVANE_STDCALL* seek)(std::uint32_t milliseconds);
  double(CORVANE_STDCALL* entry_16)();
  Word slot_17;
  std::uint32_t(CORVANE_STDCALL* process)(float* buffer, std::uint32_t count);
  Word slots_19_to_21[3];
  std::uint32_t(CORVANE_STDCALL* entry_22)();
  Word slot_23;
  const char* visualisation_name;
  std::uint32_t(CORVANE_STDCALL* entry_25)(Word);
  void(CORVANE_STDCALL* drop_cdg_decoder)();
  void(CORVANE_STDCALL* entry_27)(Word, Word);
  std::uint32_t(CORVANE_STDCALL* entry_28)(Word, Word, Word, Word);
  std::uint32_t(CORVANE_STDCALL* vis_render_dc)(void* dc, std::int32_t width, std::int32_t height,
                                                Word);
  void(CORVANE_STDCALL* entry_30)(Word, Word);
  Word slots_31_to_33[3];
};
static_assert(sizeof(PluginTable) == 34 * sizeof(Word), "34 words");

// Every call the plugin made into the host, in order.
struct HostCall {
  enum Kind { kTable, kLoaded, kLength, kPosition } kind;
  std::uint32_t table = 0;  // kTable: the number asked for
  float length = 0;         // kLength: the two arguments
  std::int32_t length_flag = 0;
};

// The default plugin module's path: xmp-corvane beside the running program.
std::string DefaultPluginPath();
// The module a program's arguments name first, with "-p MODULE" or "--plugin MODULE", taken off
// them (argv[0] stays); the default module without one.
std::string TakePluginArgument(int& argc, char**& argv);

class PluginHost {
 public:
  // Loads the module by file; false, with a reason, when it cannot be loaded or lacks the
  // export. The module stays loaded until Unload, or for the rest of the process.
  bool Load(const std::string& path, std::string* error);
  // Lets go of the module and, in the Win32 build, waits until the process has unloaded it, at
  // most `seconds`: the plugin's desktop thread holds it until its Direct3D device is released,
  // and a process that exits while that device lives may be killed by Wine on its way out.
  // Harmless when nothing is loaded.
  void Unload(double seconds = 10);
  // Calls XMPIN_GetInterface with `version` and the host's table procedure.
  const PluginTable* Register(std::uint32_t version = 3);
  const PluginTable* table() const { return table_; }

  static std::vector<HostCall> Calls();
  static void ClearCalls();
  // Whether position requests are recorded (they are many during playback).
  static void RecordPositionRequests(bool on);
  // The playback position the host reports, in seconds.
  static void SetPosition(double seconds);
  static double Position();

 private:
  using GetInterface = const PluginTable*(CORVANE_STDCALL*)(std::uint32_t, const Word* (
                                                                CORVANE_STDCALL*)(std::uint32_t));
  GetInterface get_interface_ = nullptr;
  const PluginTable* table_ = nullptr;
  void* module_ = nullptr;
  std::string path_;
};

// Plays the open file as the player does: sample requests of whole frames, the position moved
// on by what was delivered, seeks that move it to where the plugin says it is.
class Playback {
 public:
  explicit Playback(const PluginTable& table) : table_(table) {}
  // open_file, then set_format; false when open_file does not give 2.
  bool Open(const std::string& path);
  const FormatRecord& format() const { return format_; }
  std::uint32_t Process(float* buffer, std::uint32_t count);
  double Seek(std::uint32_t milliseconds);
  // Requests of `count` values until the plugin gives none; all the bytes delivered.
  std::vector<std::uint8_t> ProcessToEnd(std::uint32_t count);
  // The same with request sizes taken from `counts` in turn.
  std::vector<std::uint8_t> ProcessToEnd(const std::vector<std::uint32_t>& counts);

 private:
  const PluginTable& table_;
  FormatRecord format_{};
  double base_ = 0.0;  // host position of the last open or seek
  std::uint64_t delivered_ = 0;  // values since then
};

// The text with byte 13 as line breaks, for a terminal.
std::string Printable(const std::string& host_text);

}  // namespace host
