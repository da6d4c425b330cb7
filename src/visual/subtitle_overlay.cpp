#include "visual/subtitle_overlay.h"

#include <ass/ass.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <new>

#include "platform/system_fonts.h"
#include "visual/subtitle_ink.h"
#include "visual/subtitle_script_bounds.h"

namespace {

// libass's own messages go nowhere: a damaged script would fill any log.
void Quiet(int, const char*, va_list, void*) {}

// libass takes a negative size as its magnitude.
SubtitleInkStyle InkStyleOf(const ASS_Style& style) {
  return SubtitleInkStyle{std::fabs(style.FontSize), style.ScaleX,           style.ScaleY,
                          style.Outline,            std::fabs(style.Spacing), style.Angle};
}

// Whether an event's look changes while it shows: transforms, moves, fades and karaoke.
bool Animated(const char* text) {
  if (!text) return false;
  for (const char* tag : {"\\t", "\\move", "\\fad", "\\k", "\\K"})
    if (std::strstr(text, tag)) return true;
  return false;
}

double ImageBytes(const ASS_Image* image) {
  double bytes = 0;
  for (; image; image = image->next) bytes += static_cast<double>(std::max(0, image->h)) * std::max(0, image->stride);
  return bytes;
}

// A value that is no number reckons as unbounded.
double Larger(double a, double b) { return std::isnan(b) ? HUGE_VAL : std::max(a, b); }

// The play area libass lays the script out in: its own, or what libass takes when it states
// none or half of one.
double ScriptArea(const ASS_Track& track) {
  double x = track.PlayResX, y = track.PlayResY;
  if (x <= 0 && y <= 0) {
    x = 384;
    y = 288;
  } else if (y <= 0) {
    y = std::max(1.0, x * 3 / 4);
  } else if (x <= 0) {
    x = std::max(1.0, y * 4 / 3);
  }
  return x * y;
}

}  // namespace

std::unique_ptr<SubtitleOverlay> SubtitleOverlay::Create(std::shared_ptr<SubtitleEventQueue> events,
                                                         int storage_width, int storage_height) {
  if (!events || events->header().empty()) return nullptr;
  std::unique_ptr<SubtitleOverlay> overlay(new (std::nothrow) SubtitleOverlay);
  if (!overlay) return nullptr;
  overlay->events_ = std::move(events);
  overlay->library_ = ass_library_init();
  if (!overlay->library_) return nullptr;
  ass_set_message_cb(overlay->library_, Quiet, nullptr);
  // Fonts a script embeds in its own [Fonts] section are used as well.
  ass_set_extract_fonts(overlay->library_, 1);
  for (const SubtitleFont& font : overlay->events_->fonts()) {
    ass_add_font(overlay->library_, font.name.c_str(), font.data.data(), static_cast<int>(font.data.size()));
  }
  overlay->renderer_ = ass_renderer_init(overlay->library_);
  if (!overlay->renderer_) return nullptr;
  ass_set_cache_limits(overlay->renderer_, 0, kBitmapCacheMegabytes);
  ass_set_fonts(overlay->renderer_, nullptr, SubtitleFallbackFamily(), ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  overlay->track_ = ass_new_track(overlay->library_);
  if (!overlay->track_) return nullptr;
  std::string header = BoundSubtitleHeader(overlay->events_->header());
  overlay->field_names_ = SubtitleEventFieldNames(header);
  ass_process_codec_private(overlay->track_, header.data(), static_cast<int>(header.size()));
  // The reader's events carry no read order of their own (see TakeNewEvents).
  ass_set_check_readorder(overlay->track_, 0);
  overlay->script_area_ = ScriptArea(*overlay->track_);
  // A header may carry events of its own.
  overlay->BoundEventsFrom(0);
  overlay->storage_width_ = storage_width;
  overlay->storage_height_ = storage_height;
  return overlay;
}

SubtitleOverlay::~SubtitleOverlay() {
  if (track_) ass_free_track(track_);
  if (renderer_) ass_renderer_done(renderer_);
  if (library_) ass_library_done(library_);
}

void SubtitleOverlay::TakeNewEvents() {
  events_->TakeAll(&taken_);
  for (SubtitleEvent& event : taken_) {
    if (seen_.size() >= kMaxEvents || event.fields.size() > kMaxEventBytes - seen_bytes_) continue;
    std::string key = std::to_string(event.start_ms) + ',' + std::to_string(event.duration_ms) + ',' + event.fields;
    if (!seen_.insert(std::move(key)).second) continue;
    seen_bytes_ += event.fields.size();
    // In the form Matroska stores an ASS event in: the read order, then the fields.
    std::string chunk = std::to_string(next_read_order_++) + ',' + BoundSubtitleEventFields(event.fields, field_names_);
    const int before = track_->n_events;
    ass_process_chunk(track_, chunk.data(), static_cast<int>(chunk.size()), event.start_ms, event.duration_ms);
    BoundEventsFrom(before);
  }
  taken_.clear();
}

void SubtitleOverlay::BoundEventsFrom(int first) {
  SubtitleInkStyle largest;
  for (int i = 0; i < track_->n_styles; ++i) {
    const SubtitleInkStyle style = InkStyleOf(track_->styles[i]);
    largest.font_size = Larger(largest.font_size, style.font_size);
    largest.scale_x = Larger(largest.scale_x, style.scale_x);
    largest.scale_y = Larger(largest.scale_y, style.scale_y);
    largest.outline = Larger(largest.outline, style.outline);
    largest.spacing = Larger(largest.spacing, style.spacing);
    if (style.angle != 0) largest.angle = style.angle;
  }
  for (int i = first; i < track_->n_events;) {
    const ASS_Event& event = track_->events[i];
    const bool styled = event.Style >= 0 && event.Style < track_->n_styles;
    const double screens =
        SubtitleInk(event.Text ? event.Text : "", styled ? InkStyleOf(track_->styles[event.Style]) : largest, largest) /
        script_area_;
    if (!(screens <= kMaxEventScreens)) {
      RemoveEvent(i);
      continue;
    }
    inks_.push_back(Ink{event.Start, event.Start + event.Duration, screens, Animated(event.Text), false});
    ++i;
  }
}

void SubtitleOverlay::RemoveEvent(int i) {
  // The last event takes the place of the one left out; libass keeps them in no order.
  ass_free_event(track_, i);
  track_->events[i] = track_->events[track_->n_events - 1];
  --track_->n_events;
  if (static_cast<std::size_t>(i) < inks_.size()) {
    inks_[i] = inks_.back();
    inks_.pop_back();
  }
}

double SubtitleOverlay::ShownScreens(long long ms) const {
  double screens = 0;
  for (const Ink& ink : inks_)
    if (ink.on_show(ms)) screens += ink.screens;
  return screens;
}

void SubtitleOverlay::NoteOnShow(long long ms) {
  for (Ink& ink : inks_) ink.was_on_show = ink.on_show(ms);
}

void SubtitleOverlay::GiveUpAfterSlowLayout(long long ms) {
  bool any_new = false, any_animated = false;
  for (const Ink& ink : inks_) {
    if (!ink.on_show(ms)) continue;
    any_new |= !ink.was_on_show;
    any_animated |= ink.animated;
  }
  for (int i = static_cast<int>(inks_.size()) - 1; i >= 0; --i) {
    const Ink& ink = inks_[i];
    if (!ink.on_show(ms) || (any_new && ink.was_on_show) || (!any_new && any_animated && !ink.animated)) continue;
    RemoveEvent(i);
    ++given_up_;
  }
}

bool SubtitleOverlay::Update(double seconds, int width, int height) {
  TakeNewEvents();
  const bool was_showing = images_ != nullptr;
  // A picture without area, or a time that is none, shows nothing; and what libass laid out
  // before, at another size, stays out of any later blend.
  const double ms = std::floor(seconds * 1000.0);
  if (width <= 0 || height <= 0 || !std::isfinite(ms) || std::fabs(ms) > 1e15 ||
      ShownScreens(static_cast<long long>(ms)) > kMaxShownScreens) {
    images_ = nullptr;
    return was_showing;
  }
  const bool resized = width != width_ || height != height_;
  if (resized) {
    width_ = width;
    height_ = height;
    ass_set_frame_size(renderer_, width, height);
    if (storage_width_ > 0 && storage_height_ > 0)
      ass_set_storage_size(renderer_, storage_width_, storage_height_);
    else
      ass_set_storage_size(renderer_, width, height);
  }
  int change = 0;
  const double budget_bytes = kLayoutBudgetScreens * width * height;
  // Over the budget, the events that may have caused it are given up and what is left is laid
  // out again (laid out before, it comes from libass's caches); over it again, nothing shows.
  for (int attempt = 0;; ++attempt) {
    const auto started = std::chrono::steady_clock::now();
    images_ = ass_render_frame(renderer_, track_, static_cast<long long>(ms), &change);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (took <= kLayoutBudgetSeconds && ImageBytes(images_) <= budget_bytes) break;
    GiveUpAfterSlowLayout(static_cast<long long>(ms));
    change = 1;
    if (attempt == 1) {
      images_ = nullptr;
      break;
    }
  }
  NoteOnShow(static_cast<long long>(ms));
  // libass reports a change at every frame of a track without events (a stream's before its
  // first packet, a damaged file's): nothing after nothing is none, or every call would redraw.
  if (!images_ && !was_showing) return false;
  // It compares with what it last laid out, which may be older than what was last shown.
  return change != 0 || !images_ || !was_showing || resized;
}

void SubtitleOverlay::BlendInto(std::uint32_t* window, int window_width, int window_height,
                                const PictureRect& rect) const {
  if (!window) return;
  for (const ASS_Image* image = images_; image; image = image->next) {
    // RGBA, where A is transparency; the window is BGRx.
    const std::uint32_t colour = image->color;
    const unsigned opacity = 255 - (colour & 0xFF);
    if (opacity == 0 || image->w <= 0 || image->h <= 0) continue;
    const unsigned red = colour >> 24, green = (colour >> 16) & 0xFF, blue = (colour >> 8) & 0xFF;
    // Clipped to the picture and the window both.
    const int left = std::max({0, rect.x + image->dst_x, rect.x});
    const int top = std::max({0, rect.y + image->dst_y, rect.y});
    const int right = std::min({window_width, rect.x + image->dst_x + image->w, rect.x + rect.width});
    const int bottom = std::min({window_height, rect.y + image->dst_y + image->h, rect.y + rect.height});
    for (int y = top; y < bottom; ++y) {
      const unsigned char* mask = image->bitmap + static_cast<std::ptrdiff_t>(y - rect.y - image->dst_y) * image->stride;
      std::uint32_t* row = window + static_cast<std::ptrdiff_t>(y) * window_width;
      for (int x = left; x < right; ++x) {
        const unsigned coverage = mask[x - rect.x - image->dst_x];
        if (!coverage) continue;
        const unsigned alpha = (coverage * opacity + 127) / 255;
        const std::uint32_t pixel = row[x];
        const unsigned b = pixel & 0xFF, g = (pixel >> 8) & 0xFF, r = (pixel >> 16) & 0xFF;
        const unsigned nb = (blue * alpha + b * (255 - alpha) + 127) / 255;
        const unsigned ng = (green * alpha + g * (255 - alpha) + 127) / 255;
        const unsigned nr = (red * alpha + r * (255 - alpha) + 127) / 255;
        row[x] = (pixel & 0xFF000000u) | (nr << 16) | (ng << 8) | nb;
      }
    }
  }
}
