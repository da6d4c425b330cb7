// corvane-host: plays a file through the plugin to a WAV file, as the player would, and
// prints what the player would show: the length, the format and both information texts. It
// can also have the plugin draw its pictures during playback and keep them as PNG files.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "memory_picture.h"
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
    "  -h, --help           this text\n"
    "Pictures (the video frame or CD+G graphics the plugin draws), as PNG files:\n"
    "  --frames DIR         while playing, have the plugin draw FPS times per second of\n"
    "                       playback; each picture it draws goes to DIR/frame-SSSSSS.mmm.png,\n"
    "                       named by its playback time (and a WAV with -o)\n"
    "  --frame-at SECONDS   write the picture on show at that time to -o PNG (default:\n"
    "                       FILE's name with -SSSSSS.mmm.png, here); it seeks to 1 s before\n"
    "                       and plays up to the time, with pictures asked for 100 a second\n"
    "  --size WxH           the picture's size in pixels (needed for both)\n"
    "  --fps FPS            drawing rate for --frames (default 25)\n"
    "  --fill RRGGBB        the colour the picture is cleared to before each drawing\n"
    "                       (default 000000), which shows where the plugin did not draw\n";

// The most frames asked for in one call, about 23 ms at 44100 Hz; picture runs ask for fewer when
// a drawing is due sooner.
constexpr std::uint32_t kFramesPerCall = 1024;
// --frame-at starts this far before the time and asks for pictures this often on the way, as a
// display refreshing faster than the video would, so that what the plugin shows at the time
// does not depend on where the seek landed.
constexpr double kLeadSeconds = 1.0;
constexpr double kLeadDrawingsPerSecond = 100.0;

// What the command line asks for. An empty output means that none was given, and an empty
// frames_dir that --frames was not; the size stays 0 x 0 unless --size sets it, which Parse
// demands for pictures.
struct Options {
  std::string plugin = host::DefaultPluginPath();
  std::string output;
  std::string file;
  bool seek = false;
  double seek_seconds = 0.0;
  bool info_only = false;
  bool quiet = false;
  std::string frames_dir;
  bool frame_at = false;
  double frame_at_seconds = 0.0;
  int width = 0;
  int height = 0;
  double fps = 25.0;
  std::uint32_t fill = 0x000000;
  bool pictures() const { return !frames_dir.empty() || frame_at; }
};

// Takes the whole text or nothing: "1.5" passes, "1.5s" and an empty text do not.
bool ParseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  *seconds = std::strtod(text, &end);
  // The upper bound keeps the position in milliseconds within 32 bits, as Seek takes it: 4294967 s
  // is 4294967000 ms, just below 2^32. NaN fails the comparison with 0 and is refused as well.
  return end != text && *end == '\0' && *seconds >= 0.0 && *seconds < 4294967.0;
}

bool ParseSize(const char* text, int* width, int* height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  // The first number has to end right at the x: for "640x360" `end` points there, and the height
  // is read from the character after it.
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  // A number too large for long comes back as its largest value, so the limit of 16384 refuses
  // that too. The outputs are set only once both numbers have passed.
  if (end == rest || *end != '\0' || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// Returns false with a message for bad arguments.
bool Parse(int argc, char** argv, Options* o, std::string* error) {
  // The defaults of these options are valid values themselves, so only flags can tell whether the
  // user gave them; the checks after the loop need to know.
  bool size_given = false, fps_given = false, fill_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Fetches the option's value and moves i past it, so that the loop does not read it again as
    // an argument. The next argument is taken whatever it looks like, even with a leading dash.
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
      // Help ends the program here, so arguments after it are not looked at, while a bad one
      // before it has already been reported.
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
    } else if (a == "--frames") {
      if (!value(&v)) return false;
      o->frames_dir = v;
      if (o->frames_dir.empty()) {
        *error = "--frames needs a directory";
        return false;
      }
    } else if (a == "--frame-at") {
      if (!value(&v)) return false;
      if (!ParseSeconds(v, &o->frame_at_seconds)) {
        *error = std::string("not a position in seconds: ") + v;
        return false;
      }
      o->frame_at = true;
    } else if (a == "--size") {
      if (!value(&v)) return false;
      if (!ParseSize(v, &o->width, &o->height)) {
        *error = std::string("not a size WxH (1 to 16384 each): ") + v;
        return false;
      }
      size_given = true;
    } else if (a == "--fps") {
      if (!value(&v)) return false;
      char* end = nullptr;
      o->fps = std::strtod(v, &end);
      // Written as !(fps > 0) so that NaN is refused too; a rate of 0 would make the drawing
      // interval infinite.
      if (end == v || *end != '\0' || !(o->fps > 0.0) || o->fps > 1000.0) {
        *error = std::string("not a rate from 0 to 1000 per second: ") + v;
        return false;
      }
      fps_given = true;
    } else if (a == "--fill") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const unsigned long rgb = std::strtoul(v, &end, 16);
      // strtoul would accept a leading blank or sign, so the first character must be a hex digit.
      // FF8000 gives 0xFF8000.
      if (std::strlen(v) != 6 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(v[0]))) {
        *error = std::string("not a colour RRGGBB: ") + v;
        return false;
      }
      o->fill = static_cast<std::uint32_t>(rgb);
      fill_given = true;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      *error = "unknown option " + a;
      return false;
    } else if (o->file.empty()) {
      // A lone "-" arrives here as well and is an ordinary file name.
      o->file = a;
    } else {
      *error = "more than one file given";
      return false;
    }
  }
  if (o->file.empty()) {
    *error = "no file given";
    return false;
  }
  // Combinations are checked after all arguments are read, so the order of the options does not
  // matter. The chain reports the first conflict only.
  if (!o->frames_dir.empty() && o->frame_at) {
    *error = "--frames and --frame-at do not go together";
  } else if (o->pictures() && !size_given) {
    *error = "pictures need --size WxH";
  } else if (!o->pictures() && (size_given || fps_given || fill_given)) {
    *error = "--size, --fps and --fill go with --frames or --frame-at";
  } else if (o->frame_at && fps_given) {
    *error = "--fps goes with --frames only";
  } else if (o->frame_at && o->seek) {
    *error = "--frame-at seeks by itself; --seek does not go with it";
  }
  // Success is read from the message, so the caller has to pass in an empty string.
  return error->empty();
}

// The name goes into the current directory: the file's directory is cut off first, which also
// keeps a dot in a directory name from being taken for the extension. "films.old/clip.mp4" gives
// "clip.wav".
std::string DefaultOutput(const std::string& file, const std::string& ending = ".wav") {
  std::string name = file.substr(file.find_last_of("/\\") + 1);
  const size_t dot = name.find_last_of('.');
  // A dot at the very start belongs to the name: ".clip" becomes ".clip.wav", not ".wav".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ending;
}

// Seconds with milliseconds, zero-padded so that names sort in playback order.
std::string TimeName(double seconds) {
  // Rounded to whole milliseconds before splitting, so that a carry reaches the seconds: 1.9996 s
  // is 2000 ms and gives "000002.000".
  const long long ms = std::llround(std::max(0.0, seconds) * 1000.0);
  char text[32];
  std::snprintf(text, sizeof text, "%06lld.%03lld", ms / 1000, ms % 1000);
  return text;
}

void PrintText(const char* label, const std::string& text) {
  std::printf("%s:\n", label);
  std::string line;
  // The added line end flushes the last line, which may come without one. Blank lines are left
  // out.
  for (char c : host::Printable(text) + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty()) std::printf("    %s\n", line.c_str());
    line.clear();
  }
}

// Redraws one line on stderr by returning to its start; `final` ends the line so that later output
// starts on a fresh one. 45 of 180 s fills int(0.25 * 30) = 7 of the 30 places. An unknown length,
// 0, leaves the bar empty, and playing past the length keeps it full.
void Progress(double done, double length, bool final) {
  const int width = 30;
  const double fraction = length > 0 ? std::min(1.0, done / length) : 0.0;
  const int filled = static_cast<int>(fraction * width);
  std::fprintf(stderr, "\r  %7.1f / %.0f s [%s%s]%s", done, length, std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), final ? "\n" : "");
  std::fflush(stderr);
}

// Plays on from the host's position as the player does, asking the plugin to draw each time
// the position reaches the next multiple of 1/rate s, and once more on reaching `until`.
// Requests stop at those times, so the position the plugin reads is the drawing time.
class PicturePlay {
 public:
  // Keeps references to the plugin's table, the playback, the options and the picture, which must
  // all outlive this object.
  PicturePlay(const host::PluginTable& plugin, host::Playback& playback, const Options& o,
              double rate, MemoryPicture& picture, float announced)
      : plugin_(plugin), playback_(playback), o_(o), rate_(rate), picture_(picture),
        announced_(announced) {}

  // `drew(seconds)` after each drawing, with the picture still in the context. False when the
  // plugin delivered nothing more before `until`.
  bool Run(double until, const std::function<void(double)>& drew, WavWriter* wav) {
    const host::FormatRecord& format = playback_.format();
    // A format without channels counts as one, so that the buffer and the requests are never
    // empty.
    const std::uint32_t channels = format.channels ? format.channels : 1;
    std::vector<float> buffer(kFramesPerCall * channels);
    // Positions and multiples of 1/rate are rounded doubles; without this allowance a position a
    // hair below a drawing time would count as not yet there.
    const double slack = 1e-9;
    // The first drawing time is the next multiple at or after the position: from 1.01 s at 25 a
    // second, ceil(25.25) / 25 = 1.04 s.
    double next = std::ceil(host::PluginHost::Position() * rate_ - slack) / rate_;
    double shown = -1.0;
    bool ended = false;
    for (;;) {
      const double at = host::PluginHost::Position();
      const bool done = at + slack >= until;
      if (at + slack >= next || done) {
        if (Draw()) drew(at);
        // Counted from the position reached and not from the previous `next`, so a position that
        // jumped over several drawing times gets one drawing instead of a burst. From 1.04 s at 25
        // a second the next is 27 / 25 = 1.08 s.
        next = (std::floor(at * rate_ + slack) + 1.0) / rate_;
      }
      if (done) break;
      std::uint32_t frames = kFramesPerCall;
      if (format.sample_rate) {
        // Frames up to the nearer of the next drawing and the end. At 44100 Hz, 0.04 s is 1764
        // frames, asked for as 1024 and then 740. Taking off 1e-6 before rounding up keeps a
        // rounding error from adding a frame; the lower limit of 1 keeps playback moving.
        const double due = std::ceil((std::min(next, until) - at) * format.sample_rate - 1e-6);
        frames = static_cast<std::uint32_t>(std::clamp(due, 1.0, double(kFramesPerCall)));
      }
      // The loop counts on this call to move the host's position on; 0 values means that the file
      // has ended.
      const std::uint32_t got = playback_.Process(buffer.data(), frames * channels);
      if (got == 0) {
        ended = true;
        break;
      }
      if (wav) wav->Write(buffer.data(), got);
      // At most one update per second of playback. `shown` starts at -1, so the first block
      // already brings one.
      if (!o_.quiet && host::PluginHost::Position() - shown >= 1.0) {
        shown = host::PluginHost::Position();
        Progress(shown, announced_, false);
      }
    }
    // The closing line is printed only when an update came before it.
    if (!o_.quiet && shown >= 0.0) Progress(host::PluginHost::Position(), announced_, true);
    return !ended;
  }

  int calls() const { return calls_; }
  int drawings() const { return drawings_; }

 private:
  // Clears the picture before each request, so that nothing of the previous drawing shows where
  // the plugin leaves pixels alone. After a request that drew nothing the picture therefore holds
  // just the fill colour.
  bool Draw() {
    picture_.Fill(o_.fill);
    ++calls_;
    if (plugin_.vis_render_dc(picture_.dc(), picture_.width(), picture_.height(), 0) == 0)
      return false;
    ++drawings_;
    return true;
  }

  const host::PluginTable& plugin_;
  host::Playback& playback_;
  const Options& o_;
  const double rate_;
  MemoryPicture& picture_;
  const float announced_;
  int calls_ = 0;
  int drawings_ = 0;
};

// Plays from the start or the --seek position to the file's end and writes each drawing as it is
// made. Returns 1 when the directory or an output file cannot be written; a file that yields no
// pictures is still a success.
int PlayFrames(const host::PluginTable& plugin, host::Playback& playback, const Options& o,
               MemoryPicture& picture, float announced) {
  std::error_code failure;
  std::filesystem::create_directories(o.frames_dir, failure);
  // A directory that exists already is fine; the second test catches a path that is something
  // else.
  if (failure || !std::filesystem::is_directory(o.frames_dir, failure)) {
    std::fprintf(stderr, "corvane-host: cannot make the directory %s\n", o.frames_dir.c_str());
    return 1;
  }
  if (o.seek) {
    const double start = playback.Seek(static_cast<std::uint32_t>(o.seek_seconds * 1000.0 + 0.5));
    std::printf("seek: asked for %.3f s, the plugin is at %.3f s\n", o.seek_seconds, start);
  }
  WavWriter wav;
  // Sound is kept only with -o here, whereas plain playback makes up a WAV name.
  if (!o.output.empty()) {
    const host::FormatRecord& format = playback.format();
    if (!wav.Open(o.output, format.sample_rate, format.channels)) {
      std::fprintf(stderr, "corvane-host: cannot write %s\n", o.output.c_str());
      return 1;
    }
    std::printf("audio into %s\n", o.output.c_str());
  }
  std::printf("pictures of %dx%d, %g a second, into %s\n", o.width, o.height, o.fps,
              o.frames_dir.c_str());
  std::fflush(stdout);
  // Adds a separator only if the path lacks one. For "out/" the last separator is at 3 and 3 + 1
  // is the length; for "out" the npos result wraps to 0, which is not.
  const std::string dir = o.frames_dir + (o.frames_dir.find_last_of("/\\") + 1 ==
                                                  o.frames_dir.size() ? "" : "/");
  int written = 0;
  std::string first, last;
  bool ok = true;
  PicturePlay play(plugin, playback, o, o.fps, picture, announced);
  // With an infinite end, Run stops only when the file does, so its false result is expected and
  // not looked at.
  play.Run(std::numeric_limits<double>::infinity(), [&](double at) {
    const std::string name = "frame-" + TimeName(at) + ".png";
    if (!picture.WritePng(dir + name)) {
      // Only the first failed write is reported; playback goes on, and `ok` makes the exit code 1.
      if (ok) std::fprintf(stderr, "corvane-host: cannot write %s\n", (dir + name).c_str());
      ok = false;
      return;
    }
    if (first.empty()) first = name;
    last = name;
    ++written;
  }, o.output.empty() ? nullptr : &wav);
  if (!o.output.empty() && !wav.Close()) {
    std::fprintf(stderr, "corvane-host: writing %s failed\n", o.output.c_str());
    ok = false;
  }
  if (written == 0) {
    std::printf("no pictures: the plugin drew nothing in %d requests, to %.3f s\n", play.calls(),
                host::PluginHost::Position());
  } else {
    std::printf("wrote %d pictures into %s (%s to %s); the plugin drew in %d of %d requests\n",
                written, o.frames_dir.c_str(), first.c_str(), last.c_str(), play.drawings(),
                play.calls());
  }
  return ok ? 0 : 1;
}

// Seeks to shortly before the time, plays up to it and keeps the latest drawing. Returns 1 without
// writing a picture when the time is not reached, nothing plays there or the plugin drew nothing
// on the way.
int PlayFrameAt(const host::PluginTable& plugin, host::Playback& playback, const Options& o,
                MemoryPicture& picture, float announced) {
  const double target = o.frame_at_seconds;
  // Whole seconds, so only a time a second past it is surely beyond the end; nearer ones are
  // found out by playing.
  if (announced > 0.0f && target >= announced + 1.0) {
    std::printf("nothing drawn: %g s is past the end of the file (%g s)\n", target, announced);
    return 1;
  }
  // Seeking saves playing a long file from its start; a seek that lands beyond the time
  // cannot show it, so playback then starts from the beginning.
  const double lead_in = std::max(0.0, target - kLeadSeconds);
  // A time within the first second needs no seek: playback already stands at the start.
  if (lead_in > 0.0) {
    double start = playback.Seek(static_cast<std::uint32_t>(std::llround(lead_in * 1000.0)));
    if (start > target + 1e-6) start = playback.Seek(0);
    std::printf("playing from %.3f s up to %g s\n", start, target);
    // Checked again because the seek to 0 may have landed beyond the time too.
    if (start > target + 1e-6) {
      std::fprintf(stderr, "corvane-host: the plugin cannot go back before %.3f s\n", start);
      return 1;
    }
  }
  std::fflush(stdout);
  std::vector<std::uint8_t> shown;
  double drawn_at = -1.0;
  PicturePlay play(plugin, playback, o, kLeadDrawingsPerSecond, picture, announced);
  bool reached = play.Run(target, [&](double at) {
    // Copied at once, since the next request clears the picture even if the plugin then draws
    // nothing.
    shown = picture.Rgb();
    drawn_at = at;
  }, nullptr);
  // A seek may land on the time with nothing left to play there: the file has ended.
  if (reached) {
    const std::uint32_t channels = playback.format().channels ? playback.format().channels : 1;
    std::vector<float> probe(channels);
    // One value per channel is enough to tell whether anything plays at the time. The position
    // moves on by it, which no longer matters because the drawing is done.
    reached = playback.Process(probe.data(), channels) != 0;
  }
  if (!reached) {
    std::printf("nothing drawn: the file ends at %.3f s; nothing plays at %g s\n",
                host::PluginHost::Position(), target);
    return 1;
  }
  if (drawn_at < 0.0) {
    std::printf("nothing drawn: the plugin drew no picture by %g s (%d requests)\n", target,
                play.calls());
    return 1;
  }
  // The name carries the time asked for, not that of the drawing: clip.mp4 at 12.5 s gives
  // clip-000012.500.png.
  const std::string output =
      o.output.empty() ? DefaultOutput(o.file, "-" + TimeName(target) + ".png") : o.output;
  if (!MemoryPicture::WriteRgbPng(output, picture.width(), picture.height(), shown)) {
    std::fprintf(stderr, "corvane-host: cannot write %s\n", output.c_str());
    return 1;
  }
  // Half a millisecond, the rounding of the times printed with three decimals.
  if (std::fabs(drawn_at - target) < 0.0005) {
    std::printf("wrote %s: the %dx%d picture at %g s\n", output.c_str(), o.width, o.height,
                target);
  } else {
    // Nothing new was due at the time itself: the last picture drawn is the one on show.
    std::printf("wrote %s: the %dx%d picture shown at %g s, drawn at %.3f s\n", output.c_str(),
                o.width, o.height, target, drawn_at);
  }
  return 0;
}

// Prints the format and the texts, then goes one of three ways: stop for --info, make pictures, or
// play all the sound into a WAV file. Returns the program's exit code and leaves closing the file
// to main.
int Play(const host::PluginTable& plugin, host::Playback& playback, const Options& o,
         float announced) {
  const host::FormatRecord& format = playback.format();
  std::printf("format: %u Hz, %u channels, %u bytes per value (32-bit float)\n",
              format.sample_rate, format.channels, format.bytes_per_value);
  char text[4096] = {};
  plugin.info_text(text, 0);
  std::printf("info text: %s\n", text);
  // Cleared again so that the first text cannot show through if the second call writes little or
  // nothing.
  std::memset(text, 0, sizeof text);
  plugin.general_info(text);
  PrintText("general info", text);
  // Comes before the picture modes, so --info wins when both are given.
  if (o.info_only) return 0;

  if (o.pictures()) {
    MemoryPicture picture;
    std::string error;
    if (!picture.Create(o.width, o.height, &error)) {
      std::fprintf(stderr, "corvane-host: %s\n", error.c_str());
      return 1;
    }
    return o.frame_at ? PlayFrameAt(plugin, playback, o, picture, announced)
                      : PlayFrames(plugin, playback, o, picture, announced);
  }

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
  // Counting 0 channels as 1 also keeps the division for the duration below valid.
  const std::uint32_t channels = format.channels ? format.channels : 1;
  const std::uint32_t per_call = kFramesPerCall * channels;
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
  // `values` counts each channel's samples: 176400 values in 2 channels at 44100 Hz are 2 s.
  const double seconds = format.sample_rate ? double(values) / channels / format.sample_rate : 0;
  std::printf("wrote %s: %llu sample values, %.3f s from %.3f s\n", output.c_str(),
              static_cast<unsigned long long>(values), seconds, start);
  return 0;
}

}  // namespace

// Loads the plugin, registers it, has the file checked and measured, then opens and plays it. Exit
// code 2 stands for bad arguments, 1 for a failure from loading onwards.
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
  // Forgets the calls made so far, so that the length picked out below can only come from opening
  // the file.
  host::PluginHost::ClearCalls();
  host::Playback playback(*plugin);
  if (!playback.Open(o.file)) {
    std::printf("open_file: failed\n");
    return 1;
  }
  float announced = 0.0f;
  // The last length announced wins. Without one it stays 0, which leaves the progress bar empty
  // and skips the early check for a --frame-at time past the end.
  for (const host::HostCall& call : host::PluginHost::Calls()) {
    if (call.kind == host::HostCall::kLength) announced = call.length;
  }
  std::printf("length: %g s (file_info), %g s announced by open_file\n", measured, announced);
  const int result = Play(*plugin, playback, o, announced);
  // Reached after a failed Play too. The file is closed before the unload, because the table's
  // functions belong to the loaded module.
  plugin->close_file();
  plugin_host.Unload();
  return result;
}
