#include "pipeline/subtitle_stream_decoder.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

extern "C" {
#include <libavutil/avstring.h>
}

namespace {

struct SubtitleFreer {
  void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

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
  const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
  if (!name || !name->value) return false;
  const std::string file(name->value);
  return EndsWithNoCase(file, ".ttf") || EndsWithNoCase(file, ".otf") || EndsWithNoCase(file, ".ttc");
}

// Milliseconds from seconds, or false when they are no time at all.
bool ToMilliseconds(double seconds, std::int64_t* ms) {
  const double value = std::floor(seconds * 1000.0 + 0.5);
  if (!std::isfinite(value) || std::fabs(value) > 1e15) return false;
  *ms = static_cast<std::int64_t>(value);
  return true;
}

}  // namespace

bool SubtitleStreamDecoder::IsTextStream(const AVStream& stream) {
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream.codecpar->codec_id);
  return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB) && avcodec_find_decoder(stream.codecpar->codec_id);
}

bool SubtitleStreamDecoder::SetUp(const AVStream& stream) {
  if (context_ || !IsTextStream(stream)) return false;
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return false;
  context->pkt_timebase = stream.time_base;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  codec_ = codec;
  context_ = std::move(context);
  return true;
}

std::string SubtitleStreamDecoder::Header() const {
  if (!context_ || !context_->subtitle_header || context_->subtitle_header_size <= 0) return std::string();
  const char* header = reinterpret_cast<const char*>(context_->subtitle_header);
  // The header is text; a damaged one may hold a zero byte, where libass would stop anyway.
  return std::string(header, strnlen(header, static_cast<std::size_t>(context_->subtitle_header_size)));
}

int SubtitleStreamDecoder::Decode(AVPacket* packet, AVRational time_base, double origin, SubtitleEventQueue* queue) {
  if (!context_ || !queue || packet->pts == AV_NOPTS_VALUE || time_base.num <= 0 || time_base.den <= 0) return 0;
  AVSubtitle decoded{};
  int got = 0;
  if (avcodec_decode_subtitle2(context_.get(), &decoded, &got, packet) < 0 || !got) return 0;
  std::unique_ptr<AVSubtitle, SubtitleFreer> subtitle(&decoded);
  std::int64_t start_ms = 0;
  if (!ToMilliseconds(packet->pts * av_q2d(time_base) - origin, &start_ms)) return 0;
  start_ms += decoded.start_display_time;
  std::int64_t duration_ms = kUnstatedDurationMs;
  if (decoded.end_display_time > decoded.start_display_time && decoded.end_display_time != UINT32_MAX)
    duration_ms = static_cast<std::int64_t>(decoded.end_display_time) - decoded.start_display_time;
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
      event.fields.assign(fields + 1);
      queue->Push(std::move(event));
      ++pushed;
    } catch (const std::bad_alloc&) {
    }
  }
  return pushed;
}

void SubtitleStreamDecoder::Flush() {
  if (context_) avcodec_flush_buffers(context_.get());
}

std::vector<SubtitleFont> AttachedFonts(const AVFormatContext& format) {
  std::vector<SubtitleFont> fonts;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || !IsFontAttachment(stream)) continue;
    const AVCodecParameters& parameters = *stream.codecpar;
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

SubtitleFile ReadSubtitleFile(const std::string& utf8_path, double origin, std::vector<SubtitleFont> fonts) {
  SubtitleFile result;
  // Read as what its name says only: probing would let a file named like subtitles be opened
  // as a playlist of other files.
  const char* format_name = EndsWithNoCase(utf8_path, ".srt") ? "srt" : "ass";
  const AVInputFormat* input = av_find_input_format(format_name);
  if (!input) return result;
  // Measured before it is opened: the ASS and SRT demuxers read the whole file at their opening.
  AVIOContext* measured = nullptr;
  if (avio_open(&measured, utf8_path.c_str(), AVIO_FLAG_READ) < 0) return result;
  const std::int64_t bytes = avio_size(measured);
  avio_closep(&measured);
  if (bytes < 0 || bytes > kMaxSubtitleFileBytes) return result;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, utf8_path.c_str(), input, nullptr) != 0) return result;
  FormatContextPtr format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return result;
  int index = -1;
  for (unsigned i = 0; i < format->nb_streams && index < 0; ++i)
    if (SubtitleStreamDecoder::IsTextStream(*format->streams[i])) index = static_cast<int>(i);
  SubtitleStreamDecoder decoder;
  if (index < 0 || !decoder.SetUp(*format->streams[index])) return result;
  auto events = std::make_shared<SubtitleEventQueue>(decoder.Header(), std::move(fonts));
  PacketPtr packet(av_packet_alloc());
  if (!packet) return result;
  const AVRational time_base = format->streams[index]->time_base;
  int pushed = 0;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) pushed += decoder.Decode(packet.get(), time_base, origin, events.get());
    av_packet_unref(packet.get());
  }
  if (pushed == 0) return result;
  result.events = std::move(events);
  result.codec = decoder.codec();
  return result;
}
