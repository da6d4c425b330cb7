/*
 * Formats the two texts into buffers whose size the caller cannot state, so compile-time checks on
 * the worst case stand in for run-time length checks. Both writers cut each name by precision,
 * which is what makes those checks hold.
 */
#include "host/info_texts.h"

#include <cstdio>

namespace {

// The worst case of each text, with every name at the limit and every number at its widest,
// must fit its bound: a cut in the middle of the general text would lose whole lines.
constexpr std::size_t kIntWidth = 11;
// The widest int, -2147483648, takes 11 characters: 96 + 2 + 11 + 3 = 112 of 128 bytes.
static_assert(kInfoNameLimit + sizeof " " + kIntWidth + sizeof "hz" <= kInfoTextBound,
              "short text bound");
// Comes to 510 of 512 bytes, so a longer label or another field needs a larger bound.
static_assert(3 * kInfoNameLimit + 6 * kIntWidth +
                      sizeof "Container\t \rAudio Codec\t\rVideo Codec\t\rVideo Size\t x "
                             "\rSample rate\t hz\rChannels\t\rResolution\t bit\r" +
                      kSubtitleNameLimit + kLanguageLimit + sizeof "\rSubtitles\t ()" <=
                  kGeneralInfoBound,
              "general text bound");

// Passing null to %s is undefined behaviour.
const char* OrEmpty(const char* name) { return name ? name : ""; }

// The * precision takes an int, not a std::size_t.
constexpr int kNameLimit = static_cast<int>(kInfoNameLimit);

}  // namespace

void WriteInfoText(char* out, const char* container, std::uint32_t sample_rate) {
  std::snprintf(out, kInfoTextBound, "%.*s %dhz", kNameLimit, OrEmpty(container),
                static_cast<int>(sample_rate));
}

// Each snprintf appends at n, the length so far. It returns the untruncated length, so only the
// asserted bound keeps kGeneralInfoBound - n from wrapping to a huge size.
void WriteGeneralInfo(char* out, const GeneralInfo& info) {
  int n = std::snprintf(out, kGeneralInfoBound, "Container\t%.*s \rAudio Codec\t%.*s", kNameLimit,
                        OrEmpty(info.container), kNameLimit, OrEmpty(info.audio_codec));
  if (info.has_video) {
    n += std::snprintf(out + n, kGeneralInfoBound - n, "\rVideo Codec\t%.*s\rVideo Size\t%d x %d",
                       kNameLimit, OrEmpty(info.video_codec), static_cast<int>(info.video_width),
                       static_cast<int>(info.video_height));
  }
  if (info.subtitle_codec) {
    n += std::snprintf(out + n, kGeneralInfoBound - n, "\rSubtitles\t%.*s", static_cast<int>(kSubtitleNameLimit),
                       info.subtitle_codec);
    if (info.subtitle_language)
      n += std::snprintf(out + n, kGeneralInfoBound - n, " (%.*s)", static_cast<int>(kLanguageLimit),
                         info.subtitle_language);
  }
  // The leading byte 13 ends whichever line came last.
  std::snprintf(out + n, kGeneralInfoBound - n,
                "\rSample rate\t%d hz\rChannels\t%d\rResolution\t%d bit\r",
                static_cast<int>(info.sample_rate), static_cast<int>(info.channels), 32);
}
