// What reaches libass from a script, bounded before libass parses it. libass bounds neither the
// time nor the memory it spends on a value, and small files with values no script needs (a play
// area of 2147483647 by 1, a style of size -35097, a \be of 127 over a \blur of 100, 300,000
// unclosed braces) took seconds and gigabytes a drawing call. Each value that sets a size, a
// scale, a blur, a border, a shadow, a spacing, a position, a rotation or a clip is clamped to
// a range well beyond what real typesetting uses; a value that is not a finite number is left
// out, which libass reads as a missing one. Values within range pass byte for byte, so a real
// script is drawn exactly as it would be without the bounds.
//
// The ranges, in the script's own pixels where they are lengths (real scripts lay out in 384 to
// 3840 pixels across; the largest typeset signs reach a few hundred points):
// - play and layout area: 64 to 16384 a side, neither side over 8 times the other; outside that
//   the value is missing, and libass derives it from the other one or takes 384x288;
// - each value's magnitude (libass takes a negative size as its magnitude): font size 1000,
//   scales 1000 %, spacing 100, shear 10, weight 1000;
// - border 64, shadow 100 (real shadows are a few pixels; one of 1000 took 130 ms a layout),
//   \blur 25 (the softest glows of real scripts stay under 20, and the cost grows with the square
//   of it) and \be 8 (real scripts use 1 to 3; each step is a pass over the whole bitmap);
// - rotation 36000 degrees (a hundred turns), a transform's acceleration 100 (a power of the
//   time: real scripts use 0.5 to 5, and a large negative one makes every value infinite);
// - positions, margins, \move, \org, \pbo and clip rectangles 100000, and the points of drawings
//   and vector clips 1000000 (libass keeps them in 26.6 fixed point);
// - an event's text at most 64 KiB and 2000 characters; a `{` that no `}` follows is a letter
//   to libass, and is passed as the escaped letter `\{`, which libass does not search onward from
//   (in a drawing, where it is no letter, it is left out).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SubtitleScriptBounds {
  static constexpr int kMinPlayRes = 64;
  static constexpr int kMaxPlayRes = 16384;
  static constexpr int kMaxPlayResRatio = 8;
  static constexpr double kMaxFontSize = 1000;
  static constexpr double kMaxScalePercent = 1000;
  static constexpr double kMaxSpacing = 100;
  static constexpr double kMaxShear = 10;
  static constexpr double kMaxWeight = 1000;
  static constexpr double kMaxBorder = 64;
  static constexpr double kMaxShadow = 100;
  static constexpr double kMaxBlur = 25;
  static constexpr double kMaxBe = 8;
  static constexpr double kMaxDegrees = 36000;
  static constexpr double kMaxAcceleration = 100;
  static constexpr double kMaxPosition = 100000;
  static constexpr double kMaxDrawingPoint = 1000000;
  static constexpr std::size_t kMaxTextBytes = 64 << 10;
  static constexpr std::size_t kMaxTextCharacters = 2000;
};

// The script header (its [Script Info], styles and any events it carries) with its values
// bounded, its lines and sections read as libass reads them; [Fonts] passes unchanged.
std::string BoundSubtitleHeader(const std::string& header);
// The names of the fields of an event as the reader queues it (after its read order), as libass
// reads them by the header's [Events] Format: Layer, Style, Name, MarginL, MarginR, MarginV,
// Effect, Text for most scripts.
std::vector<std::string> SubtitleEventFieldNames(const std::string& header);
// Such an event with its values bounded.
std::string BoundSubtitleEventFields(const std::string& fields, const std::vector<std::string>& names);
// An event's Text field alone.
std::string BoundSubtitleText(const std::string& text);
