/*
 * Joins the demuxer, the decoders and the timeline into one reader that hands out sound and
 * pictures on demand and seeks in both. A pull for sound or pictures reads packets through the
 * demuxer, which routes what belongs to the other consumers as it goes. Open comes first, then the
 * set-up calls, which build the buffers the pulls depend on. Two locks guard the state:
 * video_lock_ covers picture decoding, lock_ the demuxer, the sound and the timeline; where both
 * are needed, video_lock_ is taken first.
 */
#include "pipeline/ffmpeg_media_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "pipeline/companion_audio.h"
#include "pipeline/diagnostic_log.h"
#include "pipeline/subtitle_stream_decoder.h"
#include "platform/ansi_path.h"

extern "C" {
#include <libavutil/display.h>
}

namespace {

// Planar formats and doubles fall to the default too and are announced as 16 bits.
int BitsPerSample(AVSampleFormat format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
      return 8;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
      return 32;
    default:
      return 16;
  }
}

// The stream's sample aspect ratio and the quarter turns its display matrix asks for.
PictureShape ShapeOf(const AVStream& stream) {
  PictureShape shape;
  // The container's ratio goes before the codec's; when neither is positive the shape keeps its
  // defaults.
  AVRational sample_aspect = stream.sample_aspect_ratio;
  if (sample_aspect.num <= 0) sample_aspect = stream.codecpar->sample_aspect_ratio;
  if (sample_aspect.num > 0 && sample_aspect.den > 0) {
    shape.sample_aspect_num = sample_aspect.num;
    shape.sample_aspect_den = sample_aspect.den;
  }
  std::size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The matrix is nine 32-bit integers, so shorter side data is not read as one.
  if (matrix && size >= 9 * sizeof(std::int32_t)) {
    // The matrix's angle is counter-clockwise; upright takes the same turn clockwise.
    const double degrees = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    // The remainder of a negative number is negative in C++, hence the added 4: a matrix angle of
    // 90 gives -90 degrees, -1 turn, and so 3 clockwise turns. A matrix without a valid rotation
    // gives NaN and leaves the turns alone.
    if (std::isfinite(degrees)) shape.clockwise_turns = ((static_cast<int>(std::lround(degrees / 90.0)) % 4) + 4) % 4;
  }
  return shape;
}

}  // namespace

// Null when memory runs out or the file cannot be opened; a reader that failed to open is
// destroyed here.
ReaderPtr CreateReader(const char* path, std::int32_t audio_stream) {
  std::unique_ptr<FfmpegMediaReader> reader(new (std::nothrow) FfmpegMediaReader(audio_stream));
  if (reader && !reader->Open(path)) reader.reset();
  return reader;
}

FfmpegMediaReader::FfmpegMediaReader(std::int32_t audio_stream) : audio_stream_setting_(audio_stream) {
  ScopedLock hold(lock_);
  // The demuxer knows the audio decoder from the beginning, but has no buffer for its samples
  // until SetUpAudio routes it again.
  demuxer_.RouteAudio(&audio_, nullptr);
}

int FfmpegMediaReader::Open(const char* path) {
  ScopedLock hold(lock_);
  // A reader opens one file in its life: once the demuxer holds a container, a further call is
  // refused.
  if (!path || demuxer_.format()) return 0;
  std::string name(path);
  // Such a path is not opened itself: the sound found beside it becomes the file played, and
  // without one the open fails.
  if (IsCdgPath(path)) {
    name = FindCompanionAudio(name);
    if (name.empty()) {
      DiagnosticLog::Note("open %s: no sound of the same name beside it", path);
      return 0;
    }
    DiagnosticLog::Note("open %s: its sound is %s", path, name.c_str());
  }
  if (!demuxer_.Open(AnsiPathToUtf8(name.c_str()))) {
    DiagnosticLog::Note("open %s: not a container FFmpeg reads", name.c_str());
    return 0;
  }
  // The path really opened, so for a companion the sound's own; subtitle files are later looked
  // for beside this one.
  ansi_path_ = name;
  demuxer_.ChooseStreams(audio_stream_setting_);
  const AVFormatContext& format = *demuxer_.format();
  const int audio = demuxer_.audio_index(), video = demuxer_.video_index();
  DiagnosticLog::Note("open %s: %s, %u streams; audio stream %d (setting %d), video stream %d", name.c_str(),
                      format.iformat ? format.iformat->name : "?", format.nb_streams, audio,
                      static_cast<int>(audio_stream_setting_), video);
  // Tested after the log line, so a container with neither sound nor video still leaves a record
  // of what was found in it.
  if (video < 0 && audio < 0) return 0;
  const AVStream* sound = audio >= 0 ? demuxer_.stream(audio) : nullptr;
  timeline_.SetUp(Timeline::Stated{format.start_time, format.duration, sound ? sound->start_time : AV_NOPTS_VALUE,
                                   sound ? sound->duration : AV_NOPTS_VALUE,
                                   sound ? sound->time_base : AVRational{0, 1}});
  // As a seek to 0 would, minus moving the container: it is at its start already, and moving
  // it there drops or alters the first samples of some containers.
  seek_base_ = 0.0;
  delivered_bytes_ = 0;
  return 1;
}

// May read packets, since the length depends on the time scale and the scale is checked against
// the sound first. A repair also retimes the video decoder, hence both locks. The tiny addition
// before rounding down keeps a length such as 9.9999999999 s, a whole number but for floating
// point, at 10 instead of 9.
double FfmpegMediaReader::DurationSeconds() {
  ScopedLock video(video_lock_);
  ScopedLock hold(lock_);
  if (!demuxer_.format()) return 0.0;
  if (timeline_.scale_state() == Timeline::Scale::kUnchecked) CheckTimeScaleLocked();
  // Whole seconds, as the header's microseconds give them.
  return std::floor(timeline_.LengthSeconds() + 1e-9);
}

// Compares the time base the header states with the one the decoded sound implies, and repairs the
// timeline when they disagree. Without sound set up there is nothing to measure with, so the
// stated scale is kept.
void FfmpegMediaReader::CheckTimeScaleLocked() {
  const int audio = demuxer_.audio_index();
  if (!pcm_ || audio < 0) return timeline_.KeepStatedScale();
  const AVRational stated = demuxer_.stream(audio)->time_base;
  double seconds = 0.0;
  AVRational heard = stated;
  // A tenth of a second tells a true scale at once; a wrong one is measured over two seconds,
  // so the whole fraction it rounds to is the true one (Matroska's milliseconds included).
  ReadSoundToMeasureLocked(0.1);
  // Too little sound to measure counts as agreement: only a measured disagreement leads on to the
  // longer reading.
  if (!audio_.TimeBaseFromSound(&seconds, &heard) || !Timeline::ScaleDisagrees(stated, heard))
    return timeline_.KeepStatedScale();
  ReadSoundToMeasureLocked(2.0);
  audio_.TimeBaseFromSound(&seconds, &heard);
  if (!timeline_.RepairScale(stated, heard, seconds)) {
    DiagnosticLog::Note("timeline: the stamps run at %d/%d of their stated %d/%d over %.3f s, too little to repair",
                        heard.num, heard.den, stated.num, stated.den, seconds);
    return;
  }
  DiagnosticLog::Note("timeline: the timestamps' scale repaired from %d/%d to %d/%d (measured over %.3f s); length %.3f s",
                      stated.num, stated.den, heard.num, heard.den, seconds, timeline_.LengthSeconds());
  // The decoders were set up with the stated base, so they must be told of the repair. Video that
  // is not set up yet is retimed in SetUpVideo instead.
  audio_.Retime(timeline_.TimeBase(stated));
  if (queue_ && demuxer_.video_index() >= 0) video_.Retime(timeline_);
}

// All the work is in the loop's condition. It stops once the measure spans `seconds`, and also
// when the sound is unusable, when more than four seconds of it wait decoded, when the video queue
// is half full, or when nothing more can be read. Callers must therefore expect a shorter measure
// than they asked for.
void FfmpegMediaReader::ReadSoundToMeasureLocked(double seconds) {
  double measured = 0.0;
  AVRational base{0, 1};
  // Bounded as a video pull is, and short of what the video queue keeps.
  while (audio_.usable() && !(audio_.TimeBaseFromSound(&measured, &base) && measured >= seconds) &&
         !demuxer_.SoundAhead() && !(queue_ && queue_->Count() >= VideoPacketQueue::kMaxPackets / 2) &&
         ReadRoutedLocked()) {
  }
}

double FfmpegMediaReader::PositionSeconds() {
  ScopedLock hold(lock_);
  // Four bytes for each sample of each channel: stereo at 48000 Hz makes 384000 bytes a second, so
  // 192000 bytes delivered after a seek to 10 s give 10.5 s. Sound still waiting in the buffer
  // does not count. Without a rate or channels the position stays at the seek's base.
  const std::uint64_t per_second = static_cast<std::uint64_t>(audio_.sample_rate() > 0 ? audio_.sample_rate() : 0) *
                                   static_cast<std::uint64_t>(audio_.channel_count() > 0 ? audio_.channel_count() : 0) * 4u;
  const double delivered = per_second ? static_cast<double>(delivered_bytes_) / static_cast<double>(per_second) : 0.0;
  return seek_base_ + delivered;
}

namespace {

// Wording for the log alone. A start step that names neither stream is the one that opens the file
// again.
const char* MoveName(const SeekPlanner::Step& step) {
  if (step.move == SeekPlanner::Move::kFromStart) {
    return step.by == SeekPlanner::By::kAudioStream     ? "to the start by the audio stream"
           : step.by == SeekPlanner::By::kDefaultStream ? "to the start by the default stream"
                                                        : "to the start, opening the file again";
  }
  return step.by == SeekPlanner::By::kAudioStream ? "by the audio stream" : "by the default stream";
}

}  // namespace

int FfmpegMediaReader::Seek(double target) {
  // Past this the timestamp does not fit FFmpeg's 64-bit microseconds.
  if (!std::isfinite(target) || std::fabs(target) > 9.0e12) return 0;
  ScopedLock video(video_lock_);
  ScopedLock hold(lock_);
  if (!demuxer_.format()) return 0;
  // The player counts time from the first sample delivered at open; the container from its
  // own first timestamp, which need not be 0.
  if (pcm_) LearnPlaybackOriginLocked();
  // Must follow the learning of the origin, which reads the file's first packets only while the
  // reading still counts as from the start.
  demuxer_.LeaveTheStart();
  const double origin = PlaybackOriginLocked();
  // A cover's packets are not routed to a queue, so a landing must not wait for them.
  const bool pictures = queue_ && !video_is_cover_;
  const double first_audio = timeline_.FirstAudioPacket() - origin;
  SeekPlanner planner(target, origin, timeline_.ContainerStart(), first_audio, pcm_ && audio_.usable(), pictures);
  SeekLanding landing;
  double first_sample = 0.0;
  // Asked before the loop, because each pass restarts the audio decoder.
  const bool sample_known = audio_.FirstSampleTime(&first_sample);
  // Each pass clears the old data, moves the container, reads until the landing shows itself, and
  // gives the planner what was seen; the planner then accepts, names another move, or gives up.
  for (SeekPlanner::Step step = planner.First(); step.move != SeekPlanner::Move::kAccept;) {
    // Every move failed: the container stays where it was, and so does the count.
    if (step.move == SeekPlanner::Move::kGiveUp) {
      DiagnosticLog::Note("seek to %.3f s: every move failed", target);
      return 0;
    }
    // Done for every attempt, so that packets and samples from a rejected landing do not mix with
    // those of the next. It also comes before the look-back, whose remembered stamps ForgetEnd
    // would erase.
    ForgetDecodedLocked();
    // The lines on show at the target may have begun before where the container lands.
    if (subtitles_ && !planner.AtTheStart()) {
      // Comes before the move because it moves the container itself. Adding the origin turns the
      // player's seconds into the stream's.
      const double back = demuxer_.LookBackForSubtitles(&timeline_, target + origin);
      if (back > 0.0) DiagnosticLog::Note("seek to %.3f s: subtitles read again from %.3f s before it", target, back);
    }
    landing = SeekLanding{};
    landing.planned.moved = MoveContainerLocked(step);
    // The trim is set before the landing is read, since routing a packet there may already decode
    // its sound.
    if (landing.planned.moved) {
      // Read from the start for the start itself, the sound is the open's: nothing to trim.
      if (pcm_ && !planner.AtTheStart())
        audio_.TrimBefore(timeline_.TrimPosition(target, origin, sample_known, first_sample));
      ReadLandingLocked(origin, &landing);
    }
    DiagnosticLog::Note("seek to %.3f s: moved %s to %.3f s: %s; audio %s %.3f s, video %s", target, MoveName(step),
                        step.seconds, landing.planned.moved ? "landed" : "failed",
                        landing.planned.audio_timed ? "from" : "untimed, at", landing.planned.audio_from,
                        !landing.planned.video_seen ? "none" : landing.planned.video_key ? "from a key frame" : "mid-interval");
    step = planner.Next(landing.planned);
  }
  delivered_bytes_ = 0;
  // Pictures before the one due at the target (the last that starts at or before it) are
  // decoded in the next video pulls but not handed out.
  if (pictures) video_.TrimTo(target, target - demuxer_.video_spacing() + 2e-6);
  // Stands as the new position when no sound is set up; with sound, the planner's result below
  // replaces it.
  seek_base_ = target;
  if (pcm_) {
    DecodeUpToTargetLocked(origin, &landing);
    double from = 0.0;
    // Nothing kept means that the sound ended before the target; the planner then has the end of
    // the last packet seen to go by.
    const bool kept = pcm_->ByteCount() > 0;
    const bool timed = kept && audio_.AppendedFrom(&from);
    // Brings the decoder's stamp onto the player's count by taking off the jump the timeline found
    // at the first stamp.
    from -= FirstStampJumpLocked();
    seek_base_ = planner.Result(kept, timed, from, landing.audio_end_known, landing.audio_end);
  }
  DiagnosticLog::Note("seek to %.3f s: at %.6f s after %d moves", target, seek_base_, planner.moves());
  return 1;
}

// Carries out one step of the planner; false when the container could not be moved. Opening again
// ignores the step's time, as a new opening begins at the start. A step by the audio stream falls
// through to the default stream when the file has no sound.
bool FfmpegMediaReader::MoveContainerLocked(const SeekPlanner::Step& step) {
  if (step.by == SeekPlanner::By::kOpeningAgain) return demuxer_.OpenAgain();
  const int audio = demuxer_.audio_index();
  const bool from_start = step.move == SeekPlanner::Move::kFromStart;
  const double first_audio = timeline_.FirstAudioPacket();
  if (step.by == SeekPlanner::By::kAudioStream && audio >= 0) {
    // The stream's start can lie after its first packet (AAC's priming frame in MP4).
    const double at = from_start && !std::isnan(first_audio) ? first_audio : step.seconds;
    return demuxer_.MoveBefore(audio, timeline_.Stamp(at, demuxer_.stream(audio)->time_base));
  }
  double at = step.seconds;
  // Takes the earlier of the two, so that no sound before the step's time is passed over. The
  // first packet's time is NaN while unknown, and then the step's own is used.
  if (from_start && !std::isnan(first_audio)) at = std::min(at, first_audio);
  // In the default stream's own base: FFmpeg's microseconds cannot hold a stamp of a damaged
  // scale (nanoseconds read as milliseconds).
  const int stream = av_find_default_stream_index(demuxer_.format());
  if (stream < 0) return false;
  return demuxer_.MoveBefore(stream, timeline_.Stamp(at, demuxer_.stream(stream)->time_base));
}

// Empties each buffer together with its decoder, so that neither keeps data from before the move.
// It touches the video decoder, so the caller must hold both locks.
void FfmpegMediaReader::ForgetDecodedLocked() {
  if (pcm_) {
    pcm_->Clear();
    audio_.Restart();
  }
  if (queue_) {
    queue_->Clear();
    video_.Restart();
  }
  if (subtitles_) subtitles_->Flush();
  demuxer_.ForgetEnd();
}

// Reads one packet and notes in `landing` what it tells before routing it, because Route releases
// the packet. False when nothing more can be read.
bool FfmpegMediaReader::ReadRoutingLocked(double origin, SeekLanding* landing) {
  if (!demuxer_.ReadPacket(timeline_)) return false;
  const AVPacket& packet = *demuxer_.packet();
  if (packet.stream_index == demuxer_.audio_index()) {
    const double from = demuxer_.PacketSeconds(timeline_, packet);
    if (!std::isnan(from)) {
      const double end = demuxer_.PacketEndSeconds(timeline_, packet);
      // Only the first audio packet sets where the landing's sound begins; if that one has no
      // stamp, the landing stays untimed even when later ones have theirs.
      if (!landing->planned.audio_seen) {
        landing->planned.audio_timed = true;
        landing->planned.audio_from = from - origin;
      }
      // Keeps the furthest end seen, as a later packet may end earlier than one before it.
      if (!landing->audio_end_known || end - origin > landing->audio_end) landing->audio_end = end - origin;
      landing->audio_end_known = true;
    }
    landing->planned.audio_seen = true;
  } else if (packet.stream_index == demuxer_.video_index() && !landing->planned.video_seen) {
    landing->planned.video_seen = true;
    landing->planned.video_key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
  }
  // What is read on the way is routed as in playback: it stays, should this landing do.
  demuxer_.Route(&timeline_);
  return true;
}

// Reads until one packet of each stream in use has been seen. The count of packets bounds the
// search, so a stream that has nothing more near the landing cannot make it read the whole rest of
// the file.
void FfmpegMediaReader::ReadLandingLocked(double origin, SeekLanding* landing) {
  const bool audio = pcm_ && audio_.usable();
  const bool pictures = queue_ && !video_is_cover_;
  for (int read = 0; read < kLandingPackets; ++read) {
    if ((!audio || landing->planned.audio_seen) && (!pictures || landing->planned.video_seen)) return;
    if (!ReadRoutingLocked(origin, landing)) return;
  }
}

// Makes sure the timeline knows where the sound begins before times are counted from it. Returns
// at once when the first sample is known and its stamp is either checked or, after a move, can no
// longer be checked.
void FfmpegMediaReader::LearnPlaybackOriginLocked() {
  double origin = 0.0;
  const bool from_start = demuxer_.reading() == Demuxer::Reading::kFromTheStart;
  if (audio_.FirstSampleTime(&origin) && (timeline_.start() == Timeline::Start::kFirstStampChecked || !from_start))
    return;
  // Nothing decoded yet, so the container is still at its start: its first audio tells, and
  // the second packet whether the first's stamp holds.
  while (audio_.usable() && pcm_->ByteCount() == 0 && ReadRoutedLocked()) {
  }
  // The second packet exists to be compared only when reading from the start, and the bound keeps
  // a file with a single audio packet from being read through.
  for (int read = 0; from_start && timeline_.start() != Timeline::Start::kFirstStampChecked && read < kLandingPackets &&
                     ReadRoutedLocked();
       ++read) {
  }
}

// Reads until a first sample passes the trim set by Seek, so that the position reported is that of
// sound really kept. At the end of the file the decoder is drained, as it may still hold the
// samples wanted.
void FfmpegMediaReader::DecodeUpToTargetLocked(double origin, SeekLanding* landing) {
  while (audio_.usable() && pcm_->ByteCount() == 0) {
    if (!ReadRoutingLocked(origin, landing)) {
      audio_.Drain();
      break;
    }
  }
}

// Null where there is nothing to name. The codec and container names are FFmpeg's static strings;
// the language points into this reader and must not be used after it is gone.
const char* FfmpegMediaReader::GetName(ReaderName which) {
  // Not the video lock: the information texts never wait for a picture being decoded.
  ScopedLock hold(lock_);
  switch (which) {
    case ReaderName::kContainer:
      return demuxer_.format() && demuxer_.format()->iformat ? demuxer_.format()->iformat->long_name : nullptr;
    case ReaderName::kAudioDecoder:
      return audio_.codec() ? audio_.codec()->long_name : nullptr;
    case ReaderName::kVideoDecoder:
      return video_codec_ ? video_codec_->long_name : nullptr;
    case ReaderName::kSubtitleDecoder:
      return subtitle_codec_ ? subtitle_codec_->long_name : nullptr;
    case ReaderName::kSubtitleLanguage:
      return subtitle_language_.empty() ? nullptr : subtitle_language_.c_str();
  }
  return nullptr;
}

int FfmpegMediaReader::SetUpAudio(AudioFormatDescription* description) {
  if (!description) return 0;
  ScopedLock hold(lock_);
  if (demuxer_.audio_index() < 0 || pcm_) return 0;  // set up once per reader
  // Held locally until the decoder is set up, so that a failure leaves pcm_ null and the reader
  // still without sound.
  std::unique_ptr<PcmBuffer> pcm(new (std::nothrow) PcmBuffer);
  if (!pcm || !audio_.SetUp(*demuxer_.stream(demuxer_.audio_index()), pcm.get())) return 0;
  const int bits = BitsPerSample(audio_.announced_format());
  const int channels = audio_.channel_count();
  description->format_tag = 1;
  description->channels = static_cast<std::uint16_t>(channels);
  description->samples_per_second = static_cast<std::uint32_t>(audio_.sample_rate());
  // For 32-bit stereo at 48000 Hz this gives blocks of 8 bytes and, below, 384000 bytes a second.
  description->block_align = static_cast<std::uint16_t>(channels * bits / 8);
  description->average_bytes_per_second = description->samples_per_second * description->block_align;
  description->bits_per_sample = static_cast<std::uint16_t>(bits);
  description->extra_size = 20;
  pcm_ = std::move(pcm);
  // The demuxer borrows both pointers; until this call it had no buffer to decode into.
  demuxer_.RouteAudio(&audio_, pcm_.get());
  return 1;
}

// Tries the sources in order and stops at the first that works. Null when none does, or when
// subtitles were set up before.
std::shared_ptr<SubtitleEventQueue> FfmpegMediaReader::SetUpSubtitles() {
  ScopedLock hold(lock_);
  if (!demuxer_.format() || subtitle_events_) return nullptr;
  // Text before bitmaps, a file beside before the file's own track of the same kind.
  if (SetUpSubtitleFileLocked({"ass", "ssa", "srt"}) || SetUpSubtitleStreamLocked(false) ||
      SetUpSubtitleFileLocked({"idx"}) || SetUpSubtitleStreamLocked(true))
    return subtitle_events_;
  return nullptr;
}

// Reads a subtitle file beside the played one into a queue of its own. Nothing is routed from the
// demuxer and subtitles_ stays null, so a seek neither flushes these lines nor looks back for
// them.
bool FfmpegMediaReader::SetUpSubtitleFileLocked(std::initializer_list<const char*> extensions) {
  const std::string sidecar = FindSameNameFile(ansi_path_, extensions);
  if (sidecar.empty()) return false;
  // Its times are the played file's timestamps, counted as the player counts them.
  LearnPlaybackOriginLocked();
  // The played file's fonts serve a script beside it too: it was made for that film.
  SubtitleFile file =
      ReadSubtitleFile(AnsiPathToUtf8(sidecar.c_str()), PlaybackOriginLocked(), AttachedFonts(*demuxer_.format()));
  // A file that cannot be read is not the end of the search: the caller goes on to its next
  // source.
  if (!file.events) {
    DiagnosticLog::Note("subtitles: %s beside the file could not be read", sidecar.c_str());
    return false;
  }
  DiagnosticLog::Note("subtitles: from %s (%s)", sidecar.c_str(), file.codec ? file.codec->name : "?");
  subtitle_codec_ = file.codec;
  subtitle_events_ = file.events;
  subtitle_language_ = file.language;
  return true;
}

// Takes the first track of the asked kind that can be set up; one whose decoder or queue fails is
// passed over for the next.
bool FfmpegMediaReader::SetUpSubtitleStreamLocked(bool bitmaps) {
  const AVFormatContext* format = demuxer_.format();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream& stream = *format->streams[i];
    if (!(bitmaps ? SubtitleStreamDecoder::IsBitmapStream(stream) : SubtitleStreamDecoder::IsTextStream(stream)))
      continue;
    std::unique_ptr<SubtitleStreamDecoder> decoder(new (std::nothrow) SubtitleStreamDecoder);
    if (!decoder || !decoder->SetUp(stream)) continue;
    std::shared_ptr<SubtitleEventQueue> events = decoder->MakeQueue(AttachedFonts(*format));
    if (!events) continue;
    subtitle_events_ = std::move(events);
    subtitle_codec_ = decoder->codec();
    const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0);
    // The tag comes from the file and may be of any length, so at most 32 bytes of it are kept.
    if (language && language->value) subtitle_language_.assign(language->value, strnlen(language->value, 32));
    subtitles_ = std::move(decoder);
    // The demuxer gets bare pointers; subtitles_ and subtitle_events_ keep the objects alive for
    // it.
    demuxer_.RouteSubtitles(static_cast<int>(i), subtitles_.get(), subtitle_events_.get());
    DiagnosticLog::Note("subtitles: stream %u (%s, language %s)", i, subtitle_codec_ ? subtitle_codec_->name : "?",
                        subtitle_language_.empty() ? "none" : subtitle_language_.c_str());
    return true;
  }
  return false;
}

void FfmpegMediaReader::SetDeinterlacing(bool on) {
  ScopedLock video(video_lock_);
  video_.SetDeinterlacing(on);
}

int FfmpegMediaReader::SetUpVideo(VideoFormatDescription* description) {
  if (!description) return 0;
  ScopedLock video(video_lock_);
  ScopedLock hold(lock_);
  const int index = demuxer_.video_index();
  if (index < 0 || queue_) return 0;  // set up once per reader
  const AVStream* stream = demuxer_.stream(index);
  const AVRational rate = stream->r_frame_rate;
  // Divided in single precision and widened afterwards, so 24000/1001 becomes 23.9760246 instead
  // of 23.9760240. A zero denominator gives 0.
  const double frame_rate = rate.den ? static_cast<double>(static_cast<float>(rate.num) / static_cast<float>(rate.den)) : 0.0;
  if (!video_.SetUp(*stream)) return 0;
  queue_.reset(new (std::nothrow) VideoPacketQueue);
  if (!queue_) return 0;
  // The scale may have been repaired before there was a video decoder to tell, as when the length
  // was asked for first.
  if (timeline_.scale_repaired()) video_.Retime(timeline_);

  *description = VideoFormatDescription{};
  description->header_size = 40;
  const VideoStreamDecoder& decoder = video_.decoder();
  description->width = decoder.width();
  description->height = decoder.height();
  description->planes = 1;
  description->bit_count = 32;
  description->compression = 0;
  description->image_size = static_cast<std::uint32_t>(decoder.width()) * static_cast<std::uint32_t>(decoder.height()) * 4;
  shape_ = ShapeOf(*stream);
  // A second pointer to the same queue for the pulls, which test it under the video lock alone;
  // queue_ itself is read under lock_.
  video_queue_ = queue_.get();
  video_is_cover_ = decoder.is_cover();
  video_codec_ = decoder.codec();
  demuxer_.RoutePictures(video_is_cover_ ? nullptr : queue_.get());
  DiagnosticLog::Note("video: stream %d, %s %dx%d%s", index, video_codec_ ? video_codec_->name : "?", decoder.width(),
                      decoder.height(), video_is_cover_ ? ", a cover picture" : "");
  description->frame_rate = frame_rate;
  return 1;
}

std::uint32_t FfmpegMediaReader::ReadAudio(void* destination, std::uint32_t bytes) {
  ScopedLock hold(lock_);
  return pcm_ ? ReadAudioLocked(static_cast<std::uint8_t*>(destination), bytes) : 0;
}

// Holds only the video lock while decoding. The packet source takes lock_ for one packet at a
// time, so sound can be read between them while a picture is still in work.
VideoPull FfmpegMediaReader::ReadVideo(VideoPullMode mode, double skip_before) {
  ScopedLock video(video_lock_);
  return video_queue_ ? video_.Pull(mode, skip_before, &packet_source_) : VideoPull{};
}

bool FfmpegMediaReader::TakeVideoPicture(AVFrame* into) {
  ScopedLock video(video_lock_);
  return video_queue_ && video_.TakePicture(into);
}

PictureShape FfmpegMediaReader::VideoShape() {
  ScopedLock video(video_lock_);
  return shape_;
}

// Reads and decodes until `bytes` are waiting, and returns fewer only when the file or the usable
// sound runs out: asked for 4096 with 1000 left, it gives 1000. Only what was taken moves the
// position on.
std::uint32_t FfmpegMediaReader::ReadAudioLocked(std::uint8_t* destination, std::uint32_t bytes) {
  if (!destination || bytes == 0) return 0;
  while (audio_.usable() && pcm_->ByteCount() < bytes) {
    if (!ReadRoutedLocked()) {
      // The end of the file: what the decoder still holds is part of the stream.
      audio_.Drain();
      break;
    }
  }
  const std::uint32_t taken = pcm_->Take(bytes, destination);
  delivered_bytes_ += taken;
  return taken;
}

// Runs inside a video pull, with video_lock_ already held, so lock_ comes second here as
// everywhere.
VideoPacketSource::Next FfmpegMediaReader::PacketSource::NextVideoPacket(int delay_packets) {
  ScopedLock hold(reader_->lock_);
  return reader_->demuxer_.NextVideoPacket(&reader_->timeline_, delay_packets);
}

double FfmpegMediaReader::PacketSource::PlaybackOrigin() {
  ScopedLock hold(reader_->lock_);
  return reader_->PlaybackOriginLocked();
}

bool FfmpegMediaReader::PacketSource::TakeDropped() {
  ScopedLock hold(reader_->lock_);
  const bool dropped = reader_->queue_ && reader_->queue_->TakeDropped();
  if (dropped) DiagnosticLog::Note("pictures: packets let go at the queue's bound, decoding resumes at a key frame");
  return dropped;
}

double FfmpegMediaReader::FirstStampJumpLocked() {
  double first = 0.0;
  const bool known = audio_.FirstSampleTime(&first);
  // The flag goes along because an unknown first sample leaves `first` at 0, which could also be a
  // real time.
  return timeline_.JumpFor(known, first);
}

double FfmpegMediaReader::PlaybackOriginLocked() { return demuxer_.PlaybackOrigin(timeline_); }

int FfmpegMediaReader::audio_stream_index() {
  ScopedLock hold(lock_);
  return demuxer_.audio_index();
}

int FfmpegMediaReader::video_stream_index() {
  ScopedLock hold(lock_);
  return demuxer_.video_index();
}

// Returns a copy, so the caller sees one consistent state that later reads and seeks do not
// change.
Timeline FfmpegMediaReader::TimelineNow() {
  ScopedLock hold(lock_);
  return timeline_;
}

int FfmpegMediaReader::QueuedVideoPackets() {
  ScopedLock hold(lock_);
  return queue_ ? queue_->Count() : 0;
}

std::uint32_t FfmpegMediaReader::BufferedAudioBytes() {
  ScopedLock hold(lock_);
  return pcm_ ? pcm_->ByteCount() : 0;
}

// While `work` runs, pulls and seeks from other threads wait, whereas reading sound and asking for
// names go on, as they take lock_ alone.
void FfmpegMediaReader::WithVideoLockHeld(const std::function<void()>& work) {
  ScopedLock video(video_lock_);
  work();
}
