#include "effects/effect_chain.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/resident_bytes.h"
#include "common/sanitizer_build.h"

namespace qrvn::dsp {
namespace {

constexpr uint8_t kDelay = static_cast<uint8_t>(EffectType::Delay);
constexpr uint8_t kReverb = static_cast<uint8_t>(EffectType::Reverb);
constexpr uint8_t kArp = static_cast<uint8_t>(EffectType::Arpeggiator);

// Deterministic noise in -1..1.
struct Noise {
  uint32_t state = 12345;
  double Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

// Stereo signal through the chain, one block at a time as the plug-in runs it.
std::vector<double> ProcessNoise(EffectChain& chain, int samples, uint32_t seed = 12345) {
  Noise noise{seed};
  std::vector<double> out;
  out.reserve(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    if (i % 256 == 0) chain.ApplyPending();
    double l = noise.Next();
    double r = noise.Next();
    chain.Process(l, r);
    out.push_back(l);
    out.push_back(r);
  }
  return out;
}

std::vector<double> DryNoise(int samples, uint32_t seed = 12345) {
  Noise noise{seed};
  std::vector<double> out;
  for (int i = 0; i < samples * 2; ++i) out.push_back(noise.Next());
  return out;
}

// Peak of the chain's output for silent input.
double SilenceOut(EffectChain& chain, int samples) {
  double peak = 0.0;
  for (int i = 0; i < samples; ++i) {
    double l = 0.0, r = 0.0;
    chain.Process(l, r);
    peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
  }
  return peak;
}

void Impulse(EffectChain& chain) {
  double l = 1.0, r = 1.0;
  chain.Process(l, r);
}

// Free-time 10 ms echo with strong feedback and an all-wet mix.
constexpr double kDelayParams[8] = {1.0, 0.0, 0.3029, 0.0, 0.9, 1.0, 0.5, 1.0};

// A Digital Chorus made fresh, cleared, then given knobs, on ProcessNoise's input.
std::vector<double> FreshDigitalChorusOnNoise(const double* knobs, int n) {
  auto reference = std::make_unique<DigitalChorus>();
  reference->Prepare(48000.0);
  reference->Reset();
  for (int i = 0; i < 8; ++i) reference->SetParam(i, knobs[i]);
  Noise noise{12345};
  std::vector<double> want;
  for (int i = 0; i < n; ++i) {
    double l = noise.Next();
    double r = noise.Next();
    reference->Process(l, r);
    want.push_back(l);
    want.push_back(r);
  }
  return want;
}

std::unique_ptr<EffectChain> MakeChain() {
  auto chain = std::make_unique<EffectChain>();
  chain->PrepareAll(48000.0);
  chain->ResetAll();
  return chain;
}

TEST(EffectChainIdentity, OffReservedAndMasterBypassPassAudioBitIdentical) {
  const int n = 4096;
  const std::vector<double> dry = DryNoise(n);

  auto off = MakeChain();
  EXPECT_EQ(ProcessNoise(*off, n), dry) << "five Off slots";

  auto reserved = MakeChain();
  for (int s = 0; s < 3; ++s) {
    reserved->SetSlotType(s, static_cast<uint8_t>(kNumEffectTypes + 1 + s));  // past the last type
    reserved->SetSlotParams(s, kDelayParams);
  }
  reserved->SetSlotType(3, 200);
  EXPECT_EQ(ProcessNoise(*reserved, n), dry) << "three types past the last and 200";
  for (int s = 0; s < 4; ++s) EXPECT_EQ(reserved->Slot(s).Active(), nullptr);

  auto master = MakeChain();
  const uint8_t types[5] = {kDelay, kReverb, 9, 5, 1};
  for (int s = 0; s < 5; ++s) {
    master->SetSlotType(s, types[s]);
    master->SetSlotParams(s, kDelayParams);
  }
  master->SetMasterBypass(true);
  EXPECT_EQ(ProcessNoise(*master, n), dry) << "master bypass";
  // And the same chain without the master bypass does change the sound.
  master->SetMasterBypass(false);
  EXPECT_NE(ProcessNoise(*master, n), dry);
}

TEST(EffectChainSwitching, DelayComesBackSilentWithCurrentParameters) {
  auto chain = MakeChain();
  chain->SetSlotType(0, kDelay);
  chain->SetSlotParams(0, kDelayParams);
  chain->ApplyPending();
  Impulse(*chain);
  ASSERT_GT(SilenceOut(*chain, 2000), 0.1) << "the echo rings";

  chain->SetSlotType(0, kReverb);
  chain->ApplyPending();
  EXPECT_EQ(chain->Slot(0).Active(), static_cast<EffectBase*>(&chain->Slot(0).GetReverb()));
  SilenceOut(*chain, 100);
  // A knob moved while the Reverb is selected reaches the Delay when it returns.
  chain->SetSlotParam(0, 7, 0.5);
  chain->SetSlotType(0, kDelay);
  chain->ApplyPending();
  EXPECT_EQ(SilenceOut(*chain, 4000), 0.0) << "the old echo was cleared";
  EXPECT_DOUBLE_EQ(chain->Slot(0).GetDelay().Mix(), 0.5);
  EXPECT_DOUBLE_EQ(chain->Slot(0).GetDelay().Feedback(), 0.95 * 0.9);
  EXPECT_TRUE(chain->Slot(0).GetDelay().FreeMode());
}

// A type change clears the new effect and then loads the slot's knobs, in
// that order. The plug-in asks for the type, a reset of the slot and the
// knobs together; the result must equal a fresh effect that was cleared
// first and set up after (a Digital Chorus spreads its voice phases when it
// is cleared, so a second clear after the knobs would respread them).
TEST(EffectChainSwitching, TypeChangeClearsBeforeLoadingKnobs) {
  const uint8_t kDigitalChorus = static_cast<uint8_t>(EffectType::DigitalChorus);
  const double knobs[8] = {0.7, 0.8, 0.6, 0.5, 1.0, 1.0, 0.9, 0.0};  // P5 = 1: four voices
  auto chain = MakeChain();
  chain->SetSlotType(0, kDigitalChorus);
  chain->ResetSlot(0);
  chain->SetSlotParams(0, knobs);
  const int n = 4096;
  const std::vector<double> got = ProcessNoise(*chain, n);

  EXPECT_EQ(got, FreshDigitalChorusOnNoise(knobs, n));

  // A reset asked for on its own, later, still clears the running effect.
  Impulse(*chain);
  chain->ResetSlot(0);
  chain->ApplyPending();
  EXPECT_EQ(SilenceOut(*chain, 4000), 0.0);
}

// A type change handed over with its knobs as one request. Whenever the audio
// thread takes it (blocks run before and after, and the slot had other knobs
// and another type), the new effect is cleared once and then set up, exactly
// like a fresh one; nothing of the change lands a block later.
TEST(EffectChainSwitching, TypeChangeWithKnobsIsTakenWhole) {
  const uint8_t kDigitalChorus = static_cast<uint8_t>(EffectType::DigitalChorus);
  const double knobs[8] = {0.7, 0.8, 0.6, 0.5, 1.0, 1.0, 0.9, 0.0};
  auto chain = MakeChain();
  chain->SetSlotTypeWithParams(0, kDelay, kDelayParams);
  (void)ProcessNoise(*chain, 1024, 777);
  chain->SetSlotTypeWithParams(0, kDigitalChorus, knobs);
  const int n = 4096;
  const std::vector<double> got = ProcessNoise(*chain, n);

  EXPECT_EQ(got, FreshDigitalChorusOnNoise(knobs, n));
  EXPECT_EQ(chain->Slot(0).Type(), kDigitalChorus);
}

TEST(EffectChainBypass, BypassDuringTailResumesFromSilence) {
  auto chain = MakeChain();
  chain->SetSlotType(2, kDelay);
  chain->SetSlotParams(2, kDelayParams);
  chain->ApplyPending();
  Impulse(*chain);
  ASSERT_GT(SilenceOut(*chain, 1000), 0.1);

  chain->SetSlotBypass(2, true);
  chain->ApplyPending();
  EXPECT_TRUE(chain->Slot(2).Bypassed());
  // Bypassed: the input passes as it is.
  double l = 0.25, r = -0.5;
  chain->Process(l, r);
  EXPECT_EQ(l, 0.25);
  EXPECT_EQ(r, -0.5);

  chain->SetSlotBypass(2, false);
  chain->ApplyPending();
  EXPECT_EQ(SilenceOut(*chain, 4000), 0.0);
  Impulse(*chain);
  EXPECT_GT(SilenceOut(*chain, 1000), 0.1) << "new input echoes again";

  // On and off again before the audio thread looks still clears the tail.
  chain->SetSlotBypass(2, true);
  chain->SetSlotBypass(2, false);
  chain->ApplyPending();
  EXPECT_EQ(SilenceOut(*chain, 4000), 0.0);

  // The master bypass clears every active effect the same way.
  Impulse(*chain);
  chain->SetMasterBypass(true);
  chain->SetMasterBypass(false);
  chain->ApplyPending();
  EXPECT_EQ(SilenceOut(*chain, 4000), 0.0);

  // So does a document change's reset of the active effects.
  Impulse(*chain);
  chain->ResetActiveEffects();
  chain->ApplyPending();
  EXPECT_EQ(SilenceOut(*chain, 4000), 0.0);
}

TEST(EffectChainArpeggiator, FindActiveArpeggiatorSkipsBypassedSlots) {
  auto chain = MakeChain();
  chain->SetSlotType(1, kArp);
  chain->SetSlotType(3, kArp);
  chain->SetSlotBypass(1, true);
  EXPECT_EQ(chain->FindActiveArpeggiator(), nullptr) << "requests wait for the block start";
  chain->ApplyPending();
  EXPECT_EQ(chain->FindActiveArpeggiator(), &chain->Slot(3).GetArpeggiator());
  chain->SetMasterBypass(true);
  chain->ApplyPending();
  EXPECT_EQ(chain->FindActiveArpeggiator(), nullptr);
  chain->SetMasterBypass(false);
  chain->SetSlotBypass(1, false);
  chain->ApplyPending();
  EXPECT_EQ(chain->FindActiveArpeggiator(), &chain->Slot(1).GetArpeggiator());

  // Choosing the type resets the arpeggiator, which the block processing
  // sees as a new reset generation; it also gets the slot's parameters.
  Arpeggiator& arp = chain->Slot(1).GetArpeggiator();
  const int32_t gen = arp.ResetGeneration();
  chain->SetSlotParam(1, 0, 1.0);
  chain->SetSlotType(1, kArp);
  chain->ApplyPending();
  EXPECT_EQ(arp.ResetGeneration(), gen + 1);
  EXPECT_EQ(arp.PatternIndex(), Arpeggiator::kChord);
  // The arpeggiator leaves audio untouched.
  const int n = 512;
  EXPECT_EQ(ProcessNoise(*chain, n), DryNoise(n));
}

TEST(EffectChainRequests, OutOfRangeAndOffSlotRequestsChangeNothing) {
  auto a = MakeChain();
  auto b = MakeChain();
  for (EffectChain* c : {a.get(), b.get()}) {
    c->SetSlotType(0, kDelay);
    c->SetSlotParams(0, kDelayParams);
  }
  // Only chain a gets the requests that must do nothing.
  const double wild[8] = {0.9, 0.1, 0.7, 1.0, 0.3, 0.2, 0.8, 0.6};
  a->SetSlotParams(4, wild);  // slot 4 is Off
  a->SetSlotBypass(7, true);
  a->SetSlotBypass(-1, true);
  a->SetSlotType(5, kReverb);
  a->SetSlotParam(0, 8, 0.0);
  a->SetSlotParam(0, -1, 0.0);
  a->SetSlotParam(9, 7, 0.0);
  a->SetSlotParams(0, nullptr);
  a->ResetSlot(5);
  const int n = 6000;
  EXPECT_EQ(ProcessNoise(*a, n), ProcessNoise(*b, n));
  EXPECT_EQ(a->Slot(4).Active(), nullptr);
  for (int s = 0; s < kNumFxSlots; ++s) EXPECT_FALSE(a->Slot(s).Bypassed());
}

TEST(EffectChainRequests, PrepareAllAppliesPendingAndPreparesInactiveInstances) {
  EffectChain chain;
  chain.SetSlotType(0, kDelay);
  chain.SetSlotParam(0, 7, 1.0);
  chain.PrepareAll(96000.0);
  EXPECT_EQ(chain.Slot(0).Type(), kDelay);
  EXPECT_DOUBLE_EQ(chain.Slot(0).GetDelay().Mix(), 1.0);
  EXPECT_EQ(chain.Slot(0).GetDelay().SampleRate(), 96000.0);
  EXPECT_EQ(chain.Slot(3).GetDelay().SampleRate(), 96000.0);
  const int32_t gen = chain.Slot(2).GetArpeggiator().ResetGeneration();
  chain.ResetAll();
  EXPECT_EQ(chain.Slot(2).GetArpeggiator().ResetGeneration(), gen + 1);
  chain.PrepareAll(std::nan(""));
  EXPECT_EQ(chain.Slot(0).GetDelay().SampleRate(), 48000.0);
}

TEST(EffectChainRequests, ValuesLayoutIsTypeThenEightParametersPerSlot) {
  EffectValues v{};
  EXPECT_EQ(v.size(), 45u);
  EXPECT_EQ(EffectValueIndex(0, 0), 0);
  EXPECT_EQ(EffectValueIndex(1, 0), 9);
  EXPECT_EQ(EffectValueIndex(4, 8), 44);
}

// One thread moves types, parameters, bypasses and resets while another runs
// blocks as the plug-in does. Run under ThreadSanitizer by the test script.
using test::ResidentBytes;

// A chain holds all twelve types in each of its five slots, about 1.3 MB of
// chorus lines and 2 MB of reverb lines among them: a chain that was built,
// prepared and reset but plays nothing keeps them off resident memory.
TEST(EffectChainResidency, AChainThatPlaysNothingStaysSmall) {
  MakeChain();  // the first chain's code and tables
  const long start = ResidentBytes();
  ASSERT_GT(start, 0);
  std::vector<std::unique_ptr<EffectChain>> chains;
  for (int i = 0; i < 8; ++i) chains.push_back(MakeChain());
  const long perChain = (ResidentBytes() - start) / 8;
  EXPECT_LT(perChain, 600 * 1024);  // 2.1 MB when the lines were written at construction
}

TEST(EffectChainResidency, OnlyRequestedTypesLinesBecomeResidentAndOutputStaysTheSame) {
  auto warm = MakeChain();
  auto cold = MakeChain();
  const long start = ResidentBytes();
  ASSERT_GT(start, 0);
  warm->MakeRequestedTypesResident();  // every slot Off: nothing to do
  const long idle = ResidentBytes();
  EXPECT_LT(idle - start, 256 * 1024);

  for (EffectChain* c : {warm.get(), cold.get()}) {
    c->SetSlotType(0, kDelay);
    c->SetSlotParams(0, kDelayParams);
    c->SetSlotType(1, kReverb);
  }
  warm->MakeRequestedTypesResident();
  // At least the Delay's two lines of 2.5 s at 48 kHz (1.92 MB).
  EXPECT_GT(ResidentBytes() - idle, 1900000);
  EXPECT_EQ(ProcessNoise(*warm, 30000), ProcessNoise(*cold, 30000));
}

// The minor page faults of a new thread (the host's audio thread) running
// 3 s of noise through the chain in blocks of 512.
long AudioThreadPageFaults(EffectChain& chain) {
  constexpr int kBlock = 512;
  std::vector<double> left(kBlock), right(kBlock);
  long faults = -1;
  std::thread audio([&] {
    Noise noise;
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    for (int b = 0; b < 3 * 48000 / kBlock; ++b) {
      chain.ApplyPending();
      for (int i = 0; i < kBlock; ++i) {
        left[static_cast<size_t>(i)] = 0.3 * noise.Next();
        right[static_cast<size_t>(i)] = 0.3 * noise.Next();
      }
      chain.ProcessBlock(left.data(), right.data(), kBlock);
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    faults = after.ru_minflt - before.ru_minflt;
  });
  audio.join();
  return faults;
}

// Types set before Prepare, as a host restoring a session sets them, or
// kept through a Prepare at a new rate (which hands out fresh lines): the
// first blocks find every active slot's lines resident, so the audio thread
// does not fault them in page by page (about 600 faults when it did).
TEST(EffectChainResidency, PrepareMakesTheLinesOfEveryActiveSlotResident) {
  constexpr uint8_t kTypes[kNumFxSlots] = {kDelay, kReverb, static_cast<uint8_t>(EffectType::StudioChorus),
                                           static_cast<uint8_t>(EffectType::Flanger),
                                           static_cast<uint8_t>(EffectType::PitchChorus)};
  struct Case {
    const char* what;
    bool preparedBefore;
  };
  for (const Case& c : {Case{"types set before the first Prepare", false}, Case{"a new sample rate", true}}) {
    auto chain = std::make_unique<EffectChain>();
    if (c.preparedBefore) chain->PrepareAll(44100.0);
    for (int s = 0; s < kNumFxSlots; ++s) chain->SetSlotTypeWithParams(s, kTypes[s], kDelayParams);
    if (c.preparedBefore) {
      ProcessNoise(*chain, 4096);
      chain->MakeRequestedTypesResident();
    }
    chain->PrepareAll(48000.0);
    chain->ResetAll();
    const long faults = AudioThreadPageFaults(*chain);
    std::cout << c.what << ": " << faults << " page faults on the audio thread in the first 3 s" << std::endl;
    EXPECT_LT(faults, 40) << c.what;
  }
}

// A reverb set up as the reset handler sets it up (types and knobs first,
// then PrepareAll and ResetAll) and played for 3 s at 48 kHz: what it adds
// to resident memory is the pre-delay ring and the one mode's lines, as long
// as this rate reads them, and the audio thread still finds them resident.
// The Plate's lines at their full capacity are 4 MB; a mode other than the
// Plate made the Plate resident too (the knob's mode only fades in from the
// Plate, and the reset ends that fade before anything plays).
TEST(EffectChainResidency, AReverbHoldsOnlyItsModesLinesAsLongAsTheRateReadsThem) {
  if (qrvn::testing::kSanitizerBuild) GTEST_SKIP() << "resident memory is measured in the Release pass";
  constexpr double kModeValue[] = {0.0, 0.5, 1.0};
  // What the first reverb of each mode played brings once for all that
  // follow (its code, the first audio thread's stack and malloc arena, the
  // heap's growth) is not what a reverb holds.
  for (const double mode : kModeValue) {
    auto warm = std::make_unique<EffectChain>();
    double knobs[kNumFxParams] = {mode, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    warm->SetSlotTypeWithParams(0, kReverb, knobs);
    warm->PrepareAll(48000.0);
    warm->ResetAll();
    AudioThreadPageFaults(*warm);
  }
  constexpr const char* kModeName[] = {"Hall", "Plate", "Room"};
  for (int mode = 0; mode < 3; ++mode) {
    auto chain = std::make_unique<EffectChain>();
    const long before = ResidentBytes();
    ASSERT_GT(before, 0);
    double knobs[kNumFxParams] = {kModeValue[mode], 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    chain->SetSlotTypeWithParams(0, kReverb, knobs);
    chain->PrepareAll(48000.0);
    chain->ResetAll();
    const long faults = AudioThreadPageFaults(*chain);
    const long added = ResidentBytes() - before;
    std::cout << kModeName[mode] << ": " << added / 1024 << " KB resident added, " << faults
              << " page faults on the audio thread" << std::endl;
    // About 0.7 / 0.5 / 0.3 MB; a mode's lines at their whole capacity, or
    // the Plate's beside another mode's, add 4 MB and more.
    EXPECT_LT(added, 2 * 1024 * 1024) << kModeName[mode];
    EXPECT_LT(faults, 40) << kModeName[mode];
  }
}

// Both as renders faster than real time run it and as a live instance does,
// whose audio thread waits for a type's or a reverb mode's lines while the
// other thread makes them resident.
class EffectChainThreadSafety : public ::testing::TestWithParam<bool> {};

TEST_P(EffectChainThreadSafety, RequestsFromAnotherThreadWhileBlocksRun) {
  auto chain = MakeChain();
  chain->SetWaitForResidentLines(GetParam());
  std::atomic<bool> audioDone{false};
  std::atomic<int> nonFinite{0};

  std::thread audio([&] {
    Noise noise;
    ArpEvent events[256];
    for (int block = 0; block < 1500; ++block) {
      chain->ApplyPending();
      chain->SetTempo(100.0 + (block % 50));
      if (Arpeggiator* arp = chain->FindActiveArpeggiator()) {
        if (block % 7 == 0) arp->NoteOn(48 + block % 24, 0.7, 0);
        if (block % 11 == 0) arp->NoteOff(48 + (block / 2) % 24);
        arp->GenerateEvents(64, events, 256, block * 0.05, block % 3 != 0);
        (void)arp->ResetGeneration();
      }
      for (int i = 0; i < 64; ++i) {
        double l = 0.3 * noise.Next();
        double r = 0.3 * noise.Next();
        chain->Process(l, r);
        if (!std::isfinite(l) || !std::isfinite(r)) nonFinite.fetch_add(1);
      }
    }
    audioDone.store(true);
  });

  std::thread ui([&] {
    Noise rnd{777};
    for (int i = 0; i < 200000 && !audioDone.load(); ++i) {
      const int slot = static_cast<int>((rnd.Next() + 1.0) * 2.5) % kNumFxSlots;
      const double x = (rnd.Next() + 1.0) * 0.5;
      switch (i % 9) {
        case 0: chain->SetSlotType(slot, static_cast<uint8_t>(static_cast<int>(x * 16.0) % 16)); break;
        case 1: chain->SetSlotBypass(slot, x > 0.7); break;
        case 2: chain->SetMasterBypass(x > 0.95); break;
        case 3: chain->ResetSlot(slot); break;
        case 4: if (i % 90 == 4) chain->ResetActiveEffects(); break;
        default: chain->SetSlotParam(slot, i % kNumFxParams, x); break;
      }
      // The UI timer makes the lines of requested types resident while blocks run.
      if (i % 13 == 0) chain->MakeRequestedTypesResident();
      if (i % 64 == 0) std::this_thread::yield();
    }
  });

  audio.join();
  ui.join();
  EXPECT_EQ(nonFinite.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Renders, EffectChainThreadSafety, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Live" : "Offline");
                         });

}  // namespace
}  // namespace qrvn::dsp
