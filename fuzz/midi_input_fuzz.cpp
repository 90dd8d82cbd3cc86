// Feeds any bytes to a live instance as MIDI: the first byte's low bit picks
// the host's MIDI input (short messages and SysEx in one audio block) or the
// hardware link's MIDI IN port (messages the unit sends); timer ticks follow,
// which drain what the audio thread queued and run the link's work.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_instance.h"
#include "kit/midi.h"

namespace {

constexpr int kBlock = 64;

// The input cut into messages where a status byte begins one; a SysEx runs
// to its F7 (or to the end).
std::vector<std::vector<uint8_t>> Messages(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 0x80 || out.empty()) out.emplace_back();
    out.back().push_back(data[i]);
    if (data[i] == 0xF7 && out.back().front() == 0xF0) out.emplace_back();
  }
  std::erase_if(out, [](const std::vector<uint8_t>& m) { return m.empty(); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  static qrvn::fuzz::FuzzInstance& instance = qrvn::fuzz::FuzzInstance::Get(true);
  qrvn::Quorvane& plugin = instance.Begin();
  const bool link = (data[0] & 1) != 0;
  const auto messages = Messages(data + 1, size - 1);
  if (link) {
    for (const auto& m : messages) instance.Bus().Deliver(qrvn::fuzz::kLinkIn, {m.begin(), m.end()});
  } else {
    std::vector<qrvn::kit::IMidiMsg> shortMessages;
    std::vector<qrvn::kit::ISysEx> sysex;
    int offset = 0;
    for (const auto& m : messages) {
      offset = (offset + 1) % kBlock;
      if (m[0] == 0xF0) {
        sysex.emplace_back(offset, m.data(), static_cast<int>(m.size()));
      } else {
        shortMessages.emplace_back(offset, m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0);
      }
    }
    std::vector<double> left(kBlock), right(kBlock);
    double* outputs[2] = {left.data(), right.data()};
    plugin.HostProcess(nullptr, outputs, kBlock, shortMessages, sysex);
    plugin.HostProcess(nullptr, outputs, kBlock);
  }
  plugin.OnIdle();
  plugin.OnIdle();
  instance.End();
  return 0;
}
