// The stream descriptions the reader fills for the renderers.
#pragma once

#include <cstddef>
#include <cstdint>

// The fields of a Windows WAVEFORMATEX, describing the audio stream's own sample format. The
// PCM the reader delivers is always interleaved 32-bit float at this rate and channel count.
struct AudioFormatDescription {
  std::uint16_t format_tag;
  std::uint16_t channels;
  std::uint32_t samples_per_second;
  std::uint32_t average_bytes_per_second;
  std::uint16_t block_align;
  std::uint16_t bits_per_sample;
  std::uint16_t extra_size;
};

// The fields of a Windows BITMAPINFOHEADER for a 32-bit picture, then the frame rate.
struct VideoFormatDescription {
  std::uint32_t header_size;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t planes;
  std::uint16_t bit_count;
  std::uint32_t compression;
  std::uint32_t image_size;
  std::int32_t x_pixels_per_meter;
  std::int32_t y_pixels_per_meter;
  std::uint32_t colours_used;
  std::uint32_t colours_important;
  double frame_rate;
};
// How a video stream's pictures are meant to be seen, beyond their size.
struct PictureShape {
  // Of the stream; 0/1 when unknown (square pixels). A picture's own, when set, wins.
  int sample_aspect_num = 0;
  int sample_aspect_den = 1;
  int clockwise_turns = 0;  // quarter turns that show the picture upright (display matrix), 0-3
};

static_assert(offsetof(AudioFormatDescription, extra_size) == 16, "WAVEFORMATEX field order");
static_assert(sizeof(VideoFormatDescription) == 48, "BITMAPINFOHEADER layout plus a double");
