// The audio renderer's interface: it answers the host's requests for samples by having the
// graph's reader write float PCM straight into the host's buffer, reports the output format,
// and provides the playback clock the video renderer paces frames against.
//
// The graph creates, drives and releases it; renderers are destroyed only through Release.
// Operations named by position are part of the interface but nothing in the plugin calls them.
#pragma once

#include <cstdint>

class IVAGraph;

// Filled by GetFormat.
struct AudioOutputFormat {
  std::uint32_t channels;
  std::uint32_t sample_rate;  // Hz
};

class IVAAudioRenderer {
 public:
  virtual int Unnamed1() = 0;
  virtual int Unnamed2(std::int32_t) = 0;
  virtual int Unnamed3() = 0;
  virtual int Unnamed4(std::int32_t) = 0;
  // Destroys the renderer; 1.
  virtual int Release() = 0;
  // 0 for a null record; otherwise fills it and gives 1.
  virtual int GetFormat(AudioOutputFormat* format) = 0;
  // The player's playback position minus the time base, in nanoseconds; negative while the
  // player is still behind the position of the last seek.
  virtual double GetTime() = 0;
  // Keeps the graph and takes the format from its reader's audio stream; 0 when there is no
  // graph or the reader cannot decode audio.
  virtual int Init(IVAGraph* graph) = 0;
  virtual int Play() = 0;
  virtual int Pause() = 0;
  virtual int Stop() = 0;
  virtual int Flush() = 0;
  virtual int Unnamed13(std::int32_t, std::int32_t) = 0;
  virtual double Unnamed14() = 0;
  // Puts the graph into the playing state and copies up to `bytes` bytes of float PCM into
  // `destination`; returns how many, fewer at the end of the stream. Takes no lock of its own.
  virtual std::uint32_t Pull(void* destination, std::uint32_t bytes) = 0;
  virtual int Unnamed16(std::int32_t) = 0;
  virtual int Unnamed17(std::int32_t) = 0;
  virtual int Unnamed18(std::int32_t, std::int32_t) = 0;
  virtual int Unnamed19(std::int32_t, std::int32_t) = 0;
  virtual int Unnamed20(std::int32_t, std::int32_t) = 0;
  virtual int Unnamed21(std::int32_t) = 0;
  virtual int Unnamed22() = 0;
  // Sets the time base, the position of the last seek in milliseconds, under the renderer lock.
  virtual void Rebase(double milliseconds) = 0;

 protected:
  ~IVAAudioRenderer() = default;
};
