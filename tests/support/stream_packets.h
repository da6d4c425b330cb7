// The packets of one stream of a fixture, read with libavformat, for tests that drive a stream
// decoder by hand. The container stays open: a decoder keeps the stream it was set up for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/ffmpeg_holders.h"
#include "support/fixtures.h"

struct StreamPackets {
  FormatContextPtr format;
  AVStream* stream = nullptr;
  std::vector<PacketPtr> packets;
};

// Appends the packets of the stream from where the container stands to its end.
inline void ReadRestOfStream(StreamPackets* s) {
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_read_frame(s->format.get(), packet.get()) < 0) return;
    if (packet->stream_index == s->stream->index) s->packets.push_back(std::move(packet));
  }
}

// The fixture's best stream of `type` and all its packets; no stream when there is none.
inline StreamPackets ReadStreamPackets(const std::string& fixture, AVMediaType type) {
  StreamPackets s;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, FixturePath(fixture).c_str(), nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open " << fixture;
    return s;
  }
  s.format.reset(opened);
  if (avformat_find_stream_info(opened, nullptr) < 0) return s;
  const int index = av_find_best_stream(opened, type, -1, -1, nullptr, 0);
  if (index < 0) return s;
  s.stream = opened->streams[index];
  ReadRestOfStream(&s);
  return s;
}
