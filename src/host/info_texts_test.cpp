/*
 * Checks the exact bytes that WriteInfoText and WriteGeneralInfo put into a caller's buffer, which
 * they receive without its size. The cases pass their writer as a lambda to Written, which runs it
 * on an oversized buffer, checks the bound and the bytes after the text, and returns the text for
 * comparison. The expected strings spell out the tabs, the carriage returns and the space after
 * the container name, so a change in layout fails here too.
 */
#include "host/info_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Not zero, so that strnlen cannot take an untouched byte for the end of the text.
constexpr char kCanary = '\x5A';

// Writes into a buffer much larger than the bound, filled with a canary, and returns the text;
// fails if anything past the terminating zero was touched or the bound was crossed.
template <typename Write>
std::string Written(Write write, std::size_t bound) {
  // Four times the bound: a writer that overruns it by less than three bounds still lands in
  // memory the vector owns, and is reported instead of corrupting the heap.
  std::vector<char> buffer(4 * bound, kCanary);
  write(buffer.data());
  // With no terminating zero and no other zero byte, this gives the buffer's full size: the bound
  // check then fails and the loop below makes no pass.
  const std::size_t length = strnlen(buffer.data(), buffer.size());
  // Strictly less, because the bound counts the terminating zero as well.
  EXPECT_LT(length, bound);
  for (std::size_t i = length + 1; i < buffer.size(); ++i) {
    if (buffer[i] != kCanary) {
      ADD_FAILURE() << "byte " << i << " written past the text of " << length;
      break;
    }
  }
  return std::string(buffer.data(), length);
}

TEST(InfoTexts, ShortText) {
  EXPECT_EQ(Written([](char* out) { WriteInfoText(out, "MP2/3 (MPEG audio layer 2/3)", 44100); },
                    kInfoTextBound),
            "MP2/3 (MPEG audio layer 2/3) 44100hz");
  // The name is text, never a format.
  EXPECT_EQ(Written([](char* out) { WriteInfoText(out, "%s%n%d", 8000); }, kInfoTextBound),
            "%s%n%d 8000hz");
  // A null name counts as an empty one; the space before the rate stays.
  EXPECT_EQ(Written([](char* out) { WriteInfoText(out, nullptr, 22050); }, kInfoTextBound),
            " 22050hz");
}

TEST(InfoTexts, GeneralTextOfAnAudioOnlyFileHasFiveLines) {
  GeneralInfo info;
  info.container = "Ogg";
  info.audio_codec = "Vorbis";
  info.sample_rate = 44100;
  info.channels = 2;
  EXPECT_EQ(Written([&](char* out) { WriteGeneralInfo(out, info); }, kGeneralInfoBound),
            "Container\tOgg \rAudio Codec\tVorbis\rSample rate\t44100 hz\rChannels\t2\r"
            "Resolution\t32 bit\r");
}

TEST(InfoTexts, GeneralTextOfAFileWithVideoHasSevenLines) {
  GeneralInfo info;
  info.container = "Matroska / WebM";
  info.audio_codec = "FLAC (Free Lossless Audio Codec)";
  info.has_video = true;
  info.video_codec = "MPEG-4 part 2";
  info.video_width = 640;
  info.video_height = 480;
  info.sample_rate = 48000;
  info.channels = 6;
  EXPECT_EQ(Written([&](char* out) { WriteGeneralInfo(out, info); }, kGeneralInfoBound),
            "Container\tMatroska / WebM \rAudio Codec\tFLAC (Free Lossless Audio Codec)\r"
            "Video Codec\tMPEG-4 part 2\rVideo Size\t640 x 480\rSample rate\t48000 hz\r"
            "Channels\t6\rResolution\t32 bit\r");
}

// has_video is not set here, so the subtitle line does not depend on the video lines.
TEST(InfoTexts, GeneralTextNamesTheSubtitlesDrawnAfterTheVideo) {
  GeneralInfo info;
  info.container = "Matroska / WebM";
  info.audio_codec = "Opus";
  info.subtitle_codec = "ASS (Advanced SubStation Alpha) subtitle";
  info.subtitle_language = "eng";
  info.sample_rate = 48000;
  info.channels = 2;
  EXPECT_EQ(Written([&](char* out) { WriteGeneralInfo(out, info); }, kGeneralInfoBound),
            "Container\tMatroska / WebM \rAudio Codec\tOpus\rSubtitles\tASS (Advanced SubStation Alpha) "
            "subtitle (eng)\rSample rate\t48000 hz\rChannels\t2\rResolution\t32 bit\r");
  // Without a language the brackets go too, not just the text between them.
  info.subtitle_language = nullptr;
  info.subtitle_codec = "SubRip subtitle";
  EXPECT_EQ(Written([&](char* out) { WriteGeneralInfo(out, info); }, kGeneralInfoBound),
            "Container\tMatroska / WebM \rAudio Codec\tOpus\rSubtitles\tSubRip subtitle\rSample rate\t48000 hz\r"
            "Channels\t2\rResolution\t32 bit\r");
}

TEST(InfoTexts, LongNamesAreCutAndEveryLineStays) {
  const std::string long_name(5000, 'N');
  const std::string cut(kInfoNameLimit, 'N');
  // The rate is printed as a signed number: 4294967295 is 2^32 - 1 and comes out as -1.
  EXPECT_EQ(Written([&](char* out) { WriteInfoText(out, long_name.c_str(), 4294967295u); },
                    kInfoTextBound),
            cut + " -1hz");
  GeneralInfo info;
  info.container = info.audio_codec = info.video_codec = info.subtitle_codec = info.subtitle_language =
      long_name.c_str();
  info.has_video = true;
  // The lowest 32-bit value, 11 characters with its sign, is the longest a size can print. It is
  // written as a subtraction because 2147483648 does not fit an int before the minus applies.
  info.video_width = info.video_height = -2147483647 - 1;
  info.sample_rate = info.channels = 4294967295u;
  EXPECT_EQ(Written([&](char* out) { WriteGeneralInfo(out, info); }, kGeneralInfoBound),
            "Container\t" + cut + " \rAudio Codec\t" + cut + "\rVideo Codec\t" + cut +
                "\rVideo Size\t-2147483648 x -2147483648\rSubtitles\t" + std::string(kSubtitleNameLimit, 'N') + " (" +
                std::string(kLanguageLimit, 'N') + ")\rSample rate\t-1 hz\rChannels\t-1\r"
                "Resolution\t32 bit\r");
}

}  // namespace
