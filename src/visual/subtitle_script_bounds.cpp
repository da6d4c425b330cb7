#include "visual/subtitle_script_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

using Bounds = SubtitleScriptBounds;

bool StartsWithNoCase(const std::string& s, std::size_t at, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (s.size() - std::min(at, s.size()) < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Formatted(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// `text` with the number it starts with (after any spaces) held within +-limit: unchanged when
// it has none or one within range; without the number when it is not finite.
std::string BoundNumber(const std::string& text, double limit) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin) return text;
  const std::string spaces = text.substr(0, text.find_first_not_of(" \t"));
  const std::string rest(end);
  if (!std::isfinite(value)) return spaces + rest;
  if (std::fabs(value) <= limit) return text;
  // "\fs+N" is a step, not a size: the sign stays.
  const bool plus = text[spaces.size()] == '+';
  return spaces + (plus ? "+" : "") + Formatted(std::copysign(limit, value)) + rest;
}

// The points of a drawing or a vector clip, each held within kMaxDrawingPoint.
std::string BoundDrawing(const std::string& drawing) {
  std::string out;
  const char* begin = drawing.c_str();
  for (std::size_t at = 0; at < drawing.size();) {
    const char c = drawing[at];
    char* end = nullptr;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') std::strtod(begin + at, &end);
    if (!end || end == begin + at) {
      out += c;
      ++at;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(end - (begin + at));
    out += BoundNumber(drawing.substr(at, length), Bounds::kMaxDrawingPoint);
    at += length;
  }
  return out;
}

// Whether a drawing starts as every drawing libass draws does: a move to a point.
bool StartsWithMove(const std::string& drawing) {
  const char* at = drawing.c_str();
  while (*at == ' ' || *at == '\t') ++at;
  if (*at != 'm' && *at != 'n') return false;
  ++at;
  for (int i = 0; i < 2; ++i) {
    char* end = nullptr;
    std::strtod(at, &end);
    if (end == at) return false;
    at = end;
  }
  return true;
}

// The override tags whose values are bounded, in the order libass tries their names (a longer
// name before one it starts with).
enum class Arguments { kValue, kPoints, kMove, kClip, kTransform };
struct TagBound {
  const char* name;
  Arguments arguments;
  double limit;
};
constexpr TagBound kTags[] = {
    {"xbord", Arguments::kValue, Bounds::kMaxBorder},
    {"ybord", Arguments::kValue, Bounds::kMaxBorder},
    {"xshad", Arguments::kValue, Bounds::kMaxShadow},
    {"yshad", Arguments::kValue, Bounds::kMaxShadow},
    {"fax", Arguments::kValue, Bounds::kMaxShear},
    {"fay", Arguments::kValue, Bounds::kMaxShear},
    {"iclip", Arguments::kClip, Bounds::kMaxPosition},
    {"blur", Arguments::kValue, Bounds::kMaxBlur},
    {"fscx", Arguments::kValue, Bounds::kMaxScalePercent},
    {"fscy", Arguments::kValue, Bounds::kMaxScalePercent},
    {"fsp", Arguments::kValue, Bounds::kMaxSpacing},
    {"fs", Arguments::kValue, Bounds::kMaxFontSize},
    {"bord", Arguments::kValue, Bounds::kMaxBorder},
    {"move", Arguments::kMove, Bounds::kMaxPosition},
    {"frx", Arguments::kValue, Bounds::kMaxDegrees},
    {"fry", Arguments::kValue, Bounds::kMaxDegrees},
    {"frz", Arguments::kValue, Bounds::kMaxDegrees},
    {"fr", Arguments::kValue, Bounds::kMaxDegrees},
    {"pos", Arguments::kPoints, Bounds::kMaxPosition},
    {"org", Arguments::kPoints, Bounds::kMaxPosition},
    {"t", Arguments::kTransform, 0},
    {"clip", Arguments::kClip, Bounds::kMaxPosition},
    {"be", Arguments::kValue, Bounds::kMaxBe},
    {"b", Arguments::kValue, Bounds::kMaxWeight},
    {"shad", Arguments::kValue, Bounds::kMaxShadow},
    {"pbo", Arguments::kValue, Bounds::kMaxPosition},
};

const TagBound* TagAt(const std::string& block, std::size_t at) {
  for (const TagBound& tag : kTags)
    if (block.compare(at, std::strlen(tag.name), tag.name) == 0) return &tag;
  return nullptr;
}

std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == by)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, char by) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, by) : "") + parts[i];
  return out;
}

std::string BoundTags(const std::string& block, int* drawing);

// A tag's parenthesised arguments, without their parentheses.
std::string BoundArguments(const TagBound& tag, const std::string& arguments, int* drawing) {
  if (tag.arguments == Arguments::kTransform) {
    // \t(t1, t2, accel, tags): the tags from the first backslash on.
    const std::size_t tags = arguments.find('\\');
    if (tags == std::string::npos) return arguments;
    // The acceleration is the third number of three, or the one number: a power of the time.
    std::vector<std::string> numbers = Split(arguments.substr(0, tags), ',');
    const std::size_t given = numbers.size() - 1;
    if (given == 1 || given == 3) numbers[given - 1] = BoundNumber(numbers[given - 1], Bounds::kMaxAcceleration);
    int ignored = *drawing;
    return Joined(numbers, ',') + BoundTags(arguments.substr(tags), &ignored);
  }
  std::vector<std::string> parts = Split(arguments, ',');
  if (tag.arguments == Arguments::kClip && parts.size() <= 2) {
    parts.back() = BoundDrawing(parts.back());
    return Joined(parts, ',');
  }
  // \move's fifth and sixth are times.
  const std::size_t points = tag.arguments == Arguments::kMove ? 4 : parts.size();
  for (std::size_t i = 0; i < parts.size() && i < points; ++i) parts[i] = BoundNumber(parts[i], tag.limit);
  return Joined(parts, ',');
}

// The inside of an override block; `drawing` follows \p.
std::string BoundTags(const std::string& block, int* drawing) {
  std::string out;
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t slash = block.find('\\', at);
    out += block.substr(at, slash == std::string::npos ? std::string::npos : slash + 1 - at);
    if (slash == std::string::npos) break;
    at = slash + 1;
    while (at < block.size() && block[at] == ' ') out += block[at++];
    const TagBound* tag = TagAt(block, at);
    if (!tag) {
      if (block[at] == 'p' && at + 1 < block.size() && (std::isdigit(static_cast<unsigned char>(block[at + 1])) ||
                                                        block[at + 1] == '-'))
        *drawing = std::atoi(block.c_str() + at + 1);
      continue;
    }
    const std::size_t name_end = at + std::strlen(tag->name);
    out += tag->name;
    at = name_end;
    if (at < block.size() && block[at] == '(') {
      // libass ends the arguments at the first parenthesis closed, a transform's as well.
      std::size_t close = block.find(')', at);
      if (close == std::string::npos) close = block.size();
      out += '(' + BoundArguments(*tag, block.substr(at + 1, close - at - 1), drawing);
      if (close < block.size()) out += ')';
      at = std::min(close + 1, block.size());
      continue;
    }
    const std::size_t value_end = std::min(block.find('\\', at), block.size());
    const std::string value = block.substr(at, value_end - at);
    out += tag->arguments == Arguments::kValue ? BoundNumber(value, tag->limit) : value;
    at = value_end;
  }
  return out;
}

// Bytes of the UTF-8 character starting with `lead`.
std::size_t CharacterBytes(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The line split into `count` fields at its commas, the last taking the rest.
std::vector<std::string> Fields(const std::string& line, std::size_t count) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (fields.size() + 1 < count) {
    const std::size_t comma = line.find(',', at);
    if (comma == std::string::npos) break;
    fields.push_back(line.substr(at, comma - at));
    at = comma + 1;
  }
  fields.push_back(line.substr(at));
  return fields;
}

// How libass reads an integer of the header: &H or 0x hex right at its start, else decimal, after
// spaces and a sign, modulo 2^32.
std::int32_t HeaderInteger(const std::string& text) {
  std::size_t at = 0;
  unsigned base = 10;
  if (StartsWithNoCase(text, 0, "&h") || StartsWithNoCase(text, 0, "0x")) {
    base = 16;
    at = 2;
  }
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint32_t sign = 1;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? ~0u : 1;
  if (base == 16 && StartsWithNoCase(text, at, "0x")) at += 2;
  std::uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
    const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                           : base == 16 && c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                                 : base;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return static_cast<std::int32_t>(value * sign);
}

// A style's or an event's field, by the name its section's Format line gives it.
std::string BoundField(const std::string& name, const std::string& value) {
  static constexpr std::size_t kMaxFontNameBytes = 128;
  if (name == "fontname") {
    std::size_t cut = std::min(value.size(), kMaxFontNameBytes);
    while (cut < value.size() && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return value.substr(0, cut);
  }
  struct Limit {
    const char* name;
    double limit;
  };
  static constexpr Limit kLimits[] = {
      {"fontsize", Bounds::kMaxFontSize}, {"scalex", Bounds::kMaxScalePercent}, {"scaley", Bounds::kMaxScalePercent},
      {"spacing", Bounds::kMaxSpacing},   {"angle", Bounds::kMaxDegrees},        {"outline", Bounds::kMaxBorder},
      {"shadow", Bounds::kMaxShadow},     {"marginl", Bounds::kMaxPosition},     {"marginr", Bounds::kMaxPosition},
      {"marginv", Bounds::kMaxPosition},  {"blur", Bounds::kMaxBlur},
  };
  for (const Limit& limit : kLimits) {
    if (name != limit.name) continue;
    // Margins are integers to libass, which wraps them past 32 bits.
    if (name.compare(0, 6, "margin") == 0) {
      const double read = HeaderInteger(value);
      return std::fabs(read) <= limit.limit ? value : Formatted(std::copysign(limit.limit, read));
    }
    return BoundNumber(value, limit.limit);
  }
  return name == "text" ? BoundSubtitleText(value) : value;
}

// A Format line's names, as libass matches them: in any case, up to Text, which takes the rest.
std::vector<std::string> FormatNames(const std::string& list) {
  std::vector<std::string> names;
  for (std::string name : Split(list, ',')) {
    name = Trimmed(name);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    names.push_back(name);
    if (name == "text") break;
  }
  return names;
}

std::string BoundLine(const std::string& line, std::size_t prefix, const std::vector<std::string>& names) {
  std::vector<std::string> fields = Fields(line.substr(prefix), names.size());
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = BoundField(names[i], fields[i]);
  return line.substr(0, prefix) + Joined(fields, ',');
}

// The [Script Info] keys whose lines are left out, as libass would find them missing.
struct PlayArea {
  std::int32_t x = 0, y = 0;
  bool has_x = false, has_y = false;
  // Whether the value libass would read for each side is left out.
  void Decide(bool* drop_x, bool* drop_y) const {
    const auto in_range = [](std::int32_t v) { return v >= Bounds::kMinPlayRes && v <= Bounds::kMaxPlayRes; };
    *drop_x = has_x && !in_range(x);
    *drop_y = has_y && !in_range(y);
    // Out of all proportion, the width goes: libass derives it from the height.
    if (has_x && has_y && !*drop_x && !*drop_y &&
        (x > static_cast<std::int64_t>(y) * Bounds::kMaxPlayResRatio ||
         y > static_cast<std::int64_t>(x) * Bounds::kMaxPlayResRatio))
      *drop_x = true;
  }
};

enum class Section { kOther, kInfo, kStyles, kEvents };

constexpr char kAssStyleFormat[] =
    "Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
    "Encoding";
constexpr char kSsaStyleFormat[] =
    "Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, "
    "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding";
constexpr char kEventFormat[] = "Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

// A line of a header as libass reads it: lines end at either a CR or an LF, and only the sections
// libass knows open one (any other bracketed line is read in the section before it).
struct HeaderLine {
  std::string text, end;
  std::size_t start;  // of its text after spaces
  Section section;
};

std::vector<HeaderLine> HeaderLines(const std::string& header) {
  struct Opening {
    const char* name;
    Section section;
  };
  static constexpr Opening kOpenings[] = {{"[script info]", Section::kInfo},
                                          {"[v4 styles]", Section::kStyles},
                                          {"[v4+ styles]", Section::kStyles},
                                          {"[events]", Section::kEvents},
                                          {"[fonts]", Section::kOther}};
  std::vector<HeaderLine> lines;
  Section section = Section::kOther;
  for (std::size_t at = 0; at <= header.size();) {
    const std::size_t end = std::min(header.find_first_of("\r\n", at), header.size());
    HeaderLine line;
    line.text = header.substr(at, end - at);
    line.end = header.substr(end, end < header.size());
    line.start = std::min(line.text.find_first_not_of(" \t"), line.text.size());
    for (const Opening& opening : kOpenings)
      if (StartsWithNoCase(line.text, line.start, opening.name)) section = opening.section;
    line.section = section;
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The [Events] Format libass reads the events by: the last one given, or its own.
std::vector<std::string> EventFormat(const std::vector<HeaderLine>& lines) {
  std::vector<std::string> names = FormatNames(kEventFormat);
  for (const HeaderLine& line : lines)
    if (line.section == Section::kEvents && StartsWithNoCase(line.text, line.start, "Format:"))
      names = FormatNames(line.text.substr(line.start + 7));
  return names;
}

}  // namespace

std::string BoundSubtitleText(const std::string& text) {
  const std::size_t size = std::min(text.size(), Bounds::kMaxTextBytes);
  // libass looks for a block's end from every `{`; after the last `}`, none has one.
  const std::size_t last_close = text.rfind('}', size - (size > 0));
  std::string out;
  out.reserve(size);
  int drawing = 0;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < size;) {
    const bool closed = last_close != std::string::npos && at < last_close;
    if (text[at] == '{' && closed) {
      const std::size_t close = text.find('}', at);
      out += '{' + BoundTags(text.substr(at + 1, close - at - 1), &drawing) + '}';
      at = close + 1;
    } else if (drawing > 0) {
      // A drawing ends at the next `{`; one no `}` follows is no part of it, and would have libass
      // search onward from it.
      const std::size_t from = at + (text[at] == '{');
      const std::size_t next = std::min(text.find('{', from), size);
      // One that does not start with a move is left out: libass reckons its size from points
      // it then does not have.
      if (StartsWithMove(text.substr(from, next - from))) out += BoundDrawing(text.substr(from, next - from));
      at = next;
    } else {
      if (characters++ >= Bounds::kMaxTextCharacters) break;
      std::size_t bytes = CharacterBytes(static_cast<unsigned char>(text[at]));
      if (text[at] == '\\' && at + 1 < size && text[at + 1] && std::strchr("Nnh{}", text[at + 1])) bytes = 2;
      if (text[at] == '{') out += '\\';
      out += text.substr(at, std::min(bytes, size - at));
      at += bytes;
    }
  }
  return out;
}

std::vector<std::string> SubtitleEventFieldNames(const std::string& header) {
  std::vector<std::string> names = {"layer"};
  const std::vector<std::string> format = EventFormat(HeaderLines(header));
  // libass reads a queued event's fields by the script's own Format, less its first three.
  names.insert(names.end(), format.begin() + std::min<std::size_t>(3, format.size()), format.end());
  return names;
}

std::string BoundSubtitleEventFields(const std::string& fields, const std::vector<std::string>& names) {
  return BoundLine(fields, 0, names);
}

std::string BoundSubtitleHeader(const std::string& header) {
  const std::vector<HeaderLine> lines = HeaderLines(header);
  // The play and layout areas as libass would read them (the last line of each counts).
  PlayArea play, layout;
  static const char* const kAreaKeys[] = {"PlayResX:", "PlayResY:", "LayoutResX:", "LayoutResY:"};
  for (const HeaderLine& line : lines) {
    if (line.section != Section::kInfo) continue;
    for (int k = 0; k < 4; ++k) {
      if (!StartsWithNoCase(line.text, line.start, kAreaKeys[k])) continue;
      PlayArea& area = k < 2 ? play : layout;
      (k % 2 == 0 ? area.x : area.y) = HeaderInteger(line.text.substr(line.start + std::strlen(kAreaKeys[k])));
      (k % 2 == 0 ? area.has_x : area.has_y) = true;
    }
  }
  bool drop[4];
  play.Decide(&drop[0], &drop[1]);
  layout.Decide(&drop[2], &drop[3]);

  std::vector<std::string> style_names = FormatNames(kAssStyleFormat);
  std::vector<std::string> event_names = FormatNames(kEventFormat);
  bool styles_formatted = false;
  std::string out;
  for (const HeaderLine& line : lines) {
    std::string text = line.text;
    const std::size_t start = line.start;
    bool keep = true;
    if (line.section == Section::kInfo) {
      for (int k = 0; k < 4; ++k) keep &= !(drop[k] && StartsWithNoCase(text, start, kAreaKeys[k]));
      if (StartsWithNoCase(text, start, "WrapStyle:")) {
        const std::int32_t wrap = HeaderInteger(text.substr(start + 10));
        keep &= wrap >= 0 && wrap <= 3;
      }
    } else if (line.section == Section::kStyles || line.section == Section::kEvents) {
      const bool styles = line.section == Section::kStyles;
      // SSA's styles without a Format line of their own have fields of their own.
      if (styles && !styles_formatted && StartsWithNoCase(text, start, "[v4 styles]"))
        style_names = FormatNames(kSsaStyleFormat);
      std::vector<std::string>& names = styles ? style_names : event_names;
      const char* entry = styles ? "Style:" : "Dialogue:";
      if (StartsWithNoCase(text, start, "Format:")) {
        names = FormatNames(text.substr(start + 7));
        styles_formatted |= styles;
      } else if (StartsWithNoCase(text, start, entry)) {
        text = BoundLine(text, start + std::strlen(entry), names);
      }
    }
    if (keep) out += text + line.end;
  }
  return out;
}
