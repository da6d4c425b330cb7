#include "support/fake_host.h"

#include <atomic>
#include <mutex>

namespace fake_host {
namespace {

std::mutex record_lock;
std::vector<LengthAnnouncement> lengths;  // guarded by record_lock
std::atomic<double> position{0.0};

std::uint32_t CORVANE_STDCALL Loaded() { return 0; }

void CORVANE_STDCALL SetLength(float seconds, std::int32_t one) {
  std::lock_guard<std::mutex> hold(record_lock);
  lengths.push_back({seconds, one});
}

double CORVANE_STDCALL GetPosition() { return position.load(); }

// The operations the plugin uses in their places; the other words are empty.
const HostWord kTable0[] = {reinterpret_cast<HostWord>(&Loaded), 0, 0, 0};
const HostWord kTable4[] = {0, reinterpret_cast<HostWord>(&GetPosition), 0, 0};
const HostWord kTable11[] = {reinterpret_cast<HostWord>(&SetLength), 0, 0, 0};
const HostWord kEmpty[] = {0, 0, 0, 0};

}  // namespace

HostTable CORVANE_STDCALL Tables(std::uint32_t number) {
  switch (number) {
    case 0: return kTable0;
    case 4: return kTable4;
    case 11: return kTable11;
    default: return kEmpty;
  }
}

void Reset() {
  {
    std::lock_guard<std::mutex> hold(record_lock);
    lengths.clear();
  }
  position.store(0.0);
}

std::vector<LengthAnnouncement> Lengths() {
  std::lock_guard<std::mutex> hold(record_lock);
  return lengths;
}

void SetPosition(double seconds) { position.store(seconds); }

}  // namespace fake_host
