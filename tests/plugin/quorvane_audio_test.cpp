/*
 * Plays notes, controllers and SysEx into real plugin instances and checks the audio, the echoed
 * MIDI and the renderer's state. Many tests run two or three instances in step, one with the
 * behaviour under test and the others as reference, and demand exactly equal samples rather than
 * close ones. RunBlock appends each block to the caller's vector, so a comparison covers the whole
 * run and the instances must render the same number of samples. Other tests read voice slots, fade
 * counters, gain, latency or meters straight from the instance. Two tests construct the plugin by
 * hand, because they look at it before its first reset.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "quorvane_test_support.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {
namespace {

using testing::Cc;
using testing::NoteOff;
using testing::NoteOn;
using testing::QuorvaneFixture;
using testing::RunBlock;
using testing::SetReal;
using testing::StereoBlock;

class QuorvaneAudio : public QuorvaneFixture {};

// Guards the equality tests: two silent renders would also compare equal, so they check that
// something sounded too. A negative zero counts as silence, and an empty vector or a start past
// the end gives false.
bool AnyNonZero(const std::vector<double>& v, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] != 0.0) return true;
  return false;
}

// Three instances differ only in the note: at sample 17, none, and at 16. Comparing with the
// silent one shows that nothing leaks out early; comparing with the one at 16 shows that the
// offset isn't rounded to a coarser step.
TEST_F(QuorvaneAudio, NoteOnAtOffset17ChangesNothingBefore) {
  auto withNote = MakePrepared();
  auto without = MakePrepared();
  auto earlier = MakePrepared();
  std::vector<double> a, b, c;
  const kit::IMidiMsg at17[] = {NoteOn(17, 69)};
  const kit::IMidiMsg at16[] = {NoteOn(16, 69)};
  RunBlock(*withNote, 64, a, at17);
  RunBlock(*without, 64, b);
  RunBlock(*earlier, 64, c, at16);
  // Seven more blocks bring each vector to 512 samples, giving the note time to reach the output
  // before the vectors are compared.
  for (int k = 0; k < 7; ++k) {
    RunBlock(*withNote, 64, a);
    RunBlock(*without, 64, b);
    RunBlock(*earlier, 64, c);
  }
  // Samples 0 to 16 must match; index 17 is the first the note may change.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]) << i;
  EXPECT_NE(a, b);  // the note sounds
  EXPECT_NE(a, c);  // and it starts on its own sample, not one earlier
  EXPECT_TRUE(AnyNonZero(a, 17));
}

// An offset past the end of the block is carried over, not dropped or clamped: 70 in a 64-sample
// block becomes 70 - 64 = 6 in the next. The second instance gets the note there directly, and
// both must render the same samples.
TEST_F(QuorvaneAudio, MessageBeyondTheBlockPlaysInTheNextAtItsOffset) {
  auto late = MakePrepared();
  auto next = MakePrepared();
  std::vector<double> a, b;
  const kit::IMidiMsg at70[] = {NoteOn(70, 60)};
  const kit::IMidiMsg at6[] = {NoteOn(6, 60)};
  RunBlock(*late, 64, a, at70);
  RunBlock(*next, 64, b);
  RunBlock(*late, 64, a);
  RunBlock(*next, 64, b, at6);
  for (int k = 0; k < 4; ++k) {
    RunBlock(*late, 64, a);
    RunBlock(*next, 64, b);
  }
  EXPECT_EQ(a, b);
  EXPECT_TRUE(AnyNonZero(a));
}

// The second instance is fed by hand the pieces the first should make of each 200-sample block: 64
// + 64 + 64 + 8. The note at 150 falls in the third piece, at 150 - 128 = 22.
TEST_F(QuorvaneAudio, HostBlockLongerThanPreparedIsProcessedInPieces) {
  auto whole = MakePrepared(48000.0, 64);
  auto pieces = MakePrepared(48000.0, 64);
  std::vector<double> a, b;
  const kit::IMidiMsg note[] = {NoteOn(150, 64)};
  RunBlock(*whole, 200, a, note);  // more than three prepared blocks at once
  RunBlock(*whole, 200, a);
  const kit::IMidiMsg noteInThird[] = {NoteOn(22, 64)};
  RunBlock(*pieces, 64, b);
  RunBlock(*pieces, 64, b);
  RunBlock(*pieces, 64, b, noteInThird);
  // The short piece must come here and not be merged with the next host block, so that both
  // instances split the 400 samples at the same places.
  RunBlock(*pieces, 8, b);
  RunBlock(*pieces, 64, b);
  RunBlock(*pieces, 64, b);
  RunBlock(*pieces, 64, b);
  RunBlock(*pieces, 8, b);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a, b);
  EXPECT_TRUE(AnyNonZero(a));
}

TEST_F(QuorvaneAudio, SilentBeforeTheFirstReset) {
  Quorvane p{kit::InstanceInfo{}};
  StereoBlock b(128);
  // Filled with ones so that the zeros found afterwards must have been written by the plugin; a
  // buffer left untouched would fail.
  std::fill(b.left.begin(), b.left.end(), 1.0);
  const kit::IMidiMsg note[] = {NoteOn(0, 60)};
  p.HostProcess(nullptr, b.ptrs, 128, note);
  for (double v : b.left) ASSERT_EQ(v, 0.0);
  for (double v : b.right) ASSERT_EQ(v, 0.0);
}

// A sound set up before the audio starts (a host restoring its project, the
// command line) plays from the first sample: the reset starts the engines
// from silence and drops the fade the sound change asked for.
TEST_F(QuorvaneAudio, AResetDropsAFadeAskedForBeforeIt) {
  Quorvane p{kit::InstanceInfo{}};
  p.StartOutputFade(0.04);
  // Makes sure there is a fade to drop; without one the check after the reset would prove nothing.
  ASSERT_GT(p.Renderer().FadeRemaining(), 0);
  p.HostReset(48000.0, 64);
  EXPECT_EQ(p.Renderer().FadeRemaining(), 0);
  std::vector<double> out;
  const kit::IMidiMsg note[] = {NoteOn(0, 69)};
  RunBlock(p, 64, out, note);
  for (int b = 0; b < 15; ++b) RunBlock(p, 64, out);
  // No hole: every 2 ms of the note's first 20 ms sounds.
  double peak = 0.0;
  // The 1024 samples are cut into windows of 96, which is 2 ms at 48 kHz. Each window is judged
  // when the next begins, so the last check, at 960, closes the tenth window and the 64 samples
  // left over aren't judged.
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0 && i % 96 == 0) {
      EXPECT_GT(peak, 0.0) << i;
      peak = 0.0;
    }
    peak = std::max(peak, std::abs(out[i]));
  }
}

// At 48 kHz, 0.01 s is 480 samples: a quarter (120) ramps down, half (240) stays silent and a
// quarter ramps up. The sound can be switched unheard in the silent middle.
TEST_F(QuorvaneAudio, OutputFadeShape480) {
  auto p = MakePrepared(48000.0, 64);
  p->StartOutputFade(0.01);
  ASSERT_EQ(p->Renderer().FadeLength(), 480);
  ASSERT_EQ(p->Renderer().FadeRemaining(), 480);
  std::vector<double> f;
  // One call more than the fade is long: the last value, at index 480, shows that the gain is back
  // at exactly 1 once the fade has run out.
  for (int i = 0; i < 481; ++i) f.push_back(p->Renderer().AdvanceOutputFade());
  struct Case {
    int sample;
    double factor;
  };
  // The points sit on both sides of each corner. On the way down the factor is 1 - i / 120; on the
  // way up it is (i - 360) / 120, so sample 479 gives 119 / 120.
  const Case cases[] = {{0, 1.0},   {1, 1.0 - 1.0 / 120}, {119, 1.0 - 119.0 / 120}, {120, 0.0},
                        {240, 0.0}, {359, 0.0},           {360, 0.0},               {361, 1.0 / 120},
                        {479, 1.0 - 1.0 / 120}, {480, 1.0}};
  for (const Case& c : cases) EXPECT_NEAR(f[static_cast<size_t>(c.sample)], c.factor, 1e-12) << c.sample;
  EXPECT_EQ(p->Renderer().FadeRemaining(), 0);
}

// A quarter of 7 samples rounds down to 1, so each ramp is a single step: full level at the first
// sample, then six zeros. The eighth value is the first after the fade. The low sample rate is
// there just to get so short a fade.
TEST_F(QuorvaneAudio, ShortFadeIsSilentExceptItsFirstSample) {
  auto p = MakePrepared(700.0, 64);  // 0.01 s = 7 samples
  p->StartOutputFade(0.01);
  ASSERT_EQ(p->Renderer().FadeLength(), 7);
  const double expected[] = {1, 0, 0, 0, 0, 0, 0, 1};
  for (double e : expected) EXPECT_EQ(p->Renderer().AdvanceOutputFade(), e);
  // Less than one sample: no fade.
  p->StartOutputFade(0.001);
  // 0.001 s at 700 Hz is 0.7 of a sample.
  EXPECT_EQ(p->Renderer().FadeRemaining(), 0);
}

// A request counts only if it is longer than what is left of the running fade, so a short one
// can't cut a long one off.
TEST_F(QuorvaneAudio, RunningFadeIsOnlyLengthened) {
  auto p = MakePrepared(48000.0, 64);
  p->StartOutputFade(0.01);
  for (int i = 0; i < 380; ++i) p->Renderer().AdvanceOutputFade();
  ASSERT_EQ(p->Renderer().FadeRemaining(), 100);
  // 1920 samples against the 100 left: the fade starts over at the new length.
  p->StartOutputFade(0.04);
  EXPECT_EQ(p->Renderer().FadeLength(), 1920);
  EXPECT_EQ(p->Renderer().FadeRemaining(), 1920);
  // 480 samples against the 1920 left: ignored, and neither the length nor the position changes.
  p->StartOutputFade(0.01);
  EXPECT_EQ(p->Renderer().FadeLength(), 1920);
  EXPECT_EQ(p->Renderer().FadeRemaining(), 1920);
}

TEST_F(QuorvaneAudio, OutputStageOverABlockEqualsSampleBySample) {
  // Over a block the output stage takes shortcuts where the gain has settled
  // and no fade runs (silence into a DC blocker at rest costs nothing); a
  // gain glide and a fade go sample by sample. Every output bit must equal
  // the stage run one sample at a time.
  auto byBlock = MakePrepared();
  auto bySample = MakePrepared();
  // A value no step uses as a volume, since 0 dB would be a real setting.
  const double kNoChange = -1000.0;
  struct Step {
    const char* what;
    bool tone;            // on the left (and on the right unless leftOnly)
    bool leftOnly;
    double masterVolume;  // dB, or kNoChange
    double fadeSeconds;   // 0: none started
    int blocks;
  };
  // The order matters, because each step starts from the state the one before left in the DC
  // blockers, the gain and the fade. Silence straight after a tone, for example, must still carry
  // the blocker's decay and may not take the shortcut for silence at rest.
  const Step steps[] = {
      {"silence at rest", false, false, kNoChange, 0.0, 3},
      {"tone on the left only", true, true, kNoChange, 0.0, 1},
      {"silence while the left DC blocker rings", false, false, kNoChange, 0.0, 1},
      {"tone", true, false, kNoChange, 0.0, 3},
      {"silence while the DC blocker rings", false, false, kNoChange, 0.0, 2},
      {"tone through a volume glide", true, false, -12.0, 0.0, 6},
      {"silence through a fade", false, false, kNoChange, 0.01, 2},
      {"tone through a fade", true, false, kNoChange, 0.04, 2},
      {"tone after it", true, false, kNoChange, 0.0, 2},
  };
  const int n = 4096;
  // Runs on across blocks and steps, so the sines keep their phase from one block to the next.
  int64_t t = 0;
  for (const Step& step : steps) {
    for (Quorvane* p : {byBlock.get(), bySample.get()}) {
      if (step.masterVolume != kNoChange) SetReal(*p, kParamMasterVolume, step.masterVolume);
      if (step.fadeSeconds > 0.0) p->StartOutputFade(step.fadeSeconds);
    }
    // The new volume must leave a glide to run; if the gain jumped to its target, the step would
    // not test one.
    if (step.masterVolume != kNoChange) {
      ASSERT_NE(byBlock->Renderer().TargetGain(), byBlock->Renderer().CurrentGain()) << step.what;
    }
    for (int b = 0; b < step.blocks; ++b) {
      std::vector<double> l(n), r(n);
      for (int i = 0; i < n; ++i, ++t) {
        const double x = static_cast<double>(t);
        // The tone carries an offset of 0.2 so that the left DC blocker has something to remove
        // and rings afterwards. Silence mixes 0.0 and -0.0, since a shortcut could lose the sign
        // of a zero.
        l[static_cast<size_t>(i)] = step.tone ? 0.5 * std::sin(0.01 * x) + 0.2 : (i % 2 != 0 ? -0.0 : 0.0);
        r[static_cast<size_t>(i)] = step.tone && !step.leftOnly ? -0.3 * std::sin(0.031 * x) : (i % 3 != 0 ? 0.0 : -0.0);
      }
      // Copied before the block call, which works in place and overwrites its input.
      std::vector<double> wantL = l, wantR = r;
      byBlock->Renderer().ProcessOutputBlock(l.data(), r.data(), n);
      for (int i = 0; i < n; ++i)
        bySample->Renderer().ProcessOutputSample(wantL[static_cast<size_t>(i)], wantR[static_cast<size_t>(i)]);
      // Compares bytes, because == would take -0.0 and 0.0 as equal.
      ASSERT_EQ(0, std::memcmp(l.data(), wantL.data(), sizeof(double) * l.size())) << step.what << " block " << b;
      ASSERT_EQ(0, std::memcmp(r.data(), wantR.data(), sizeof(double) * r.size())) << step.what << " block " << b;
    }
    // The state left behind must agree as well, or the two could drift apart in a later step.
    EXPECT_EQ(byBlock->Renderer().CurrentGain(), bySample->Renderer().CurrentGain()) << step.what;
    EXPECT_EQ(byBlock->Renderer().FadeRemaining(), bySample->Renderer().FadeRemaining()) << step.what;
  }
  EXPECT_EQ(byBlock->Renderer().CurrentGain(), byBlock->Renderer().TargetGain());  // the glide ended inside the test
}

TEST_F(QuorvaneAudio, HostSysExSizeLimitsAndFullRing) {
  auto p = MakePrepared();
  // One byte more than the largest message accepted, so the same buffer serves both sides of the
  // limit. The mask keeps the filler bytes in the 7-bit range of MIDI data.
  std::vector<uint8_t> big(4105);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i & 0x7F);
  big.front() = 0xF0;
  p->ProcessSysEx(kit::ISysEx(5, big.data(), 4104));
  // This message, the empty one and the null one are all dropped without taking a place in the
  // ring: the first Pop below gives offset 5 and the second finds nothing.
  p->ProcessSysEx(kit::ISysEx(6, big.data(), 4105));
  p->ProcessSysEx(kit::ISysEx(7, big.data(), 0));
  p->ProcessSysEx(kit::ISysEx(8, nullptr, 10));
  HostSysExEntry e;
  ASSERT_TRUE(p->SysExIntake().Pop(e));
  EXPECT_EQ(e.offset, 5);
  EXPECT_EQ(e.size, 4104);
  EXPECT_EQ(std::memcmp(e.data, big.data(), 4104), 0);
  EXPECT_FALSE(p->SysExIntake().Pop(e));

  const uint8_t small[] = {0xF0, 0x43, 0xF7};
  // One more than the ring's 64 entries. The offsets count up from 0, so they show which message
  // was lost.
  for (int i = 0; i < 65; ++i) p->ProcessSysEx(kit::ISysEx(i, small, 3));
  int popped = 0;
  while (p->SysExIntake().Pop(e)) {
    EXPECT_EQ(e.offset, popped);  // the oldest are kept, the newest dropped
    EXPECT_EQ(e.size, 3);
    // The entry last held the long message, whose byte 3 was 3, so a zero here can't be left over
    // from it.
    EXPECT_EQ(e.data[3], 0);  // zero-filled after the message
    ++popped;
  }
  EXPECT_EQ(popped, 64);
}

// A host's SysEx at offset 300 of a 512-sample block (a voice parameter
// change: OP1 Output 70 while a note sounds) changes nothing before its
// sample and is heard from it on, within that block; it is not passed on
// to the MIDI output, and a controller later in the block is echoed at its
// own offset in the block.
TEST_F(QuorvaneAudio, HostSysExTakesEffectAtItsOffsetWithinTheBlock) {
  // Four blocks let the note settle, and the change arrives in the fifth. With 300 of 512 samples
  // gone, 212 remain for it to pass the output latency and still be heard in that block.
  constexpr int kBlock = 512, kAt = 300, kBefore = 4;
  auto changed = MakePrepared(48000.0, kBlock);
  auto plain = MakePrepared(48000.0, kBlock);
  const std::vector<uint8_t> op1Output70 = BuildVcedParamChange(0, 49, 70);
  const kit::ISysEx sysex[] = {kit::ISysEx(kAt, op1Output70.data(), static_cast<int>(op1Output70.size()))};
  const kit::IMidiMsg note[] = {NoteOn(0, 69)};
  const kit::IMidiMsg controller[] = {Cc(400, 20, 1)};
  std::vector<double> a, b;
  for (int k = 0; k < kBefore + 3; ++k) {
    for (Quorvane* p : {changed.get(), plain.get()}) {
      std::vector<double>& out = p == changed.get() ? a : b;
      StereoBlock block(kBlock);
      std::span<const kit::IMidiMsg> midi;
      if (k == 0) midi = note;
      if (k == kBefore) midi = controller;
      p->HostProcess(nullptr, block.ptrs, kBlock, midi,
                     k == kBefore && p == changed.get() ? std::span<const kit::ISysEx>(sysex) : std::span<const kit::ISysEx>());
      out.insert(out.end(), block.left.begin(), block.left.end());
      if (k == kBefore) {
        // Checked on both instances: the one that got the SysEx must send out no more than the one
        // that didn't.
        EXPECT_TRUE(p->PendingSysExOutput().empty());
        ASSERT_EQ(p->MidiOutput().size(), 1u);
        EXPECT_EQ(p->MidiOutput()[0].mOffset, 400);
      }
      // Emptied after each block so that the count above covers the controller's block alone and
      // not the note from the first.
      p->ClearMidiOutput();
      p->Tick();
    }
  }
  ASSERT_EQ(a.size(), b.size());
  // Finds the first sample that differs. It must lie from 4 x 512 + 300 = 2348 up to, but not
  // including, 5 x 512 = 2560. If the change had no effect, the search ends at the full length,
  // 3584, and the upper bound fails.
  size_t first = 0;
  while (first < a.size() && a[first] == b[first]) ++first;
  EXPECT_GE(first, static_cast<size_t>(kBefore * kBlock + kAt));
  EXPECT_LT(first, static_cast<size_t>((kBefore + 1) * kBlock));
}

TEST_F(QuorvaneAudio, EverythingIsEchoedAndProgramChangeIgnored) {
  auto withPc = MakePrepared();
  auto plain = MakePrepared();
  const kit::IMidiMsg first[] = {NoteOn(0, 60), kit::IMidiMsg(10, 0xC0, 5, 0), kit::IMidiMsg(11, 0xF8, 0, 0),
                                 kit::IMidiMsg(12, 0xA0, 60, 40), Cc(13, 1, 64)};
  // Leaves out the program change, the clock and the key pressure. Equal audio at the end shows
  // that none of the three affects the sound, although all are echoed.
  const kit::IMidiMsg firstPlain[] = {NoteOn(0, 60), Cc(13, 1, 64)};
  std::vector<double> a, b;
  RunBlock(*withPc, 64, a, first);
  RunBlock(*plain, 64, b, firstPlain);
  const auto& out = withPc->MidiOutput();
  ASSERT_EQ(out.size(), std::size(first));
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], first[i]);
  for (int k = 0; k < 4; ++k) {
    RunBlock(*withPc, 64, a);
    RunBlock(*plain, 64, b);
  }
  EXPECT_EQ(a, b);
}

// Both instances start the same note and end it at the same sample, one with a note-on of velocity
// 0 and the other with a real note-off. The whole release must match, not just the fact that the
// key went up.
TEST_F(QuorvaneAudio, VelocityZeroNoteOnIsANoteOff) {
  auto zero = MakePrepared();
  auto off = MakePrepared();
  std::vector<double> a, b;
  const kit::IMidiMsg on[] = {NoteOn(0, 60)};
  RunBlock(*zero, 64, a, on);
  RunBlock(*off, 64, b, on);
  const kit::IMidiMsg z[] = {NoteOn(20, 60, 0)};
  const kit::IMidiMsg o[] = {NoteOff(20, 60)};
  RunBlock(*zero, 64, a, z);
  RunBlock(*off, 64, b, o);
  for (int k = 0; k < 4; ++k) {
    RunBlock(*zero, 64, a);
    RunBlock(*off, 64, b);
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(zero->Renderer().SingleVoice().Slot(0).gate, 0);
}

// Controllers must reach both the values kept for display and the part that plays. The bend's high
// byte is 0x40 + 32 = 96, so the 14-bit value is 96 x 128 = 12288, and (12288 - 8192) / 8192 =
// 0.5.
TEST_F(QuorvaneAudio, SingleVoiceControllers) {
  auto p = MakePrepared();
  std::vector<double> out;
  const kit::IMidiMsg msgs[] = {Cc(0, 7, 0), Cc(1, 1, 127), Cc(2, 2, 127), kit::IMidiMsg(3, 0xE0, 0, 0x40 + 32)};
  RunBlock(*p, 64, out, msgs);
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 0.0);
  EXPECT_EQ(p->Renderer().Display().modWheel.load(), 1.0);
  EXPECT_EQ(p->Renderer().Display().breath.load(), 1.0);
  EXPECT_DOUBLE_EQ(p->Renderer().Display().pitchBend.load(), 0.5);
  EXPECT_EQ(p->Renderer().SingleVoice().Part().modWheel, 1.0);
  EXPECT_EQ(p->Renderer().SingleVoice().Part().pitchBend, 0.5);

  // Channel pressure writes the same value as the breath controller, so pressure 0 takes breath
  // from 1 back to 0.
  const kit::IMidiMsg full[] = {Cc(0, 7, 127), kit::IMidiMsg(1, 0xD0, 0, 0)};
  RunBlock(*p, 64, out, full);
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 1.0);
  EXPECT_EQ(p->Renderer().Display().breath.load(), 0.0);

  // Mapped to a parameter, CC 7 loses its built-in meaning.
  p->GetParam(kParamCcMapFirst + 104)->Set(7);
  p->OnParamChange(kParamCcMapFirst + 104);
  const kit::IMidiMsg quiet[] = {Cc(0, 7, 0)};
  RunBlock(*p, 64, out, quiet);
  // The volume stays at the 1.0 set before, although the same message muted it at the start of the
  // test.
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 1.0);
}

// The controller has to arrive in three places: the parameter, the voice data being played and the
// queue of parameter moves.
TEST_F(QuorvaneAudio, PortamentoTimeControllerMovesParameter96) {
  auto p = MakePrepared();
  std::vector<double> out;
  const kit::IMidiMsg msgs[] = {Cc(10, 5, 64)};
  RunBlock(*p, 64, out, msgs);
  EXPECT_EQ(p->GetParam(96)->Value(), 50.0);  // 64 x 100 / 128
  EXPECT_EQ(p->Renderer().SingleVoice().Voice()[96], 50);
  kit::PluginBase::ParamMove e;
  ASSERT_TRUE(p->PopParamMove(e));
  EXPECT_EQ(e.paramIdx, 96);
  // The parameter runs from 0 to 99, so 50 is 50 / 99 in normalized form and not one half.
  EXPECT_DOUBLE_EQ(e.normalized, 50.0 / 99.0);
}

TEST_F(QuorvaneAudio, AllNotesOffSilencesEveryVoice) {
  auto p = MakePrepared();
  std::vector<double> out;
  // The sustain pedal is held as well, so All Notes Off must also end notes that a plain note-off
  // would leave sounding.
  const kit::IMidiMsg notes[] = {NoteOn(0, 60), NoteOn(0, 64), Cc(0, 64, 127)};
  RunBlock(*p, 64, out, notes);
  const kit::IMidiMsg allOff[] = {Cc(0, 123, 0)};
  RunBlock(*p, 64, out, allOff);
  // Busy is the stricter test: a slot that was only released, with its gate at 0, could still be
  // ringing.
  for (int v = 0; v < 32; ++v) EXPECT_FALSE(p->Renderer().SingleVoice().Slot(v).Busy()) << v;
}

TEST_F(QuorvaneAudio, ArpeggiatorTakesTheNotesAndReleasesThemWhenRemoved) {
  auto p = MakePrepared(48000.0, 512);
  testing::SetReal(*p, FxTypeParam(0), 12);  // Arpeggiator
  std::vector<double> out;
  const kit::IMidiMsg chord[] = {NoteOn(0, 60), NoteOn(0, 64)};
  RunBlock(*p, 512, out, chord);
  // With the first block this makes 21 x 512 = 10752 samples, about 224 ms, for the arpeggiator to
  // play in.
  for (int k = 0; k < 20; ++k) RunBlock(*p, 512, out);
  EXPECT_TRUE(AnyNonZero(out));
  testing::SetReal(*p, FxTypeParam(0), 0);
  RunBlock(*p, 512, out);
  // No note-off was ever sent, so removing the effect has to release what it was holding. The gate
  // is checked because a released voice may still ring out.
  for (int v = 0; v < 32; ++v) EXPECT_EQ(p->Renderer().SingleVoice().Slot(v).gate, 0) << v;
}

TEST_F(QuorvaneAudio, ResetReportsLatencyAndActivateReprepares) {
  auto p = MakePrepared(48000.0, 64);
  EXPECT_EQ(p->GetReportedLatency(), 41);  // 48 chip samples at 48 kHz
  EXPECT_EQ(p->GetLatency(), 41);
  p->HostActivate(true);  // same rate: nothing
  EXPECT_EQ(p->GetLatency(), 41);
  // Neither the new rate nor the deactivation changes the reported latency; only the next
  // activation prepares again. The delay is fixed in chip samples, so it scales with the host
  // rate: 41 x 44100 / 48000 is about 37.7, reported as 38.
  p->SetSampleRate(44100.0);
  p->HostActivate(false);
  EXPECT_EQ(p->GetLatency(), 41);
  p->HostActivate(true);
  EXPECT_EQ(p->GetLatency(), 38);
}

TEST_F(QuorvaneAudio, MetersHoldTheBlockPeaks) {
  auto p = MakePrepared();
  std::vector<double> out;
  const kit::IMidiMsg on[] = {NoteOn(0, 69, 127)};
  RunBlock(*p, 64, out, on);
  for (int k = 0; k < 20; ++k) RunBlock(*p, 64, out);
  // The peak is taken over all 21 blocks, so the meter must hold its highest value across blocks
  // and not show just the last one. It stores a float, hence the cast before the exact comparison.
  double peak = 0.0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(p->Renderer().MeterPeakLValue(), 0.0f);
  EXPECT_EQ(p->Renderer().MeterPeakLValue(), static_cast<float>(peak));
}

}  // namespace
}  // namespace qrvn
