// The built Quorvane.vst3 driven by a host of our own that knows the module
// only through its exported entry points: factory, instances, processing
// with events and parameter points, state, bypass, several instances.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/resident_bytes.h"
#include "common/sanitizer_build.h"
#include "common/temp_home.h"
#include "common/tone_measure.h"
#include "common/vst3_host.h"
#include "plugin/quorvane_params.h"
#include "quorvane_build_info.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;

const std::string kBundle = QRVN_VST3_BUNDLE_PATH;
const std::string kModulePath = kBundle + "/Contents/x86_64-linux/Quorvane.so";
constexpr double kRate = 48000.0;
// Parameter IDs as the module's parameter list gives them.
constexpr ParamID kMasterVolume = 104;
constexpr ParamID kMasterTune = 105;
constexpr ParamID kBypass = 322;

double ZeroCrossingHz(const std::vector<float>& x, size_t from, size_t to) {
  return qrvn::testing::ZeroCrossingHz(x, from, to, kRate);
}
using qrvn::testing::Peak;

class Vst3HostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module.factory, nullptr) << module.error; }
  std::unique_ptr<Instance> NewInstance() {
    auto i = std::make_unique<Instance>(module.factory, kClassId());
    EXPECT_TRUE(i->ok);
    return i;
  }
  // The class ID the factory reports.
  Uid kClassId() {
    PClassInfo info{};
    module.factory->getClassInfo(0, &info);
    Uid u{};
    std::memcpy(u.bytes, info.cid, 16);
    return u;
  }
  // One note of A4 held for the given samples, in 512-sample blocks.
  static void PlayA4(Instance& inst, int32 samples) {
    EventList on;
    on.NoteOn(0, 69, 100.0f / 127.0f);
    inst.Process(512, &on);
    inst.Run(samples - 512);
  }
  static std::vector<uint8_t> SaveState(Instance& inst) {
    MemoryStream s;
    EXPECT_EQ(inst.component->getState(&s), kResultOk);
    return s.Bytes();
  }

  qrvn::testing::TempHome home;
  Module module{kModulePath};
};

TEST_F(Vst3HostTest, TheFactoryDescribesOneInstrumentClass) {
  PFactoryInfo info{};
  ASSERT_EQ(module.factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Kestrelworks");
  EXPECT_STREQ(info.url, qrvn::build_info::kVendorUrl);
  EXPECT_EQ(std::string(info.email), std::string("mailto:") + qrvn::build_info::kVendorEmail);
  ASSERT_EQ(module.factory->countClasses(), 1);
  IPluginFactory2* f2 = nullptr;
  ASSERT_EQ(module.factory->queryInterface(kIPluginFactory2Iid.bytes, reinterpret_cast<void**>(&f2)), kResultOk);
  PClassInfo2 c{};
  ASSERT_EQ(f2->getClassInfo2(0, &c), kResultOk);
  EXPECT_STREQ(c.category, "Audio Module Class");
  EXPECT_STREQ(c.subCategories, "Instrument|Synth");
  EXPECT_STREQ(c.version, "1.0.5");
  EXPECT_STREQ(c.name, "Quorvane");
  // moduleinfo.json names the same class.
  std::ifstream in(kBundle + "/Contents/Resources/moduleinfo.json");
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(j.is_object());
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(c.cid[i]));
  EXPECT_EQ(j["Classes"][0]["CID"], std::string(hex));
  EXPECT_EQ(j["Classes"][0]["Version"], "1.0.5");
  EXPECT_EQ(j["Factory Info"]["URL"], info.url);
  EXPECT_EQ(j["Factory Info"]["E-Mail"], info.email);
  IPluginFactory3* f3 = nullptr;
  ASSERT_EQ(module.factory->queryInterface(kIPluginFactory3Iid.bytes, reinterpret_cast<void**>(&f3)), kResultOk);
  PClassInfoW w{};
  ASSERT_EQ(f3->getClassInfoUnicode(0, &w), kResultOk);
  EXPECT_EQ(std::u16string(w.name), u"Quorvane");
  EXPECT_EQ(std::u16string(w.vendor), u"Kestrelworks");
  EXPECT_STREQ(w.subCategories, "Instrument|Synth");
  EXPECT_EQ(f3->setHostContext(nullptr), kResultOk);
  // A wrong class ID creates nothing.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_NE(module.factory->createInstance(kIComponentIid.bytes, kIComponentIid.bytes, &obj), kResultOk);
  EXPECT_EQ(obj, nullptr);
}

// The host process must never get a UI toolkit from the module: Ardour runs
// GTK 2, and a second GTK in one process aborts.
TEST_F(Vst3HostTest, TheModuleNeedsNoUiToolkitAndExportsOnlyItsEntryPoints) {
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(module.Handle(), RTLD_DI_LINKMAP, &map), 0);
  const char* strtab = nullptr;
  std::vector<ElfW(Xword)> needed;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strtab = reinterpret_cast<const char*>(d->d_un.d_ptr);
    if (d->d_tag == DT_NEEDED) needed.push_back(d->d_un.d_val);
  }
  ASSERT_NE(strtab, nullptr);
  ASSERT_FALSE(needed.empty());
  // Only the C and C++ runtimes (and a sanitizer build's own runtime), so the
  // module loads on any Linux: RtMidi is loaded when the link is set up.
  const std::vector<std::string> runtime = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6",
                                            "ld-linux-x86-64.so.2"};
  for (ElfW(Xword) offset : needed) {
    const std::string name = strtab + offset;
    for (const char* toolkit : {"gtk", "gdk", "webkit", "glib", "gobject", "X11", "xcb", "Qt"})
      EXPECT_EQ(name.find(toolkit), std::string::npos) << name;
    const bool sanitizer = name.rfind("libasan", 0) == 0 || name.rfind("libubsan", 0) == 0 ||
                           name.rfind("libtsan", 0) == 0;
    EXPECT_TRUE(sanitizer || std::find(runtime.begin(), runtime.end(), name) != runtime.end()) << name;
  }
  for (const char* entry : {"GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll"})
    EXPECT_NE(dlsym(module.Handle(), entry), nullptr) << entry;
  // The plug-in's own classes stay inside the module.
  EXPECT_EQ(dlsym(module.Handle(), "_ZN4qrvn8QuorvaneD1Ev"), nullptr);
}

TEST_F(Vst3HostTest, TheInitVoicePlays440HzForA4) {
  auto inst = NewInstance();
  PlayA4(*inst, 48000);
  EXPECT_NEAR(ZeroCrossingHz(inst->outL, 9600, 38400), 440.0, 1.0);
  EXPECT_GT(Peak(inst->outL, 9600, 38400), 0.01);
}

namespace {

// The pitch of A4 in cents from 440 Hz, played for a second.
double A4Cents(Instance& inst) {
  const size_t from = inst.outL.size();
  EventList on;
  on.NoteOn(0, 69, 100.0f / 127.0f);
  inst.Process(512, &on);
  inst.Run(48000 - 512);
  return 1200.0 * std::log2(ZeroCrossingHz(inst.outL, from + 9600, from + 38400) / 440.0);
}

// Master Tune v as a host that keeps normalised values in single precision
// (as Ardour does) sends it.
void SendMasterTune(Instance& inst, int v) {
  ParameterChanges changes;
  changes.Add(kMasterTune, 0, static_cast<float>((v + 64) / 127.0));
  inst.Process(64, nullptr, &changes);
}

}  // namespace

// However an instance starts (fresh, refused a state, restored from a
// state, or handed the default by a host in single precision), A4 plays at
// the same pitch, within half a cent of 440 Hz.
TEST_F(Vst3HostTest, EveryWayAnInstanceStartsPlaysA4InTune) {
  const std::vector<uint8_t> saved = SaveState(*NewInstance());
  std::vector<uint8_t> junk(4000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
  struct Case {
    const char* what;
    std::function<void(Instance&)> start;
  };
  const Case cases[] = {
      {"fresh", [](Instance&) {}},
      {"refused a state",
       [&](Instance& inst) {
         MemoryStream s(junk);
         EXPECT_NE(inst.component->setState(&s), kResultOk);
       }},
      {"restored", [&](Instance& inst) {
         MemoryStream s(saved);
         EXPECT_EQ(inst.component->setState(&s), kResultOk);
       }},
      {"the default in single precision", [](Instance& inst) { SendMasterTune(inst, 0); }},
  };
  for (const Case& c : cases) {
    auto inst = NewInstance();
    c.start(*inst);
    const double cents = A4Cents(*inst);
    std::cout << c.what << ": A4 " << 440.0 * std::exp2(cents / 1200.0) << " Hz (" << cents << " cents)" << std::endl;
    EXPECT_NEAR(cents, 0.0, 0.5) << c.what;
  }
}

// Each Master Tune step moves the key fraction by 1/64 semitone (100/64
// cent), down as up. What sounds is as near as the chip's phase table comes:
// it moves in units of about 0.8 cent at A4, so one step sounds as 0.8 to
// 2.5 cents, and a value can sit up to 1.5 cents from its nominal pitch.
TEST_F(Vst3HostTest, MasterTuneStepsAreSixtyFourthsOfASemitone) {
  auto base = NewInstance();
  const double zero = A4Cents(*base);
  std::cout << "Master Tune | nominal cents | measured cents from Master Tune 0" << std::endl;
  double last = -1e9;
  for (int v : {-64, -32, -3, -2, -1, 0, 1, 2, 3, 32, 63}) {
    auto inst = NewInstance();
    SendMasterTune(*inst, v);
    const double cents = A4Cents(*inst) - zero;
    std::cout << v << " | " << v * 1.5625 << " | " << cents << std::endl;
    EXPECT_NEAR(cents, v * 1.5625, 1.5) << v;
    EXPECT_GT(cents, last) << v;
    last = cents;
  }
}

// Any host rate from 44.1 to 192 kHz, with blocks of any size up to the
// maximum: A4 stays A4.
TEST_F(Vst3HostTest, PlaysInTuneAtHostRatesAndBlockSizes) {
  for (double rate : {44100.0, 96000.0, 192000.0}) {
    Instance inst(module.factory, kClassId(), rate, 1024);
    ASSERT_TRUE(inst.ok);
    EventList on;
    on.NoteOn(0, 69, 100.0f / 127.0f);
    inst.Process(1, &on);
    for (int32 done = 1, n = 1; done < static_cast<int32>(rate); done += n, n = (n * 7 + 97) % 1024 + 1) inst.Process(n);
    EXPECT_NEAR(qrvn::testing::ZeroCrossingHz(inst.outL, static_cast<size_t>(rate * 0.2),
                                              static_cast<size_t>(rate * 0.8), rate),
                440.0, 1.0)
        << rate;
    // The output stage's latency, reported at the host rate.
    EXPECT_GT(inst.processor->getLatencySamples(), 0u) << rate;
  }
}

// The tail is long while an effect slot is on, none otherwise.
TEST_F(Vst3HostTest, TailFollowsTheEffects) {
  auto inst = NewInstance();
  EXPECT_EQ(inst->processor->getTailSamples(), kNoTail);
  ParameterChanges fx;
  fx.Add(107, 0, inst->controller->plainParamToNormalized(107, 4));  // FX 1 Type: Delay
  inst->Process(64, nullptr, &fx);
  EXPECT_GE(inst->processor->getTailSamples(), static_cast<uint32>(kRate));
}

TEST_F(Vst3HostTest, BusesAndParametersAreWhatAnInstrumentHostExpects) {
  auto inst = NewInstance();
  EXPECT_EQ(inst->component->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(inst->component->getBusCount(kAudio, kInput), 0);
  EXPECT_EQ(inst->component->getBusCount(kEvent, kInput), 1);
  BusInfo bus{};
  ASSERT_EQ(inst->component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 16);
  ASSERT_EQ(inst->component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 2);

  const int32 count = inst->controller->getParameterCount();
  int visible = 0, bypass = 0, hiddenMidi = 0, program = 0;
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(inst->controller->getParameterInfo(i, info), kResultOk);
    if (info.flags & ParameterInfo::kIsBypass) {
      ++bypass;
      EXPECT_EQ(info.id, kBypass);
    } else if (info.flags & ParameterInfo::kIsProgramChange) {
      ++program;
      EXPECT_EQ(info.id, 323u);
      EXPECT_EQ(i, count - 1);  // last, so no other parameter moved
    }
    else if (info.flags & ParameterInfo::kIsHidden) {
      ++hiddenMidi;
      EXPECT_FALSE(info.flags & ParameterInfo::kCanAutomate);
      // The host writes them; a read-only one would be a meter to it.
      EXPECT_FALSE(info.flags & ParameterInfo::kIsReadOnly);
    } else ++visible;
  }
  EXPECT_EQ(visible, qrvn::kNumParams);
  EXPECT_EQ(bypass, 1);
  EXPECT_EQ(program, 1);
  EXPECT_EQ(hiddenMidi, 16 * 131);

  // Names, lists and texts come from the plug-in's own parameters.
  ParameterInfo info{};
  ASSERT_EQ(inst->controller->getParameterInfo(kMasterVolume, info), kResultOk);
  std::u16string title(info.title);
  EXPECT_EQ(title, u"Master Volume");
  ASSERT_EQ(inst->controller->getParameterInfo(159, info), kResultOk);  // Polyphony: 8, 16, 24, 32
  EXPECT_EQ(info.stepCount, 3);
  EXPECT_TRUE(info.flags & ParameterInfo::kIsList);
  String128 text{};
  ASSERT_EQ(inst->controller->getParamStringByValue(159, 1.0, text), kResultOk);
  EXPECT_EQ(std::u16string(text), u"32");
  TChar in[] = u"16";
  double v = -1.0;
  ASSERT_EQ(inst->controller->getParamValueByString(159, in, v), kResultOk);
  EXPECT_NEAR(v, 1.0 / 3.0, 1e-9);

  // Every channel's controllers, pressure and pitch bend are mapped; no
  // number past them (program changes come as events or through the
  // program-change parameter).
  for (int16 ch : {0, 15}) {
    for (CtrlNumber c : {CtrlNumber(130), CtrlNumber(131), CtrlNumber(-1), CtrlNumber(1000)}) {
      ParamID id = 12345;
      EXPECT_EQ(inst->mapping->getMidiControllerAssignment(0, ch, c, id), kResultFalse) << c;
    }
    for (CtrlNumber c : {CtrlNumber(0), CtrlNumber(1), CtrlNumber(64), CtrlNumber(127), CtrlNumber(128), CtrlNumber(129)}) {
      ParamID id = 0;
      ASSERT_EQ(inst->mapping->getMidiControllerAssignment(0, ch, c, id), kResultTrue);
      // Listed after every plug-in parameter and the bypass.
      const int32 listed = qrvn::kNumParams + 1 + ch * 131 + c;
      EXPECT_EQ(inst->controller->getParameterInfo(id >= 0x10000 ? listed : -1, info), kResultOk);
      EXPECT_EQ(info.id, id);
    }
  }
  ParamID id = 0;
  EXPECT_EQ(inst->mapping->getMidiControllerAssignment(1, 0, 1, id), kResultFalse);
}

// A change at offset 300 of a 512-sample block is heard from sample 300 on,
// not from the start of the block.
TEST_F(Vst3HostTest, AutomationTakesEffectAtItsSampleOffset) {
  auto steady = NewInstance();
  auto automated = NewInstance();
  PlayA4(*steady, 4096);
  PlayA4(*automated, 4096);
  ASSERT_EQ(steady->outL, automated->outL);

  ParameterChanges changes;
  changes.Add(kMasterTune, 300, 1.0);
  steady->Process(512);
  automated->Process(512, nullptr, &changes);
  const size_t base = 4096;
  for (size_t i = base; i < base + 300; ++i) ASSERT_EQ(steady->outL[i], automated->outL[i]) << "sample " << i - base;
  size_t firstDiff = 0;
  for (size_t i = base + 300; i < base + 512 && firstDiff == 0; ++i)
    if (steady->outL[i] != automated->outL[i]) firstDiff = i - base;
  EXPECT_GE(firstDiff, 300u);
  EXPECT_LT(firstDiff, 340u);
}

// MIDI controllers arrive as the mapped hidden parameters and become MIDI
// messages at their offsets: pitch bend moves the note; a channel's hidden
// program-change parameter (listed, though no controller number maps to
// it) is passed on to the MIDI output like any message the plug-in receives.
TEST_F(Vst3HostTest, MappedParametersBecomeMidiMessagesAtTheirOffsets) {
  auto inst = NewInstance();
  ParamID bend = 0, modWheel = 0;
  const ParamID program = 0x10000 + 2 * 256 + kCtrlProgramChange;
  ASSERT_EQ(inst->mapping->getMidiControllerAssignment(0, 0, kPitchBend, bend), kResultTrue);
  ASSERT_EQ(inst->mapping->getMidiControllerAssignment(0, 0, kCtrlModWheel, modWheel), kResultTrue);

  ParameterChanges changes;
  changes.Add(program, 123, 5.0 / 127.0);
  changes.Add(modWheel, 200, 1.0);
  changes.Add(bend, 0, 1.0);
  EventList on;
  on.NoteOn(0, 69, 100.0f / 127.0f);
  inst->Process(512, &on, &changes);
  bool sawProgram = false, sawWheel = false, sawBend = false;
  for (const Event& e : inst->outEvents.events) {
    if (e.type != Event::kLegacyMIDICCOutEvent) continue;
    if (e.midiCCOut.controlNumber == kCtrlProgramChange) {
      sawProgram = true;
      EXPECT_EQ(e.sampleOffset, 123);
      EXPECT_EQ(e.midiCCOut.channel, 2);
      EXPECT_EQ(e.midiCCOut.value, 5);
    } else if (e.midiCCOut.controlNumber == kCtrlModWheel) {
      sawWheel = true;
      EXPECT_EQ(e.sampleOffset, 200);
      EXPECT_EQ(e.midiCCOut.value, 127);
    } else if (e.midiCCOut.controlNumber == kPitchBend) {
      sawBend = true;
      EXPECT_EQ(e.midiCCOut.value2, 127);
    }
  }
  EXPECT_TRUE(sawProgram);
  EXPECT_TRUE(sawWheel);
  EXPECT_TRUE(sawBend);
  inst->Run(48000);
  EXPECT_GT(ZeroCrossingHz(inst->outL, 9600, 38400), 460.0);  // bent up
}

TEST_F(Vst3HostTest, JunkTruncatedAndEmptyStatesAreRefusedAndChangeNothing) {
  auto inst = NewInstance();
  ParameterChanges changes;
  changes.Add(kMasterTune, 0, 0.75);
  inst->Process(64, nullptr, &changes);
  const std::vector<uint8_t> saved = SaveState(*inst);
  ASSERT_GT(saved.size(), 2532u);

  std::vector<uint8_t> junk(4000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> truncated(saved.begin(), saved.end() - 9);
  std::vector<uint8_t> badFlag = saved;
  badFlag.back() = 7;
  for (const auto& bytes : {std::vector<uint8_t>{}, junk, truncated, badFlag}) {
    MemoryStream s(bytes);
    EXPECT_NE(inst->component->setState(&s), kResultOk) << bytes.size();
    MemoryStream c(bytes);
    EXPECT_NE(inst->controller->setComponentState(&c), kResultOk) << bytes.size();
  }
  EXPECT_EQ(SaveState(*inst), saved);
  EXPECT_DOUBLE_EQ(inst->controller->getParamNormalized(kMasterTune), 0.75);
}

// A state saved by one instance restores the same sound in another, also when
// the host hands the stream over in small pieces.
TEST_F(Vst3HostTest, SavedStateRestoresTheSameSoundAndBypassFlag) {
  auto first = NewInstance();
  // A value on the parameter's step, as a restore rounds to it.
  const double onStep = first->controller->plainParamToNormalized(
      kMasterTune, std::round(first->controller->normalizedParamToPlain(kMasterTune, 0.8)));
  ParameterChanges changes;
  changes.Add(kMasterTune, 0, onStep);
  changes.Add(kBypass, 0, 1.0);
  first->Process(64, nullptr, &changes);
  const double tune = first->controller->getParamNormalized(kMasterTune);
  const std::vector<uint8_t> saved = SaveState(*first);

  auto second = NewInstance();
  second->Process(64);
  MemoryStream s(saved);
  s.SetMaxPiece(100);
  ASSERT_EQ(second->component->setState(&s), kResultOk);
  MemoryStream c(saved);
  EXPECT_EQ(second->controller->setComponentState(&c), kResultOk);
  EXPECT_DOUBLE_EQ(second->controller->getParamNormalized(kMasterTune), tune);
  EXPECT_DOUBLE_EQ(second->controller->getParamNormalized(kBypass), 1.0);
  EXPECT_EQ(SaveState(*second), saved);

  // The first takes its own state back too, so both have been through one
  // restore; with bypass off again the same notes sound the same.
  MemoryStream own(saved);
  ASSERT_EQ(first->component->setState(&own), kResultOk);
  ParameterChanges off;
  off.Add(kBypass, 0, 0.0);
  first->Process(64, nullptr, &off);
  second->Process(64, nullptr, &off);
  first->outL.clear();
  second->outL.clear();
  PlayA4(*first, 8192);
  PlayA4(*second, 8192);
  EXPECT_EQ(first->outL, second->outL);
  EXPECT_GT(Peak(first->outL, 0, 8192), 0.01);
}

// A value the host sets from its UI thread (as Ardour does while it builds a
// session, before any block runs) is in the state it saves next.
TEST_F(Vst3HostTest, AValueSetByTheHostsControllerIsSavedWithoutProcessing) {
  auto inst = NewInstance();
  const double onStep = inst->controller->plainParamToNormalized(
      kMasterTune, std::round(inst->controller->normalizedParamToPlain(kMasterTune, 0.3)));
  ASSERT_EQ(inst->controller->setParamNormalized(kMasterTune, onStep), kResultOk);
  ASSERT_EQ(inst->controller->setParamNormalized(kBypass, 1.0), kResultOk);
  auto other = NewInstance();
  MemoryStream s(SaveState(*inst));
  ASSERT_EQ(other->component->setState(&s), kResultOk);
  EXPECT_DOUBLE_EQ(other->controller->getParamNormalized(kMasterTune), onStep);
  EXPECT_DOUBLE_EQ(other->controller->getParamNormalized(kBypass), 1.0);
}

// Bypass silences the output with a short fade, not a click, and the sound
// comes back the same way.
TEST_F(Vst3HostTest, BypassFadesToSilenceAndBack) {
  auto inst = NewInstance();
  PlayA4(*inst, 9600);
  ParameterChanges on;
  on.Add(kBypass, 0, 1.0);
  const size_t at = inst->outL.size();
  inst->Process(512, nullptr, &on);
  inst->Run(2048);
  const size_t fade = static_cast<size_t>(0.010 * kRate);
  // Fading: the first samples still sound, below the level before.
  EXPECT_GT(Peak(inst->outL, at, at + 48), 0.005);
  EXPECT_LT(Peak(inst->outL, at + fade / 2, at + fade), Peak(inst->outL, at - 480, at));
  EXPECT_EQ(Peak(inst->outL, at + fade, inst->outL.size()), 0.0);
  ParameterChanges offChange;
  offChange.Add(kBypass, 0, 0.0);
  const size_t back = inst->outL.size();
  inst->Process(512, nullptr, &offChange);
  inst->Run(1024);
  EXPECT_LT(std::fabs(inst->outL[back]), 0.01);
  EXPECT_GT(Peak(inst->outL, back + fade, back + fade + 960), 0.01);
}

// Two instances side by side, processed at once on two threads, each sound
// as if it were alone.
TEST_F(Vst3HostTest, TwoInstancesAtOnceAreIndependent) {
  auto render = [](Instance& inst, double tune, int16 note) {
    ParameterChanges changes;
    changes.Add(kMasterTune, 0, tune);
    EventList on;
    on.NoteOn(0, note, 1.0f);
    inst.Process(512, &on, &changes);
    inst.Run(24000);
  };
  auto aloneA = NewInstance();
  render(*aloneA, 0.5, 69);
  auto aloneB = NewInstance();
  render(*aloneB, 0.9, 57);
  ASSERT_NE(aloneA->outL, aloneB->outL);

  auto a = NewInstance();
  auto b = NewInstance();
  std::thread ta([&] { render(*a, 0.5, 69); });
  std::thread tb([&] { render(*b, 0.9, 57); });
  ta.join();
  tb.join();
  EXPECT_EQ(a->outL, aloneA->outL);
  EXPECT_EQ(b->outL, aloneB->outL);
}

// Ardour calls initialize and terminate twice on a single-component plug-in.
TEST_F(Vst3HostTest, InitializeAndTerminateMayBeCalledTwice) {
  auto inst = NewInstance();
  EXPECT_EQ(inst->component->initialize(nullptr), kResultOk);
  EXPECT_EQ(inst->controller->initialize(nullptr), kResultOk);
  EXPECT_EQ(inst->controller->terminate(), kResultOk);
  PlayA4(*inst, 9600);
  EXPECT_GT(Peak(inst->outL, 4800, 9600), 0.01);
  EXPECT_EQ(inst->component->terminate(), kResultOk);
  EXPECT_EQ(inst->component->initialize(nullptr), kResultOk);
}

}  // namespace

namespace {

// The ID of the parameter the module lists under title.
ParamID ParamIdByTitle(IEditController* controller, const std::u16string& title) {
  for (int32 i = 0; i < controller->getParameterCount(); ++i) {
    ParameterInfo info{};
    if (controller->getParameterInfo(i, info) == kResultOk && std::u16string(info.title) == title) return info.id;
  }
  ADD_FAILURE() << "no parameter with that title";
  return 0;
}

// A TX81Z single-voice dump as the unit sends it: the Init voice an octave up.
std::vector<std::vector<uint8_t>> OctaveUpVoiceDump() {
  qrvn::VoiceParams voice = qrvn::kInitVoiceParams;
  voice[qrvn::kVpTranspose] = 36;
  uint8_t vced[qrvn::kVcedSize];
  uint8_t aced[qrvn::kAcedSize];
  qrvn::EncodeVcedAced(voice, "OCTAVE UP ", vced, aced);
  return {qrvn::BuildAcedBulk(0, aced), qrvn::BuildVcedBulk(0, vced)};
}

// The last value an output point gave for id, or -1 when none.
double LastOutputValue(const Instance& inst, ParamID id) {
  for (const auto& q : inst.outChanges.queues) {
    if (const_cast<ParamValueQueue&>(q).getParameterId() == id && !q.points.empty()) return q.points.back().second;
  }
  return -1.0;
}


// Host SysEx applies at its sample in an offline render: a voice dump at
// sample 100 is the voice of a note at sample 200 of the same block, and
// three renders of the same input are sample-identical. What the SysEx
// changed reaches the host as output parameter points at the SysEx's sample,
// so a host that saves its own copy of the values saves the new ones.
TEST_F(Vst3HostTest, OfflineHostSysExAppliesAtItsSampleAndIsReportedToTheHost) {
  const auto dump = OctaveUpVoiceDump();
  const std::vector<uint8_t> op1Output70 = qrvn::BuildVcedParamChange(0, 49, 70);
  std::vector<std::vector<float>> renders;
  for (int run = 0; run < 3; ++run) {
    Instance inst(module.factory, kClassId(), kRate, 512, kOffline);
    ASSERT_TRUE(inst.ok);
    const auto transpose = static_cast<ParamID>(qrvn::kVpTranspose);
    const ParamID op1Output = ParamIdByTitle(inst.controller, u"OP1 Output");
    EventList first;
    AddSysEx(first, 100, dump[0]);
    AddSysEx(first, 100, dump[1]);
    first.NoteOn(200, 69, 100.0f / 127.0f);
    ASSERT_EQ(inst.Process(512, &first), kResultOk);
    inst.Run(512 * 40);
    EventList later;
    AddSysEx(later, 37, op1Output70);
    inst.Process(512, &later);
    inst.Run(4096);
    renders.push_back(inst.outL);
    EXPECT_NEAR(ZeroCrossingHz(inst.outL, 2400, 20000), 880.0, 1.0) << run;
    // The dump's values at sample 100, the parameter change at its sample.
    EXPECT_NEAR(LastOutputValue(inst, transpose), inst.controller->getParamNormalized(transpose), 1e-12);
    EXPECT_NE(inst.controller->getParamNormalized(transpose), 0.5);
    EXPECT_NEAR(inst.controller->normalizedParamToPlain(op1Output, LastOutputValue(inst, op1Output)), 70.0, 1e-9);
    bool sawDump = false, sawChange = false;
    for (const auto& [id, sample] : inst.outPointSamples) {
      if (id == transpose) sawDump = sample == 100;
      if (id == op1Output && sample == 41 * 512 + 37) sawChange = true;
    }
    EXPECT_TRUE(sawDump);
    EXPECT_TRUE(sawChange);
  }
  EXPECT_EQ(renders[0], renders[1]);
  EXPECT_EQ(renders[0], renders[2]);
}

// A voice parameter change (OP1 Output 70) by SysEx at offset k of a
// 1024-sample block while a note sounds, in real time and offline: the
// output is the same as without it up to the block's sample k, and differs
// from there on within the block.
TEST_F(Vst3HostTest, HostSysExAtAnOffsetChangesNothingBeforeIt) {
  const std::vector<uint8_t> op1Output70 = qrvn::BuildVcedParamChange(0, 49, 70);
  constexpr int32 kBlock = 1024, kBefore = 4;
  for (int32 mode : {kRealtime, kOffline}) {
    for (int32 k : {1, 608, 1000}) {
      std::vector<float> outs[2];
      for (int with = 0; with < 2; ++with) {
        Instance inst(module.factory, kClassId(), kRate, kBlock, mode);
        ASSERT_TRUE(inst.ok);
        for (int32 b = 0; b < kBefore + 3; ++b) {
          EventList events;
          if (b == 0) events.NoteOn(0, 69, 100.0f / 127.0f);
          if (with != 0 && b == kBefore) AddSysEx(events, k, op1Output70);
          inst.Process(kBlock, &events);
        }
        outs[with] = inst.outL;
      }
      size_t first = 0;
      while (first < outs[0].size() && outs[0][first] == outs[1][first]) ++first;
      const size_t at = static_cast<size_t>(kBefore * kBlock + k);
      EXPECT_GE(first, at) << "mode " << mode << ", offset " << k;
      EXPECT_LT(first, static_cast<size_t>((kBefore + 1) * kBlock)) << "mode " << mode << ", offset " << k;
    }
  }
}

// In real time a voice dump is applied at its sample by the audio thread
// (process() never waits for the UI side): the next block plays the dumped
// voice, and the host hears of the new values.
TEST_F(Vst3HostTest, RealtimeHostSysExAppliesBetweenBlocks) {
  auto inst = NewInstance();
  const auto dump = OctaveUpVoiceDump();
  EventList first;
  AddSysEx(first, 500, dump[0]);
  AddSysEx(first, 500, dump[1]);
  inst->Process(512, &first);
  // A real-time host's next block comes a block's time later; the wait here
  // is bounded and generous.
  const auto transpose = static_cast<ParamID>(qrvn::kVpTranspose);
  for (int i = 0; i < 6000 && inst->controller->getParamNormalized(transpose) == 0.5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(inst->controller->getParamNormalized(transpose), 0.5);
  EventList on;
  on.NoteOn(0, 69, 100.0f / 127.0f);
  inst->Process(512, &on);
  inst->Run(48000);
  EXPECT_NEAR(ZeroCrossingHz(inst->outL, 9600, 38400), 880.0, 1.0);
  EXPECT_NEAR(LastOutputValue(*inst, transpose), inst->controller->getParamNormalized(transpose), 1e-12);
}

// At one offset controllers come before notes, whatever the host's order:
// the sustain pedal pressed on the sample of a note-off keeps the note.
TEST_F(Vst3HostTest, AControllerAndANoteOnOneSampleApplyControllerFirst) {
  auto sustained = NewInstance();
  auto reference = NewInstance();
  ParamID sustain = 0;
  ASSERT_EQ(sustained->mapping->getMidiControllerAssignment(0, 0, kCtrlSustainOnOff, sustain), kResultTrue);
  for (auto* inst : {sustained.get(), reference.get()}) {
    EventList on;
    on.NoteOn(0, 69, 100.0f / 127.0f);
    inst->Process(512, &on);
  }
  EventList offAndPedal, off;
  offAndPedal.NoteOff(100, 69);
  off.NoteOff(100, 69);
  ParameterChanges pedal;
  pedal.Add(sustain, 100, 1.0);
  sustained->Process(512, &offAndPedal, &pedal);
  reference->Process(512, &off);
  sustained->Run(48000);
  reference->Run(48000);
  // A second later the sustained note still sounds, the released one not.
  EXPECT_GT(Peak(sustained->outL, 40000, 48000), 0.01);
  EXPECT_GT(Peak(sustained->outL, 40000, 48000), 10.0 * Peak(reference->outL, 40000, 48000));
}

// A stream that is not a state is refused whole: random bytes shaped like a
// state (the size of the values and a valid bypass flag) and random 4 KB.
TEST_F(Vst3HostTest, RandomBytesAreNotAState) {
  auto inst = NewInstance();
  const std::vector<uint8_t> saved = SaveState(*inst);
  uint32_t seed = 12345;
  auto random = [&seed](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<uint8_t>(seed >> 24);
    }
    return b;
  };
  std::vector<uint8_t> valuesOnly = random(2528);
  valuesOnly.insert(valuesOnly.end(), {0, 0, 0, 0});
  std::vector<uint8_t> withBlocks = random(2528);
  // Four empty string blocks, then the bypass flag: the layout is right.
  withBlocks.insert(withBlocks.end(), 20, 0);
  for (const auto& bytes : {valuesOnly, withBlocks}) {
    MemoryStream s(bytes);
    EXPECT_EQ(inst->component->setState(&s), kResultFalse) << bytes.size();
  }
  EXPECT_EQ(SaveState(*inst), saved);
}

// Blocks whose output channel pointers are null are rendered and not
// written; nothing crashes.
TEST_F(Vst3HostTest, NullChannelPointersAreSkipped) {
  auto inst = NewInstance();
  EventList on;
  on.NoteOn(0, 69, 1.0f);
  float left[64];
  EXPECT_EQ(ProcessStereo32(inst->processor, nullptr, nullptr, 64, &on), kResultOk);
  EXPECT_EQ(ProcessStereo32(inst->processor, left, nullptr, 64, &on), kResultOk);
}

// The lists a host hands over are read only as far as there is room: a
// queue claiming INT32_MAX points or a list claiming 2^30 events is asked
// for a bounded number of items.
class EndlessQueue final : public Unowned<IParamValueQueue> {
 public:
  explicit EndlessQueue(ParamID id) : mId(id) {}
  ParamID getParameterId() override { return mId; }
  int32 getPointCount() override { return INT32_MAX; }
  tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override {
    ++calls;
    sampleOffset = index % 512;
    value = 0.5;
    return kResultOk;
  }
  tresult addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
  std::atomic<int64_t> calls{0};

 private:
  ParamID mId;
};
class EndlessChanges final : public Unowned<IParameterChanges> {
 public:
  int32 getParameterCount() override { return INT32_MAX; }
  IParamValueQueue* getParameterData(int32 index) override {
    ++calls;
    return index % 2 == 0 ? static_cast<IParamValueQueue*>(&plugin) : &midi;
  }
  IParamValueQueue* addParameterData(const ParamID&, int32&) override { return nullptr; }
  EndlessQueue plugin{104};
  EndlessQueue midi{0x10000 + 1};
  std::atomic<int64_t> calls{0};
};
class EndlessEvents final : public Unowned<IEventList> {
 public:
  int32 getEventCount() override { return 1 << 30; }
  tresult getEvent(int32 index, Event& e) override {
    ++calls;
    e = Event{};
    e.sampleOffset = index % 512;
    e.type = Event::kNoteOnEvent;
    e.noteOn = {0, 60, 0.0f, 0.5f, 0, -1};
    return kResultOk;
  }
  tresult addEvent(Event&) override { return kResultFalse; }
  std::atomic<int64_t> calls{0};
};

TEST_F(Vst3HostTest, ClaimedCountsAreReadOnlyAsFarAsThereIsRoom) {
  auto inst = NewInstance();
  EndlessChanges changes;
  EndlessEvents events;
  std::vector<float> l(512), r(512);
  ASSERT_EQ(ProcessStereo32(inst->processor, l.data(), r.data(), 512, &events, &changes), kResultOk);
  EXPECT_LE(events.calls.load(), 10000);
  EXPECT_LE(changes.calls.load(), 10000);
  EXPECT_LE(changes.plugin.calls.load() + changes.midi.calls.load(), 20000);
  EXPECT_GT(changes.plugin.calls.load(), 0);
}

// One MIDI event output bus of 16 channels.
TEST_F(Vst3HostTest, ThereIsOneMidiOutputBus) {
  auto inst = NewInstance();
  EXPECT_EQ(inst->component->getBusCount(kEvent, kOutput), 1);
  BusInfo bus{};
  ASSERT_EQ(inst->component->getBusInfo(kEvent, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 16);
  EXPECT_EQ(bus.direction, kOutput);
  EXPECT_EQ(inst->component->activateBus(kEvent, kOutput, 0, 1), kResultOk);
}

// The parameter table's groups are units below the root: every parameter
// names its group's unit, parameters without a group stay in the root.
TEST_F(Vst3HostTest, ParameterGroupsAreUnits) {
  auto inst = NewInstance();
  IUnitInfo* units = nullptr;
  ASSERT_EQ(inst->component->queryInterface(kIUnitInfoIid.bytes, reinterpret_cast<void**>(&units)), kResultOk);
  ASSERT_NE(units, nullptr);
  const int32 count = units->getUnitCount();
  ASSERT_GT(count, 5);
  std::vector<std::u16string> names;
  for (int32 i = 0; i < count; ++i) {
    UnitInfo u{};
    ASSERT_EQ(units->getUnitInfo(i, u), kResultOk);
    EXPECT_EQ(u.id, i);
    EXPECT_EQ(u.parentUnitId, i == 0 ? kNoParentUnitId : kRootUnitId);
    // Only the root unit has a program list: the program-change parameter's.
    EXPECT_EQ(u.programListId, i == 0 ? 1 : kNoProgramListId);
    names.emplace_back(u.name);
  }
  UnitInfo none{};
  EXPECT_NE(units->getUnitInfo(count, none), kResultOk);
  EXPECT_EQ(units->getProgramListCount(), 1);
  auto unitName = [&](ParamID id) {
    ParameterInfo info{};
    // The list holds the parameters by index; find the one of that ID.
    for (int32 i = 0; i < inst->controller->getParameterCount(); ++i)
      if (inst->controller->getParameterInfo(i, info) == kResultOk && info.id == id) break;
    EXPECT_EQ(info.id, id);
    EXPECT_GE(info.unitId, 0);
    EXPECT_LT(info.unitId, count);
    return names[static_cast<size_t>(info.unitId)];
  };
  const std::pair<ParamID, std::u16string> cases[] = {
      {0, u"OP1"},      {7, u"OP1"},     {26, u"OP2"},      {76, u"Algorithm"}, {92, u"Breath Control"},
      {105, u"Master"}, {104, u"Root"},  {107, u"Effects"}, {159, u"Settings"}, {161, u"MIDI Learn"},
      {kBypass, u"Root"}};
  for (const auto& [id, name] : cases) EXPECT_EQ(unitName(id), name) << id;
  units->release();
}

// States naming link ports restored again and again, on a machine that may
// have no MIDI system at all: RtMidi is loaded at run time, the ports are
// tried, nothing is kept per attempt (the sanitizer build checks for leaks
// at exit) and the instance plays on.
TEST_F(Vst3HostTest, RestoringStatesThatNameLinkPortsAgainAndAgain) {
  auto inst = NewInstance();
  const std::vector<uint8_t> named = WithLinkPorts(SaveState(*inst), "TX81Z OUT", "TX81Z IN");
  for (int i = 0; i < 40; ++i) {
    MemoryStream s(named);
    ASSERT_EQ(inst->component->setState(&s), kResultOk);
    // The instance's timer tries the ports within a tick or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    inst->Process(64);
  }
  PlayA4(*inst, 48000);
  EXPECT_NEAR(ZeroCrossingHz(inst->outL, 9600, 38400), 440.0, 1.0);
}

// A track's Program Change as Ardour hands it over: it finds the parameter
// flagged as the program change, the program list of that parameter's unit,
// sets the parameter from its audio thread and sends the value, program /
// (programs - 1), as a point at the event's offset. The plug-in echoes it on
// its MIDI output at that offset, before a note on the same sample, and, as
// a TX81Z with its program change switch on, plays the program its table
// names: the list's name of that program is what sounds. Each program is
// named after what it selects, numbered in three digits so text order is
// number order. With the switch off, as the unit's setup starts, it is
// ignored.
// Offline the change takes effect right after the piece it falls in.
TEST_F(Vst3HostTest, AHostProgramChangeSelectsTheProgramItsListNames) {
  auto inst = std::make_unique<Instance>(module.factory, kClassId(), kRate, 512, kOffline);
  auto plain = std::make_unique<Instance>(module.factory, kClassId(), kRate, 512, kOffline);
  ParameterInfo pc{};
  for (int32 i = 0; i < inst->controller->getParameterCount(); ++i) {
    ParameterInfo info{};
    ASSERT_EQ(inst->controller->getParameterInfo(i, info), kResultOk);
    if (info.flags & ParameterInfo::kIsProgramChange) pc = info;
  }
  ASSERT_EQ(pc.id, 323u);
  IUnitInfo* units = nullptr;
  ASSERT_EQ(inst->component->queryInterface(kIUnitInfoIid.bytes, reinterpret_cast<void**>(&units)), kResultOk);
  UnitInfo unit{};
  ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
  ASSERT_EQ(unit.id, pc.unitId);
  ProgramListInfo list{};
  ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
  ASSERT_EQ(list.id, unit.programListId);
  ASSERT_EQ(list.programCount, 128);
  ASSERT_EQ(list.programCount, pc.stepCount + 1);
  std::vector<std::u16string> names;
  for (int32 p = 0; p < list.programCount; ++p) {
    String128 name{};
    ASSERT_EQ(units->getProgramName(list.id, p, name), kResultOk);
    names.emplace_back(name);
    char number[16];
    std::snprintf(number, sizeof number, "%03d ", p + 1);
    EXPECT_EQ(names.back().substr(0, 4), std::u16string(number, number + 4)) << p;
    EXPECT_GT(names.back().size(), 4u) << p;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names[127], u"128 C32");  // a preset bank's slot the plug-in holds nothing for
  String128 name{};
  EXPECT_NE(units->getProgramName(list.id, 128, name), kResultOk);
  EXPECT_NE(units->getProgramName(list.id + 1, 0, name), kResultOk);
  units->release();
  // The switch set to "com" ("programReceive": omni, com) by restoring a
  // state saved so; the text keeps its length, so the chunk stays whole.
  const auto switchTo = [](Instance& i, int to) {
    std::vector<uint8_t> state = SaveState(i);
    const std::string fresh = R"("programReceive":[16,0,)";
    std::string wanted = fresh;
    wanted[wanted.size() - 2] = static_cast<char>('0' + to);
    const auto at = std::search(state.begin(), state.end(), fresh.begin(), fresh.end());
    ASSERT_NE(at, state.end());
    std::copy(wanted.begin(), wanted.end(), at);
    MemoryStream s(state);
    ASSERT_EQ(i.component->setState(&s), kResultOk);
    i.Process(512);
  };
  switchTo(*inst, 1);
  switchTo(*plain, 1);
  const std::vector<uint8_t> stateBefore = SaveState(*inst);

  const double value = 5.0 / (list.programCount - 1);
  ASSERT_EQ(inst->controller->setParamNormalized(pc.id, value), kResultOk);
  EXPECT_EQ(inst->controller->getParamNormalized(pc.id), value);
  ParameterChanges changes;
  changes.Add(pc.id, 77, value);
  EventList on, onPlain;
  on.NoteOn(77, 69, 100.0f / 127.0f);
  onPlain.NoteOn(77, 69, 100.0f / 127.0f);
  inst->Process(512, &on, &changes);
  plain->Process(512, &onPlain);
  std::vector<std::pair<int32, int>> out;  // offset, 1 program change / 2 note on
  for (const Event& e : inst->outEvents.events) {
    if (e.type == Event::kLegacyMIDICCOutEvent && e.midiCCOut.controlNumber == kCtrlProgramChange) {
      EXPECT_EQ(e.midiCCOut.channel, 0);
      EXPECT_EQ(e.midiCCOut.value, 5);
      out.emplace_back(e.sampleOffset, 1);
    } else if (e.type == Event::kNoteOnEvent) {
      out.emplace_back(e.sampleOffset, 2);
    }
  }
  EXPECT_EQ(out, (std::vector<std::pair<int32, int>>{{77, 1}, {77, 2}}));
  // The program's voice sounds from the next note on, and the state keeps it.
  EventList again, againPlain;
  again.NoteOn(0, 57, 100.0f / 127.0f);
  againPlain.NoteOn(0, 57, 100.0f / 127.0f);
  inst->Process(512, &again);
  plain->Process(512, &againPlain);
  inst->Run(8192);
  plain->Run(8192);
  EXPECT_NE(inst->outL, plain->outL);
  EXPECT_NE(SaveState(*inst), stateBefore);
  String128 shown{};
  ASSERT_EQ(inst->controller->getParamStringByValue(pc.id, inst->controller->getParamNormalized(pc.id), shown),
            kResultOk);
  EXPECT_EQ(std::u16string(shown), names[5]);

  // The same Program Change as a host built on JUCE sends it plays the same;
  // the program-change parameter follows and the host hears of it.
  auto juce = std::make_unique<Instance>(module.factory, kClassId(), kRate, 512, kOffline);
  switchTo(*juce, 1);
  EventList legacy;
  Event e{};
  e.sampleOffset = 77;
  e.type = Event::kLegacyMIDICCOutEvent;
  e.midiCCOut = {static_cast<uint8>(kCtrlProgramChange), 0, 5, 0};
  legacy.events.push_back(e);
  legacy.NoteOn(77, 69, 100.0f / 127.0f);
  juce->Process(512, &legacy);
  EventList againJuce;
  againJuce.NoteOn(0, 57, 100.0f / 127.0f);
  juce->Process(512, &againJuce);
  juce->Run(8192);
  EXPECT_EQ(juce->outL, inst->outL);
  EXPECT_DOUBLE_EQ(juce->controller->getParamNormalized(pc.id), value);
  EXPECT_DOUBLE_EQ(LastOutputValue(*juce, pc.id), value);

  // A fresh instance, its switch off as the unit's setup starts, ignores it.
  auto off = std::make_unique<Instance>(module.factory, kClassId(), kRate, 512, kOffline);
  auto reference = std::make_unique<Instance>(module.factory, kClassId(), kRate, 512, kOffline);
  EventList ignored;
  ignored.events.push_back(e);
  off->Process(512, &ignored);
  reference->Process(512);
  for (Instance* i : {off.get(), reference.get()}) {
    EventList note;
    note.NoteOn(0, 57, 100.0f / 127.0f);
    i->Process(512, &note);
    i->Run(8192);
  }
  EXPECT_EQ(off->outL, reference->outL);
}

// A channel message the way hosts built on JUCE put it into the input event
// list: a legacy MIDI event (controlNumber 0..127 a controller, 128 channel
// pressure, 129 pitch bend, 130 program change, 131 poly pressure).
void AddLegacyMidi(EventList& list, int32 offset, uint8 controlNumber, int8 channel, int8 value, int8 value2 = 0) {
  Event e{};
  e.sampleOffset = offset;
  e.type = Event::kLegacyMIDICCOutEvent;
  e.midiCCOut = {controlNumber, channel, value, value2};
  list.events.push_back(e);
}

// The output's legacy MIDI events and notes as (offset, controlNumber or
// 1000 + pitch for a note on, channel, value, value2).
std::vector<std::array<int32, 5>> OutputMessages(const Instance& inst) {
  std::vector<std::array<int32, 5>> out;
  for (const Event& e : inst.outEvents.events) {
    if (e.type == Event::kLegacyMIDICCOutEvent)
      out.push_back({e.sampleOffset, e.midiCCOut.controlNumber, e.midiCCOut.channel, e.midiCCOut.value,
                     e.midiCCOut.value2});
    else if (e.type == Event::kNoteOnEvent)
      out.push_back({e.sampleOffset, 1000 + e.noteOn.pitch, e.noteOn.channel, 0, 0});
  }
  return out;
}


// A track's Program Change as a host built on JUCE hands it over: a legacy
// MIDI event in the input list, in order with the notes. It acts as a
// Program Change from a MIDI cable does (it is passed on, at its offset and
// before a note on the same sample); the other channel messages sent this
// way act as well: a pitch bend sent so bends the note, events of kinds
// that carry no channel message or a channel out of range are ignored.
TEST_F(Vst3HostTest, LegacyMidiEventsAsJuceHostsSendThemActInOrderWithTheNotes) {
  auto inst = NewInstance();
  EventList in;
  AddLegacyMidi(in, 77, kCtrlProgramChange, 0, 5);
  in.NoteOn(77, 69, 100.0f / 127.0f);
  AddLegacyMidi(in, 100, kCtrlProgramChange, 16, 9);  // no such channel
  AddLegacyMidi(in, 101, kCtrlQuarterFrame, 0, 3);    // no channel message
  AddLegacyMidi(in, 102, 200, 0, 3);                   // no such kind
  AddLegacyMidi(in, 300, 7, 2, 90);                    // controller 7 on channel 3
  AddLegacyMidi(in, 400, kCtrlProgramChange, 15, 127);
  inst->Process(512, &in);
  const std::vector<std::array<int32, 5>> expected = {
      {77, kCtrlProgramChange, 0, 5, 0}, {77, 1069, 0, 0, 0}, {300, 7, 2, 90, 0}, {400, kCtrlProgramChange, 15, 127, 0}};
  EXPECT_EQ(OutputMessages(*inst), expected);

  // Pitch bend fully up (value the low, value2 the high 7 bits) on the
  // Init voice's bend range of 2 semitones: A4 sounds as B4.
  auto bent = NewInstance();
  EventList bend;
  AddLegacyMidi(bend, 0, kPitchBend, 0, 127, 127);
  bend.NoteOn(0, 69, 100.0f / 127.0f);
  bent->Process(512, &bend);
  bent->Run(48000);
  EXPECT_NEAR(ZeroCrossingHz(bent->outL, 9600, 38400), 440.0 * std::pow(2.0, 2.0 / 12.0), 1.5);
}

// An offline renderer loads a preset into a prepared instance and renders
// at once: the state takes effect right away, whatever sound change was
// fading before (here the host's own editor set an effect type, which fades),
// with no silent block first, and the render is the saving instance's,
// sample for sample. Turning an instance off and on leaves no fade behind
// either.
TEST_F(Vst3HostTest, AStateRestoredIntoAPreparedSilentInstanceActsAtOnce) {
  constexpr ParamID kAlgorithm = 76, kFx1Type = 107;
  auto saving = NewInstance();
  ParameterChanges sound;
  sound.Add(kAlgorithm, 0, saving->controller->plainParamToNormalized(kAlgorithm, 4));
  sound.Add(kMasterTune, 0, saving->controller->plainParamToNormalized(kMasterTune, 10));
  saving->Process(512, nullptr, &sound);
  const std::vector<uint8_t> state = SaveState(*saving);

  auto restored = NewInstance();
  ASSERT_EQ(restored->controller->setParamNormalized(kFx1Type, restored->controller->plainParamToNormalized(kFx1Type, 1)),
            kResultOk);
  MemoryStream s(state);
  ASSERT_EQ(restored->component->setState(&s), kResultOk);

  auto toggled = NewInstance();
  for (const auto& [id, plain] : {std::pair{kFx1Type, 1.0}, std::pair{kFx1Type, 0.0}, std::pair{kAlgorithm, 4.0},
                                  std::pair{kMasterTune, 10.0}})
    ASSERT_EQ(toggled->controller->setParamNormalized(id, toggled->controller->plainParamToNormalized(id, plain)),
              kResultOk);
  toggled->processor->setProcessing(0);
  toggled->component->setActive(0);
  toggled->component->setActive(1);
  toggled->processor->setProcessing(1);

  // The transport starts with the chord: each silent instance's clocks
  // start from the same place, whatever ran before.
  ProcessContext rolling{};
  rolling.sampleRate = kRate;
  rolling.tempo = 120.0;
  rolling.state = ProcessContext::kTempoValid | ProcessContext::kPlaying;
  for (Instance* inst : {saving.get(), restored.get(), toggled.get()}) {
    inst->outL.clear();
    EventList chord;
    for (int16 key : {60, 64, 67}) chord.NoteOn(0, key, 100.0f / 127.0f);
    inst->Process(512, &chord, nullptr, &rolling);
    for (int i = 0; i < 8; ++i) inst->Process(512, nullptr, nullptr, &rolling);
  }
  EXPECT_GT(Peak(restored->outL, 0, 512), 0.01);
  EXPECT_GT(Peak(saving->outL, 0, 512), 0.01);
  EXPECT_EQ(restored->outL, saving->outL);
  EXPECT_EQ(toggled->outL, saving->outL);
}


// A voice whose sound follows the chip's free-running clocks (its LFO
// moves pitch and level) through a phaser, whose sweep runs on its own.
void UseClockedVoiceAndEffect(Instance& inst) {
  const std::pair<ParamID, double> values[] = {
      {80, 60.0 / 99.0}, {82, 50.0 / 99.0}, {83, 5.0 / 7.0}, {84, 40.0 / 99.0}, {85, 2.0 / 3.0}, {107, 5.0 / 15.0}};
  for (const auto& [id, v] : values) ASSERT_EQ(inst.controller->setParamNormalized(id, v), kResultOk);
}

// Blocks with the host's transport stopped, then the transport rolling from
// project sample 0: a note from sample 4000 to 40000 and a voice parameter
// change (OP1 Output 70) by SysEx at 20000, at those project samples
// whatever the block size. Returns what was rendered while rolling.
std::pair<std::vector<float>, std::vector<float>> RollFromStart(Instance& inst, int32 stoppedBlocks, int32 block,
                                                                 int32 total) {
  static const std::vector<uint8_t> kOp1Output70 = {0xF0, 0x43, 0x10, 0x12, 49, 70, 0xF7};
  ProcessContext ctx{};
  ctx.sampleRate = 48000.0;
  ctx.tempo = 120.0;
  ctx.state = ProcessContext::kTempoValid;
  for (int32 i = 0; i < stoppedBlocks; ++i) inst.Process(block, nullptr, nullptr, &ctx);
  const size_t start = inst.outL.size();
  ctx.state |= ProcessContext::kPlaying;
  for (int32 pos = 0; pos < total;) {
    const int32 n = std::min(block, total - pos);
    ctx.projectTimeSamples = pos;
    EventList events;
    auto in = [&](int32 at) { return at >= pos && at < pos + n; };
    if (in(4000)) events.NoteOn(4000 - pos, 69, 100.0f / 127.0f);
    if (in(20000)) AddSysEx(events, 20000 - pos, kOp1Output70);
    if (in(40000)) events.NoteOff(40000 - pos, 69);
    inst.Process(n, &events, nullptr, &ctx);
    pos += n;
  }
  return {std::vector<float>(inst.outL.begin() + static_cast<long>(start), inst.outL.end()),
          std::vector<float>(inst.outR.begin() + static_cast<long>(start), inst.outR.end())};
}


// A silent instance sets its free-running clocks to fixed positions when
// the host's transport starts: however many blocks (and of what size) the
// host ran before, the same notes and SysEx at the same project samples
// give the same samples.
TEST_F(Vst3HostTest, RendersFromATransportStartAreTheSameWhateverRanBefore) {
  constexpr int32 kTotal = 60000;
  struct Case {
    int32 stoppedBlocks;
    int32 block;
  };
  const Case cases[] = {{0, 512}, {3, 512}, {10, 256}, {95, 128}, {2, 100}, {7, 333}};
  std::pair<std::vector<float>, std::vector<float>> first;
  for (const Case& c : cases) {
    auto inst = NewInstance();
    UseClockedVoiceAndEffect(*inst);
    const auto out = RollFromStart(*inst, c.stoppedBlocks, c.block, kTotal);
    ASSERT_EQ(out.first.size(), static_cast<size_t>(kTotal));
    if (first.first.empty()) {
      first = out;
      ASSERT_GT(Peak(first.first, 4000, 40000), 0.05);
      continue;
    }
    EXPECT_TRUE(out.first == first.first) << c.stoppedBlocks << " blocks of " << c.block << " before, left";
    EXPECT_TRUE(out.second == first.second) << c.stoppedBlocks << " blocks of " << c.block << " before, right";
  }
}

// While a note or its release sounds, a transport start changes nothing: the
// same input with the transport started part-way and with it never started
// gives the same samples.
TEST_F(Vst3HostTest, ATransportStartDoesNotDisturbASoundingNote) {
  struct Case {
    const char* what;
    int32 offBlock;  // the block of the note-off, -1: held throughout
  };
  const Case cases[] = {{"held", -1}, {"released just before the start", 19}};
  for (const Case& c : cases) {
    std::vector<float> outs[2];
    for (int started = 0; started < 2; ++started) {
      auto inst = NewInstance();
      UseClockedVoiceAndEffect(*inst);
      ProcessContext ctx{};
      ctx.sampleRate = 48000.0;
      ctx.state = 0;
      for (int32 b = 0; b < 60; ++b) {
        EventList events;
        if (b == 1) events.NoteOn(100, 69, 100.0f / 127.0f);
        if (b == c.offBlock) events.NoteOff(0, 69);
        if (started != 0 && b == 20) ctx.state = ProcessContext::kPlaying;
        ctx.projectTimeSamples = (b - 20) * 512;
        inst->Process(512, &events, nullptr, &ctx);
      }
      ASSERT_GT(Peak(inst->outL, 20 * 512, 21 * 512), 1e-5) << c.what << ": silent at the start";
      outs[started] = inst->outL;
    }
    EXPECT_TRUE(outs[0] == outs[1]) << c.what;
  }
}

using qrvn::test::ThreadMinorFaults;

// A state with five effects set from the host's UI thread while the
// instance plays (a chord held, blocks running on the audio thread), or
// right after activation: what the state brings in is made resident by the
// thread that sets it, so the audio thread's next 3 s of blocks take almost
// no page faults (hundreds when the new effects' lines were first written
// there).
TEST_F(Vst3HostTest, AStateSetWhilePlayingCostsTheAudioThreadNoPageFaults) {
  // AddressSanitizer's allocator and shadow memory take faults of their own
  // on first touch: the count means something only in a plain build.
  if (qrvn::testing::kSanitizerBuild) GTEST_SKIP() << "page faults are counted in the Release pass";
  constexpr ParamID kFxTypes[] = {107, 116, 125, 134, 143};
  constexpr double kTypes[] = {4, 10, 2, 6, 11};  // Delay, Reverb, Studio Chorus, Flanger, Pitch Chorus
  // The knobs at three places: the Reverb's algorithm knob picks each of
  // its three cores in turn, which have lines of their own.
  auto stateWithKnobs = [&](double knob) {
    auto saving = NewInstance();
    for (size_t s = 0; s < 5; ++s) {
      EXPECT_EQ(saving->controller->setParamNormalized(
                    kFxTypes[s], saving->controller->plainParamToNormalized(kFxTypes[s], kTypes[s])),
                kResultOk);
      for (ParamID k = 1; k <= 4; ++k) saving->controller->setParamNormalized(kFxTypes[s] + k, knob);
    }
    saving->Run(512);
    return SaveState(*saving);
  };
  struct Case {
    const char* what;
    int32 blocksBefore;  // blocks the audio thread plays before the state is set
    double knob;
  };
  for (const Case& c : {Case{"while playing", 100, 0.1}, Case{"while playing", 100, 0.6},
                        Case{"while playing", 100, 0.95}, Case{"right after activation", 0, 0.1},
                        Case{"right after activation", 0, 0.6}, Case{"right after activation", 0, 0.95}}) {
    const std::vector<uint8_t> state = stateWithKnobs(c.knob);
    auto inst = NewInstance();
    std::atomic<int32> played{0};
    std::atomic<bool> setting{false};
    std::atomic<bool> set{false};
    long faults = -1;
    std::thread audio([&] {
      EventList chord;
      for (int16 key : {48, 55, 60, 64, 67}) chord.NoteOn(0, key, 100.0f / 127.0f);
      long baseline = -1;
      int32 after = -1;  // blocks left once the state is in
      bool first = true;
      // Bounded: 3 s of audio after the state, however long setting it takes.
      for (int32 b = 0; b < 200000 && after != 0; ++b) {
        const long now = ThreadMinorFaults();
        if (baseline < 0 && setting.load()) baseline = now;
        if (after < 0 && set.load()) after = 3 * 48000 / 512;
        if (c.blocksBefore == 0 && !set.load()) {
          std::this_thread::yield();
          continue;
        }
        inst->Process(512, first ? &chord : nullptr);
        first = false;
        inst->outL.clear();
        inst->outR.clear();
        played.fetch_add(1);
        if (after > 0) --after;
      }
      faults = ThreadMinorFaults() - baseline;
    });
    for (int i = 0; i < 20000 && played.load() < c.blocksBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    setting.store(true);
    MemoryStream s(state);
    EXPECT_EQ(inst->component->setState(&s), kResultOk);
    set.store(true);
    audio.join();
    std::cout << c.what << ", knobs at " << c.knob << ": " << faults << " page faults on the audio thread in the next 3 s"
              << std::endl;
    EXPECT_GE(faults, 0) << c.what << " " << c.knob;
    EXPECT_LE(faults, 8) << c.what << " " << c.knob;
  }
}

}  // namespace
