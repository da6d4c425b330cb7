/*
 * Builds the plugin descriptor table at compile time and hands its address to the host through
 * XMPIN_GetInterface. The loader runs DllMain first, which keeps the module handle; the host then
 * asks for the interface, and its service tables are registered before it gets the descriptor
 * table. The templates count the argument words of the entries, so that a changed signature stops
 * the build instead of unbalancing the host's stack.
 */
#include "host/xmpin_interface.h"

#include "host/config_dialog.h"
#include "host/entry_guard.h"
#include "host/module_handle.h"
#include "pipeline/media_library.h"

namespace {

constexpr std::uint32_t kInterfaceVersion = 3;

constexpr char kDisplayName[] = "Corvane Supported Files";
// Both parts end with a zero byte; the array adds the second.
constexpr char kExtensions[] =
    "VUZUV\0"
    "avi/mp4/mkv/m2ts/ts/flv/mpg/mpeg/mka/mp3/wma/flac/aac/wav/3gp/mks/m2p/ps/ogg/rmvb/vob/mov/"
    "amr/m4a/wmv/dts/webm/m4v/ogv/mts";
constexpr char kVisualisationName[] = "Video Display";

// The number of argument words a standard-call entry removes, each argument being one word.
template <typename F>
struct ArgumentWords;
// The general template has no body, so a member that is not a function pointer of this form fails
// to compile when counted.
template <typename R, typename... A>
struct ArgumentWords<R(CORVANE_STDCALL*)(A...)> {
  // For an entry without arguments, such as close_file, the fold over an empty pack is true and
  // the count is 0.
  static_assert(((sizeof(A) == 4 || sizeof(A) == sizeof(HostWord)) && ...),
                "every argument is one word");
  static constexpr int value = sizeof...(A);
};
// The argument serves only to deduce the pointer's type; the entry is not called.
template <typename F>
constexpr int Words(F) {
  return ArgumentWords<F>::value;
}

}  // namespace

// The initialisers go by position, so their order must follow the struct's members: a swap of two
// entries with the same signature would still compile. Each group of three zeros fills one array
// member, slots 19 to 21 and 31 to 33. Being constexpr lets the assertion below read the members.
constexpr PluginDescriptorTable plugin_descriptor_table = {
    4,
    kDisplayName,
    kExtensions,
    &about,
    &configure,
    &check_file,
    &file_info,
    &open_file,
    &close_file,
    0,
    &set_format,
    &entry_11,
    &info_text,
    &general_info,
    &entry_14,
    &seek,
    &entry_16,
    0,
    &process,
    {0, 0, 0},
    &entry_22,
    0,
    kVisualisationName,
    &entry_25,
    &drop_cdg_decoder,
    &entry_27,
    &entry_28,
    &vis_render_dc,
    &entry_30,
    {0, 0, 0},
};

// The host removes no argument words itself, so each entry must take exactly these.
static_assert(Words(plugin_descriptor_table.about) == 1 &&
                  Words(plugin_descriptor_table.configure) == 1 &&
                  Words(plugin_descriptor_table.check_file) == 2 &&
                  Words(plugin_descriptor_table.file_info) == 4 &&
                  Words(plugin_descriptor_table.open_file) == 2 &&
                  Words(plugin_descriptor_table.close_file) == 0 &&
                  Words(plugin_descriptor_table.set_format) == 1 &&
                  Words(plugin_descriptor_table.entry_11) == 1 &&
                  Words(plugin_descriptor_table.info_text) == 2 &&
                  Words(plugin_descriptor_table.general_info) == 1 &&
                  Words(plugin_descriptor_table.entry_14) == 1 &&
                  Words(plugin_descriptor_table.seek) == 1 &&
                  Words(plugin_descriptor_table.entry_16) == 0 &&
                  Words(plugin_descriptor_table.process) == 2 &&
                  Words(plugin_descriptor_table.entry_22) == 0 &&
                  Words(plugin_descriptor_table.entry_25) == 1 &&
                  Words(plugin_descriptor_table.drop_cdg_decoder) == 0 &&
                  Words(plugin_descriptor_table.entry_27) == 2 &&
                  Words(plugin_descriptor_table.entry_28) == 4 &&
                  Words(plugin_descriptor_table.vis_render_dc) == 4 &&
                  Words(plugin_descriptor_table.entry_30) == 2,
              "argument words of the descriptor table's entries");

extern "C" const PluginDescriptorTable* CORVANE_STDCALL XMPIN_GetInterface(
    std::uint32_t version, HostTableProc table_proc) {
  // Checked before anything else, so a host asking for version 2, say, gets null and its tables
  // are not registered.
  if (version != kInterfaceVersion) return nullptr;
  return Guarded<const PluginDescriptorTable*>(nullptr, [&] {
    QuietMediaLibrary();
    RegisterHostTables(table_proc);
    return &plugin_descriptor_table;
  });
}

// Runs under the loader lock, so the library and host set-up is left to XMPIN_GetInterface.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    module_handle = instance;
  }
  // FALSE at process attach would make the load of the module fail.
  return TRUE;
}
