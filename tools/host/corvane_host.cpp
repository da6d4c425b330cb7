// corvane-host: plays a file through the plugin to a WAV file, as the player would, and
// prints what the player would show: the length, the format and both information texts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "wav_writer.h"

namespace {

const char kUsage[] =
    "usage: corvane-host [options] FILE\n"
    "Plays FILE through the Corvane plugin into a 32-bit float WAV file.\n"
    "  -p, --plugin MODULE  the plugin to load (default: xmp-corvane beside this program)\n"
    "  -o, --output WAV     where to write the audio (default: FILE's name with .wav, here)\n"
    "  -s, --seek SECONDS   seek there before playing (fractions allowed)\n"
    "  -i, --info           print the length and the texts only; play nothing\n"
    "  -q, --quiet          no progress line\n"
    "  -h, --help           this text\n";

struct Options {
  std::string plugin = host::DefaultPluginPath();
  std::string output;
  std::string file;
  bool seek = false;
  double seek_seconds = 0.0;
  bool info_only = false;
  bool quiet = false;
};

bool ParseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  *seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && *seconds >= 0.0 && *seconds < 4294967.0;
}

// Returns false with a message for bad arguments.
bool Parse(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "-p" || a == "--plugin") {
      if (!value(&v)) return false;
      o->plugin = v;
    } else if (a == "-o" || a == "--output") {
      if (!value(&v)) return false;
      o->output = v;
    } else if (a == "-s" || a == "--seek") {
      if (!value(&v)) return false;
      if (!ParseSeconds(v, &o->seek_seconds)) {
        *error = std::string("not a position in seconds: ") + v;
        return false;
      }
      o->seek = true;
    } else if (a == "-i" || a == "--info") {
      o->info_only = true;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      *error = "unknown option " + a;
      return false;
    } else if (o->file.empty()) {
      o->file = a;
    } else {
      *error = "more than one file given";
      return false;
    }
  }
  if (o->file.empty()) *error = "no file given";
  return !o->file.empty();
}

std::string DefaultOutput(const std::string& file) {
  std::string name = file.substr(file.find_last_of("/\\") + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".wav";
}

void PrintText(const char* label, const std::string& text) {
  std::printf("%s:\n", label);
  std::string line;
  for (char c : host::Printable(text) + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty()) std::printf("    %s\n", line.c_str());
    line.clear();
  }
}

void Progress(double done, double length, bool final) {
  const int width = 30;
  const double fraction = length > 0 ? std::min(1.0, done / length) : 0.0;
  const int filled = static_cast<int>(fraction * width);
  std::fprintf(stderr, "\r  %7.1f / %.0f s [%s%s]%s", done, length, std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), final ? "\n" : "");
  std::fflush(stderr);
}

int Play(const host::PluginTable& plugin, host::Playback& playback, const Options& o,
         float announced) {
  const host::FormatRecord& format = playback.format();
  std::printf("format: %u Hz, %u channels, %u bytes per value (32-bit float)\n",
              format.sample_rate, format.channels, format.bytes_per_value);
  char text[4096] = {};
  plugin.info_text(text, 0);
  std::printf("info text: %s\n", text);
  std::memset(text, 0, sizeof text);
  plugin.general_info(text);
  PrintText("general info", text);
  if (o.info_only) return 0;

  double start = 0.0;
  if (o.seek) {
    start = playback.Seek(static_cast<std::uint32_t>(o.seek_seconds * 1000.0 + 0.5));
    std::printf("seek: asked for %.3f s, the plugin is at %.3f s\n", o.seek_seconds, start);
  }
  const std::string output = o.output.empty() ? DefaultOutput(o.file) : o.output;
  WavWriter wav;
  if (!wav.Open(output, format.sample_rate, format.channels)) {
    std::fprintf(stderr, "corvane-host: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("playing into %s\n", output.c_str());
  std::fflush(stdout);
  const std::uint32_t channels = format.channels ? format.channels : 1;
  const std::uint32_t per_call = 1024 * channels;
  std::vector<float> buffer(per_call);
  std::uint64_t values = 0;
  double shown = -1.0;
  for (;;) {
    const std::uint32_t got = playback.Process(buffer.data(), per_call);
    if (got == 0) break;
    wav.Write(buffer.data(), got);
    values += got;
    const double at = host::PluginHost::Position();
    if (!o.quiet && at - shown >= 1.0) {
      Progress(at, announced, false);
      shown = at;
    }
  }
  if (!o.quiet) Progress(host::PluginHost::Position(), announced, true);
  if (!wav.Close()) {
    std::fprintf(stderr, "corvane-host: writing %s failed\n", output.c_str());
    return 1;
  }
  const double seconds = format.sample_rate ? double(values) / channels / format.sample_rate : 0;
  std::printf("wrote %s: %llu sample values, %.3f s from %.3f s\n", output.c_str(),
              static_cast<unsigned long long>(values), seconds, start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!Parse(argc, argv, &o, &error)) {
    std::fprintf(stderr, "corvane-host: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  host::PluginHost plugin_host;
  if (!plugin_host.Load(o.plugin, &error)) {
    std::fprintf(stderr, "corvane-host: %s\n", error.c_str());
    return 1;
  }
  const host::PluginTable* plugin = plugin_host.Register(3);
  if (!plugin) {
    std::fprintf(stderr, "corvane-host: %s refused interface version 3\n", o.plugin.c_str());
    return 1;
  }
  std::printf("plugin: %s (%s)\n", plugin->display_name, o.plugin.c_str());
  std::printf("file: %s\n", o.file.c_str());
  if (!plugin->check_file(o.file.c_str(), 0)) {
    std::printf("check_file: not playable\n");
    return 1;
  }
  float measured = 0.0f;
  plugin->file_info(o.file.c_str(), 0, &measured, 0);
  host::PluginHost::ClearCalls();
  host::Playback playback(*plugin);
  if (!playback.Open(o.file)) {
    std::printf("open_file: failed\n");
    return 1;
  }
  float announced = 0.0f;
  for (const host::HostCall& call : host::PluginHost::Calls()) {
    if (call.kind == host::HostCall::kLength) announced = call.length;
  }
  std::printf("length: %g s (file_info), %g s announced by open_file\n", measured, announced);
  const int result = Play(*plugin, playback, o, announced);
  plugin->close_file();
  return result;
}
