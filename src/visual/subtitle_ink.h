// How much a subtitle event may cover at most, reckoned from its text before libass lays it
// out. libass draws every glyph and drawing whole, however much of it falls outside the
// picture, and bounds neither its time nor its memory: one line of four letters at 10,000
// points took 1.9 s and 4.7 GB at 1080 lines. The overlay leaves out events whose reckoning is
// out of all proportion to the screen.
//
// The reckoning errs high: every glyph counts as a square of the largest font size the text
// reaches (style, \fs, \fs+ steps, \t targets) stretched by the largest scales and shears and
// widened by the largest spacing and grown by the largest border and blur; a drawing counts as
// its points' bounding box scaled the same way. Each \be step counts the whole once more, since
// libass goes over all of it again (a line of 200 letters ten times as wide, under \blur25\be8,
// took seconds at 1080 lines). Turned text (\frz, the style's angle) counts as the box a line
// or drawing turns over, since libass turns them whole (a drawing 20,000 pixels long and 15
// high under a style turned 10 degrees took 0.8 s and 1.6 GB). Text turned in depth (\frx, \fry) whose glyphs or drawings are
// over 300 of the script's pixels is unbounded: libass's eye is about that far from the text,
// and what passes it comes out over the whole picture.
#pragma once

#include <string>

struct SubtitleInkStyle {
  double font_size = 0;
  double scale_x = 1, scale_y = 1;  // 1 is 100 %
  double outline = 0;
  double spacing = 0;
  double angle = 0;  // degrees
};

// The area, in the script's pixels squared, that the event's Text field may cover: `style` is
// its own style's, `largest` the largest of all the script's styles (for \r to another style).
// Infinite when the values grow without bound.
double SubtitleInk(const std::string& text, const SubtitleInkStyle& style, const SubtitleInkStyle& largest);
