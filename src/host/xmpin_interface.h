// The library's face towards the host: the entry routine, the one export, and the plugin
// descriptor table of 34 words that the export hands out. The table is static and lives as
// long as the module; each entry slot holds the address of a standard-call routine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/entry_points.h"
#include "host/host_services.h"
#include "platform/platform.h"

// Slot by slot, as the host reads it. Every member is one word.
struct PluginDescriptorTable {
  HostWord flags;  // 4
  const char* display_name;
  const char* extensions;  // a description, a zero byte, then "ext/ext/...", a zero byte
  void(CORVANE_STDCALL* about)(HWND);
  void(CORVANE_STDCALL* configure)(HWND);
  decltype(&::check_file) check_file;
  decltype(&::file_info) file_info;
  decltype(&::open_file) open_file;
  decltype(&::close_file) close_file;
  HostWord slot_9;
  decltype(&::set_format) set_format;
  decltype(&::entry_11) entry_11;
  decltype(&::info_text) info_text;
  decltype(&::general_info) general_info;
  decltype(&::entry_14) entry_14;
  decltype(&::seek) seek;
  decltype(&::entry_16) entry_16;
  HostWord slot_17;
  decltype(&::process) process;
  HostWord slots_19_to_21[3];
  decltype(&::entry_22) entry_22;
  HostWord slot_23;
  const char* visualisation_name;
  decltype(&::entry_25) entry_25;
  decltype(&::drop_cdg_decoder) drop_cdg_decoder;
  decltype(&::entry_27) entry_27;
  decltype(&::entry_28) entry_28;
  decltype(&::vis_render_dc) vis_render_dc;
  decltype(&::entry_30) entry_30;
  HostWord slots_31_to_33[3];
};
static_assert(sizeof(PluginDescriptorTable) == 34 * sizeof(HostWord), "34 words, no padding");
static_assert(offsetof(PluginDescriptorTable, visualisation_name) == 24 * sizeof(HostWord),
              "slot 24");

extern const PluginDescriptorTable plugin_descriptor_table;

// The export: null for any interface version but 3; otherwise keeps the host's service tables
// (RegisterHostTables) and returns the descriptor table.
extern "C" const PluginDescriptorTable* CORVANE_STDCALL XMPIN_GetInterface(
    std::uint32_t version, HostTableProc table_proc);

// Keeps the module handle at attach and turns off thread notifications; TRUE for every reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
