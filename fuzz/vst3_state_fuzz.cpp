// Feeds any bytes to the VST3 component as the state a host hands back,
// through a stream that gives them out in pieces of varying size. A refused
// state must leave the instance's saved state as it was; an accepted one must
// save again, and what was saved must be accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/vst3/vst3_component.h"
#include "tests/common/vst3_host.h"

namespace {

using namespace qrvn::vst3;

std::vector<uint8_t> Save(Vst3Component& c) {
  testhost::MemoryStream s;
  if (static_cast<IComponent&>(c).getState(&s) != kResultOk) std::abort();
  return s.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // One instance for every input, as a host restores states into a live one.
  static Vst3Component* component = [] {
    auto* c = new Vst3Component();
    ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
    c->setupProcessing(setup);
    c->setActive(1);
    return c;
  }();
  IComponent& asComponent = *component;
  const std::vector<uint8_t> before = Save(*component);
  testhost::MemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
  stream.SetMaxPiece(data[0] == 0 ? 0 : static_cast<size_t>(data[0]) * 64);
  if (asComponent.setState(&stream) != kResultOk) {
    if (Save(*component) != before) std::abort();
    return 0;
  }
  const std::vector<uint8_t> saved = Save(*component);
  testhost::MemoryStream again(saved);
  if (asComponent.setState(&again) != kResultOk) std::abort();
  return 0;
}
