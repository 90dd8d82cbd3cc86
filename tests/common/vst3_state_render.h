#pragma once
// Saving, restoring and rendering an instance of the VST3 module the way a
// host does, for tests that compare a restored instance with the one that
// saved: every render starts from a transport start with the same notes, so
// two instances holding the same state give the same samples whatever ran
// in them before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/vst3_host.h"

namespace qrvn::vst3::testhost {

// The component state as a host saves it.
inline std::vector<uint8_t> SaveComponentState(Instance& inst) {
  MemoryStream s;
  EXPECT_EQ(inst.component->getState(&s), kResultOk);
  return s.Bytes();
}

// A saved state handed to the component and then to the controller, as a
// host that reopens a project does.
inline bool RestoreComponentState(Instance& inst, const std::vector<uint8_t>& state) {
  MemoryStream s(state);
  if (inst.component->setState(&s) != kResultOk) return false;
  MemoryStream c(state);
  return inst.controller->setComponentState(&c) == kResultOk;
}

// Stopped blocks (so fades and gain ramps settle), then the transport rolls
// from project sample 0: a chord on channel 1 from sample 0, released at
// 3/4 of the render. Fixed block size; returns left and right interleaved.
inline std::vector<float> RenderFromTransportStart(Instance& inst, int32 block = 512, int32 total = 8192) {
  ProcessContext ctx{};
  ctx.sampleRate = 48000.0;
  ctx.tempo = 120.0;
  ctx.state = ProcessContext::kTempoValid;
  for (int i = 0; i < 8; ++i) inst.Process(block, nullptr, nullptr, &ctx);
  const size_t start = inst.outL.size();
  ctx.state |= ProcessContext::kPlaying;
  const int32 release = total * 3 / 4;
  for (int32 pos = 0; pos < total;) {
    const int32 n = std::min(block, total - pos);
    ctx.projectTimeSamples = pos;
    EventList events;
    if (pos == 0)
      for (int16 key : {57, 64, 69, 73}) events.NoteOn(0, key, 100.0f / 127.0f);
    if (release >= pos && release < pos + n)
      for (int16 key : {57, 64, 69, 73}) events.NoteOff(release - pos, key);
    inst.Process(n, &events, nullptr, &ctx);
    pos += n;
  }
  std::vector<float> out;
  out.reserve(2 * (inst.outL.size() - start));
  for (size_t i = start; i < inst.outL.size(); ++i) {
    out.push_back(inst.outL[i]);
    out.push_back(inst.outR[i]);
  }
  return out;
}

}  // namespace qrvn::vst3::testhost
