#include "host/entry_points.h"

#include <memory>

#include "host/active_graph.h"
#include "host/entry_guard.h"
#include "host/host_clock.h"
#include "host/host_services.h"
#include "host/info_texts.h"
#include "host/stream_setting.h"
#include "pipeline/companion_audio.h"
#include "pipeline/diagnostic_log.h"
#include "pipeline/media_graph.h"
#include "visual/cdg_display.h"
#include "visual/cdg_slot.h"
#include "visual/paced_video_renderer.h"

namespace {

CriticalSection& EntryLock() {
  // Made on first use and never destroyed, like the active graph it guards.
  static CriticalSection* lock = new CriticalSection;
  return *lock;
}

std::shared_ptr<MediaGraph> Active() { return ActiveGraph::Instance().Get(); }

AudioOutputFormat FormatOf(MediaGraph& graph) { return graph.audio_renderer()->format(); }

// Graphs that only test or measure a file need no pictures: their results come from the
// reader and the audio renderer alone, and a player testing a folder of films must not set up
// a Direct3D device per file.
MediaGraph::Parts GraphParts(bool playing) {
  MediaGraph::Parts parts;
  parts.clock = &HostClock();
  if (playing) {
    // The file being played shows its video as the settings read at its opening say.
    PacedVideoRenderer::Settings settings;
    settings.present_on_desktop = present_on_desktop;
    settings.stretch = stretch_pictures;
    settings.show_subtitles = show_subtitles;
    settings.deinterlace = deinterlace_pictures;
    parts.make_video_renderer = [settings] { return VideoRendererPtr(new PacedVideoRenderer(settings)); };
  }
  return parts;
}

PacedVideoRenderer* VideoRendererOf(MediaGraph& graph) {
  return static_cast<PacedVideoRenderer*>(graph.video_renderer());
}

// Tests and measurements build a graph of their own and leave the playing title's CD+G
// graphics alone. The length is the reader's, in whole seconds.
std::uint32_t InspectFile(const char* path, float* length) {
  MediaGraph graph(GraphParts(false));
  if (!graph.Build(path, ReadStreamSetting())) return 0;
  if (length) *length = static_cast<float>(graph.reader()->DurationSeconds());
  return 1;
}

}  // namespace

std::uint32_t CORVANE_STDCALL check_file(const char* path, std::uintptr_t) {
  return Guarded<std::uint32_t>(0, [&] { return InspectFile(path, nullptr); });
}

std::uint32_t CORVANE_STDCALL file_info(const char* path, std::uintptr_t, float* length,
                                        std::uintptr_t) {
  return Guarded<std::uint32_t>(0, [&] { return InspectFile(path, length); });
}

namespace {

// Retires the file being played; under the entry lock.
void RetireActiveLocked() {
  std::shared_ptr<MediaGraph> closed = ActiveGraph::Instance().Exchange(nullptr);
  if (closed) DiagnosticLog::Note("close");
  ActiveGraph::Retire(std::move(closed));
}

// The same, and clears its graphics.
void CloseLocked() {
  RetireActiveLocked();
  ClearCurrentCdgDecoder();
}

std::uint32_t OpenLocked(const char* path) {
  // The previous file goes first, even when this one then fails to open, and so do its
  // graphics: only a title that opens and plays shows any.
  CloseLocked();
  ReadPictureSettings();
  ApplyLogSetting();
  auto graph = std::make_shared<MediaGraph>(GraphParts(true));
  if (!graph->Build(path, ReadStreamSetting())) return 0;
  if (IsCdgPath(path)) {
    InstallCdgDecoderFor(path);
  } else if (show_song_cdg) {
    // Karaoke libraries keep Song.mp3 beside SONG.CDG, and users add the sound files: the song
    // shows its graphics as the title would.
    const std::string graphics = FindSameNameFile(path, {"cdg"});
    if (!graphics.empty()) InstallCdgDecoderFor(graphics.c_str());
  }
  const float length = static_cast<float>(graph->reader()->DurationSeconds());
  // Published only once built, so no other entry sees a graph that is being built.
  ActiveGraph::Instance().Exchange(graph);
  AnnounceLength(length);
  return 2;
}

}  // namespace

std::uint32_t CORVANE_STDCALL open_file(const char* path, std::uintptr_t) {
  return Guarded<std::uint32_t>(0, [&] {
    ScopedLock hold(EntryLock());
    try {
      return OpenLocked(path);
    } catch (...) {
      // A failed open leaves no file open: what this call published or installed goes too.
      CloseLocked();
      return std::uint32_t{0};
    }
  });
}

void CORVANE_STDCALL close_file() {
  Guarded([] {
    ScopedLock hold(EntryLock());
    RetireActiveLocked();
  });
}

void CORVANE_STDCALL set_format(HostFormat* format) {
  Guarded([&] {
    auto graph = Active();
    if (!graph || !format) return;
    const AudioOutputFormat audio = FormatOf(*graph);
    format->sample_rate = audio.sample_rate;
    format->channels = audio.channels;
    format->bytes_per_value = 4;
  });
}

std::uint32_t CORVANE_STDCALL entry_11(std::uintptr_t) { return 1; }

void CORVANE_STDCALL info_text(char* text, std::uintptr_t) {
  Guarded([&] {
    if (!text) return;
    auto graph = Active();
    if (!graph) return;
    WriteInfoText(text, graph->reader()->GetName(ReaderName::kContainer), FormatOf(*graph).sample_rate);
  });
}

void CORVANE_STDCALL general_info(char* text) {
  Guarded([&] {
    if (!text) return;
    auto graph = Active();
    if (!graph) return;
    const AudioOutputFormat audio = FormatOf(*graph);
    GeneralInfo info;
    info.container = graph->reader()->GetName(ReaderName::kContainer);
    info.audio_codec = graph->reader()->GetName(ReaderName::kAudioDecoder);
    if (PacedVideoRenderer* video = VideoRendererOf(*graph)) {
      info.has_video = video->has_video();
      info.video_codec = graph->reader()->GetName(ReaderName::kVideoDecoder);
      info.video_width = video->picture_width();
      info.video_height = video->picture_height();
      if (video->has_subtitles()) {
        info.subtitle_codec = graph->reader()->GetName(ReaderName::kSubtitleDecoder);
        info.subtitle_language = graph->reader()->GetName(ReaderName::kSubtitleLanguage);
      }
    }
    info.sample_rate = audio.sample_rate;
    info.channels = audio.channels;
    // Written only once gathered in full, so a failure leaves the host's buffer alone.
    WriteGeneralInfo(text, info);
  });
}

void CORVANE_STDCALL entry_14(std::uintptr_t) {}

double CORVANE_STDCALL seek(std::uint32_t milliseconds) {
  return Guarded(0.0, [&] {
    auto graph = Active();
    if (!graph || !graph->reader()) return 0.0;
    // A seek that fails partway leaves the sound wherever the reader then is, and that is
    // what the player must be told.
    Guarded([&] { graph->Seek(milliseconds / 1000.0); });
    return graph->reader()->PositionSeconds();
  });
}

double CORVANE_STDCALL entry_16() { return 0.001; }

std::uint32_t PullValues(MediaGraph& graph, float* buffer, std::uint32_t count) {
  // A count whose byte size does not fit 32 bits would wrap to a short pull, which the host
  // takes for the end of the stream.
  if (count > UINT32_MAX / 4) count = UINT32_MAX / 4;
  return graph.audio_renderer()->Pull(buffer, count * 4) / 4;
}

std::uint32_t CORVANE_STDCALL process(float* buffer, std::uint32_t count) {
  // A pull that throws has handed nothing out yet: the reader gives its bytes at the end.
  return Guarded<std::uint32_t>(0, [&] {
    auto graph = Active();
    return graph ? PullValues(*graph, buffer, count) : 0;
  });
}

std::uint32_t CORVANE_STDCALL entry_22() { return 0; }

std::uint32_t CORVANE_STDCALL entry_25(std::uintptr_t) { return 1; }

void CORVANE_STDCALL drop_cdg_decoder() { Guarded([] { ClearCurrentCdgDecoder(); }); }

void CORVANE_STDCALL entry_27(std::uintptr_t, std::uintptr_t) {}

std::uint32_t CORVANE_STDCALL entry_28(std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                       std::uintptr_t) {
  return 1;
}

std::uint32_t CORVANE_STDCALL vis_render_dc(HDC dc, std::int32_t width, std::int32_t height, std::uintptr_t) {
  return Guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!dc) return 0;
    // While a CD+G title is current, its picture is shown instead of any video.
    if (HasCurrentCdgDecoder()) {
      const auto milliseconds = static_cast<std::int32_t>(HostPlaybackPosition() * 1000.0);
      return DrawCdgPicture(dc, milliseconds, width, height, stretch_pictures) ? 1 : 0;
    }
    // The reference keeps the graph alive through the call, whatever other threads do.
    auto graph = Active();
    PacedVideoRenderer* video = graph ? VideoRendererOf(*graph) : nullptr;
    return video && video->Draw(dc, width, height) ? 1 : 0;
  });
}

void CORVANE_STDCALL entry_30(std::uintptr_t, std::uintptr_t) {}
