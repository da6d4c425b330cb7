/*
 * Loads the plugin module on first use and works out, with FFmpeg alone, what the plugin should
 * report about a media file. Plugin() goes through LoadedPlugin(), so whichever is called first
 * does the loading. FactsOf() gathers the facts that the two Expected functions turn into text,
 * and ChooseAudioStream() sets up the INI before a file is opened.
 */
#include "plugin_fixture.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

host::PluginHost& LoadedPlugin() {
  // The host is allocated with new and not deleted, so it still exists when the exit handler calls
  // back in here; by then this static is set and the call just returns it.
  static host::PluginHost* plugin = [] {
    auto* loaded = new host::PluginHost;
    const char* path = std::getenv("CORVANE_PLUGIN");
    std::string error;
    if (!path || !loaded->Load(path, &error) || !loaded->Register(3)) {
      std::fprintf(stderr, "cannot load the plugin from $CORVANE_PLUGIN (%s): %s\n",
                   path ? path : "unset", error.c_str());
      std::abort();
    }
    // Before the process ends, so its desktop thread has let its device go.
    std::atexit([] { LoadedPlugin().Unload(); });
    return loaded;
  }();
  return *plugin;
}

const host::PluginTable& Plugin() { return *LoadedPlugin().table(); }

MediaFacts FactsOf(const std::string& path) {
  MediaFacts facts;
  AVFormatContext* format = nullptr;
  // On failure FFmpeg has already freed the context, so the defaults go back with opened still
  // false.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return facts;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    facts.opened = true;
    facts.container = format->iformat->long_name;
    if (format->duration != AV_NOPTS_VALUE)
      facts.whole_seconds = static_cast<double>(format->duration / AV_TIME_BASE);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* p = format->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && !facts.has_video) {
        facts.has_video = true;
        const AVCodec* decoder = avcodec_find_decoder(p->codec_id);
        facts.video_decoder = decoder && decoder->long_name ? decoder->long_name : "";
        facts.video_width = p->width;
        facts.video_height = p->height;
      }
      // Entries are numbered among audio streams only: with video as stream 0 and sound as stream
      // 1, that sound is audio[0].
      if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      MediaFacts::Audio audio;
      const AVCodec* decoder = avcodec_find_decoder(p->codec_id);
      audio.decoder = decoder && decoder->long_name ? decoder->long_name : "";
      audio.sample_rate = static_cast<std::uint32_t>(p->sample_rate);
      audio.channels = static_cast<std::uint32_t>(p->ch_layout.nb_channels);
      facts.audio.push_back(audio);
    }
    // Stays -1 without video, which matches no packet's stream index, so video_packets stays 0.
    int first_video = -1;
    for (unsigned i = 0; i < format->nb_streams && first_video < 0; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) first_video = static_cast<int>(i);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      // Packets of all audio streams are added together, unlike video.
      if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        ++facts.audio_packets;
      if (packet->stream_index == first_video) ++facts.video_packets;
      // Each packet read holds a reference that must be dropped before the next read, or its data
      // leaks.
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return facts;
}

std::string ExpectedInfoText(const MediaFacts& facts, int n) {
  // at() throws for an n outside the audio list, including a negative one.
  return facts.container + " " + std::to_string(facts.audio.at(n).sample_rate) + "hz";
}

std::string ExpectedGeneralInfo(const MediaFacts& facts, int n) {
  const MediaFacts::Audio& a = facts.audio.at(n);
  // Without video this is empty, so both video lines drop out and the sample rate follows the
  // audio codec directly.
  const std::string video = facts.has_video ? "\rVideo Codec\t" + facts.video_decoder + "\rVideo Size\t" +
                                                 std::to_string(facts.video_width) + " x " +
                                                 std::to_string(facts.video_height)
                                           : "";
  return "Container\t" + facts.container + " \rAudio Codec\t" + a.decoder + video + "\rSample rate\t" +
         std::to_string(a.sample_rate) + " hz\rChannels\t" + std::to_string(a.channels) +
         "\rResolution\t32 bit\r";
}

void ChooseAudioStream(int n) {
  if (n < 0) {
    // The result is ignored, so a file that is already absent is fine.
    std::remove("xmplay.ini");
    return;
  }
  WriteTextFile("xmplay.ini", "[XMPlay]\r\nDefaultAudioStream=" + std::to_string(n) + "\r\n");
}
