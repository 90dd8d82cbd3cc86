// The VST3 component's hand-over of changes made inside the plug-in (the
// page, MIDI learn, preset loads) to the host's component handler: only when
// the host's UI thread asks, never from process().
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <cmath>
#include <mutex>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/allocation_counter.h"
#include "common/temp_home.h"
#include "common/tone_measure.h"
#include "common/thread_check_cases.h"
#include "common/vst3_host.h"
#include "common/wait_counter.h"
#include "formats/vst3/vst3_component.h"
#include "plugin/quorvane.h"
#include "platform/fake_midi_backend.h"
#include "platform/midi_backend.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace {

using namespace qrvn::vst3;

// The list position of the first MIDI parameter: after every plug-in
// parameter and the bypass.
constexpr int32 kFirstMidi = qrvn::kNumParams + 1;

class RecordingHandler final : public testhost::Unowned<IComponentHandler> {
 public:
  struct Call {
    char kind;  // 'b', 'p', 'e', 'r'
    ParamID id;
    double value;
    std::thread::id thread;
  };
  tresult beginEdit(ParamID id) override { return Add('b', id, 0.0); }
  tresult performEdit(ParamID id, ParamValue v) override { return Add('p', id, v); }
  tresult endEdit(ParamID id) override { return Add('e', id, 0.0); }
  tresult restartComponent(int32 flags) override { return Add('r', static_cast<ParamID>(flags), 0.0); }
  std::vector<Call> calls;
  // The calls so far, from any thread.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return calls;
  }

 private:
  tresult Add(char kind, ParamID id, double value) {
    std::lock_guard<std::mutex> lock(mMutex);
    calls.push_back({kind, id, value, std::this_thread::get_id()});
    return kResultOk;
  }
  std::mutex mMutex;
};

class Vst3ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    component = new Vst3Component();
    static_cast<IEditController*>(component)->setComponentHandler(&handler);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    component->setupProcessing(setup);
  }
  void TearDown() override { static_cast<IComponent*>(component)->release(); }
  // One 256-sample block with these inputs.
  tresult Process(testhost::ParameterChanges* changes, testhost::EventList* events = nullptr,
                  ProcessContext* context = nullptr) {
    return testhost::ProcessStereo32(component, left.data(), right.data(), 256, events, changes, context);
  }

  qrvn::testing::TempHome home;
  RecordingHandler handler;
  Vst3Component* component = nullptr;
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
};

TEST_F(Vst3ComponentTest, PageGesturesReachTheHandlerOnTheThreadThatFlushes) {
  qrvn::Quorvane& q = component->Plugin();
  component->WithUi([](qrvn::Quorvane& ui) {
    ui.BeginInformHostOfParamChangeFromUI(104);
    ui.SendParameterValueFromUI(104, 0.25);
    ui.EndInformHostOfParamChangeFromUI(104);
  });
  // Processing in between hands nothing to the host.
  testhost::ParameterChanges automation;
  automation.Add(105, 10, 0.6);
  std::thread audio([&] { Process(&automation); });
  audio.join();
  EXPECT_TRUE(handler.calls.empty());

  component->FlushHostNotifications();
  ASSERT_EQ(handler.calls.size(), 3u);
  EXPECT_EQ(handler.calls[0].kind, 'b');
  EXPECT_EQ(handler.calls[1].kind, 'p');
  EXPECT_EQ(handler.calls[2].kind, 'e');
  for (const auto& c : handler.calls) {
    EXPECT_EQ(c.id, 104u);
    EXPECT_EQ(c.thread, std::this_thread::get_id());
  }
  EXPECT_NEAR(handler.calls[1].value, q.GetParam(104)->ToNormalized(q.GetParam(104)->FromNormalized(0.25)), 1e-12);
  handler.calls.clear();
  component->FlushHostNotifications();
  EXPECT_TRUE(handler.calls.empty());
}

// A SysEx data event reaches the plug-in's SysEx input (applied at its UI
// tick), and the host's tempo and transport reach what uses them.
TEST_F(Vst3ComponentTest, SysExDataEventsAndTheProcessContextReachThePlugin) {
  qrvn::Quorvane& q = component->Plugin();
  const uint8_t transpose[] = {0xF0, 0x43, 0x10, 0x12, 62, 31, 0xF7};  // VCED parameter 62 (transpose) = 31
  testhost::EventList events;
  Event e{};
  e.sampleOffset = 100;
  e.type = Event::kDataEvent;
  e.data = {sizeof transpose, DataEvent::kMidiSysEx, transpose};
  events.events.push_back(e);
  ProcessContext context{};
  context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
  context.tempo = 93.0;
  context.projectTimeMusic = 12.5;
  ASSERT_NE(q.GetParam(qrvn::kVpTranspose)->Int(), 31);
  ASSERT_EQ(Process(nullptr, &events, &context), kResultOk);
  EXPECT_DOUBLE_EQ(q.GetTempo(), 93.0);
  EXPECT_DOUBLE_EQ(q.GetPPQPos(), 12.5);
  EXPECT_TRUE(q.GetTransportIsRunning());
  component->WithUi([](qrvn::Quorvane& ui) { ui.Tick(); });
  EXPECT_EQ(q.GetParam(qrvn::kVpTranspose)->Int(), 31);
}

// A value the plug-in changes by itself (MIDI learn, knob takeover, a
// preset step) reaches the host as an edit; the host's own automation does
// not come back to it.
TEST_F(Vst3ComponentTest, ValuesChangedInsideThePluginReachTheHostButAutomationDoesNotReturn) {
  qrvn::Quorvane& q = component->Plugin();
  testhost::ParameterChanges automation;
  automation.Add(105, 10, 0.6);
  ASSERT_EQ(Process(&automation), kResultOk);
  q.GetParam(qrvn::kVpTranspose)->Set(30);
  q.OnParamChange(qrvn::kVpTranspose);
  component->WithUi([](qrvn::Quorvane& ui) { ui.Tick(); });
  component->FlushHostNotifications();
  ASSERT_EQ(handler.calls.size(), 3u);
  EXPECT_EQ(handler.calls[0].kind, 'b');
  EXPECT_EQ(handler.calls[1].kind, 'p');
  EXPECT_EQ(handler.calls[2].kind, 'e');
  EXPECT_EQ(handler.calls[1].id, static_cast<ParamID>(qrvn::kVpTranspose));
  EXPECT_DOUBLE_EQ(handler.calls[1].value, q.GetParam(qrvn::kVpTranspose)->GetNormalized());
}

// 64-bit processing renders the same samples as 32-bit, before rounding, in
// blocks split by parameter points.
TEST_F(Vst3ComponentTest, SixtyFourBitOutputMatchesThirtyTwoBit) {
  auto* wide = new Vst3Component();
  IAudioProcessor* wideProcessor = wide;
  ProcessSetup setup{kRealtime, kSample64, 256, 48000.0};
  ASSERT_EQ(wideProcessor->canProcessSampleSize(kSample64), kResultTrue);
  ASSERT_EQ(wideProcessor->setupProcessing(setup), kResultOk);
  std::vector<double> l64(256), r64(256);
  double* chans[2] = {l64.data(), r64.data()};
  AudioBusBuffers out{};
  out.numChannels = 2;
  out.channelBuffers64 = chans;
  for (int block = 0; block < 8; ++block) {
    testhost::EventList events;
    testhost::ParameterChanges changes;
    if (block == 0) events.NoteOn(10, 69, 0.8f);
    if (block == 3) changes.Add(105, 77, 0.7);
    ProcessData d{};
    d.symbolicSampleSize = kSample64;
    d.numSamples = 256;
    d.numOutputs = 1;
    d.outputs = &out;
    d.inputEvents = &events;
    d.inputParameterChanges = &changes;
    ASSERT_EQ(wideProcessor->process(d), kResultOk);
    ASSERT_EQ(Process(&changes, &events), kResultOk);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(static_cast<float>(l64[static_cast<size_t>(i)]), left[static_cast<size_t>(i)]) << block << " " << i;
      ASSERT_EQ(static_cast<float>(r64[static_cast<size_t>(i)]), right[static_cast<size_t>(i)]) << block << " " << i;
    }
  }
  EXPECT_GT(std::fabs(l64[200]) + std::fabs(l64[100]), 0.0);
  static_cast<IComponent*>(wide)->release();
}

// process() allocates nothing: notes, SysEx, parameter points at offsets
// and mapped MIDI parameters included.
TEST_F(Vst3ComponentTest, ProcessDoesNotAllocate) {
  const uint8_t sysex[] = {0xF0, 0x43, 0x10, 0x12, 62, 30, 0xF7};
  testhost::EventList events;
  events.NoteOn(3, 60, 0.9f);
  events.NoteOn(100, 64, 0.9f);
  events.NoteOff(200, 60);
  Event e{};
  e.sampleOffset = 50;
  e.type = Event::kDataEvent;
  e.data = {sizeof sysex, DataEvent::kMidiSysEx, sysex};
  events.events.push_back(e);
  testhost::ParameterChanges changes;
  changes.Add(105, 17, 0.3);
  changes.Add(105, 180, 0.6);
  changes.Add(104, 90, 0.5);
  changes.Add(322, 250, 1.0);               // bypass
  changes.Add(0x10000 + 129, 30, 0.75);     // pitch bend, channel 1
  changes.Add(0x10000 + 256 + 1, 60, 0.5);  // mod wheel, channel 2
  ASSERT_EQ(Process(&changes, &events), kResultOk);
  ASSERT_EQ(Process(nullptr), kResultOk);
  qrvn::testing::StartCountingAllocations();
  for (int i = 0; i < 8; ++i) Process(&changes, &events);
  EXPECT_EQ(qrvn::testing::StopCountingAllocations(), 0);

  // Transport starts of a silent instance (which re-anchor its clocks) and a
  // host's program change allocate nothing either.
  testhost::EventList offs;  // a note-off for every time each key was struck
  for (int i = 0; i < 10; ++i) {
    offs.NoteOff(0, 60);
    offs.NoteOff(0, 64);
  }
  ProcessContext stopped{};
  ProcessContext playing{};
  playing.state = ProcessContext::kPlaying;
  ASSERT_EQ(Process(nullptr, &offs, &stopped), kResultOk);
  for (int i = 0; i < 4000 && !component->Plugin().Renderer().SingleVoice().AtRest(); ++i)
    Process(nullptr, nullptr, &stopped);
  ASSERT_TRUE(component->Plugin().Renderer().SingleVoice().AtRest());
  for (int i = 0; i < 20; ++i) Process(nullptr, nullptr, &stopped);
  testhost::ParameterChanges program;
  program.Add(323, 10, 5.0 / 127.0);
  qrvn::testing::StartCountingAllocations();
  for (int i = 0; i < 4; ++i) {
    Process(nullptr, nullptr, &stopped);
    Process(&program, nullptr, &playing);
  }
  EXPECT_EQ(qrvn::testing::StopCountingAllocations(), 0);
}

class NamedHost final : public testhost::Unowned<IHostApplication> {
 public:
  explicit NamedHost(std::u16string name = u"Bitwig Studio") : mName(std::move(name)) {}
  tresult queryInterface(const TUID iid, void** obj) override {
    *obj = kIHostApplicationIid.Matches(iid) ? this : nullptr;
    return *obj != nullptr ? kResultOk : kNoInterface;
  }
  tresult getName(String128 name) override {
    std::copy(mName.begin(), mName.end(), name);
    name[mName.size()] = 0;
    return kResultOk;
  }
  tresult createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kNotImplemented;
  }

 private:
  std::u16string mName;
};

// The host's name, in lower case, is what the plug-in's host-specific rules
// (the page's key handling) look at; a context without one gives none.
TEST(Vst3HostName, TakenFromTheHostApplicationInLowerCase) {
  NamedHost host;
  EXPECT_EQ(HostNameOf(&host), "bitwig studio");
  testhost::MemoryStream notAHost;
  EXPECT_EQ(HostNameOf(&notAHost), "");
  EXPECT_EQ(HostNameOf(nullptr), "");
  qrvn::testing::TempHome home;
  auto* named = new Vst3Component(HostNameOf(&host));
  EXPECT_EQ(named->Plugin().GetHostName(), "bitwig studio");
  static_cast<IComponent*>(named)->release();
}

// Ardour, which names itself only to initialize(), gets the MIDI parameters
// of the controllers the instrument acts on in the list; any other host all
// of them. Either way every controller of every channel is mapped, each to a
// listed ID or (Ardour only) to the ID it has in the full list.
TEST(Vst3MidiParameterList, ArdourListsTheControllersTheInstrumentActsOnAndAllStayMapped) {
  struct Case {
    const char16_t* host;
    int32 count;
    std::vector<int32> listed;  // the controllers listed on each channel
  };
  std::vector<int32> all(static_cast<size_t>(kMidiControllersPerChannel));
  for (int32 c = 0; c < kMidiControllersPerChannel; ++c) all[static_cast<size_t>(c)] = c;
  const std::vector<int32> acted = {1, 2, 4, 5, 7, 10, 64, 65, 123, 124, 125, 126, 127, kAfterTouch, kPitchBend};
  const Case cases[] = {
      {u"Ardour", kFirstMidi + 16 * 15 + 1, acted},
      {u"Bitwig Studio", kFirstMidi + 16 * 131 + 1, all},
      {u"", kFirstMidi + 16 * 131 + 1, all},
  };
  qrvn::testing::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host, c.host + std::char_traits<char16_t>::length(c.host)));
    NamedHost host(c.host);
    auto* component = new Vst3Component();
    ASSERT_EQ(static_cast<IComponent*>(component)->initialize(&host), kResultOk);
    ASSERT_EQ(component->getParameterCount(), c.count);
    std::vector<ParamID> listedIds;
    for (int32 i = kFirstMidi; i < c.count - 1; ++i) {
      ParameterInfo info{};
      ASSERT_EQ(component->getParameterInfo(i, info), kResultOk);
      EXPECT_EQ(info.flags, ParameterInfo::kIsHidden);
      listedIds.push_back(info.id);
    }
    // The program-change parameter comes last, after either list.
    ParameterInfo program{};
    ASSERT_EQ(component->getParameterInfo(c.count - 1, program), kResultOk);
    EXPECT_EQ(program.id, kProgramParamId);
    EXPECT_NE(program.flags & ParameterInfo::kIsProgramChange, 0);
    ParameterInfo past{};
    EXPECT_EQ(component->getParameterInfo(c.count, past), kInvalidArgument);
    std::vector<ParamID> expected;
    for (int32 ch = 0; ch < 16; ++ch)
      for (int32 controller : c.listed) expected.push_back(MidiParamId(ch, controller));
    EXPECT_EQ(listedIds, expected);
    // Every controller maps, one block (process() call) per channel.
    for (int16 ch = 0; ch < 16; ++ch) {
      for (CtrlNumber controller = 0; controller < kCountCtrlNumber; ++controller) {
        ParamID id = 0;
        ASSERT_EQ(component->getMidiControllerAssignment(0, ch, controller, id), kResultTrue);
        EXPECT_EQ(id, MidiParamId(ch, controller));
      }
      float l[16] = {}, r[16] = {};
      testhost::ProcessStereo32(component, l, r, 0);
    }
    static_cast<IComponent*>(component)->terminate();
    static_cast<IComponent*>(component)->release();
  }
}

// Ardour has a queue per listed parameter and none for a parameter beyond
// them: between two process() calls it is handed at most as many distinct
// controllers as it has queues that its own changes cannot take (the 240
// listed MIDI parameters and the CC-map parameters, which are not
// automatable; a repeat takes no more room), and after process() as many
// again. A controller refused is one Ardour drops instead of crashing.
// Unlisted controllers still reach the plug-in.
TEST(Vst3MidiParameterList, ArdourIsHandedNoMoreDistinctControllersPerBlockThanItHasQueuesFor) {
  qrvn::testing::TempHome home;
  NamedHost ardour(u"Ardour");
  auto* component = new Vst3Component();
  ASSERT_EQ(static_cast<IComponent*>(component)->initialize(&ardour), kResultOk);
  ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
  ASSERT_EQ(component->setupProcessing(setup), kResultOk);
  const int32 room = 240 + qrvn::kNumMappableParams;
  ASSERT_EQ(component->getParameterCount(), kFirstMidi + 240 + 1);
  auto map = [&](int32 nth) {  // the nth distinct controller: channel-major
    ParamID id = 0;
    return component->getMidiControllerAssignment(0, static_cast<int16>(nth / kCountCtrlNumber),
                                                  static_cast<CtrlNumber>(nth % kCountCtrlNumber), id) == kResultTrue;
  };
  for (int32 i = 0; i < room; ++i) ASSERT_TRUE(map(i)) << i;
  EXPECT_FALSE(map(room));
  EXPECT_FALSE(map(room + 500));
  EXPECT_TRUE(map(0));
  EXPECT_TRUE(map(room - 1));

  // The next block: an unlisted controller (CC 74, channel 3) comes out of
  // the MIDI output as the message it stands for.
  std::vector<float> l(256), r(256);
  ASSERT_EQ(testhost::ProcessStereo32(component, l.data(), r.data(), 256), kResultOk);
  ParamID brightness = 0;
  ASSERT_EQ(component->getMidiControllerAssignment(0, 2, 74, brightness), kResultTrue);
  testhost::ParameterChanges changes;
  changes.Add(brightness, 40, 100.0 / 127.0);
  testhost::EventList out;
  ASSERT_EQ(testhost::ProcessStereo32(component, l.data(), r.data(), 256, nullptr, &changes, nullptr, &out), kResultOk);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].type, Event::kLegacyMIDICCOutEvent);
  EXPECT_EQ(out.events[0].sampleOffset, 40);
  EXPECT_EQ(out.events[0].midiCCOut.channel, 2);
  EXPECT_EQ(out.events[0].midiCCOut.controlNumber, 74);
  EXPECT_EQ(out.events[0].midiCCOut.value, 100);
  for (int32 i = 0; i < room; ++i) ASSERT_TRUE(map(room + 1 + i)) << i;
  EXPECT_FALSE(map(2 * room + 1));
  static_cast<IComponent*>(component)->terminate();
  static_cast<IComponent*>(component)->release();
}

// An effect knob is listed under the name of the knob its slot's effect
// type has there ("FX 2 Decay" once slot 2 holds a Reverb, the Delay's two
// Times told apart by the mode that shows each); a knob the type leaves
// unused, or an empty slot's, keeps "FX n Pk". When a type changes the host
// is told the titles changed; the IDs stay.
TEST_F(Vst3ComponentTest, EffectKnobsAreTitledForTheirSlotsTypeAndTheHostHearsOfAChange) {
  auto title = [&](int32 index) {
    ParameterInfo info{};
    EXPECT_EQ(component->getParameterInfo(index, info), kResultOk);
    EXPECT_EQ(info.id, static_cast<ParamID>(qrvn::HostIdOfParam(index)));
    return std::u16string(info.title);
  };
  const int32 fx2 = qrvn::FxTypeParam(1);
  EXPECT_EQ(title(fx2 + 3), u"FX 2 P2");
  component->FlushHostNotifications();
  handler.calls.clear();
  ASSERT_EQ(component->setParamNormalized(static_cast<ParamID>(fx2), 10.0 / 15.0), kResultOk);  // Reverb
  component->FlushHostNotifications();
  const int restarts = static_cast<int>(std::count_if(handler.calls.begin(), handler.calls.end(), [](const auto& c) {
    return c.kind == 'r' && c.id == static_cast<ParamID>(kParamTitlesChanged);
  }));
  EXPECT_EQ(restarts, 1);
  const std::pair<int32, std::u16string> reverb[] = {
      {fx2 + 1, u"FX 2 Mode"}, {fx2 + 2, u"FX 2 Pre-Delay"}, {fx2 + 3, u"FX 2 Decay"}, {fx2 + 8, u"FX 2 Mix"}};
  for (const auto& [index, expected] : reverb) EXPECT_EQ(title(index), expected);
  ASSERT_EQ(component->setParamNormalized(static_cast<ParamID>(fx2), 4.0 / 15.0), kResultOk);  // Delay
  EXPECT_EQ(title(fx2 + 2), u"FX 2 Time (Sync)");
  EXPECT_EQ(title(fx2 + 3), u"FX 2 Time (Free)");
  handler.calls.clear();
  component->FlushHostNotifications();
  component->FlushHostNotifications();
  EXPECT_EQ(std::count_if(handler.calls.begin(), handler.calls.end(), [](const auto& c) { return c.kind == 'r'; }), 1);
}

// Carla's own VST3 host (2.5: "Carla-Discovery"; later "Carla") hands
// process() in every block a value for nearly every parameter, read from
// memory it never cleared; every change it makes itself reaches
// setParamNormalized first. From it the points are left unread: an A4 plays
// at the level of the values the host set, where the junk silenced it
// (OP1 Output 0). Any other host's points act as before.
TEST(Vst3CarlasOwnHost, TheValuesItSetPlayAndTheJunkInItsQueuesIsLeftUnread) {
  qrvn::testing::TempHome home;
  constexpr ParamID kPatchVolume = 106;
  constexpr double kMinus6Db = 6.0 / 24.0;  // -12..12 dB
  auto playA4 = [](const char16_t* hostName, bool junk) {
    NamedHost host(hostName);
    auto* component = new Vst3Component();
    IComponent* asComponent = component;
    EXPECT_EQ(asComponent->initialize(&host), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    EXPECT_EQ(component->setupProcessing(setup), kResultOk);
    asComponent->setActive(1);
    EXPECT_EQ(component->setParamNormalized(kPatchVolume, kMinus6Db), kResultOk);
    testhost::ParameterChanges changes;
    for (ParamID id = 0; id < static_cast<ParamID>(qrvn::kNumParams); ++id)
      if (junk || id == kPatchVolume) changes.Add(id, 0, id == kPatchVolume ? kMinus6Db : 0.0);
    std::vector<float> l(256), r(256), out;
    for (int block = 0; block < 150; ++block) {
      testhost::EventList on;
      if (block == 1) on.NoteOn(0, 69, 100.0f / 127.0f);
      EXPECT_EQ(testhost::ProcessStereo32(component, l.data(), r.data(), 256, &on, &changes), kResultOk);
      out.insert(out.end(), l.begin(), l.end());
    }
    asComponent->setActive(0);
    asComponent->terminate();
    asComponent->release();
    return out;
  };
  const std::vector<float> clean = playA4(u"Bitwig Studio", false);
  const double level = qrvn::testing::Peak(clean, 0, clean.size());
  ASSERT_GT(level, 0.1);
  EXPECT_NEAR(qrvn::testing::ZeroCrossingHz(clean, 9600, 38400, 48000.0), 440.0, 1.0);
  for (const char16_t* carla : {u"Carla-Discovery", u"Carla"}) {
    SCOPED_TRACE(std::string(carla, carla + std::char_traits<char16_t>::length(carla)));
    EXPECT_EQ(playA4(carla, true), clean);
  }
  EXPECT_EQ(qrvn::testing::Peak(playA4(u"Bitwig Studio", true), 0, clean.size()), 0.0);
}

// A change of every value at once (a preset load) is one restart, not
// hundreds of edits.
// Many values at once (a preset load, a voice dump) reach the host as one
// edit per value: a restart would only make hosts re-read the values, and
// Ardour keeps its own copy of each control, which it then saves stale.
TEST_F(Vst3ComponentTest, BulkChangesReachTheHostAsOneEditPerValue) {
  qrvn::Quorvane& q = component->Plugin();
  component->WithUi([](qrvn::Quorvane& ui) { ui.DirtyParametersFromUI(); });
  component->FlushHostNotifications();
  std::vector<int> edits(qrvn::kNumParams, 0);
  for (const auto& c : handler.calls) {
    ASSERT_EQ(c.kind, 'p');
    const int index = qrvn::ParamOfHostId(static_cast<int32_t>(c.id));
    ASSERT_GE(index, 0) << c.id;
    ++edits[static_cast<size_t>(index)];
    EXPECT_DOUBLE_EQ(c.value, q.GetParam(index)->GetNormalized());
  }
  EXPECT_EQ(std::count(edits.begin(), edits.end(), 1), qrvn::kNumParams);
}

}  // namespace

namespace {

// The component's own UI timer ticks the instance while the host processes
// on its audio thread and saves, restores and sets values on its UI thread.
TEST(Vst3ComponentThreadSafety, TimerHostUiAndAudioThreadsTogether) {
  qrvn::testing::TempHome home;
  auto* component = new Vst3Component();
  IComponent* asComponent = component;
  IEditController* controller = component;
  ProcessSetup setup{kRealtime, kSample32, 128, 48000.0};
  ASSERT_EQ(component->setupProcessing(setup), kResultOk);
  ASSERT_EQ(asComponent->initialize(nullptr), kResultOk);  // starts the timer
  asComponent->setActive(1);
  // Long enough for the 20 ms timer to tick a number of times.
  constexpr int kBlocks = 4000;
  std::atomic<int> done{0};
  std::thread audio([&] {
    std::vector<float> l(128), r(128);
    for (int block = 0; block < kBlocks; ++block, done.store(block)) {
      testhost::EventList events;
      testhost::ParameterChanges changes;
      if (block % 50 == 0) events.NoteOn(0, static_cast<int16>(60 + block % 12), 0.8f);
      if (block % 7 == 0) changes.Add(105, block % 128, (block % 10) / 10.0);
      testhost::ProcessStereo32(component, l.data(), r.data(), 128, &events, &changes);
    }
  });
  for (int i = 0; done.load() < kBlocks; ++i) {
    testhost::MemoryStream saved;
    ASSERT_EQ(asComponent->getState(&saved), kResultOk);
    saved.Rewind();
    ASSERT_EQ(asComponent->setState(&saved), kResultOk);
    controller->setParamNormalized(104, (i % 5) / 5.0);
    component->FlushHostNotifications();
  }
  audio.join();
  asComponent->setActive(0);
  asComponent->terminate();
  asComponent->release();
}

}  // namespace

namespace {

// The MIDI output bus carries, in order at their offsets: the SysEx the
// plug-in sends (whole, as one data event), what it passes through (notes
// and the program change), also in pieces of a block split by automation.
TEST_F(Vst3ComponentTest, TheMidiOutputCarriesSysExThruAndProgramChangeInOrder) {
  const std::vector<uint8_t> dump = {0xF0, 0x43, 0x20, 0x03, 0xF7};  // a voice dump request
  component->WithUi([&](qrvn::Quorvane& q) { ASSERT_TRUE(q.Link().SysExOut(dump)); });
  testhost::EventList events, out;
  events.NoteOn(10, 60, 0.5f);
  events.NoteOff(200, 60);
  testhost::ParameterChanges changes;
  changes.Add(MidiParamId(1, kCtrlProgramChange), 5, 7.0 / 127.0);
  changes.Add(104, 100, 0.5);  // splits the block at 100
  ASSERT_EQ(testhost::ProcessStereo32(component, left.data(), right.data(), 256, &events, &changes, nullptr, &out),
            kResultOk);
  ASSERT_EQ(out.events.size(), 4u);
  const Event& sysex = out.events[0];
  EXPECT_EQ(sysex.type, Event::kDataEvent);
  EXPECT_EQ(sysex.sampleOffset, 0);
  ASSERT_EQ(sysex.data.size, dump.size());
  EXPECT_EQ(std::vector<uint8_t>(sysex.data.bytes, sysex.data.bytes + sysex.data.size), dump);
  EXPECT_EQ(out.events[1].type, Event::kLegacyMIDICCOutEvent);
  EXPECT_EQ(out.events[1].sampleOffset, 5);
  EXPECT_EQ(out.events[1].midiCCOut.controlNumber, kCtrlProgramChange);
  EXPECT_EQ(out.events[1].midiCCOut.channel, 1);
  EXPECT_EQ(out.events[1].midiCCOut.value, 7);
  EXPECT_EQ(out.events[2].type, Event::kNoteOnEvent);
  EXPECT_EQ(out.events[2].sampleOffset, 10);
  EXPECT_EQ(out.events[3].type, Event::kNoteOffEvent);
  EXPECT_EQ(out.events[3].sampleOffset, 200);
  for (const Event& e : out.events) EXPECT_EQ(e.busIndex, 0);
}

// Instances whose state names no link ports open no MIDI client, however
// often the host restores; a state naming ports opens them.
TEST(Vst3LinkClients, NoMidiClientIsOpenedUntilTheLinkIsSetUp) {
  qrvn::testing::TempHome home;
  qrvn::platform::FakeMidiBus bus;
  bus.SetInputPorts({"TX81Z OUT"});
  bus.SetOutputPorts({"TX81Z IN"});
  qrvn::platform::ScopedMidiBackend scoped(bus);
  std::vector<Vst3Component*> instances;
  std::vector<uint8_t> saved;
  for (int i = 0; i < 16; ++i) {
    auto* c = new Vst3Component();
    static_cast<IComponent*>(c)->initialize(nullptr);
    instances.push_back(c);
    if (i == 0) {
      testhost::MemoryStream s;
      ASSERT_EQ(static_cast<IComponent*>(c)->getState(&s), kResultOk);
      saved = s.Bytes();
    }
    for (int k = 0; k < 3; ++k) {
      testhost::MemoryStream s(saved);
      ASSERT_EQ(static_cast<IComponent*>(c)->setState(&s), kResultOk);
      c->HostTick();
    }
  }
  EXPECT_EQ(bus.LiveInputs(), 0);
  EXPECT_EQ(bus.LiveOutputs(), 0);

  testhost::MemoryStream named(testhost::WithLinkPorts(saved, "TX81Z OUT", "TX81Z IN"));
  ASSERT_EQ(static_cast<IComponent*>(instances[0])->setState(&named), kResultOk);
  instances[0]->HostTick();
  EXPECT_EQ(bus.LiveInputs(), 1);
  EXPECT_EQ(bus.OpenConnections(), 2);
  for (auto* c : instances) {
    static_cast<IComponent*>(c)->terminate();
    static_cast<IComponent*>(c)->release();
  }
}

}  // namespace

namespace {

// Waits, bounded and generously, for a condition another thread makes true.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct RunningComponent {
  explicit RunningComponent(IComponentHandler* handler) {
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    component->setupProcessing(setup);
    static_cast<IEditController*>(component)->setComponentHandler(handler);
    static_cast<IComponent*>(component)->initialize(nullptr);  // starts the timer thread
    static_cast<IComponent*>(component)->setActive(1);
  }
  ~RunningComponent() {
    static_cast<IComponent*>(component)->setActive(0);
    static_cast<IComponent*>(component)->terminate();
    static_cast<IComponent*>(component)->release();
  }
  tresult Process(testhost::EventList* events = nullptr, testhost::ParameterChanges* changes = nullptr) {
    return testhost::ProcessStereo32(component, left.data(), right.data(), 256, events, changes);
  }
  qrvn::testing::TempHome home;
  Vst3Component* component = new Vst3Component();
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
};

// A sound change fades the output (40 ms) so that what sounds is not cut.
// A state the host restores while the instance is silent or stopped ends a
// running fade: it would only cut a gap into the first notes. Turned off and
// on, the instance starts from silence and has no fade left either. A
// restore while sound plays keeps it.
TEST(Vst3ComponentFade, ARestoreWhileSilentOrAnOffAndOnEndsTheFadeARestoreWhileSoundingKeepsIt) {
  RecordingHandler handler;
  RunningComponent running(&handler);
  Vst3Component& c = *running.component;
  const qrvn::AudioRenderer& renderer = c.Plugin().Renderer();
  testhost::MemoryStream saved;
  ASSERT_EQ(static_cast<IComponent*>(&c)->getState(&saved), kResultOk);
  auto fade = [&] { c.WithUi([](qrvn::Quorvane& q) { q.StartOutputFade(0.04); }); };
  auto restore = [&] {
    testhost::MemoryStream s(saved.Bytes());
    ASSERT_EQ(static_cast<IComponent*>(&c)->setState(&s), kResultOk);
  };

  running.Process();  // silent
  fade();
  ASSERT_GT(renderer.FadeRemaining(), 0);
  restore();
  EXPECT_EQ(renderer.FadeRemaining(), 0);

  fade();
  static_cast<IAudioProcessor*>(&c)->setProcessing(0);
  restore();
  EXPECT_EQ(renderer.FadeRemaining(), 0);

  fade();
  static_cast<IComponent*>(&c)->setActive(0);
  static_cast<IComponent*>(&c)->setActive(1);
  EXPECT_EQ(renderer.FadeRemaining(), 0);

  static_cast<IAudioProcessor*>(&c)->setProcessing(1);
  testhost::EventList on;
  on.NoteOn(0, 69, 0.8f);
  running.Process(&on);
  running.Process();
  fade();
  restore();
  EXPECT_GT(renderer.FadeRemaining(), 0);
}

void AddSysEx(testhost::EventList& events, int32 offset, const uint8_t* message, size_t size) {
  Event e{};
  e.sampleOffset = offset;
  e.type = Event::kDataEvent;
  e.data = {static_cast<uint32>(size), DataEvent::kMidiSysEx, message};
  events.events.push_back(e);
}

void AddTransposeChange(testhost::EventList& events, const uint8_t (&message)[7]) {
  AddSysEx(events, 100, message, sizeof message);
}

// Holds the instance's UI side on another thread, as a long host UI call
// would, until released: the timer thread cannot apply anything meanwhile.
class HeldUiSide {
 public:
  explicit HeldUiSide(Vst3Component* component)
      : mThread([this, component] {
          component->WithUi([&](qrvn::Quorvane&) {
            mHeld.store(true);
            WaitFor([&] { return mReleased.load(); });
          });
        }) {}
  ~HeldUiSide() { Release(); }
  bool WaitUntilHeld() { return WaitFor([&] { return mHeld.load(); }); }
  void Release() {
    mReleased.store(true);
    if (mThread.joinable()) mThread.join();
  }

 private:
  std::atomic<bool> mHeld{false}, mReleased{false};
  std::thread mThread;
};

// VCED parameter 62 (transpose) = 31, basic channel 1.
const uint8_t kTranspose31[] = {0xF0, 0x43, 0x10, 0x12, 62, 31, 0xF7};

// The transpose edit of kTranspose31 reached the handler.
bool TransposeEdited(RecordingHandler& handler, Vst3Component& component) {
  const auto transpose = static_cast<ParamID>(qrvn::kVpTranspose);
  const double expected = component.Plugin().GetParam(qrvn::kVpTranspose)->ToNormalized(31);
  for (const auto& c : handler.Calls())
    if (c.kind == 'p' && c.id == transpose && c.value == expected) return true;
  return false;
}

// With no editor open nothing ticks the instance from the host's run loop:
// what SysEx changes reaches the host's component handler all the same, as
// an edit from the instance's own timer thread.
TEST(Vst3ComponentNoView, SysExChangesReachTheHandlerFromTheTimerThread) {
  RecordingHandler handler;
  RunningComponent running(&handler);
  testhost::EventList events;
  AddTransposeChange(events, kTranspose31);
  ASSERT_EQ(running.Process(&events), kResultOk);
  ASSERT_TRUE(WaitFor([&] { return TransposeEdited(handler, *running.component); }));
  for (const auto& c : handler.Calls()) EXPECT_NE(c.thread, std::this_thread::get_id());
}

// In real time process() never waits for the timer thread that handles host
// SysEx: with the instance's UI side held by another thread, the audio
// thread renders block after block without sleeping or locking. Released,
// the change holds.
TEST(Vst3ComponentRealtime, ProcessNeverWaitsForTheUiSide) {
  RecordingHandler handler;
  RunningComponent running(&handler);
  HeldUiSide ui(running.component);
  ASSERT_TRUE(ui.WaitUntilHeld());
  long waits = -1;
  std::thread audio([&] {
    qrvn::testing::StartCountingWaitsOnThisThread();
    for (int block = 0; block < 40; ++block) {
      testhost::EventList events;
      if (block == 0 || block == 20) AddTransposeChange(events, kTranspose31);
      running.Process(&events);
    }
    waits = qrvn::testing::StopCountingWaitsOnThisThread();
  });
  audio.join();
  ui.Release();
  EXPECT_EQ(waits, 0);
  qrvn::kit::IParam* transpose = running.component->Plugin().GetParam(qrvn::kVpTranspose);
  EXPECT_TRUE(WaitFor([&] {
    running.Process();
    return transpose->Int() == 31;
  }));
}

// Host SysEx that changes the voice takes effect at its sample in real time
// even while the instance's UI side is held by another thread (so nothing but
// the audio thread can apply it), and the audio thread neither waits nor
// allocates for it. Each render matches a reference where the same change
// arrives at that sample as host automation, or is applied by the UI side
// between the block's two halves; and it differs from a render without it.
TEST(Vst3ComponentRealtime, VoiceSysExTakesEffectAtItsSampleWhileTheUiSideIsHeld) {
  qrvn::VoiceParams octaveUp = qrvn::kInitVoiceParams;
  octaveUp[qrvn::kVpTranspose] = 36;
  octaveUp[qrvn::kVpAlgorithm] = 4;
  uint8_t vced[qrvn::kVcedSize];
  uint8_t aced[qrvn::kAcedSize];
  qrvn::EncodeVcedAced(octaveUp, "OCTAVE UP ", vced, aced);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;  // all at kAt of block kBlock
    int automated;                               // reference: this parameter automated to value, or -1
    int value;
    std::vector<std::pair<int, int>> expected;   // parameter values right after the block
  };
  const std::vector<Case> cases = {
      {"VCED parameter change", {qrvn::BuildVcedParamChange(0, 62, 31)}, qrvn::kVpTranspose, 31,
       {{qrvn::kVpTranspose, 31}}},
      {"operator on/off", {qrvn::BuildOperatorEnableChange(0, 0x5)}, -1, 0,
       {{qrvn::OperatorParamIndex(1, qrvn::kOpOperatorEnable), 0},
        {qrvn::OperatorParamIndex(2, qrvn::kOpOperatorEnable), 1},
        {qrvn::OperatorParamIndex(3, qrvn::kOpOperatorEnable), 0}}},
      {"ACED and VCED bulk", {qrvn::BuildAcedBulk(0, aced), qrvn::BuildVcedBulk(0, vced)}, -1, 0,
       {{qrvn::kVpTranspose, 36}, {qrvn::kVpAlgorithm, 4}}},
  };
  constexpr int kBlocks = 8, kBlock = 3, kAt = 100, kN = 256;
  auto noteAt0 = [](int block, testhost::EventList& events) {
    if (block == 0) events.NoteOn(0, 57, 0.8f);
  };
  // Renders kBlocks blocks; `process` renders each into r.left.
  auto render = [&](RunningComponent& r, auto&& process) {
    std::vector<float> out;
    for (int block = 0; block < kBlocks; ++block) {
      testhost::EventList events;
      testhost::ParameterChanges changes;
      noteAt0(block, events);
      process(block, events, changes);
      out.insert(out.end(), r.left.begin(), r.left.end());
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHandler handler;
    std::vector<float> withSysEx, reference, unchanged;
    {
      RunningComponent running(&handler);
      qrvn::Quorvane& q = running.component->Plugin();
      HeldUiSide ui(running.component);
      ASSERT_TRUE(ui.WaitUntilHeld());
      long waits = 0, allocations = 0;
      std::vector<std::pair<int, int>> seen;
      std::thread audio([&] {
        withSysEx = render(running, [&](int block, testhost::EventList& events, testhost::ParameterChanges&) {
          if (block == kBlock)
            for (const auto& m : c.messages) AddSysEx(events, kAt, m.data(), m.size());
          qrvn::testing::StartCountingWaitsOnThisThread();
          qrvn::testing::StartCountingAllocations();
          running.Process(&events);
          allocations += qrvn::testing::StopCountingAllocations();
          waits += qrvn::testing::StopCountingWaitsOnThisThread();
          if (block == kBlock)
            for (const auto& [index, value] : c.expected) seen.push_back({index, q.GetParam(index)->Int()});
        });
      });
      audio.join();
      ui.Release();
      EXPECT_EQ(waits, 0);
      EXPECT_EQ(allocations, 0);
      EXPECT_EQ(seen, c.expected);
    }
    {
      RunningComponent running(&handler);
      reference = render(running, [&](int block, testhost::EventList& events, testhost::ParameterChanges& changes) {
        if (block != kBlock || c.automated >= 0) {
          if (block == kBlock)
            changes.Add(static_cast<ParamID>(c.automated), kAt,
                        running.component->Plugin().GetParam(c.automated)->ToNormalized(c.value));
          running.Process(&events, &changes);
          return;
        }
        testhost::ProcessStereo32(running.component, running.left.data(), running.right.data(), kAt, &events);
        running.component->WithUi([&](qrvn::Quorvane& q) {
          for (const auto& m : c.messages) q.Unit().Apply(m.data(), static_cast<int32_t>(m.size()), false);
        });
        testhost::ProcessStereo32(running.component, running.left.data() + kAt, running.right.data() + kAt, kN - kAt);
      });
    }
    {
      RunningComponent running(&handler);
      unchanged = render(running, [&](int, testhost::EventList& events, testhost::ParameterChanges& changes) {
        running.Process(&events, &changes);
      });
    }
    ASSERT_EQ(withSysEx.size(), reference.size());
    EXPECT_TRUE(withSysEx == reference);
    const size_t at = static_cast<size_t>(kBlock * kN + kAt);
    EXPECT_TRUE(std::equal(withSysEx.begin(), withSysEx.begin() + static_cast<std::ptrdiff_t>(at), unchanged.begin()));
    EXPECT_FALSE(std::equal(withSysEx.begin() + static_cast<std::ptrdiff_t>(at), withSysEx.end(),
                            unchanged.begin() + static_cast<std::ptrdiff_t>(at)));
  }
}

// A host's event list that calls back into the component while process()
// reads it, as a misbehaving host might.
class CallingEventList final : public testhost::Unowned<IEventList> {
 public:
  explicit CallingEventList(std::function<void()> call) : mCall(std::move(call)) {}
  int32 getEventCount() override {
    mCall();
    return 0;
  }
  tresult getEvent(int32, Event&) override { return kInvalidArgument; }
  tresult addEvent(Event&) override { return kResultOk; }

 private:
  std::function<void()> mCall;
};

// Where the thread checks are on, process() marks its thread as the audio
// thread: a UI-only call of the component made inside it stops the program
// and names the call; the same call outside process() runs.
using Vst3ComponentDeathTest = Vst3ComponentTest;
TEST_F(Vst3ComponentDeathTest, UiOnlyCallsInsideProcessStop) {
#if !QRVN_THREAD_CHECKS
  GTEST_SKIP() << "the checks are compiled out of Release builds";
#else
  // The instance has threads of its own: the child starts afresh.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  using Case = qrvn::testing::UiCallCase<Vst3Component>;
  const Case cases[] = {
      {"FlushHostNotifications", [](Vst3Component& c) { c.FlushHostNotifications(); }},
      {"HostTick", [](Vst3Component& c) { c.HostTick(); }},
      {"setActive", [](Vst3Component& c) { static_cast<IComponent*>(&c)->setActive(false); }},
      {"Plugin", [](Vst3Component& c) { (void)c.Plugin(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*component);
    CallingEventList events([&] { c.call(*component); });
    EXPECT_DEATH(
        testhost::ProcessStereo32(component, left.data(), right.data(), 256, &events),
        qrvn::testing::UiCallOnAudioThreadMessage(c.name));
    ASSERT_EQ(Process(nullptr), kResultOk);
    c.call(*component);
  }
#endif
}

}  // namespace

namespace {

// The module's timer rests: every instance has told it it has no work left
// and no wake has come since (bounded wait).
bool TimerComesToRest() { return SharedUiTimer::Instance().WaitUntilResting(std::chrono::seconds(60)); }

}  // namespace

// An instance with nothing to do is not ticked: silent blocks keep it at
// rest. Work woken from the audio thread (a SysEx that changes a
// parameter) is served and reaches the host's handler from the timer
// thread, after which the instance rests again.
TEST(Vst3ComponentNoView, AnIdleInstanceRestsAndItsWorkWakesIt) {
  RecordingHandler handler;
  RunningComponent running(&handler);
  ASSERT_TRUE(TimerComesToRest());
  const uint64_t resting = SharedUiTimer::Instance().Ticks();
  for (int i = 0; i < 40; ++i) ASSERT_EQ(running.Process(), kResultOk);
  // A block that woke the timer would keep it from resting until its tick.
  ASSERT_TRUE(TimerComesToRest());
  EXPECT_EQ(SharedUiTimer::Instance().Ticks(), resting) << "silent blocks ticked a resting instance";

  testhost::EventList events;
  AddTransposeChange(events, kTranspose31);
  ASSERT_EQ(running.Process(&events), kResultOk);
  ASSERT_TRUE(WaitFor([&] { return TransposeEdited(handler, *running.component); }));
  EXPECT_TRUE(TimerComesToRest());
}
