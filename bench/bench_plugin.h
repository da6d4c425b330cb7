// What every bench program that plays through the export does first: load the plugin module
// and register it as the player does, saying why on stderr when it cannot.
#pragma once

#include <cstdio>
#include <string>

#include "plugin_host.h"

// The plugin's table, or null (the reason printed, prefixed by `program`).
inline const host::PluginTable* LoadBenchPlugin(host::PluginHost& plugin, const std::string& module,
                                                const char* program) {
  std::string error;
  if (!plugin.Load(module, &error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return nullptr;
  }
  const host::PluginTable* table = plugin.Register();
  if (!table) std::fprintf(stderr, "%s: the plugin did not register\n", program);
  return table;
}
