#include "support/fake_host.h"

namespace fake_host {
namespace {

std::uint32_t CORVANE_STDCALL Loaded() { return 0; }
void CORVANE_STDCALL SetLength(float, std::int32_t) {}
double CORVANE_STDCALL GetPosition() { return 0.0; }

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

}  // namespace fake_host
