/*
 * Drives the plugin's message handling the way its page would, mostly through OnMessage with a tag
 * and a payload, and checks what comes out. Replies are read back from a recording web view as
 * script calls, while other effects are checked in a fake learn state, scoped replacements for the
 * clipboard, shell and key poster, the log file and the fixture's folders. OnMessage's result
 * tells whether a message was accepted, which is separate from whether it had an effect, so the
 * tests usually check both. Two tests also run a second thread against the page's messages, and
 * the scope test feeds audio blocks before it asks for a frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "editor/protocol/msg_tags.h"
#include "kit/recording_web_view.h"
#include "kit/script_text.h"
#include "library/library_root.h"
#include "platform/clipboard.h"
#include "platform/key_poster.h"
#include "platform/folders.h"
#include "platform/shell_open.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using testing::NoteOff;
using testing::NoteOn;
using testing::QuorvaneFixture;
using testing::StereoBlock;

// Records what the learn state is asked to do.
class FakeLearnOps : public MidiLearnOps {
 public:
  // Each call becomes one line of text, so a test can compare content and order in a single vector
  // comparison; std::to_string turns the flag into "1" or "0".
  void SetLearnActive(bool a) override { calls.push_back("active " + std::to_string(a)); }
  void SelectLearnTarget(int32_t t) override { calls.push_back("select " + std::to_string(t)); }
  void SetParamCc(int32_t p, int32_t cc) override { calls.push_back("param " + Pair(p, cc)); }
  void SetActionCc(int32_t a, int32_t cc) override { calls.push_back("action " + Pair(a, cc)); }
  void SetPerformanceFieldCc(int32_t f, int32_t cc) override { calls.push_back("field " + Pair(f, cc)); }
  void ClearMidiMap() override { calls.push_back("clearAll"); }
  void ExportMidiMap() override { calls.push_back("export"); }
  void ImportMidiMap() override { calls.push_back("import"); }
  void SaveDefaultMidiMap() override { calls.push_back("default"); }
  void SendMidiLearnState() override { calls.push_back("state"); }
  std::vector<std::string> calls;

 private:
  static std::string Pair(int32_t a, int32_t b) { return std::to_string(a) + " " + std::to_string(b); }
};

// Counts the kit's own key messages that get through.
class KeyCountingQuorvane : public Quorvane {
 public:
  KeyCountingQuorvane() : Quorvane(kit::InstanceInfo{}) {}
  void OnKeyMessageFromWebView(const std::string&) override { ++kitKeyMessages; }
  int kitKeyMessages = 0;
};

// Members are destroyed in reverse order, so the plugin, declared last, goes while the view and
// the learn state it points to still exist. Keep it behind them when adding members.
class QuorvaneBridge : public QuorvaneFixture {
 protected:
  void SetUp() override {
    // The base set-up runs before the plugin is constructed, because a new instance already reads
    // its preferences file.
    QuorvaneFixture::SetUp();
    plugin = std::make_unique<KeyCountingQuorvane>();
    plugin->AttachWebView(&view);
    plugin->Page().SetMidiLearnOps(&learn);
  }

  bool Send(int tag, const std::string& text) {
    // Empty text goes out as a null pointer with size 0, so every Send with "" exercises the
    // handler's path for a message without data.
    return plugin->OnMessage(tag, -1, static_cast<int>(text.size()), text.empty() ? nullptr : text.data());
  }
  std::vector<std::string> LogLines() const {
    std::ifstream in(Logger::Instance().GetPath());
    std::vector<std::string> lines;
    // Drops the first 15 characters of each longer line, so that tests can name the bare message
    // text; a line of 15 characters or fewer is kept whole.
    for (std::string l; std::getline(in, l);) lines.push_back(l.size() > 15 ? l.substr(15) : l);
    return lines;
  }
  // Compares whole lines, not substrings, so the expected text must match to the last character.
  bool Logged(const std::string& line) const {
    for (const auto& l : LogLines())
      if (l == line) return true;
    return false;
  }

  kit::RecordingWebView view;
  FakeLearnOps learn;
  std::unique_ptr<KeyCountingQuorvane> plugin;
};

TEST_F(QuorvaneBridge, EmptyPresetActionIsAnsweredWithAnError) {
  EXPECT_TRUE(plugin->OnMessage(kMsgTagPresetAction, -1, 0, nullptr));
  const auto msgs = view.ArbitraryMessages(kMsgTagPresetActionResult);
  ASSERT_EQ(msgs.size(), 1u);
  // The reply is compared as text, so the order of its keys matters as well as their values.
  EXPECT_EQ(msgs[0].Text(), R"({"message":"Preset action payload is empty","operation":"unknown","status":"error"})");
  EXPECT_TRUE(Logged("PresetAction: unknown -> error: Preset action payload is empty"));
}

TEST_F(QuorvaneBridge, PresetActionsThatDoNotExistYetAreUnsupported) {
  // "[1]" is valid JSON but not an object and gets the same answer as text that does not parse. An
  // object whose operation is absent or not a string gets past the parse and is reported as
  // "unknown".
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})"},
      {"nonsense", R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})"},
      {"{}", R"({"message":"Unsupported preset action: unknown","operation":"unknown","status":"error"})"},
      {R"({"operation":5})", R"({"message":"Unsupported preset action: unknown","operation":"unknown","status":"error"})"},
      {R"({"operation":"LoadVoice"})",
       R"({"message":"Unsupported preset action: LoadVoice","operation":"LoadVoice","status":"error"})"},
  };
  for (const auto& [request, reply] : cases) {
    // Without this the replies of earlier rounds would add up and the count of one would fail from
    // the second case on.
    view.Clear();
    ASSERT_TRUE(Send(kMsgTagPresetAction, request));
    const auto msgs = view.ArbitraryMessages(kMsgTagPresetActionResult);
    ASSERT_EQ(msgs.size(), 1u) << request;
    EXPECT_EQ(msgs[0].Text(), reply) << request;
  }
  EXPECT_TRUE(Logged("HandlePresetAction: unsupported operation 'LoadVoice'"));
  // The library folders exist once a request got past the parse.
  EXPECT_TRUE(fs::is_directory(GetDocumentsFolder() / "Quorvane" / "Voices"));
}

TEST_F(QuorvaneBridge, LearnRequests) {
  // The first index past every row's parameter is a controller-map entry: no target.
  const std::string pastTheRows = std::to_string(kNumMappableParams);
  // An index carries its kind in its range: 10001 is action 1 (10001 - 10000) and 20031 is field
  // 31 (20031 - 20000), the last one, since 20032 selects nothing. Controllers 0 to 119 can be
  // assigned; 120 and -1 leave the map alone but still drop the selection and send the state. A
  // missing "active" counts as off, and switching off also deselects. Clearing a target assigns
  // controller -1. Export, import and default are not followed by a state message.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"({"op":"assign","paramIdx":5,"cc":120})", {"select -1", "state"}},
      {R"({"op":"assign","paramIdx":5,"cc":7})", {"param 5 7", "select -1", "state"}},
      {R"({"op":"assign","paramIdx":10001,"cc":0})", {"action 1 0", "select -1", "state"}},
      {R"({"op":"assign","paramIdx":20031,"cc":119})", {"field 31 119", "select -1", "state"}},
      {R"({"op":"assign","paramIdx":)" + pastTheRows + R"(,"cc":7})", {"select -1", "state"}},
      {R"({"op":"assign","paramIdx":5,"cc":-1})", {"select -1", "state"}},
      {R"({"op":"selectTarget","paramIdx":20031})", {"select 20031", "state"}},
      {R"({"op":"selectTarget","paramIdx":20032})", {"select -1", "state"}},
      {R"({"op":"selectTarget","paramIdx":)" + pastTheRows + "}", {"select -1", "state"}},
      {R"({"op":"selectTarget","paramIdx":10000})", {"select 10000", "state"}},
      {R"({"op":"selectTarget","paramIdx":2.5})", {"select -1", "state"}},
      {R"({"op":"setActive","active":true})", {"active 1", "state"}},
      {R"({"op":"setActive"})", {"active 0", "select -1", "state"}},
      {R"({"op":"clearTarget","paramIdx":10000})", {"action 0 -1", "state"}},
      {R"({"op":"clearTarget","paramIdx":9999})", {"state"}},
      {R"({"op":"clearAll"})", {"clearAll", "state"}},
      {R"({"op":"save"})", {"export"}},
      {R"({"op":"load"})", {"import"}},
      {R"({"op":"setDefault"})", {"default"}},
      {R"({"op":"other"})", {}},
      {R"(["op"])", {}},
      {"", {}},
  };
  for (const auto& [request, calls] : cases) {
    learn.calls.clear();
    // Malformed, unknown and empty requests are accepted too; they differ only in causing no
    // calls.
    EXPECT_TRUE(Send(kMsgTagMidiLearnRequest, request));
    // The order is part of the check: the selection is dropped before the state goes out, so the
    // page is not shown a target that has just been assigned.
    EXPECT_EQ(learn.calls, calls) << request;
  }
}

TEST_F(QuorvaneBridge, OpenUrlOnlyForWebAddressesAndWithoutAShell) {
  platform::RecordingShellOpener opener;
  // Declared after the opener it refers to, so it is destroyed first and never outlasts it.
  platform::ScopedShellOpener scoped(opener);
  for (const std::string url : {"HTTPS://a", "ftp://a", "file:///etc/passwd", "javascript:x", " https://a"}) {
    EXPECT_TRUE(Send(kMsgTagOpenUrl, url));
  }
  EXPECT_TRUE(opener.opened.empty());
  int rejected = 0;
  // The comparison yields 0 or 1, so the sum is the number of matching log lines, one for each
  // refused address.
  for (const auto& l : LogLines()) rejected += l == "OnMessage[OpenUrl]: rejected non-http(s) url";
  EXPECT_EQ(rejected, 5);

  EXPECT_TRUE(Send(kMsgTagOpenUrl, "http://"));
  // The blank and the semicolon must reach the opener unchanged, as part of one string.
  EXPECT_TRUE(Send(kMsgTagOpenUrl, "https://example.org/a b;c"));
  EXPECT_TRUE(Send(kMsgTagOpenUrl, ""));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"http://", "https://example.org/a b;c"}));
}

TEST_F(QuorvaneBridge, KitKeyMessagesAreDropped) {
  platform::RecordingKeyPoster poster;
  platform::ScopedKeyPoster scoped(poster);
  int editorWindow = 0;
  // The address of a local variable serves as the window handle, because the recording poster
  // takes the keys instead of a real window. It has to be non-null, since keys are dropped without
  // a window.
  plugin->SetEditorWindowHandle(&editorWindow);

  // The kit's key message has to be stopped before it reaches OnKeyMessageFromWebView, whose
  // override would raise the counter.
  plugin->OnMessageFromWebView(R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":0,"C":0,"A":0})");
  EXPECT_EQ(plugin->kitKeyMessages, 0);
  // A message that merely carries the word is not a key message.
  const std::string key = R"({"type":"keydown","code":"KeyZ","keyCode":0,"key":"SKPFUI"})";
  const std::string data = kit::Base64Encode(key.data(), key.size());
  // Takes the long way in: the payload travels as base64 inside the web view's JSON envelope and
  // must be decoded before the handler sees it.
  plugin->OnMessageFromWebView(R"({"msg":"SAMFUI","msgTag":212,"ctrlTag":-1,"data":")" + data + "\"}");
  ASSERT_EQ(poster.posted.size(), 1u);
  // The request has keyCode 0, so the 90, the virtual key of the letter Z, can only come from the
  // code "KeyZ". Message 0x100 is WM_KEYDOWN.
  EXPECT_EQ(poster.posted[0].virtualKey, 90);
  EXPECT_EQ(poster.posted[0].message, 0x100u);
  EXPECT_TRUE(Logged("KeyFwd: host=0 mode=send code=KeyZ"));
  // Keys are still dropped silently without an editor window.
  plugin->SetEditorWindowHandle(nullptr);
  EXPECT_TRUE(Send(kMsgTagForwardKeyEvent, key));
  EXPECT_TRUE(Send(kMsgTagForwardKeyEvent, "not json"));
  EXPECT_EQ(poster.posted.size(), 1u);
}

TEST_F(QuorvaneBridge, ClipboardReadAndWrite) {
  platform::MemoryClipboard board;
  platform::ScopedClipboard scoped(board);
  EXPECT_TRUE(Send(kMsgTagClipboardReadRequest, ""));  // no text at all
  EXPECT_TRUE(Send(kMsgTagClipboardWrite, ""));        // an empty write does nothing
  // Having no text differs from holding an empty text: the empty write must not turn the first
  // into the second.
  EXPECT_FALSE(board.Text().has_value());
  EXPECT_TRUE(Send(kMsgTagClipboardWrite, "copied é"));
  EXPECT_TRUE(Send(kMsgTagClipboardReadRequest, ""));
  // Written to the board directly, because an empty write from the page would leave "copied é" in
  // place.
  board.WriteText("");
  EXPECT_TRUE(Send(kMsgTagClipboardReadRequest, ""));
  // Three scripts for three reads, which also shows that the writes send the page nothing.
  ASSERT_EQ(view.scripts.size(), 3u);
  EXPECT_EQ(view.scripts[0], "SAMFD(217, 0, '')");
  const auto msgs = view.ArbitraryMessages(kMsgTagClipboardReadResult);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1].Text(), "copied é");
  // A clipboard holding an empty text looks to the page just like one without text: size 0 and no
  // data.
  EXPECT_EQ(view.scripts[2], "SAMFD(217, 0, '')");
}

TEST_F(QuorvaneBridge, UIPrefsMessagesSetTheKnobMode) {
  // Mode 2 applies while no preference is set; "pickup" is 1 and "jump" is 0.
  EXPECT_EQ(plugin->Midi().GetKnobMode(), 2);
  EXPECT_TRUE(Send(kMsgTagUIPrefs, R"({"knobMode":"pickup"})"));
  EXPECT_EQ(plugin->Midi().GetKnobMode(), 1);
  EXPECT_TRUE(Logged("UIPrefs: knobMode=1"));
  EXPECT_TRUE(fs::exists(GetAppFolder() / "preferences.json"));
  // Empty preferences put the running instance back to mode 2 but leave the saved file as it was,
  // which is why the second instance below still starts with 1.
  EXPECT_TRUE(Send(kMsgTagUIPrefs, ""));
  EXPECT_EQ(plugin->Page().GetUIPrefsJson(), "");
  EXPECT_EQ(plugin->Midi().GetKnobMode(), 2);
  // A new instance reads the file the first one wrote.
  Quorvane second{kit::InstanceInfo{}};
  EXPECT_EQ(second.Midi().GetKnobMode(), 1);
}

// The audio thread's controller takeover reads the knob mode while the page changes it.
TEST_F(QuorvaneBridge, KnobModeThreadSafety) {
  // Both atomics are shared with the reader thread, which refers to this function's locals and so
  // must be joined before they go out of scope. Each mode read sets one bit, for example mode 1
  // sets bit value 2, so a non-zero result shows that the reader really ran.
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::thread audio([&] {
    while (!stop.load()) seen.fetch_or(1 << plugin->Midi().GetKnobMode());
  });
  // Odd rounds send "jump" and even ones "pickup". The last round is 19, so the mode must end at
  // 0.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(Send(kMsgTagUIPrefs, i % 2 ? R"({"knobMode":"jump"})" : R"({"knobMode":"pickup"})"));
  }
  stop.store(true);
  audio.join();
  EXPECT_EQ(plugin->Midi().GetKnobMode(), 0);
  EXPECT_NE(seen.load(), 0);
}

// The audio thread captures through ProcessBlock while the UI timer builds
// frames and the page reconfigures the scope.
TEST_F(QuorvaneBridge, ScopeThreadSafety) {
  // The reset and the first scope configuration happen before the thread starts, so its very first
  // block is already captured.
  plugin->HostReset(48000, 64);
  EXPECT_TRUE(Send(kMsgTagScopeConfig, R"({"active":true})"));
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    StereoBlock b(64);
    const kit::IMidiMsg on[] = {NoteOn(0, 60)};
    plugin->HostProcess(nullptr, b.ptrs, 64, on);
    // Runs until told to stop but for at least 20 blocks, so there is capturing to do even if the
    // ticks finish before this thread gets going.
    for (int i = 0; !stop.load() || i < 20; ++i) plugin->HostProcess(nullptr, b.ptrs, 64);
  });
  // Reconfigures at ticks 0, 20 and 40: 20 % 40 is 20 and selects "env", while 0 and 40 give 0 and
  // select "wave". The mode thus changes twice during capture.
  for (int tick = 0; tick < 60; ++tick) {
    if (tick % 20 == 0) {
      EXPECT_TRUE(Send(kMsgTagScopeConfig, tick % 40 ? R"({"active":true,"mode":"env","envSeconds":0.05})"
                                                     : R"({"active":true,"mode":"wave","source":"post"})"));
    }
    plugin->Page().StepScope();
  }
  stop.store(true);
  audio.join();
  // A frame has the same size in both modes, so a frame caught across a mode change must not
  // differ in length.
  for (const auto& m : view.ArbitraryMessages(kMsgTagScopeFrame)) EXPECT_EQ(m.data.size(), 4132u);
}

TEST_F(QuorvaneBridge, BankStateAndTagsWithoutAHandler) {
  // The bank state is kept as text and handed back unchanged; an empty message clears it.
  EXPECT_TRUE(Send(kMsgTagBankState, R"({"any":"thing"})"));
  EXPECT_EQ(plugin->State().GetBankStateJson(), R"({"any":"thing"})");
  EXPECT_TRUE(Send(kMsgTagBankState, ""));
  EXPECT_EQ(plugin->State().GetBankStateJson(), "");
  // False means that nobody took the message, unlike a handled tag that merely found nothing to
  // do.
  for (int tag : {211, 213, 214, 999, -1}) EXPECT_FALSE(Send(tag, "x")) << tag;
  EXPECT_TRUE(Send(kMsgTagKeyFocusRequest, "1"));
  // A tag with a handler can also return false: seven bytes are not a valid resize payload, and
  // the log names the size.
  EXPECT_FALSE(Send(kMsgTagResizeEditor, "1234567"));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: bad payload (size=7)"));
}

// Without a program for PDF files, or without the manual, the page hears why
// and where the manual is, instead of nothing happening.
TEST_F(QuorvaneBridge, AManualThatCannotBeOpenedIsReportedToThePage) {
  // Reports failure for every open, as a desktop without a matching program would.
  struct NoViewer : platform::ShellOpener {
    bool Open(const std::string&) override { return false; }
  } noViewer;
  platform::ScopedShellOpener scoped(noViewer);
  // Points the system data folders into the fixture's home, so a manual installed on the machine
  // running the test cannot be found.
  home.Set("XDG_DATA_DIRS", (home.root / "usr" / "share").string());
  EXPECT_TRUE(Send(kMsgTagOpenManualPdf, "en"));
  auto msgs = view.ArbitraryMessages(kMsgTagPresetActionResult);
  ASSERT_EQ(msgs.size(), 1u);
  auto reply = nlohmann::json::parse(msgs[0].Text());
  EXPECT_EQ(reply["operation"], "openManualPdf");
  EXPECT_EQ(reply["status"], "error");
  EXPECT_EQ(reply["reason"], "notFound");
  EXPECT_EQ(reply["file"], "Quorvane-Manual-en.pdf");

  const fs::path ja = platform::LocalDataFolder() / "quorvane" / "Quorvane-Manual-ja.pdf";
  fs::create_directories(ja.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // request is sent.
  std::ofstream(ja) << "%PDF";
  view.Clear();
  EXPECT_TRUE(Send(kMsgTagOpenManualPdf, "ja"));
  msgs = view.ArbitraryMessages(kMsgTagPresetActionResult);
  ASSERT_EQ(msgs.size(), 1u);
  reply = nlohmann::json::parse(msgs[0].Text());
  EXPECT_EQ(reply["status"], "error");
  // The manual was found this time and only opening it failed, so the reply carries its full path,
  // where "notFound" could give just the file name.
  EXPECT_EQ(reply["reason"], "noViewer");
  EXPECT_EQ(reply["path"], ja.string());
}

TEST_F(QuorvaneBridge, ManualPdfByLanguage) {
  platform::RecordingShellOpener opener;
  platform::ScopedShellOpener scoped(opener);
  const fs::path system = home.root / "usr" / "share";
  home.Set("XDG_DATA_DIRS", system.string());
  const fs::path ja = GetDocumentsFolder() / "Quorvane" / "Quorvane-Manual-ja.pdf";
  fs::create_directories(ja.parent_path());
  std::ofstream(ja) << "%PDF";
  // The region part is ignored: "ja-JP" leads to the "ja" manual.
  EXPECT_TRUE(Send(kMsgTagOpenManualPdf, "ja-JP"));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{ja.string()}));
  // "j" and the empty text name no language and fall back to English. That manual does not exist
  // yet, so nothing opens and the log gains two lines.
  EXPECT_TRUE(Send(kMsgTagOpenManualPdf, "j"));
  EXPECT_TRUE(Send(kMsgTagOpenManualPdf, ""));
  EXPECT_EQ(opener.opened.size(), 1u);
  int missing = 0;
  for (const auto& l : LogLines()) missing += l == "OnMessage[OpenManualPdf]: manual PDF not found (Quorvane-Manual-en.pdf)";
  EXPECT_EQ(missing, 2);

  // An installed manual comes before the copy in Documents: the user's own
  // install (XDG_DATA_HOME) before the system's (XDG_DATA_DIRS).
  const fs::path user = platform::LocalDataFolder() / "quorvane";
  // The Japanese manual now exists in three places, counting the copy in Documents from above, and
  // the English one only in the system folder. That makes the order of the search visible in the
  // two paths opened.
  for (const fs::path& f : {system / "quorvane" / "Quorvane-Manual-en.pdf", system / "quorvane" / "Quorvane-Manual-ja.pdf",
                            user / "Quorvane-Manual-ja.pdf"}) {
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "%PDF";
  }
  opener.opened.clear();
  EXPECT_TRUE(Send(kMsgTagOpenManualPdf, "en"));
  EXPECT_TRUE(Send(kMsgTagOpenManualPdf, "ja"));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{(system / "quorvane" / "Quorvane-Manual-en.pdf").string(),
                                                     (user / "Quorvane-Manual-ja.pdf").string()}));
}

TEST_F(QuorvaneBridge, ScopeCapturesTheAudioPathAndSendsFrames) {
  plugin->HostReset(44100, 64);
  EXPECT_EQ(plugin->Page().Scope().Decimation(), 22u);
  StereoBlock b(64);
  plugin->HostProcess(nullptr, b.ptrs, 64);  // scope off: nothing recorded
  EXPECT_EQ(plugin->Page().Scope().PublishedCounter(), 0);

  EXPECT_TRUE(Send(kMsgTagScopeConfig, R"({"active":true,"mode":"wave","cycles":3})"));
  // The configuration keeps the 3 cycles as asked for, while the frame decoded below reports 4.
  EXPECT_EQ(plugin->Page().GetScopeConfig().cycles, 3);
  const kit::IMidiMsg on[] = {NoteOn(10, 69)};
  plugin->HostProcess(nullptr, b.ptrs, 64, on);
  // Together with the note's own block this makes 41 * 64 = 2624 samples, about 60 ms or 26
  // periods at 440 Hz, enough for the scope to lock.
  for (int i = 0; i < 40; ++i) plugin->HostProcess(nullptr, b.ptrs, 64);
  const ScopeCapture& scope = plugin->Page().Scope();
  // The block played while the scope was off is not counted.
  EXPECT_EQ(scope.PublishedCounter(), 41 * 64);
  ASSERT_EQ(scope.PublishedEventCount(), 1);
  // An event packs its sample position times 4 plus a kind in the low two bits: the note-on at
  // sample 10 gives 10 * 4 + 1 = 41.
  EXPECT_EQ(scope.Event(0), 10u * 4 + 1);
  EXPECT_GT(scope.PublishedCrossingCount(), 0);

  view.Clear();
  plugin->Page().StepScope();
  const auto frames = view.ArbitraryMessages(kMsgTagScopeFrame);
  ASSERT_EQ(frames.size(), 1u);
  ScopeFrameView v;
  ASSERT_TRUE(DecodeScopeFrame(frames[0].data, v));
  EXPECT_EQ(v.cycles, 4);
  EXPECT_EQ(v.sampleRate, 44100.0f);
  EXPECT_EQ(v.status, kScopeStatusLocked);
  // MIDI note 69 is the A at 440 Hz; the frequency is measured from the captured signal, hence the
  // tolerance.
  EXPECT_NEAR(v.freqHz, 440.0f, 3.0f);

  // Controller 123 is MIDI's All Notes Off, which the scope records as an event of kind 2.
  const kit::IMidiMsg allOff[] = {testing::Cc(20, 123, 0)};
  plugin->HostProcess(nullptr, b.ptrs, 64, allOff);
  ASSERT_EQ(scope.PublishedEventCount(), 2);
  // Positions run on across blocks: 2624 samples came before, so offset 20 becomes 2644, and 2644
  // * 4 + 2 = 10578.
  EXPECT_EQ(scope.Event(1), (41u * 64 + 20) * 4 + 2);

  // Not JSON: nothing changes, the scope stays on; no "active": off.
  EXPECT_TRUE(Send(kMsgTagScopeConfig, "[]"));
  EXPECT_TRUE(plugin->Page().Scope().IsActive());
  EXPECT_TRUE(Send(kMsgTagScopeConfig, R"({"mode":"env"})"));
  EXPECT_FALSE(plugin->Page().Scope().IsActive());
  view.Clear();
  plugin->Page().StepScope();
  // With the scope off a step sends no script of any sort, not even an empty frame.
  EXPECT_TRUE(view.scripts.empty());
}

}  // namespace
}  // namespace qrvn
