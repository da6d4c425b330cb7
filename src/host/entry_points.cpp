#include "host/entry_points.h"

#include <memory>
#include <new>

#include "host/active_graph.h"
#include "host/host_clock.h"
#include "host/host_services.h"
#include "host/info_texts.h"
#include "host/stream_setting.h"
#include "pipeline/companion_audio.h"
#include "pipeline/iva_graph.h"
#include "pipeline/media_types.h"
#include "visual/cdg_slot.h"

namespace {

CriticalSection& EntryLock() {
  // Made on first use and never destroyed, like the active graph it guards.
  static CriticalSection* lock = new CriticalSection;
  return *lock;
}

std::shared_ptr<IVAGraph> Active() { return ActiveGraph::Instance().Get(); }

AudioOutputFormat FormatOf(IVAGraph& graph) {
  AudioOutputFormat format{};
  graph.audio_renderer()->GetFormat(&format);
  return format;
}

IVAGraph::Parts GraphParts() {
  IVAGraph::Parts parts;
  parts.clock = &HostClock();
  return parts;
}

// Tests and measurements build a graph of their own and leave the playing title's CD+G
// graphics alone. The length is the reader's, in whole seconds.
std::uint32_t InspectFile(const char* path, float* length) {
  IVAGraph graph(GraphParts());
  if (!graph.Build(path, ReadStreamSetting())) return 0;
  if (length) *length = static_cast<float>(graph.reader()->GetDuration(kTimeSeconds));
  return 1;
}

}  // namespace

std::uint32_t CORVANE_STDCALL check_file(const char* path, std::uintptr_t) {
  try {
    return InspectFile(path, nullptr);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::uint32_t CORVANE_STDCALL file_info(const char* path, std::uintptr_t, float* length,
                                        std::uintptr_t) {
  try {
    return InspectFile(path, length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::uint32_t CORVANE_STDCALL open_file(const char* path, std::uintptr_t) {
  ScopedLock hold(EntryLock());
  // The previous file goes first, even when this one then fails to open, and so do its
  // graphics: only a title that opens and plays shows any.
  ActiveGraph::Retire(ActiveGraph::Instance().Exchange(nullptr));
  ClearCurrentCdgDecoder();
  try {
    auto graph = std::make_shared<IVAGraph>(GraphParts());
    if (!graph->Build(path, ReadStreamSetting())) return 0;
    if (IsCdgPath(path)) InstallCdgDecoderFor(path);
    const float length = static_cast<float>(graph->reader()->GetDuration(kTimeSeconds));
    // Published only once built, so no other entry sees a graph that is being built.
    ActiveGraph::Instance().Exchange(graph);
    AnnounceLength(length);
    return 2;
  } catch (const std::bad_alloc&) {
    ClearCurrentCdgDecoder();
    return 0;
  }
}

void CORVANE_STDCALL close_file() {
  ScopedLock hold(EntryLock());
  ActiveGraph::Retire(ActiveGraph::Instance().Exchange(nullptr));
}

void CORVANE_STDCALL set_format(HostFormat* format) {
  auto graph = Active();
  if (!graph || !format) return;
  const AudioOutputFormat audio = FormatOf(*graph);
  format->sample_rate = audio.sample_rate;
  format->channels = audio.channels;
  format->bytes_per_value = 4;
}

std::uint32_t CORVANE_STDCALL entry_11(std::uintptr_t) { return 1; }

void CORVANE_STDCALL info_text(char* text, std::uintptr_t) {
  if (!text) return;
  auto graph = Active();
  if (!graph) return;
  WriteInfoText(text, graph->reader()->GetName(0), FormatOf(*graph).sample_rate);
}

void CORVANE_STDCALL general_info(char* text) {
  if (!text) return;
  auto graph = Active();
  if (!graph) return;
  const AudioOutputFormat audio = FormatOf(*graph);
  GeneralInfo info;
  info.container = graph->reader()->GetName(0);
  info.audio_codec = graph->reader()->GetName(1);
  // VIDEO RENDERER: when the graph has one, has_video, the video decoder's name (GetName(2))
  // and the renderer's picture width and height.
  info.sample_rate = audio.sample_rate;
  info.channels = audio.channels;
  WriteGeneralInfo(text, info);
}

void CORVANE_STDCALL entry_14(std::uintptr_t) {}

double CORVANE_STDCALL seek(std::uint32_t milliseconds) {
  auto graph = Active();
  if (!graph) return 0.0;
  graph->Seek(milliseconds / 1000.0);
  return graph->reader() ? graph->reader()->GetPosition(kTimeSeconds) : 0.0;
}

double CORVANE_STDCALL entry_16() { return 0.001; }

std::uint32_t PullValues(IVAGraph& graph, float* buffer, std::uint32_t count) {
  // A count whose byte size does not fit 32 bits would wrap to a short pull, which the host
  // takes for the end of the stream.
  if (count > UINT32_MAX / 4) count = UINT32_MAX / 4;
  return graph.audio_renderer()->Pull(buffer, count * 4) / 4;
}

std::uint32_t CORVANE_STDCALL process(float* buffer, std::uint32_t count) {
  auto graph = Active();
  if (!graph) return 0;
  return PullValues(*graph, buffer, count);
}

std::uint32_t CORVANE_STDCALL entry_22() { return 0; }

std::uint32_t CORVANE_STDCALL entry_25(std::uintptr_t) { return 1; }

void CORVANE_STDCALL drop_cdg_decoder() { ClearCurrentCdgDecoder(); }

void CORVANE_STDCALL entry_27(std::uintptr_t, std::uintptr_t) {}

std::uint32_t CORVANE_STDCALL entry_28(std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                       std::uintptr_t) {
  return 1;
}

std::uint32_t CORVANE_STDCALL vis_render_dc(HDC, std::int32_t, std::int32_t, std::uintptr_t) {
  // VIDEO RENDERER: while a current CD+G decoder exists, its picture for the host's position;
  // otherwise the active graph's video renderer draws its next due frame. Until then nothing
  // is drawn.
  return 0;
}

void CORVANE_STDCALL entry_30(std::uintptr_t, std::uintptr_t) {}
