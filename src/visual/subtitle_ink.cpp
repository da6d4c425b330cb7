#include "visual/subtitle_ink.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();
constexpr double kMaxExtentTurnedInDepth = 300;

// The largest of each value the text reaches anywhere.
struct Reach {
  double font_size, scale_x, scale_y, outline;
  double shear_x = 0, shear_y = 0;
  double blur = 0, be = 0;
  double spacing = 0;
  bool turns_in_depth = false;  // \frx or \fry
  bool turned = false;          // in depth or not
  double extent = 0;  // the largest drawing's side
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A tag's number at `at` (libass reads a prefix of it the same way); its size, infinite for
// none that is finite.
double Number(const char* at, bool* relative = nullptr) {
  if (relative) *relative = *at == '+' || *at == '-';
  char* end = nullptr;
  const double value = std::strtod(at, &end);
  if (end == at) return 0;
  return std::isfinite(value) ? std::fabs(value) : kUnbounded;
}

void Grow(double* reach, double value) { *reach = std::isnan(value) ? kUnbounded : std::max(*reach, value); }

// The tag at `at`, just after its backslash, and where its name ends.
const char* ReadTag(const char* at, const SubtitleInkStyle& largest, Reach* reach, int* drawing) {
  const char* name = at;
  while (IsLetter(*at)) ++at;
  const std::string tag(name, at);
  if (tag == "fs") {
    bool relative = false;
    const double value = Number(at, &relative);
    // "\fs+N" and "\fs-N" change the size by N tenths of itself.
    if (relative)
      reach->font_size *= 1 + value / 10;
    else
      Grow(&reach->font_size, value);
  } else if (tag == "fscx") {
    Grow(&reach->scale_x, Number(at) / 100);
  } else if (tag == "fscy") {
    Grow(&reach->scale_y, Number(at) / 100);
  } else if (tag == "bord" || tag == "xbord" || tag == "ybord") {
    Grow(&reach->outline, Number(at));
  } else if (tag == "frx" || tag == "fry") {
    reach->turns_in_depth |= Number(at) != 0;
    reach->turned |= Number(at) != 0;
  } else if (tag == "frz" || tag == "fr") {
    reach->turned |= Number(at) != 0;
  } else if (tag == "fsp") {
    Grow(&reach->spacing, Number(at));
  } else if (tag == "blur") {
    Grow(&reach->blur, Number(at));
  } else if (tag == "be") {
    Grow(&reach->be, Number(at));
  } else if (tag == "fax") {
    Grow(&reach->shear_x, Number(at));
  } else if (tag == "fay") {
    Grow(&reach->shear_y, Number(at));
  } else if (tag == "p") {
    *drawing = static_cast<int>(std::min(Number(at), 64.0));
  } else if (!tag.empty() && tag[0] == 'r') {
    // Back to a style, maybe another one.
    Grow(&reach->font_size, largest.font_size);
    Grow(&reach->scale_x, largest.scale_x);
    Grow(&reach->scale_y, largest.scale_y);
    Grow(&reach->outline, largest.outline);
    Grow(&reach->spacing, largest.spacing);
    reach->turned |= largest.angle != 0;
  }
  return at;
}

// The override block from `at` (after its brace) to its closing brace or the end.
const char* ReadBlock(const char* at, const SubtitleInkStyle& largest, Reach* reach, int* drawing) {
  while (*at && *at != '}') {
    if (*at == '\\')
      at = ReadTag(at + 1, largest, reach, drawing);
    else
      ++at;
  }
  return *at ? at + 1 : at;
}

// What a w x h box covers once spaced, sheared, outlined and blurred as the text may be: a blur
// spreads over about twice its radius, each \be step over a pixel more.
// `leaning` is the width a vertical shear leans over: libass leans a line of glyphs as a whole.
double Covered(double width, double height, double leaning, const Reach& reach) {
  const double w = width + reach.shear_x * height, h = height + reach.shear_y * leaning;
  const double grown = reach.outline + 2 * reach.blur + reach.be;
  const double across = w + reach.spacing * reach.scale_x + 2 * grown, down = h + 2 * grown;
  // Turned, the box covers the box it turns over: at most half the square of its sides' sum.
  return reach.turned ? (across + down) * (across + down) / 2 : across * down;
}

// The drawing's bounding box from `at` to the next block; its points' coordinates alternate x, y.
const char* ReadDrawing(const char* at, int scale, const Reach& reach, double* ink, double* extent) {
  double low[2] = {0, 0}, high[2] = {0, 0};
  bool any = false;
  int axis = 0;
  while (*at && *at != '{') {
    char* end = nullptr;
    const double value = (std::isdigit(static_cast<unsigned char>(*at)) || *at == '-' || *at == '+' || *at == '.')
                             ? std::strtod(at, &end)
                             : 0;
    if (end && end != at) {
      const double v = std::isfinite(value) ? value : kUnbounded;
      if (!any) low[0] = high[0] = low[1] = high[1] = 0;
      any = true;
      low[axis] = std::min(low[axis], v);
      high[axis] = std::max(high[axis], v);
      axis ^= 1;
      at = end;
    } else {
      ++at;
    }
  }
  if (any) {
    const double unit = std::ldexp(1.0, -(scale - 1));
    const double width = (high[0] - low[0]) * unit * reach.scale_x, height = (high[1] - low[1]) * unit * reach.scale_y;
    *extent = std::max({*extent, width, height});
    *ink += Covered(width, height, width, reach);
  }
  return at;
}

}  // namespace

double SubtitleInk(const std::string& text, const SubtitleInkStyle& style, const SubtitleInkStyle& largest) {
  Reach reach{style.font_size, style.scale_x, style.scale_y, style.outline};
  reach.spacing = style.spacing;
  reach.turned = style.angle != 0;
  // First the largest values reached, then the glyphs and drawings they apply to.
  // A `{` after the last `}` opens no block: libass draws it as a letter.
  const char* last_close = std::strrchr(text.c_str(), '}');
  const auto opens_block = [last_close](const char* at) { return *at == '{' && last_close && at < last_close; };
  int drawing = 0;
  for (const char* at = text.c_str(); *at;)
    at = opens_block(at) ? ReadBlock(at + 1, largest, &reach, &drawing) : at + 1;
  for (double* value : {&reach.font_size, &reach.scale_x, &reach.scale_y, &reach.outline, &reach.shear_x, &reach.shear_y,
                        &reach.blur, &reach.be, &reach.spacing})
    if (!std::isfinite(*value)) return kUnbounded;

  double ink = 0, extent = 0;
  double glyphs = 0;
  drawing = 0;
  Reach ignored = reach;
  for (const char* at = text.c_str(); *at;) {
    if (opens_block(at)) {
      at = ReadBlock(at + 1, largest, &ignored, &drawing);
    } else if (drawing > 0) {
      at = ReadDrawing(at, drawing, reach, &ink, &extent);
    } else {
      glyphs += (static_cast<unsigned char>(*at) & 0xC0) != 0x80;
      ++at;
    }
  }
  const double glyph_width = reach.font_size * reach.scale_x, glyph_height = reach.font_size * reach.scale_y;
  const double line = glyphs * (glyph_width + reach.spacing * reach.scale_x);
  // libass turns a line of glyphs as a whole.
  if (reach.turned && glyphs > 0)
    ink += Covered(line, glyph_height, line, reach);
  else
    ink += glyphs * Covered(glyph_width, glyph_height, line, reach);
  // Each \be step goes over all of it again: it counts as that much more.
  ink *= 1 + reach.be;
  // Turned in depth, a glyph or drawing reaching past libass's eye (about 300 pixels of the
  // script from the point it turns about) comes out all over the picture: one of 500 took 5 s
  // and 6.8 GB a layout.
  if (glyphs > 0) extent = std::max(extent, reach.font_size * std::max(reach.scale_x, reach.scale_y));
  if (reach.turns_in_depth && extent > kMaxExtentTurnedInDepth) return kUnbounded;
  return std::isnan(ink) ? kUnbounded : ink;
}
