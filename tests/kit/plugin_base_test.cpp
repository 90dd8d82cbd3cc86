/*
 * Runs the plug-in base class between a recording host and a recording web page, with the test in
 * the place of both. Page messages enter as JSON and become parameter edits, MIDI, SysEx or tagged
 * messages; host automation and audio blocks enter through the Host calls. What happens on the
 * audio side waits in queues until Tick takes it to the page and the host, and what the editor
 * sends waits for the next HostProcess. Further tests cover saved state, the thread checks of
 * debug builds, and both threads running at once.
 */
#include "kit/plugin_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "common/thread_check_cases.h"
#include "kit/recording_host.h"
#include "kit/recording_web_view.h"
#include "kit/script_text.h"

namespace qrvn::kit {
namespace {

Config TestConfig() {
  Config c;
  c.nParams = 4;
  c.channelIO = "0-2";
  c.pluginName = "Test";
  c.plugDoesMidiIn = c.plugDoesMidiOut = true;
  c.plugType = EPlugType::kInstrument;
  c.plugHasUI = true;
  c.editorWidth = 1420;
  c.editorHeight = 900;
  c.minWidth = 1020;
  c.minHeight = 620;
  c.uniqueID = FourCC("QRVN");
  return c;
}

// Logs each callback in arrival order, both parameter callbacks into one list with a flag to tell
// them apart. It owns its recording host, which exists by the time the constructor body installs
// it because members are built first.
class TestPlugin : public PluginBase {
 public:
  using PluginBase::OnParamChange;
  struct Change {
    int idx;
    EParamSource source;
    bool ui;
  };
  struct Msg {
    int tag, ctrlTag, size;
    std::string data;
    bool hadPointer;
  };

  explicit TestPlugin(EAPI api = EAPI::kApp) : PluginBase(InstanceInfo{api, "reaper"}, TestConfig()) {
    GetParam(0)->InitDouble("Gain", 0, -30, 12, 0.5);
    GetParam(1)->InitEnum("Type", 0, {"Off", "A", "B"});
    GetParam(2)->InitDouble("Fine", 0, 0, 1, 0.001);
    GetParam(3)->InitBool("Switch", false);
    SetHostCallbacks(&host);
  }
  void OnParamChange(int idx) override { changes.push_back({idx, LastParamChangeSource(), false}); }
  void OnParamChangeUI(int idx, EParamSource source) override { changes.push_back({idx, source, true}); }
  // A null pointer must not reach the string constructor, so it is stored as empty text and
  // remembered in hadPointer.
  bool OnMessage(int tag, int ctrlTag, int size, const void* data) override {
    messages.push_back({tag, ctrlTag, size, data ? std::string(static_cast<const char*>(data), size) : "",
                        data != nullptr});
    return true;
  }
  void ProcessMidiMsg(const IMidiMsg& msg) override {
    midiIn.push_back(msg);
    // The base call is what puts the message into the MIDI output, which a later test reads.
    PluginBase::ProcessMidiMsg(msg);
  }
  void ProcessBlock(double** inputs, double** outputs, int nFrames) override {
    // Runs while HostProcess is still on the stack, so the hook's calls count as made on the audio
    // thread.
    if (onProcess) onProcess();
    PluginBase::ProcessBlock(inputs, outputs, nFrames);
  }
  void OnIdle() override { ++idles; }
  void OnKeyMessageFromWebView(const std::string&) override { ++keys; }

  RecordingHost host;
  std::vector<Change> changes;
  std::vector<Msg> messages;
  std::vector<IMidiMsg> midiIn;
  std::function<void()> onProcess;  // run inside each ProcessBlock
  int idles = 0;
  int keys = 0;
};

TEST(KitPluginBase, ConfigurationAndIdentity) {
  TestPlugin p(EAPI::kVST3);
  EXPECT_EQ(p.NParams(), 4);
  EXPECT_EQ(p.GetParam(4), nullptr);
  EXPECT_EQ(p.GetParam(-1), nullptr);
  EXPECT_STREQ(p.GetAPIString(), "VST3");
  // The four letters are packed first letter highest: Q is 0x51, R 0x52, V 0x56, N 0x4E.
  EXPECT_EQ(p.GetConfig().uniqueID, 0x5152564Eu);
  EXPECT_EQ(p.GetEditorWidth(), 1420);
  int w = 500, h = 10000000;
  p.ConstrainEditorResize(w, h);
  EXPECT_EQ(w, 1020);
  // TestConfig sets no maximum, yet the height comes down to 100000.
  EXPECT_EQ(h, 100000);
}

TEST(KitPluginBase, PageParameterGesturesReachHostAndPlugin) {
  TestPlugin p;
  p.OnMessageFromWebView(R"({"msg":"BPCFUI","paramIdx":1})");
  p.OnMessageFromWebView(R"({"msg":"SPVFUI","paramIdx":1,"value":0.75})");
  p.OnMessageFromWebView(R"({"msg":"EPCFUI","paramIdx":1})");
  // 0.75 of the range 0 to 2 is 1.5, which rounds to 2; the host then hears 1.0 and not the 0.75
  // that was sent.
  EXPECT_EQ(p.GetParam(1)->Value(), 2);  // enumerations snap to their step
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_EQ(p.changes[0].idx, 1);
  // One page write calls OnParamChange first and OnParamChangeUI second, both with the UI as
  // source.
  EXPECT_EQ(p.changes[0].source, EParamSource::kUI);
  EXPECT_FALSE(p.changes[0].ui);
  EXPECT_TRUE(p.changes[1].ui);
  EXPECT_EQ(p.changes[1].source, EParamSource::kUI);
  const auto& ev = p.host.edits;
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].kind, RecordingHost::Edit::kBegin);
  EXPECT_EQ(ev[1].kind, RecordingHost::Edit::kValue);
  EXPECT_DOUBLE_EQ(ev[1].normalizedValue, 1.0);
  EXPECT_EQ(ev[2].kind, RecordingHost::Edit::kEnd);
  for (const auto& e : ev) EXPECT_EQ(e.paramIdx, 1);
}

// A value dragged in the page lands on the parameter's step (half away from
// zero), and the host hears the value the parameter kept.
TEST(KitPluginBase, PageValuesSnapToTheParameterStep) {
  struct Case {
    int idx;
    double sent;  // real value the page's normalised value stands for
    double kept;
  };
  // With a step of 0.5, -16.812 is -33.624 steps, which rounds to -34 and gives -17; -16.7 is
  // -33.4 steps and gives -16.5. With a step of 0.001, 0.0006 is 0.6 of a step and rounds up to
  // one.
  for (const Case& c : {Case{0, -16.812, -17.0}, Case{0, -16.7, -16.5}, Case{0, -16.76, -17.0}, Case{0, 11.9, 12.0},
                        Case{2, 0.12345, 0.123}, Case{2, 0.0006, 0.001}}) {
    TestPlugin p;
    const IParam& param = *p.GetParam(c.idx);
    const double sent = (c.sent - param.GetMin()) / param.GetRange();
    char msg[128];
    std::snprintf(msg, sizeof msg, R"({"msg":"BPCFUI","paramIdx":%d})", c.idx);
    p.OnMessageFromWebView(msg);
    // 17 significant digits carry a double through text unchanged, so rounding in the message
    // cannot push a value to another step.
    std::snprintf(msg, sizeof msg, R"({"msg":"SPVFUI","paramIdx":%d,"value":%.17g})", c.idx, sent);
    p.OnMessageFromWebView(msg);
    EXPECT_NEAR(param.Value(), c.kept, 1e-9) << c.idx << " " << c.sent;
    // The gesture is left open, so the host has the begin and the value but no end. A new plug-in
    // for each case keeps it from reaching the next one.
    ASSERT_EQ(p.host.edits.size(), 2u);
    EXPECT_NEAR(p.host.edits[1].normalizedValue, param.ToNormalized(c.kept), 1e-12);
  }
}

// A plain write outside a gesture (the fine wheel's 0.1 dB notch on a
// volume with a 0.5 dB step, a typed value) is kept as sent; once the
// gesture has ended, the next plain write is not snapped either.
TEST(KitPluginBase, PlainPageWritesAreNotSnapped) {
  TestPlugin p;
  const IParam& param = *p.GetParam(0);
  auto send = [&](double real) {
    char msg[128];
    std::snprintf(msg, sizeof msg, R"({"msg":"SPVFUI","paramIdx":0,"value":%.17g})",
                  (real - param.GetMin()) / param.GetRange());
    p.OnMessageFromWebView(msg);
  };
  send(-16.8);
  EXPECT_NEAR(param.Value(), -16.8, 1e-9);
  p.OnMessageFromWebView(R"({"msg":"BPCFUI","paramIdx":0})");
  send(-16.8);
  // The same value as before the gesture now lands on -17: the open gesture alone makes the
  // difference.
  EXPECT_NEAR(param.Value(), -17.0, 1e-9);
  p.OnMessageFromWebView(R"({"msg":"EPCFUI","paramIdx":0})");
  send(-16.7);
  EXPECT_NEAR(param.Value(), -16.7, 1e-9);
}

TEST(KitPluginBase, MalformedPageMessagesAreIgnored) {
  TestPlugin p;
  // Covers text that is not a JSON object, fields that are missing or of the wrong type, an index
  // past the four parameters, broken base64, a data byte above 127 and a status byte below 128.
  for (const char* bad : {"", "not json", "[1,2]", R"({"msg":5})", R"({"msg":"SPVFUI","paramIdx":"1","value":0.5})",
                          R"({"msg":"SPVFUI","paramIdx":1.5,"value":0.5})", R"({"msg":"SPVFUI","paramIdx":9,"value":0.5})",
                          R"({"msg":"SPVFUI","paramIdx":1})", R"({"msg":"SAMFUI","data":"Zg=="})",
                          R"({"msg":"SAMFUI","msgTag":202,"data":"Z!=="})",
                          R"({"msg":"SMMFUI","statusByte":144,"dataByte1":200,"dataByte2":1})",
                          R"({"msg":"SMMFUI","statusByte":64,"dataByte1":1,"dataByte2":1})",
                          R"({"msg":"UNKNOWN"})"}) {
    p.OnMessageFromWebView(bad);
  }
  EXPECT_TRUE(p.changes.empty());
  EXPECT_TRUE(p.messages.empty());
  // Editor MIDI shows up only in a process call, so without this empty block a message queued by
  // mistake would go unnoticed.
  p.HostProcess(nullptr, nullptr, 0);
  EXPECT_TRUE(p.midiIn.empty());
}

TEST(KitPluginBase, TaggedPageMessagesAreDecoded) {
  TestPlugin p;
  p.OnMessageFromWebView(R"({"msg":"SAMFUI","msgTag":202,"ctrlTag":-1,"data":"eyJhIjoxfQ=="})");
  p.OnMessageFromWebView(R"({"msg":"SAMFUI","msgTag":210,"ctrlTag":-1})");
  p.OnMessageFromWebView(R"({"msg":"SAMFUI","msgTag":222,"ctrlTag":-1,"data":""})");
  p.OnMessageFromWebView(R"({"msg":"SKPFUI","key":"a"})");
  ASSERT_EQ(p.messages.size(), 3u);
  EXPECT_EQ(p.messages[0].tag, 202);
  EXPECT_EQ(p.messages[0].ctrlTag, -1);
  EXPECT_EQ(p.messages[0].data, R"({"a":1})");
  // A message without data and one with empty data arrive alike: size 0 and a null pointer.
  // OnMessage has to cope with that.
  EXPECT_EQ(p.messages[1].size, 0);
  EXPECT_FALSE(p.messages[1].hadPointer);
  EXPECT_EQ(p.messages[2].size, 0);
  EXPECT_FALSE(p.messages[2].hadPointer);
  EXPECT_EQ(p.keys, 1);
}

TEST(KitPluginBase, EditorMidiReachesProcessMidiMsgAndTheOutputAtTheNextBlock) {
  TestPlugin p;
  p.OnMessageFromWebView(R"({"msg":"SMMFUI","statusByte":224,"dataByte1":0,"dataByte2":64})");
  EXPECT_TRUE(p.midiIn.empty());
  const IMidiMsg hostNote(17, 0x90, 60, 100);
  p.HostProcess(nullptr, nullptr, 64, std::span<const IMidiMsg>(&hostNote, 1));
  ASSERT_EQ(p.midiIn.size(), 2u);
  // 224 is 0xE0, a pitch bend. Editor messages get offset 0 and are handled before the host's own,
  // here the note at 17.
  EXPECT_EQ(p.midiIn[0], IMidiMsg(0, 0xE0, 0, 64));
  EXPECT_EQ(p.midiIn[1], hostNote);
  ASSERT_EQ(p.MidiOutput().size(), 2u);  // the default ProcessMidiMsg echoes
  EXPECT_EQ(p.MidiOutput()[1], hostNote);
  p.ClearMidiOutput();
  EXPECT_TRUE(p.MidiOutput().empty());
}

TEST(KitPluginBase, EditorSysExQueueHoldsFourWholeBankBulks) {
  TestPlugin p;
  // 4104 bytes is the longest message the queue takes, the framing F0 and F7 included; one byte
  // more is refused.
  std::vector<uint8_t> ok(4104, 0x11), tooLong(4105, 0x22);
  ok.front() = tooLong.front() = 0xF0;
  ok.back() = tooLong.back() = 0xF7;
  EXPECT_FALSE(p.SendSysexMsgFromUI(ISysEx(0, tooLong.data(), 4105)));  // refused whole, never cut
  EXPECT_FALSE(p.SendSysexMsgFromUI(ISysEx(0, nullptr, 4)));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(p.SendSysexMsgFromUI(ISysEx(0, ok.data(), 4104)));
  EXPECT_FALSE(p.SendSysexMsgFromUI(ISysEx(0, ok.data(), 4104)));
  // The process call moves the queued messages to the block's output and so frees all four places.
  p.HostProcess(nullptr, nullptr, 64);
  const auto out = p.SysExOutput();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].data, ok);
  EXPECT_TRUE(p.SendSysexMsgFromUI(ISysEx(0, ok.data(), 4104)));  // room again
}

// The block's SysEx output: every message keeps its own bytes and offset up
// to the room's end (long and short messages mixed), one past it or one too
// long is refused whole, and a clear makes room again.
TEST(KitPluginBase, SysExOutputKeepsEveryMessageOfABlock) {
  TestPlugin p;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < PluginBase::kSysExOutputCapacity; ++i) {
    // Even messages have the full size and odd ones only a few bytes, each filled with its own
    // number. A slot that overlapped or kept an older length would show in the comparison below.
    std::vector<uint8_t> m(static_cast<size_t>(i % 2 == 0 ? PluginBase::kSysExOutputMaxSize : 3 + i),
                           static_cast<uint8_t>(i + 1));
    m.front() = 0xF0;
    m.back() = 0xF7;
    EXPECT_TRUE(p.SendSysEx(ISysEx(i * 3, m.data(), static_cast<int>(m.size()))));
    sent.push_back(m);
  }
  std::vector<uint8_t> extra(PluginBase::kSysExOutputMaxSize + 1, 0x7F);
  // Four bytes would fit, so this refusal comes from the number of messages. The one after the
  // clear comes from the length.
  EXPECT_FALSE(p.SendSysEx(ISysEx(0, extra.data(), 4)));
  const auto pending = p.PendingSysExOutput();
  ASSERT_EQ(pending.size(), sent.size());
  const auto copies = p.SysExOutput();
  ASSERT_EQ(copies.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(pending[i].offset, static_cast<int>(i) * 3);
    EXPECT_EQ(std::vector<uint8_t>(pending[i].data.begin(), pending[i].data.end()), sent[i]) << "message " << i;
    EXPECT_EQ(copies[i].data, sent[i]) << "message " << i;
  }
  // Clears the SysEx output along with the MIDI messages.
  p.ClearMidiOutput();
  EXPECT_TRUE(p.PendingSysExOutput().empty());
  EXPECT_FALSE(p.SendSysEx(ISysEx(0, extra.data(), static_cast<int>(extra.size()))));
  EXPECT_TRUE(p.SendSysEx(ISysEx(5, extra.data(), PluginBase::kSysExOutputMaxSize)));
  ASSERT_EQ(p.PendingSysExOutput().size(), 1u);
  EXPECT_EQ(p.PendingSysExOutput()[0].data.size(), static_cast<size_t>(PluginBase::kSysExOutputMaxSize));
}

TEST(KitPluginBase, ScriptCallsIntoThePage) {
  TestPlugin p;
  RecordingWebView view;
  int inits = 0;
  // Has to be set before the web view is attached, since attaching runs it.
  p.mEditorInitFunc = [&] { ++inits; };
  p.AttachWebView(&view);
  EXPECT_EQ(inits, 1);

  const uint8_t one = 0x41;
  p.SendArbitraryMsgFromDelegate(207, 1, &one);
  p.SendArbitraryMsgFromDelegate(210, 0, nullptr);
  // A size with no data behind it is sent as empty; the five bytes are never read.
  p.SendArbitraryMsgFromDelegate(210, 5, nullptr);
  p.SendControlValueFromDelegate(5, 0.12);
  // The last argument says the value is not normalised, so 0 dB is converted: 30 above the minimum
  // in a range of 42 is 0.714286.
  p.SendParameterValueFromDelegate(0, 0.0, false);  // real 0 dB -> 30/42
  ASSERT_EQ(view.scripts.size(), 5u);
  EXPECT_EQ(view.scripts[0], "SAMFD(207, 5, 'QQ==')");
  EXPECT_EQ(view.scripts[1], "SAMFD(210, 0, '')");
  EXPECT_EQ(view.scripts[2], "SAMFD(210, 0, '')");
  EXPECT_EQ(view.scripts[3], "SCVFD(5, 0.120000)");
  EXPECT_EQ(view.scripts[4], "SPVFD(0, 0.714286)");
  const auto msgs = view.ArbitraryMessages(207);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Text(), "A");

  // The kit's own sender keeps to maxJSStringLength.
  p.maxJSStringLength = 20;
  std::string big(100, 'x');
  // Base64 makes 136 characters of 100 bytes, far over the limit of 20. The message is dropped
  // whole, so the count stays at five.
  p.SendArbitraryMsgFromDelegate(204, static_cast<int>(big.size()), big.data());
  EXPECT_EQ(view.scripts.size(), 5u);
}

TEST(KitPluginBase, HostAutomationReachesThePageOnTheNextTick) {
  TestPlugin p;
  RecordingWebView view;
  p.AttachWebView(&view);
  // The plug-in hears of the change inside this call; the page and OnParamChangeUI wait for the
  // tick, as the host may call from its audio thread.
  p.HostSetParameter(2, 0.25, 10);
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_EQ(p.changes[0].source, EParamSource::kHost);
  EXPECT_FALSE(p.changes[0].ui);
  EXPECT_TRUE(view.scripts.empty());
  p.Tick();
  EXPECT_EQ(p.idles, 1);
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_TRUE(p.changes[1].ui);
  EXPECT_EQ(p.changes[1].source, EParamSource::kHost);
  ASSERT_EQ(view.ParamValueCalls().size(), 1u);
  EXPECT_EQ(view.ParamValueCalls()[0].index, 2);
  EXPECT_DOUBLE_EQ(view.ParamValueCalls()[0].value, 0.25);
}

// One ring carries what moved on the audio thread: host automation reaches
// the page and OnParamChangeUI once per point, in order; the plug-in's own
// moves reach the page once per parameter with the last value, in index
// order. Every stored value, whoever stored it and on whatever thread, is
// reported to the host's ValuesChanged once at the next tick.
TEST(KitPluginBase, AudioThreadMovesAndStoredValuesReachPageAndHostOnTheNextTick) {
  TestPlugin p;
  RecordingWebView view;
  p.AttachWebView(&view);
  std::thread audio([&] {
    p.HostSetParameter(2, 0.25);
    p.HostSetParameter(2, 0.5);
    p.GetParam(3)->Set(1.0);
    // Reports a move without storing a value; the Set before it does the storing. Parameter 0 is
    // only reported, so it reaches the page but is absent from the host's list of changed values.
    p.ParamMovedOnAudioThread(3, 0.0);
    p.ParamMovedOnAudioThread(3, 1.0);
    p.ParamMovedOnAudioThread(0, 0.5);
  });
  audio.join();
  // The reverse case: stored but not reported as a move, so the host is told of parameter 1 and
  // the page is not.
  p.GetParam(1)->Set(2);  // the plug-in's UI side, no gesture
  EXPECT_TRUE(p.host.changed.empty());
  p.Tick();
  struct Call {
    int index;
    double value;
  };
  // Both points of parameter 2 arrive. Parameter 3 arrives once, with 1.0 and not the earlier 0.0,
  // and after parameter 0 although it moved first.
  const Call want[] = {{2, 0.25}, {2, 0.5}, {0, 0.5}, {3, 1.0}};
  const auto calls = view.ParamValueCalls();
  ASSERT_EQ(calls.size(), std::size(want));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].index, want[i].index) << i;
    EXPECT_DOUBLE_EQ(calls[i].value, want[i].value) << i;
  }
  int hostUi = 0;
  // Counts only UI callbacks whose source is the host: the two automation points.
  for (const auto& c : p.changes) hostUi += c.ui && c.source == EParamSource::kHost ? 1 : 0;
  EXPECT_EQ(hostUi, 2);
  EXPECT_EQ(p.host.changed, (std::vector<int>{1, 2, 3}));
  p.host.Clear();
  p.Tick();
  EXPECT_TRUE(p.host.changed.empty());
  PluginBase::ParamMove left;
  // The tick has emptied the ring, so there is nothing left to pop.
  EXPECT_FALSE(p.PopParamMove(left));
}

// The host's own value from its UI side reaches the plug-in and the page at
// once, constrained to the parameter's step.
TEST(KitPluginBase, TheHostsValueFromItsUiSideIsOneCall) {
  TestPlugin p;
  RecordingWebView view;
  p.AttachWebView(&view);
  p.HostSetParameterFromUI(1, 0.6);  // an enumeration of three: 1.2 snaps to 1
  EXPECT_EQ(p.GetParam(1)->Value(), 1.0);
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_EQ(p.changes[0].source, EParamSource::kHost);
  EXPECT_FALSE(p.changes[0].ui);
  EXPECT_TRUE(p.changes[1].ui);
  ASSERT_EQ(view.ParamValueCalls().size(), 1u);
  EXPECT_DOUBLE_EQ(view.ParamValueCalls()[0].value, 0.5);
  EXPECT_TRUE(p.host.edits.empty());  // the host is not told its own value
  p.HostSetParameterFromUI(9, 0.5);   // no such parameter: nothing
  // NaN is dropped before it is stored, so neither callback runs and the count stays at two.
  p.HostSetParameterFromUI(0, std::nan(""));
  EXPECT_EQ(p.changes.size(), 2u);
}

// The editor's resize goes to the host the seam names, not to a simulated view.
TEST(KitPluginBase, AResizeIsAskedOfTheInstalledHost) {
  TestPlugin p;
  p.host.resizeAnswer = false;
  // The host's refusal comes back as the result, but the plug-in keeps the new size. That is why
  // the same request below counts as the current size and succeeds without asking the host again.
  EXPECT_FALSE(p.EditorResizeFromUI(1500, 1000, true));
  ASSERT_EQ(p.host.resizes.size(), 1u);
  EXPECT_EQ(p.host.resizes[0].width, 1500);
  EXPECT_EQ(p.host.resizes[0].height, 1000);
  EXPECT_TRUE(p.EditorResizeFromUI(1500, 1000, true));  // the current size is not asked for
  EXPECT_EQ(p.host.resizes.size(), 1u);
}

// Debug builds stop a UI call made without the UI lock the format gave.
TEST(KitPluginBaseDeathTest, AUiCallWithoutTheUiLockStopsADebugBuild) {
#if !QRVN_THREAD_CHECKS
  GTEST_SKIP() << "the check is compiled out of Release builds";
#else
  TestPlugin p;
  UiMutex lock;
  // From here on the plug-in expects the calling thread to hold this mutex for UI calls.
  p.SetUiMutex(&lock);
  {
    std::lock_guard<UiMutex> held(lock);
    p.Tick();
    p.SendParameterValueFromUI(0, 0.5);
  }
  EXPECT_EQ(p.idles, 1);
  // A death test runs its statement in a child process, so the stopped tick leaves this plug-in as
  // it was.
  EXPECT_DEATH(p.Tick(), "without the instance's UI lock");
  // Ownership is kept per thread: the other thread sees itself as holder, and once it has let go
  // this thread must not count as one.
  std::thread other([&] {
    std::lock_guard<UiMutex> held(lock);
    EXPECT_TRUE(lock.HeldByThisThread());
  });
  other.join();
  EXPECT_FALSE(lock.HeldByThisThread());
#endif
}

// Where the thread checks are on, a UI-only call made inside a process call
// stops the program, with the call's name; the same call before and after
// the process call, and calls for any thread inside it, are fine.
TEST(KitPluginBaseDeathTest, AUiOnlyCallOnTheAudioThreadStops) {
#if !QRVN_THREAD_CHECKS
  GTEST_SKIP() << "the check is compiled out of Release builds";
#else
  using Case = qrvn::testing::UiCallCase<TestPlugin>;
  // The names become part of the expected message, so they must match the ones the checks print.
  const Case cases[] = {
      {"Tick", [](TestPlugin& p) { p.Tick(); }},
      {"SendParameterValueFromUI", [](TestPlugin& p) { p.SendParameterValueFromUI(0, 0.5); }},
      {"HostSaveState", [](TestPlugin& p) { IByteChunk c; p.HostSaveState(c); }},
      {"SerializeState", [](TestPlugin& p) { IByteChunk c; p.SerializeState(c); }},
      {"SendMidiMsgFromUI", [](TestPlugin& p) { p.SendMidiMsgFromUI(IMidiMsg{}); }},
      {"GetEditorWidth", [](TestPlugin& p) { (void)p.GetEditorWidth(); }},
      {"SetHostCallbacks", [](TestPlugin& p) { p.SetHostCallbacks(&p.host); }},
  };
  double left[16] = {}, right[16] = {};
  double* outs[2] = {left, right};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPlugin p;
    // First outside any process call, to show that the call itself is allowed and only the place
    // stops it.
    c.call(p);
    p.onProcess = [&] {
      p.HostSetParameter(1, 1.0);  // a call for any thread
      c.call(p);
    };
    // Expects the child process to stop at the second call of the hook; the HostSetParameter
    // before it must pass. The parent's plug-in never runs this block, so it can be used again
    // below.
    EXPECT_DEATH(p.HostProcess(nullptr, outs, 16),
                 qrvn::testing::UiCallOnAudioThreadMessage(c.name));
    p.onProcess = [&] { p.HostSetParameter(1, 1.0); };
    p.HostProcess(nullptr, outs, 16);
    c.call(p);
    {
      // Nested marks, as a format's process entry around HostProcess.
      const AudioThreadScope format;
      // The inner process call must not take the outer mark away when it returns: the UI call
      // after it still has to stop.
      p.HostProcess(nullptr, outs, 16);
      EXPECT_DEATH(c.call(p), "a UI-only call on the audio thread");
    }
    // The mark went with the scope above, so the call is allowed again.
    c.call(p);
  }
#endif
}

TEST(KitPluginBase, StateRoundTripAndRestoreNotification) {
  TestPlugin a;
  a.GetParam(0)->Set(-6.5);
  a.GetParam(1)->Set(2);
  IByteChunk chunk;
  ASSERT_TRUE(a.HostSaveState(chunk));
  // Four parameters at 8 bytes each, as doubles with nothing before or after them.
  EXPECT_EQ(chunk.Size(), 32);

  TestPlugin b;
  RecordingWebView view;
  b.AttachWebView(&view);
  // Answers the position after the last byte read, which here is the whole chunk.
  EXPECT_EQ(b.HostRestoreState(chunk), 32);
  EXPECT_EQ(b.GetParam(0)->Value(), -6.5);
  EXPECT_EQ(b.GetParam(1)->Value(), 2);
  EXPECT_EQ(b.changes.size(), 4u);  // the reset notification for every parameter
  EXPECT_EQ(b.changes[0].source, EParamSource::kPreset);
  EXPECT_EQ(view.ParamValueCalls().size(), 4u);

  IByteChunk shortChunk;
  // One byte short of the fourth value: reading fails with -1 instead of a position.
  shortChunk.Assign(chunk.GetData(), 31);
  EXPECT_EQ(b.UnserializeState(shortChunk, 0), -1);
}

TEST(KitPluginBase, HostTimeAndRateAreVisibleToThePlugin) {
  TestPlugin p;
  p.SetTimeInfo({133.0, 17.5, true});
  p.HostReset(48000.0, 256);
  EXPECT_EQ(p.GetTempo(), 133.0);
  EXPECT_EQ(p.GetPPQPos(), 17.5);
  EXPECT_TRUE(p.GetTransportIsRunning());
  EXPECT_EQ(p.GetSampleRate(), 48000.0);
  EXPECT_EQ(p.GetBlockSize(), 256);
  p.SetLatency(52);
  EXPECT_EQ(p.GetLatency(), 52);
  const std::string schema = p.GetParamSchemaJson();
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(schema.rfind("{\"id\":\"params\",\"params\":[{", 0), 0u);
}

// The audio thread automates while the UI thread ticks; run under TSan.
class CountingPlugin : public PluginBase {
 public:
  CountingPlugin() : PluginBase(InstanceInfo{}, TestConfig()) { GetParam(2)->InitDouble("Fine", 0, 0, 1, 0.001); }
  void OnParamChange(int) override { audioChanges.fetch_add(1, std::memory_order_relaxed); }
  void OnParamChangeUI(int, EParamSource) override { ++uiChanges; }
  void ProcessMidiMsg(const IMidiMsg&) override { midiIn.fetch_add(1, std::memory_order_relaxed); }
  void OnIdle() override { ++idles; }
  std::atomic<int> audioChanges{0};
  std::atomic<int> midiIn{0};
  int uiChanges = 0;
  int idles = 0;
};

TEST(KitPluginBaseThreadSafety, AutomationAndTicksRunConcurrently) {
  CountingPlugin p;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    double buf[2][64];
    double* outs[2] = {buf[0], buf[1]};
    for (int i = 0; i < 2000; ++i) {
      p.HostSetParameter(2, (i % 100) / 100.0);
      p.SetTimeInfo({100.0 + i, i * 0.1, true});
      p.HostProcess(nullptr, outs, 64);
    }
    done = true;
  });
  int sent = 0;
  while (!done) {
    // The queue may be full when the audio thread falls behind, so only accepted messages count
    // towards the total compared at the end.
    if (p.SendMidiMsgFromUI(IMidiMsg(0, 0xB0, 1, 2))) ++sent;
    (void)p.GetTempo();
    (void)p.GetParam(2)->Value();
    p.Tick();
  }
  audio.join();
  // After the join this thread may play both parts. The tick takes the last automation to the UI,
  // and the empty block takes the MIDI sent after the audio thread's final one; without it midiIn
  // could fall short of sent.
  p.Tick();
  p.HostProcess(nullptr, nullptr, 0);
  EXPECT_EQ(p.audioChanges.load(), 2000);
  EXPECT_EQ(p.midiIn.load(), sent);
  EXPECT_GT(p.uiChanges, 0);
  EXPECT_GT(p.idles, 0);
}

}  // namespace
}  // namespace qrvn::kit
