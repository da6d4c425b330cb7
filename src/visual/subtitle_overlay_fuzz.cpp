// Runs the subtitle path over arbitrary bytes. First as the reader hands a track to the drawing:
// a script header and events pushed into the queue, laid out at several times and sizes, and
// blended into a window that the picture only partly covers. Then the same text as a whole
// .ass file and as a whole .srt file read by ReadSubtitleFile, whose events go through the same
// steps. After every step it checks that a size without area lays nothing out, that a change
// in what is laid out is reported, and that the partly covered window holds exactly the
// picture's blend inside the picture and nothing else outside it.
// Built with libFuzzer by scripts/fuzz-subtitles. Input: a byte of choices (the picture's
// storage size, the file's origin, whether events come all at once), a byte giving the number of
// steps (1-8), eight bytes a step (a 32-bit little-endian time, its kind, the picture size, the
// window's place on each axis), then text: the header, then events "START,DURATION,FIELDS",
// separated by zero bytes.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/subtitle_stream_decoder.h"
#include "visual/subtitle_overlay.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "Subtitle overlay invariant broken: %s\n", what);
    std::abort();
  }
}

struct Step {
  double seconds;
  int width, height;  // the picture's
  std::uint8_t window_x, window_y;
};

constexpr int kWidths[] = {0, 1, 2, 17, 160, 320, 1280, 1920};
constexpr int kHeights[] = {0, 1, 3, 24, 90, 240, 720, 1080};

Step StepFrom(const std::uint8_t* bytes) {
  std::int32_t t;
  std::memcpy(&t, bytes, 4);
  Step step;
  switch (bytes[4] % 8) {
    case 4: step.seconds = t * 1e3; break;  // beyond any film, on either side
    case 5: step.seconds = std::numeric_limits<double>::quiet_NaN(); break;
    case 6: step.seconds = std::numeric_limits<double>::infinity(); break;
    case 7: step.seconds = -std::numeric_limits<double>::infinity(); break;
    default: step.seconds = t / 1000.0; break;
  }
  step.width = kWidths[bytes[5] & 7];
  step.height = kHeights[(bytes[5] >> 3) & 7];
  step.window_x = bytes[6];
  step.window_y = bytes[7];
  return step;
}

// The window's extent on one axis for a picture `size` long, and where the picture starts in
// it: wholly inside, hanging over either edge, or beyond it.
void Place(int size, std::uint8_t choice, int* window, int* at) {
  const int windows[] = {size / 2 + 1, size, size + 37, 3};
  *window = windows[choice & 3];
  const int places[] = {0, -(size / 3) - 1, *window - size / 2, *window + 2};
  *at = places[(choice >> 2) & 3];
}

constexpr std::uint32_t kBase = 0xFF102030u;

// Blends what the overlay laid out over a picture of width x height filled with kBase, in
// `picture`'s own storage: a fresh picture at every step had a fifth of the time go to faulting
// its pages in.
__attribute__((no_sanitize("coverage"))) void Blend(const SubtitleOverlay& overlay, int width, int height,
                                                    std::vector<std::uint32_t>* picture) {
  picture->assign(static_cast<std::size_t>(width) * height, kBase);
  overlay.BlendInto(picture->data(), width, height, PictureRect{0, 0, width, height});
}

__attribute__((no_sanitize("coverage"))) bool Blank(const std::vector<std::uint32_t>& picture) {
  for (std::uint32_t pixel : picture)
    if (pixel != kBase) return false;
  return true;
}

// The picture blended into a window it partly covers: inside, the same pixels; outside, the
// window untouched.
__attribute__((no_sanitize("coverage"))) void CheckPlacement(const SubtitleOverlay& overlay, const Step& step,
                                                             const std::vector<std::uint32_t>& picture) {
  int window_width, window_height, x, y;
  Place(step.width, step.window_x, &window_width, &x);
  Place(step.height, step.window_y, &window_height, &y);
  // Exactly the window's size, so a pixel written past it is caught.
  std::unique_ptr<std::uint32_t[]> window(new std::uint32_t[static_cast<std::size_t>(window_width) * window_height]);
  for (int i = 0; i < window_width * window_height; ++i) window[i] = kBase;
  overlay.BlendInto(window.get(), window_width, window_height, PictureRect{x, y, step.width, step.height});
  bool same = true;
  for (int wy = 0; wy < window_height; ++wy) {
    for (int wx = 0; wx < window_width; ++wx) {
      const int px = wx - x, py = wy - y;
      const bool inside = px >= 0 && py >= 0 && px < step.width && py < step.height;
      const std::uint32_t want = inside ? picture[static_cast<std::size_t>(py) * step.width + px] : kBase;
      same &= window[static_cast<std::size_t>(wy) * window_width + wx] == want;
    }
  }
  Check(same, "the window differs from the picture blended at its place");
}

struct EventText {
  std::int64_t start_ms = 0, duration_ms = SubtitleStreamDecoder::kUnstatedDurationMs;
  std::string fields;
};

// "START,DURATION,FIELDS", the times within what the reader makes of a packet's (about 30,000
// years either way; a length of up to 2^32 - 1 ms); without both numbers, all fields.
EventText EventFrom(const std::string& part) {
  EventText event;
  const char* text = part.c_str();
  char* end = nullptr;
  errno = 0;
  const long long start = std::strtoll(text, &end, 10);
  if (end == text || *end != ',') {
    event.fields = part;
    return event;
  }
  const char* rest = end + 1;
  const long long duration = std::strtoll(rest, &end, 10);
  if (end == rest || *end != ',') {
    event.fields = part;
    return event;
  }
  event.start_ms = start < -1000000000000000LL ? -1000000000000000LL : start > 1000000000000000LL ? 1000000000000000LL : start;
  event.duration_ms = duration < 0 ? 0 : duration > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : duration;
  event.fields.assign(end + 1, part.size() - static_cast<std::size_t>(end + 1 - text));
  return event;
}

// Runs the steps, taking `pending` events into the queue before step i % steps (all before the
// first when `at_once`).
void Run(SubtitleOverlay& overlay, SubtitleEventQueue* queue, std::vector<EventText> pending,
         const std::vector<Step>& steps, bool at_once) {
  std::vector<std::uint32_t> shown;  // what the previous step laid out, blended; empty for nothing
  std::vector<std::uint32_t> picture;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (queue) {
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if ((at_once ? 0 : i % steps.size()) != s) continue;
        SubtitleEvent event;
        event.start_ms = pending[i].start_ms;
        event.duration_ms = pending[i].duration_ms;
        event.fields = pending[i].fields;
        queue->Push(std::move(event));
      }
    }
    const Step& step = steps[s];
    const bool changed = overlay.Update(step.seconds, step.width, step.height);
    const bool area = step.width > 0 && step.height > 0;
    if (!area) Check(!overlay.showing(), "laid out at a size without area");
    if (area) Blend(overlay, step.width, step.height, &picture);
    if (area && !Blank(picture)) {
      Check(overlay.showing(), "drew while showing nothing");
      CheckPlacement(overlay, step, picture);
    } else {
      picture.clear();
    }
    Check(changed || picture == shown, "what is laid out changed unreported");
    shown.swap(picture);
  }
}

const std::string& ScratchStem() {
  static const std::string stem = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/subtitle-fuzz-" + std::to_string(getpid());
  return stem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::uint8_t choices = data[0];
  const size_t step_count = data[1] % 8 + 1;
  if (size < 2 + 8 * step_count) return 0;
  std::vector<Step> steps;
  for (size_t i = 0; i < step_count; ++i) steps.push_back(StepFrom(data + 2 + 8 * i));
  const char* text = reinterpret_cast<const char*>(data + 2 + 8 * step_count);
  const size_t text_size = size - 2 - 8 * step_count;
  const int storage[][2] = {{0, 0}, {1, 1}, {160, 90}, {1920, 1080}};
  const int storage_width = storage[choices & 3][0], storage_height = storage[choices & 3][1];
  const double origins[] = {0.0, 0.5, -2.0, 1e9};
  const double origin = origins[(choices >> 2) & 3];
  const bool at_once = (choices >> 4) & 1;

  // The track as a stream's decoder gives it.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text_size; ++i) {
    if (text[i] == '\0')
      parts.emplace_back();
    else
      parts.back() += text[i];
  }
  std::vector<EventText> events;
  for (size_t i = 1; i < parts.size(); ++i) events.push_back(EventFrom(parts[i]));
  auto queue = std::make_shared<SubtitleEventQueue>(parts[0], std::vector<SubtitleFont>());
  if (std::unique_ptr<SubtitleOverlay> overlay = SubtitleOverlay::Create(queue, storage_width, storage_height)) {
    Run(*overlay, queue.get(), events, steps, at_once);
  } else {
    Check(parts[0].empty(), "no overlay for a header");
  }

  // The whole text as a file beside the film, read as each kind.
  for (const char* extension : {".ass", ".srt"}) {
    const std::string path = ScratchStem() + extension;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(text, 1, text_size, out);
    std::fclose(out);
    SubtitleFile file = ReadSubtitleFile(path, origin);
    // Read whole: no name is left behind when one of a fork-mode run's workers ends.
    std::remove(path.c_str());
    if (!file.events) continue;
    Check(file.codec != nullptr, "events without a decoder");
    if (std::unique_ptr<SubtitleOverlay> overlay = SubtitleOverlay::Create(file.events, storage_width, storage_height))
      Run(*overlay, nullptr, {}, steps, at_once);
  }
  return 0;
}
