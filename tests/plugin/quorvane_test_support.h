#pragma once
// Helpers for driving a Quorvane instance the way a host does.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "common/temp_home.h"
#include "kit/midi.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"

namespace qrvn::testing {

// Every test gets its own HOME/TMPDIR so the log lands in a fresh folder.
class QuorvaneFixture : public ::testing::Test {
 protected:
  void SetUp() override { Logger::Instance().Close(); }
  void TearDown() override { Logger::Instance().Close(); }

  static std::unique_ptr<Quorvane> MakePrepared(double rate = 48000.0, int block = 64) {
    auto p = std::make_unique<Quorvane>(kit::InstanceInfo{});
    p->HostReset(rate, block);
    return p;
  }

  TempHome home;
};

// A stereo output buffer for one block.
struct StereoBlock {
  explicit StereoBlock(int n) : left(static_cast<size_t>(n)), right(static_cast<size_t>(n)) {
    ptrs[0] = left.data();
    ptrs[1] = right.data();
  }
  std::vector<double> left;
  std::vector<double> right;
  double* ptrs[2];
};

// Runs one block with the given MIDI and appends the left channel to out.
inline void RunBlock(Quorvane& p, int n, std::vector<double>& out, std::span<const kit::IMidiMsg> midi = {}) {
  StereoBlock b(n);
  p.HostProcess(nullptr, b.ptrs, n, midi);
  out.insert(out.end(), b.left.begin(), b.left.end());
}

inline kit::IMidiMsg NoteOn(int offset, int note, int velocity = 100) {
  return kit::IMidiMsg(offset, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity));
}
inline kit::IMidiMsg NoteOff(int offset, int note) {
  return kit::IMidiMsg(offset, 0x80, static_cast<uint8_t>(note), 0);
}
inline kit::IMidiMsg Cc(int offset, int cc, int value) {
  return kit::IMidiMsg(offset, 0xB0, static_cast<uint8_t>(cc), static_cast<uint8_t>(value));
}

// Sets a parameter's real value as the page would (stored, then the change notifications).
inline void SetReal(Quorvane& p, int index, double real) {
  p.SendParameterValueFromUI(index, p.GetParam(index)->ToNormalized(real));
}

// A parameter's real value.
inline double Real(const Quorvane& p, int index) { return p.GetParam(index)->Value(); }

}  // namespace qrvn::testing
