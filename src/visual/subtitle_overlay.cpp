#include "visual/subtitle_overlay.h"

#include <ass/ass.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <new>

#include "platform/system_fonts.h"

namespace {

// libass's own messages go nowhere: a damaged script would fill any log.
void Quiet(int, const char*, va_list, void*) {}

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
  ass_set_fonts(overlay->renderer_, nullptr, SubtitleFallbackFamily(), ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  overlay->track_ = ass_new_track(overlay->library_);
  if (!overlay->track_) return nullptr;
  std::string header = overlay->events_->header();
  ass_process_codec_private(overlay->track_, header.data(), static_cast<int>(header.size()));
  // The reader's events carry no read order of their own (see TakeNewEvents).
  ass_set_check_readorder(overlay->track_, 0);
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
    if (seen_.size() >= kMaxEvents) break;
    std::string key = std::to_string(event.start_ms) + ',' + std::to_string(event.duration_ms) + ',' + event.fields;
    if (!seen_.insert(std::move(key)).second) continue;
    // In the form Matroska stores an ASS event in: the read order, then the fields.
    std::string chunk = std::to_string(next_read_order_++) + ',' + event.fields;
    ass_process_chunk(track_, chunk.data(), static_cast<int>(chunk.size()), event.start_ms, event.duration_ms);
  }
  taken_.clear();
}

bool SubtitleOverlay::Update(double seconds, int width, int height) {
  TakeNewEvents();
  bool resized = false;
  if (width != width_ || height != height_) {
    if (width <= 0 || height <= 0) {
      width_ = height_ = 0;
      const bool was_showing = images_ != nullptr;
      images_ = nullptr;
      return was_showing;
    }
    width_ = width;
    height_ = height;
    ass_set_frame_size(renderer_, width, height);
    if (storage_width_ > 0 && storage_height_ > 0)
      ass_set_storage_size(renderer_, storage_width_, storage_height_);
    else
      ass_set_storage_size(renderer_, width, height);
    resized = true;
  }
  const double ms = std::floor(seconds * 1000.0);
  if (!std::isfinite(ms) || std::fabs(ms) > 1e15) return false;
  int change = 0;
  const bool was_showing = images_ != nullptr;
  images_ = ass_render_frame(renderer_, track_, static_cast<long long>(ms), &change);
  return change != 0 || (resized && (was_showing || images_));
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
