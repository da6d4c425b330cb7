/*
 * Turns FFmpeg subtitle packets into queue entries timed in milliseconds. SetUp opens a decoder
 * for one stream and MakeQueue builds the matching queue, so SetUp must come first. Decode then
 * takes packets one at a time and branches on the kind SetUp recorded: text rects become one event
 * each, while a bitmap packet becomes one subtitle holding all its accepted rects. The object
 * keeps a share of the queue so that Flush can tell it of a seek. ReadSubtitleFile drives the same
 * steps over a whole file with a decoder of its own.
 */
#include "pipeline/subtitle_stream_decoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

extern "C" {
#include <libavutil/avstring.h>
}

#include "pipeline/timeline.h"

namespace {

// Frees what the decoder allocated inside an AVSubtitle but not the struct itself, so a unique_ptr
// with this deleter may point at a local variable.
struct SubtitleFreer {
  void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

// Only `text` is lowered, so `suffix` must be given in lower case: "A.SRT" matches ".srt", but
// nothing matches ".SRT".
bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
  return true;
}

bool IsFontAttachment(const AVStream& stream) {
  static const char* const kFontTypes[] = {
      "application/x-truetype-font", "application/x-font-ttf", "application/x-font-otf",
      "application/x-font",          "application/vnd.ms-opentype", "application/font-sfnt",
      "font/ttf",                    "font/otf",                "font/sfnt",
      "font/collection"};
  const AVDictionaryEntry* type = av_dict_get(stream.metadata, "mimetype", nullptr, 0);
  if (type && type->value) {
    for (const char* font : kFontTypes)
      if (av_strcasecmp(type->value, font) == 0) return true;
  }
  // Reached also when a MIME type is present but not in the list, so a font stored under a generic
  // type is still recognised by its file name.
  const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
  if (!name || !name->value) return false;
  const std::string file(name->value);
  return EndsWithNoCase(file, ".ttf") || EndsWithNoCase(file, ".otf") || EndsWithNoCase(file, ".ttc");
}

// Milliseconds from seconds, or false when they are no time at all.
bool ToMilliseconds(double seconds, std::int64_t* ms) {
  // Rounds to the nearest millisecond: 1.2346 s gives 1234.6, then 1235.1 with the half added, and
  // the floor is 1235.
  const double value = std::floor(seconds * 1000.0 + 0.5);
  // NaN and infinity pass through floor and are caught here. The bound keeps the cast within 64
  // bits and leaves ample room for the 32-bit display times Decode adds.
  if (!std::isfinite(value) || std::fabs(value) > 1e15) return false;
  *ms = static_cast<std::int64_t>(value);
  return true;
}

}  // namespace

bool SubtitleStreamDecoder::IsTextStream(const AVStream& stream) {
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream.codecpar->codec_id);
  // The descriptor tells the kind even when this FFmpeg build has no decoder for it, hence the
  // separate lookup.
  return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB) && avcodec_find_decoder(stream.codecpar->codec_id);
}

bool SubtitleStreamDecoder::IsBitmapStream(const AVStream& stream) {
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream.codecpar->codec_id);
  return descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB) && avcodec_find_decoder(stream.codecpar->codec_id);
}

bool SubtitleStreamDecoder::SetUp(const AVStream& stream) {
  const bool bitmaps = IsBitmapStream(stream);
  // Works once per object: after a success context_ is set and further calls return false. A
  // failed call changes no member, so another stream may be tried.
  if (context_ || !(bitmaps || IsTextStream(stream))) return false;
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return false;
  // With the packet time base known, FFmpeg can derive end_display_time from the packet's duration
  // when the decoder itself states none; Decode reads its durations from there.
  context->pkt_timebase = stream.time_base;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  codec_ = codec;
  context_ = std::move(context);
  bitmaps_ = bitmaps;
  return true;
}

std::shared_ptr<SubtitleEventQueue> SubtitleStreamDecoder::MakeQueue(std::vector<SubtitleFont> fonts) {
  if (!context_) return nullptr;
  try {
    // A bitmap queue gets neither header nor fonts. Header() is called inside the try because
    // building its string can run out of memory too.
    queue_ = bitmaps_ ? std::make_shared<SubtitleEventQueue>(std::string(), std::vector<SubtitleFont>(), true)
                      : std::make_shared<SubtitleEventQueue>(Header(), std::move(fonts));
    return queue_;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string SubtitleStreamDecoder::Header() const {
  if (!context_ || !context_->subtitle_header || context_->subtitle_header_size <= 0) return std::string();
  const char* header = reinterpret_cast<const char*>(context_->subtitle_header);
  // The header is text; a damaged one may hold a zero byte, where libass would stop anyway.
  return std::string(header, strnlen(header, static_cast<std::size_t>(context_->subtitle_header_size)));
}

int SubtitleStreamDecoder::Decode(AVPacket* packet, double seconds, SubtitleEventQueue* queue) {
  if (!context_ || !queue || !std::isfinite(seconds)) return 0;
  AVSubtitle decoded{};
  int got = 0;
  if (avcodec_decode_subtitle2(context_.get(), &decoded, &got, packet) < 0 || !got) return 0;
  // From here every return, including the one for an unusable time, releases the rects; so
  // whatever goes to the queue has to be copied out of them.
  std::unique_ptr<AVSubtitle, SubtitleFreer> subtitle(&decoded);
  std::int64_t start_ms = 0;
  if (!ToMilliseconds(seconds, &start_ms)) return 0;
  // The display times are millisecond offsets from the packet's own time.
  start_ms += decoded.start_display_time;
  // A length counts as stated only when the end lies after the start and is not the all-ones
  // value. Offsets 0 and 1500 state 1500 ms; 0 and 0 state nothing, so text falls back to
  // kUnstatedDurationMs.
  const bool stated = decoded.end_display_time > decoded.start_display_time && decoded.end_display_time != UINT32_MAX;
  // Widened before subtracting, since both fields are unsigned 32-bit; the result is used only
  // when `stated` holds.
  const std::int64_t stated_ms = static_cast<std::int64_t>(decoded.end_display_time) - decoded.start_display_time;
  // A bitmap subtitle without an end shows until the next one; text, for a while.
  if (bitmaps_) return PushBitmap(decoded, start_ms, stated ? start_ms + stated_ms : BitmapSubtitle::kUntilNext, queue);
  const std::int64_t duration_ms = stated ? stated_ms : kUnstatedDurationMs;
  int pushed = 0;
  for (unsigned i = 0; i < decoded.num_rects; ++i) {
    const AVSubtitleRect* rect = decoded.rects[i];
    if (!rect || rect->type != SUBTITLE_ASS || !rect->ass) continue;
    // The decoder's read order counts from where it was opened or flushed, so it cannot tell
    // one event from another across seeks: the drawing numbers events itself.
    const char* fields = std::strchr(rect->ass, ',');
    if (!fields) continue;
    // Out of memory, this event is lost and the reading goes on.
    try {
      SubtitleEvent event;
      event.start_ms = start_ms;
      event.duration_ms = duration_ms;
      // Drops the first field and its comma: "3,0,Default,,0,0,0,,Hi" is kept as
      // "0,Default,,0,0,0,,Hi".
      event.fields.assign(fields + 1);
      queue->Push(std::move(event));
      // Counted after the push, so an event lost to a failed allocation is not in the returned
      // number.
      ++pushed;
    } catch (const std::bad_alloc&) {
    }
  }
  return pushed;
}

namespace {

// The rect as FFmpeg's decoder gave it, copied; false when it is no picture or past the bounds.
bool CopyBitmapRect(const AVSubtitleRect& rect, std::size_t pixels_left, BitmapSubtitleRect* into) {
  constexpr int kSide = SubtitleStreamDecoder::kMaxBitmapSide;
  // Requiring linesize to be at least the width also refuses negative strides, and the palette
  // limit of 256 matches the table filled below. Negative positions are allowed, down to -kSide.
  if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1] || rect.w <= 0 || rect.h <= 0 ||
      rect.w > kSide || rect.h > kSide || rect.linesize[0] < rect.w || rect.nb_colors <= 0 || rect.nb_colors > 256 ||
      rect.x < -kSide || rect.x > kSide || rect.y < -kSide || rect.y > kSide)
    return false;
  // Multiplied as size_t; with both sides at most 8192 the product is at most 67,108,864.
  const std::size_t pixels = static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h);
  if (pixels > pixels_left) return false;
  into->x = rect.x;
  into->y = rect.y;
  into->width = rect.w;
  into->height = rect.h;
  const std::uint32_t* palette = reinterpret_cast<const std::uint32_t*>(rect.data[1]);
  // Indices past the palette a decoder gave show nothing.
  into->palette.assign(256, 0);
  std::copy(palette, palette + rect.nb_colors, into->palette.begin());
  // Indices are stored without row padding: row y starts at y * width here, but at y * linesize in
  // the decoder's picture.
  into->indices.resize(pixels);
  for (int y = 0; y < rect.h; ++y)
    std::memcpy(into->indices.data() + static_cast<std::size_t>(y) * rect.w,
                rect.data[0] + static_cast<std::ptrdiff_t>(y) * rect.linesize[0], static_cast<std::size_t>(rect.w));
  return true;
}

}  // namespace

int SubtitleStreamDecoder::PushBitmap(const AVSubtitle& decoded, std::int64_t start_ms, std::int64_t end_ms,
                                      SubtitleEventQueue* queue) {
  // Out of memory, this subtitle is lost and the reading goes on.
  try {
    BitmapSubtitle subtitle;
    subtitle.start_ms = start_ms;
    subtitle.end_ms = end_ms;
    // The canvas is given whole or not at all: if either side is unknown, both are 0.
    subtitle.canvas_width = context_->width > 0 && context_->height > 0 ? context_->width : 0;
    subtitle.canvas_height = context_->width > 0 && context_->height > 0 ? context_->height : 0;
    std::size_t pixels_left = kMaxBitmapPixels;
    // The limit counts rects kept, so refused ones do not use up places.
    for (unsigned i = 0; i < decoded.num_rects && subtitle.rects.size() < kMaxBitmapRects; ++i) {
      if (!decoded.rects[i]) continue;
      BitmapSubtitleRect rect;
      if (!CopyBitmapRect(*decoded.rects[i], pixels_left, &rect)) continue;
      // Only an accepted rect spends the budget. After one of 1920 x 1080, 4,194,304 - 2,073,600 =
      // 2,120,704 pixels remain; a later rect too big for that is skipped, while a smaller one
      // after it may still fit.
      pixels_left -= rect.indices.size();
      subtitle.rects.push_back(std::move(rect));
    }
    // A subtitle whose every rect was refused still ends the one before it.
    return queue->PushBitmap(std::move(subtitle)) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// The seek is noted on the queue MakeQueue last made, whichever queue was passed to Decode. Before
// SetUp and MakeQueue this does nothing.
void SubtitleStreamDecoder::Flush() {
  if (context_) avcodec_flush_buffers(context_.get());
  if (queue_) queue_->NoteSeek();
}

std::vector<SubtitleFont> AttachedFonts(const AVFormatContext& format) {
  std::vector<SubtitleFont> fonts;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || !IsFontAttachment(stream)) continue;
    const AVCodecParameters& parameters = *stream.codecpar;
    // FFmpeg's demuxers put an attachment's bytes in the stream's extradata; an empty one is
    // skipped.
    if (!parameters.extradata || parameters.extradata_size <= 0) continue;
    SubtitleFont font;
    const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
    font.name = name && name->value ? name->value : "attachment";
    const char* data = reinterpret_cast<const char*>(parameters.extradata);
    font.data.assign(data, data + parameters.extradata_size);
    fonts.push_back(std::move(font));
  }
  return fonts;
}

// Every early return hands back `result` with null events, which is how a caller sees that nothing
// was read.
SubtitleFile ReadSubtitleFile(const std::string& utf8_path, double origin, std::vector<SubtitleFont> fonts) {
  SubtitleFile result;
  // Read as what its name says only: probing would let a file named like subtitles be opened
  // as a playlist of other files.
  const char* format_name = EndsWithNoCase(utf8_path, ".srt")   ? "srt"
                            : EndsWithNoCase(utf8_path, ".idx") ? "vobsub"
                                                                : "ass";
  const AVInputFormat* input = av_find_input_format(format_name);
  if (!input) return result;
  // Measured before it is opened: the ASS and SRT demuxers read the whole file at their opening.
  AVIOContext* measured = nullptr;
  if (avio_open(&measured, utf8_path.c_str(), AVIO_FLAG_READ) < 0) return result;
  const std::int64_t bytes = avio_size(measured);
  avio_closep(&measured);
  // avio_size gives a negative error code when the size cannot be told, and such a file is refused
  // as well.
  if (bytes < 0 || bytes > kMaxSubtitleFileBytes) return result;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, utf8_path.c_str(), input, nullptr) != 0) return result;
  // Ownership is taken only after success, because avformat_open_input frees the context itself
  // when it fails.
  FormatContextPtr format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return result;
  int index = -1;
  for (unsigned i = 0; i < format->nb_streams && index < 0; ++i)
    if (SubtitleStreamDecoder::IsTextStream(*format->streams[i]) ||
        SubtitleStreamDecoder::IsBitmapStream(*format->streams[i]))
      index = static_cast<int>(i);
  SubtitleStreamDecoder decoder;
  if (index < 0 || !decoder.SetUp(*format->streams[index])) return result;
  std::shared_ptr<SubtitleEventQueue> events = decoder.MakeQueue(std::move(fonts));
  PacketPtr packet(av_packet_alloc());
  if (!events || !packet) return result;
  // A file of its own needs no repair: its stamps are as stated.
  const Timeline timeline;
  const AVRational time_base = format->streams[index]->time_base;
  int pushed = 0;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    // Subtracting `origin` shifts the file onto the player's time: a cue at 12 s with an origin of
    // 10 s starts at 2 s.
    if (packet->stream_index == index) pushed += decoder.Decode(packet.get(), timeline.StreamSeconds(packet->pts, time_base) - origin, events.get());
    // Each successful read hands over a new reference, so packets of other streams must be
    // released too.
    av_packet_unref(packet.get());
  }
  // Leaves before `events` is moved into the result, so a file that yielded nothing looks the same
  // as one that could not be read.
  if (pushed == 0) return result;
  result.events = std::move(events);
  // Codec descriptions are static in FFmpeg, so this pointer outlives the local decoder.
  result.codec = decoder.codec();
  const AVDictionaryEntry* language = av_dict_get(format->streams[index]->metadata, "language", nullptr, 0);
  // Keeps at most 32 bytes of the tag.
  if (language && language->value) result.language.assign(language->value, strnlen(language->value, 32));
  return result;
}
