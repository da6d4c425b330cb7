// The colour conversion driven directly on 16-bit RGB samples, and the scaler around it: BT.709
// SDR pictures take libswscale's path untouched; other primaries, PQ and HLG come out as the
// BT.709 colours and light levels they stand for.
#include "visual/picture_colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <cstdint>
#include <vector>

#include "visual/picture_scaler.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr double kPqOf203 = 0.58069;  // SMPTE ST 2084's signal for 203 cd/m2

FramePtr TaggedFrame(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer) {
  FramePtr frame(av_frame_alloc());
  frame->color_primaries = primaries;
  frame->color_trc = transfer;
  return frame;
}

void StateContentLight(AVFrame* frame, unsigned max_cll) {
  AVFrameSideData* data = av_frame_new_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata));
  ASSERT_NE(data, nullptr);
  auto* light = reinterpret_cast<AVContentLightMetadata*>(data->data);
  light->MaxCLL = max_cll;
  light->MaxFALL = max_cll / 2;
}

std::uint16_t Sample(double signal) { return static_cast<std::uint16_t>(std::lround(signal * 65535)); }

// Converts RGB signals (0 to 1), as one row of G, B and R planes, to BGRA; each result as
// {R, G, B}.
std::vector<std::array<int, 3>> Convert(const PictureColours& colours, const std::vector<std::array<double, 3>>& rgb) {
  std::vector<std::uint16_t> planes[3];
  for (const auto& c : rgb) {
    planes[0].push_back(Sample(c[1]));
    planes[1].push_back(Sample(c[2]));
    planes[2].push_back(Sample(c[0]));
  }
  std::vector<std::uint8_t> out(rgb.size() * 4);
  const int width = static_cast<int>(rgb.size());
  const std::uint16_t* const in[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  const int strides[3] = {width * 2, width * 2, width * 2};
  colours.Convert(in, strides, width, 1, out.data(), width * 4);
  std::vector<std::array<int, 3>> result;
  for (size_t i = 0; i < rgb.size(); ++i) result.push_back({out[i * 4 + 2], out[i * 4 + 1], out[i * 4]});
  return result;
}

TEST(PictureColoursTest, OnlyPicturesThatAreNotBt709SdrAreConverted) {
  const struct {
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    bool needed;
  } cases[] = {
      {AVCOL_PRI_BT709, AVCOL_TRC_BT709, false},        {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, false},
      {AVCOL_PRI_RESERVED, AVCOL_TRC_BT709, false},     {AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, false},
      {AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, true},    {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, true},
      {AVCOL_PRI_SMPTE432, AVCOL_TRC_IEC61966_2_1, true}, {AVCOL_PRI_BT709, AVCOL_TRC_SMPTE2084, true},
      {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_ARIB_STD_B67, true}, {AVCOL_PRI_RESERVED0, AVCOL_TRC_BT709, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.primaries) + " " +
                 std::to_string(c.transfer));
    EXPECT_EQ(PictureColours::Needed(*TaggedFrame(c.primaries, c.transfer)), c.needed);
  }
}

TEST(PictureColoursTest, Bt709ColoursInBt2020PrimariesComeBackAsThemselves) {
  // BT.709 colours (8-bit, gamma 2.4) put into BT.2020 primaries in linear light; back, they
  // are what they were within a level, two next to black, where gamma 2.4 is steepest.
  const double to_2020[9] = {0.6274040, 0.3292820, 0.0433136, 0.0690970, 0.9195400,
                             0.0113612, 0.0163916, 0.0880132, 0.8955950};  // BT.2087
  const std::array<int, 3> colours[] = {{191, 191, 0}, {0, 191, 191}, {191, 0, 0},   {0, 0, 191},
                                        {255, 255, 255}, {64, 128, 32}, {255, 0, 255}, {10, 20, 30}};
  std::vector<std::array<double, 3>> signals;
  for (const auto& c : colours) {
    double linear[3];
    for (int i = 0; i < 3; ++i) linear[i] = std::pow(c[i] / 255.0, 2.4);
    std::array<double, 3> s{};
    for (int i = 0; i < 3; ++i)
      s[i] = std::pow(to_2020[i * 3] * linear[0] + to_2020[i * 3 + 1] * linear[1] + to_2020[i * 3 + 2] * linear[2], 1 / 2.4);
    signals.push_back(s);
  }
  PictureColours colours_of;
  colours_of.Prepare(*TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10), false, SWS_CS_DEFAULT, true);
  const auto drawn = Convert(colours_of, signals);
  for (size_t i = 0; i < drawn.size(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(drawn[i][c], colours[i][c], colours[i][c] < 8 ? 2 : 1) << "colour " << i << ", component " << c;
  }
}

// The direction from D65 to a colour's chromaticity, in degrees: its dominant wavelength's.
double HueAngle(const double xyz[3]) {
  const double sum = xyz[0] + xyz[1] + xyz[2];
  return std::atan2(xyz[1] / sum - 0.3290, xyz[0] / sum - 0.3127) * 180 / M_PI;
}

TEST(PictureColoursTest, ColoursOutsideBt709KeepTheirHue) {
  // BT.2020 colours outside BT.709 are moved towards white until inside: each drawn on the
  // line from white through its own chromaticity (the same dominant wavelength), on BT.709's
  // edge (one component 0), at half the light in the same proportions.
  const double from_2020[9] = {0.6369580, 0.1446169, 0.1688810, 0.2627002, 0.6779981,
                               0.0593017, 0.0000000, 0.0280727, 1.0609851};
  const double from_709[9] = {0.4123908, 0.3575843, 0.1804808, 0.2126390, 0.7151687,
                              0.0721923, 0.0193308, 0.1191948, 0.9505322};
  PictureColours colours;
  colours.Prepare(*TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10), false, SWS_CS_DEFAULT, true);
  const std::vector<std::array<double, 3>> outside = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {0.2, 1, 0.3}};
  for (const double light : {1.0, 0.5}) {
    std::vector<std::array<double, 3>> signals;
    for (const auto& c : outside) signals.push_back({c[0] * light, c[1] * light, c[2] * light});
    const auto drawn = Convert(colours, signals);
    for (size_t i = 0; i < outside.size(); ++i) {
      SCOPED_TRACE("colour " + std::to_string(i) + " at " + std::to_string(light));
      double in[3] = {}, out[3] = {}, linear_in[3], linear_out[3];
      for (int c = 0; c < 3; ++c) {
        linear_in[c] = std::pow(signals[i][c], 2.4);
        linear_out[c] = std::pow(drawn[i][c] / 255.0, 2.4);
      }
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          in[r] += from_2020[r * 3 + c] * linear_in[c];
          out[r] += from_709[r * 3 + c] * linear_out[c];
        }
      EXPECT_NEAR(HueAngle(out), HueAngle(in), 1.5);
      EXPECT_EQ(std::min({drawn[i][0], drawn[i][1], drawn[i][2]}), 0);
    }
  }
}

TEST(PictureColoursTest, PqReferenceWhiteIsSdrWhiteWhenNothingLiesAbove) {
  // The light levels decide: a film peaking at the reference white draws it as SDR white; one
  // that says nothing is taken as mastered to 1000 cd/m2 and keeps room above it. Decoders
  // attach the levels to key frames only: the frames between keep them.
  PictureColours colours;
  colours.Prepare(*TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084), false, SWS_CS_DEFAULT, true);
  EXPECT_EQ(colours.source_peak(), 1000);
  const int unstated = Convert(colours, {{kPqOf203, kPqOf203, kPqOf203}})[0][1];
  EXPECT_GE(unstated, 215);
  EXPECT_LE(unstated, 240);

  FramePtr stated = TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084);
  StateContentLight(stated.get(), 203);
  colours.Prepare(*stated, false, SWS_CS_DEFAULT, true);
  EXPECT_EQ(colours.source_peak(), 203);
  EXPECT_EQ(Convert(colours, {{kPqOf203, kPqOf203, kPqOf203}})[0], (std::array<int, 3>{255, 255, 255}));
  colours.Prepare(*TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084), false, SWS_CS_DEFAULT, true);
  EXPECT_EQ(colours.source_peak(), 203) << "the next frame, without side data";

  FramePtr mastered = TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084);
  AVMasteringDisplayMetadata* mastering = av_mastering_display_metadata_create_side_data(mastered.get());
  ASSERT_NE(mastering, nullptr);
  mastering->has_luminance = 1;
  mastering->max_luminance = av_make_q(4000, 1);
  mastering->min_luminance = av_make_q(5, 1000);
  colours.Prepare(*mastered, false, SWS_CS_DEFAULT, true);
  EXPECT_EQ(colours.source_peak(), 4000);
}

TEST(PictureColoursTest, TheToneCurveRisesAllTheWayToThePeak) {
  // PQ from black to 10000 cd/m2, mastered to 4000: never darker for more light, no jump, and
  // SDR white reached only at the peak. Greys stay grey.
  PictureColours colours;
  FramePtr frame = TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084);
  StateContentLight(frame.get(), 4000);
  colours.Prepare(*frame, false, SWS_CS_DEFAULT, true);
  std::vector<std::array<double, 3>> ramp;
  for (int i = 0; i <= 1000; ++i) ramp.push_back({i / 1000.0, i / 1000.0, i / 1000.0});
  const auto drawn = Convert(colours, ramp);
  const int at_1000 = 752, at_4000 = 903;  // PQ 0.7518 and 0.9026
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_GE(drawn[i][1], drawn[i - 1][1]) << "at " << i;
    ASSERT_LE(drawn[i][1] - drawn[i - 1][1], 4) << "at " << i;
    ASSERT_EQ(drawn[i][0], drawn[i][1]);
    ASSERT_EQ(drawn[i][2], drawn[i][1]);
  }
  EXPECT_LT(drawn[at_1000][1], 253);
  EXPECT_GE(drawn[at_4000][1], 254);
}

TEST(PictureColoursTest, HlgReferenceWhiteIsDrawnAsPqsAtTheSamePeak) {
  // HLG's 75 % is 203 cd/m2 on its 1000 cd/m2 display, as a PQ film mastered to 1000 draws it;
  // and so are a mid grey and a colour, within a level or two.
  PictureColours hlg, pq;
  hlg.Prepare(*TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67), false, SWS_CS_DEFAULT, true);
  pq.Prepare(*TaggedFrame(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084), false, SWS_CS_DEFAULT, true);
  EXPECT_EQ(hlg.source_peak(), 1000);
  const auto from_hlg = Convert(hlg, {{0.75, 0.75, 0.75}, {0.5, 0.5, 0.5}});
  // HLG 50 %: scene light 1/12, shown at 1000 x (1/12)^1.2 = 50.7 cd/m2 (PQ 0.4415).
  const auto from_pq = Convert(pq, {{kPqOf203, kPqOf203, kPqOf203}, {0.4415, 0.4415, 0.4415}});
  for (int i = 0; i < 2; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(from_hlg[i][c], from_pq[i][c], 2) << "grey " << i;
  }
}

TEST(PictureColoursTest, Bt709SdrPicturesAreLibswscalesOwnConversion) {
  // Through the scaler, a BT.709 or untagged picture is exactly what libswscale alone makes of
  // it; a BT.2020 one is not.
  const int width = 64, height = 36;
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  std::uint32_t seed = 7;
  for (int plane = 0; plane < 3; ++plane) {
    const int h = plane ? height / 2 : height, w = plane ? width / 2 : width;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525 + 1013904223;
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<std::uint8_t>(16 + (seed >> 24) % 220);
      }
  }
  const struct {
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVColorSpace matrix;
    bool same;
  } cases[] = {{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, true},
               {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, true},
               {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT2020_NCL, true},
               {AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, AVCOL_SPC_BT2020_NCL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(av_color_space_name(c.matrix));
    frame->color_primaries = c.primaries;
    frame->color_trc = c.transfer;
    frame->colorspace = c.matrix;
    for (const int scale : {1, 2}) {
      const int w = width / scale, h = height / scale;
      std::vector<std::uint8_t> drawn(static_cast<size_t>(w) * h * 4 + PictureScaler::kOverrunBytes);
      std::vector<std::uint8_t> alone(drawn.size());
      PictureScaler scaler;
      ASSERT_TRUE(scaler.Scale(*frame, w, h, drawn.data(), w * 4));
      ScalerPtr context(sws_getContext(width, height, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                       PictureScaler::FilterFor(width, height, w, h), nullptr, nullptr, nullptr));
      ASSERT_TRUE(context);
      const int matrix = c.matrix == AVCOL_SPC_BT2020_NCL ? SWS_CS_BT2020 : SWS_CS_ITU601;
      sws_setColorspaceDetails(context.get(), sws_getCoefficients(c.matrix == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : matrix),
                               0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
      std::uint8_t* planes[4] = {alone.data(), nullptr, nullptr, nullptr};
      int strides[4] = {w * 4, 0, 0, 0};
      ASSERT_EQ(sws_scale(context.get(), frame->data, frame->linesize, 0, height, planes, strides), h);
      drawn.resize(static_cast<size_t>(w) * h * 4);
      alone.resize(drawn.size());
      EXPECT_EQ(drawn == alone, c.same) << "at 1/" << scale;
    }
  }
}

TEST(PictureColoursTest, ThroughTheScalerGreysStayGreyInEitherLayout) {
  // A BT.2020 picture of black, mid grey and white bands, as YUV (limited and full range) and
  // as RGB: each band comes out as itself, whichever planes the scaler hands over.
  const int width = 48, height = 8;
  const struct {
    AVPixelFormat format;
    AVColorRange range;
  } cases[] = {{AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG}, {AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG}, {AV_PIX_FMT_GBRP, AVCOL_RANGE_JPEG}};
  const int greys[3] = {0, 128, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.format) + std::string(c.range == AVCOL_RANGE_JPEG ? " full" : " limited"));
    FramePtr frame(av_frame_alloc());
    frame->format = c.format;
    frame->width = width;
    frame->height = height;
    frame->color_primaries = AVCOL_PRI_BT2020;
    frame->color_trc = AVCOL_TRC_BT2020_10;
    frame->colorspace = AVCOL_SPC_BT2020_NCL;
    frame->color_range = c.range;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int grey = greys[x * 3 / width];
        const bool yuv = c.format == AV_PIX_FMT_YUV444P, limited = c.range == AVCOL_RANGE_MPEG;
        frame->data[0][y * frame->linesize[0] + x] =
            static_cast<std::uint8_t>(yuv && limited ? 16 + std::lround(grey * 219 / 255.0) : grey);
        for (int p = 1; p < 3; ++p) frame->data[p][y * frame->linesize[p] + x] = static_cast<std::uint8_t>(yuv ? 128 : grey);
      }
    std::vector<std::uint8_t> drawn(static_cast<size_t>(width) * height * 4 + PictureScaler::kOverrunBytes);
    PictureScaler scaler;
    ASSERT_TRUE(scaler.Scale(*frame, width, height, drawn.data(), width * 4));
    for (int band = 0; band < 3; ++band) {
      const std::uint8_t* pixel = drawn.data() + (4 * width + band * width / 3 + width / 6) * 4;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixel[k], greys[band], 1) << "band " << band << ", byte " << k;
      EXPECT_EQ(pixel[3], 0xFF);
    }
  }
  // And the RGB planes in their order: BT.2020's red is drawn as BT.709's.
  FramePtr red(av_frame_alloc());
  red->format = AV_PIX_FMT_GBRP;
  red->width = width;
  red->height = height;
  red->color_primaries = AVCOL_PRI_BT2020;
  red->color_trc = AVCOL_TRC_BT2020_10;
  ASSERT_EQ(av_frame_get_buffer(red.get(), 0), 0);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < height; ++y) std::fill_n(red->data[p] + y * red->linesize[p], width, p == 2 ? 255 : 0);
  std::vector<std::uint8_t> drawn(static_cast<size_t>(width) * height * 4 + PictureScaler::kOverrunBytes);
  PictureScaler scaler;
  ASSERT_TRUE(scaler.Scale(*red, width, height, drawn.data(), width * 4));
  EXPECT_EQ(drawn[(4 * width + 10) * 4 + 2], 255);
  EXPECT_EQ(drawn[(4 * width + 10) * 4 + 1], 0);
}

}  // namespace
