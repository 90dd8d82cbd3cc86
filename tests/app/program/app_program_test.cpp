// The built program under a virtual display (the test runs under xvfb-run):
// screenshots, the single-instance rule, and sound end to end over JACK's
// dummy driver.
#include <gtest/gtest.h>
#include <atspi/atspi.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <array>

#include "program_fixture.h"
#include "quorvane_build_info.h"
#include "tests/common/manual_menu_script.h"
#include "tx81z/hardware_link.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace qrvn::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = QRVN_APP_PATH;
const std::filesystem::path kShots = QRVN_SCREENSHOT_DIR;

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// The PNG as 8-bit RGBA exactly as stored (4 channels asked of a 4-channel file).
std::optional<Image> LoadPng(const std::filesystem::path& path) {
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (data == nullptr || channels != 4) {
    if (data) stbi_image_free(data);
    return std::nullopt;
  }
  Image image{w, h, std::vector<uint8_t>(data, data + static_cast<size_t>(w) * h * 4)};
  stbi_image_free(data);
  return image;
}

// Runs `quorvane --screenshot` as the user, with the environment's extra
// variables; the picture, once the program exited 0 with one of 1420 x 900.
std::optional<Image> Screenshot(const ProgramUser& user, const std::string& name,
                                const std::map<std::string, std::string>& extra = {}) {
  const auto png = user.root / name;
  auto env = user.Env();
  for (const auto& [key, value] : extra) env[key] = value;
  // What the program writes to stderr is kept beside the picture.
  const auto err = user.root / (name + ".stderr");
  Child app({"/bin/sh", "-c", "exec \"$0\" --screenshot \"$1\" 2>\"$2\"", kProgram, png.string(), err.string()}, env);
  EXPECT_TRUE(app.Started());
  EXPECT_EQ(app.Wait(400s), 0);
  auto image = LoadPng(png);
  EXPECT_TRUE(image.has_value());
  if (!image) return image;
  EXPECT_EQ(image->width, 1420);
  EXPECT_EQ(image->height, 900);
  std::filesystem::create_directories(kShots);
  return image;
}

TEST(AppProgram, ScreenshotModeWritesTheEditorAndQuits) {
  ProgramUser user("shot");
  const auto png = user.root / "single.png";
  // MIDI on JACK, and no JACK server of that name: a picture opens no
  // devices, so nothing asks for one (libjack would say so on stderr).
  const auto image = Screenshot(user, "single.png",
                                {{"QUORVANE_MIDI_API", "jack"}, {"JACK_DEFAULT_SERVER", "quorvane-test-no-server"}});
  ASSERT_TRUE(image.has_value());
  bool opaque = true;
  std::set<uint32_t> colours;
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    opaque = opaque && image->rgba[i + 3] == 255;
    if (colours.size() < 2) colours.insert(image->rgba[i] | image->rgba[i + 1] << 8 | image->rgba[i + 2] << 16);
  }
  EXPECT_TRUE(opaque);
  EXPECT_EQ(colours.size(), 2u) << "the picture is one colour";
  // No audio or MIDI was opened.
  const std::string log = user.Log();
  EXPECT_NE(log.find("AppCrashHandler installed"), std::string::npos);
  EXPECT_EQ(log.find("InitMidi"), std::string::npos);
  EXPECT_EQ(log.find("SelectMIDI"), std::string::npos);
  const std::string err = ReadText(user.root / "single.png.stderr");
  EXPECT_EQ(err.find("jack server"), std::string::npos) << err;
  EXPECT_EQ(err.find("connect to server"), std::string::npos) << err;
  std::filesystem::copy_file(png, kShots / "single-mode.png", std::filesystem::copy_options::overwrite_existing);
}

// The page script of the Performance screenshot: it holds the picture back,
// clicks the Performance tab, waits for the plug-in to say Performance mode
// is on, opens the preset browser from the preset bar, and lets the picture
// be taken once the browser has been drawn.
constexpr const char* kPerformanceBrowserScript =
    "(function(){window.quorvaneScreenshotReady=false;"
    "var q=function(id){return document.querySelector('[data-testid=\"'+id+'\"]');};"
    "var library=window.__qrvnTest.libraryStore;"
    "var when=function(test,then){var t=setInterval(function(){if(test()){clearInterval(t);then();}},50);};"
    "when(function(){return q('mode-performance');},function(){q('mode-performance').click();"
    "when(function(){return library.getState().performanceActive&&q('preset-browser-toggle');},function(){"
    "q('preset-browser-toggle').click();"
    "when(function(){return q('preset-browser');},function(){"
    "requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "setTimeout(function(){window.quorvaneScreenshotReady=true;},300);});});});});});})()";

TEST(AppProgram, PerformanceModeScreenshotShowsThePresetBrowser) {
  ProgramUser user("perf");
  const auto image = Screenshot(user, "performance.png", {{"QUORVANE_PAGE_TEST_SCRIPT", kPerformanceBrowserScript}});
  ASSERT_TRUE(image.has_value());
  const std::string log = user.Log();
  EXPECT_NE(log.find("Performance: re-activated the dormant Performance"), std::string::npos) << log;

  // Beside the plain single-mode editor the browser covers much of the page.
  ProgramUser plainUser("perf-plain");
  const auto single = Screenshot(plainUser, "single.png");
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->rgba.size(), image->rgba.size());
  size_t changed = 0;
  for (size_t i = 0; i < image->rgba.size(); i += 4)
    changed += std::memcmp(&image->rgba[i], &single->rgba[i], 3) != 0 ? 1 : 0;
  EXPECT_GT(changed, image->rgba.size() / 4 / 5) << "the preset browser is not over the editor";
  std::filesystem::copy_file(user.root / "performance.png", kShots / "performance-mode-browser.png",
                             std::filesystem::copy_options::overwrite_existing);
}

// The HELP menu's "Open PDF manual" opens the installed manual of the page's
// language with the desktop's PDF viewer: here a viewer of the test's own,
// made the user's default for PDF files, that notes what it was given.
TEST(AppProgram, HelpMenuOpensTheInstalledManualInEachLanguage) {
  ProgramUser user("manual");
  const auto installed = user.root / ".local/share/quorvane";
  std::filesystem::create_directories(installed);
  for (const char* lang : {"en", "ja"})
    std::ofstream(installed / ("Quorvane-Manual-" + std::string(lang) + ".pdf")) << "%PDF-1.4\n%%EOF\n";
  const auto opened = user.root / "opened" / "files.txt";
  std::filesystem::create_directories(opened.parent_path());
  const auto viewer = user.root / "viewer.sh";
  std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(user.root / ".local/share/applications");
  std::ofstream(user.root / ".local/share/applications/qrvn-test-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" << viewer.string()
      << " %f\nMimeType=application/pdf;\n";
  std::filesystem::create_directories(user.root / ".config");
  std::ofstream(user.root / ".config/mimeapps.list") << "[Default Applications]\napplication/pdf=qrvn-test-viewer.desktop\n";

  ASSERT_TRUE(Screenshot(user, "manual.png", {{"QUORVANE_PAGE_TEST_SCRIPT", qrvn::testing::kManualMenuScript}}).has_value());
  const std::string ja = (installed / "Quorvane-Manual-ja.pdf").string();
  EXPECT_TRUE(WaitForText(opened.parent_path(), "files.txt", ja, 60s)) << ReadText(opened) << user.Log();
  EXPECT_EQ(ReadText(opened), (installed / "Quorvane-Manual-en.pdf").string() + "\n" + ja + "\n") << user.Log();
  EXPECT_EQ(user.Log().find("manual PDF not found"), std::string::npos);
}

// --help and --version print and quit before anything starts: without a
// display, taking no single-instance socket and writing no log.
TEST(AppProgram, HelpAndVersionPrintAndQuitWithoutADisplay) {
  ProgramUser user("help");
  auto env = user.Env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  const struct {
    const char* option;
    std::string start;
  } cases[] = {{"--help", "Usage: quorvane [--no-io] [--screenshot FILE.png]\n"},
               {"--version", std::string("quorvane " QRVN_VERSION "\n") + qrvn::build_info::kVersionNotice},
               {"--no-io --version", std::string("quorvane " QRVN_VERSION "\n") + qrvn::build_info::kVersionNotice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const auto out = user.root / "out.txt";
    Child app({"/bin/sh", "-c", "exec \"$0\" " + std::string(c.option) + " >\"$1\" 2>&1", kProgram, out.string()},
              env);
    ASSERT_TRUE(app.Started());
    EXPECT_EQ(app.Wait(60s), 0);
    const std::string text = ReadText(out);
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
  }
  // Nothing of a run: no log, no single-instance socket.
  EXPECT_FALSE(std::filesystem::exists(user.temp / "quorvane.log"));
  EXPECT_TRUE(std::filesystem::is_empty(user.runtime));
}

TEST(AppProgram, ASecondStartPresentsTheFirstWindowAndExits) {
  ProgramUser user("single");
  Child first({kProgram, "--no-io"}, user.Env());
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(user.WaitForLog("OpenWindow:", 120s)) << user.Log();
  Child second({kProgram, "--no-io"}, user.Env());
  EXPECT_EQ(second.Wait(120s), 0);
  EXPECT_TRUE(user.WaitForLog("SingleInstance: activated by a second start", 120s));
  // Only the first one ever opened a window.
  const std::string log = user.Log();
  size_t opens = 0;
  for (size_t at = log.find("OpenWindow:"); at != std::string::npos; at = log.find("OpenWindow:", at + 1)) ++opens;
  EXPECT_EQ(opens, 1u);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(120s), 0);
}

// A JACK client of the test: a MIDI output that plays into the program and
// two audio inputs that listen to it.
class JackListener {
 public:
  explicit JackListener(const std::string& server) {
    jack_status_t status{};
    mClient = jack_client_open("qtest", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (mClient == nullptr) return;
    mNotes = jack_port_register(mClient, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    mIn[0] = jack_port_register(mClient, "inL", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    mIn[1] = jack_port_register(mClient, "inR", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(mClient, &JackListener::Process, this);
    jack_activate(mClient);
  }
  ~JackListener() {
    if (mClient) jack_client_close(mClient);
  }
  bool Ok() const { return mClient != nullptr; }
  jack_client_t* Client() const { return mClient; }

  // Plays a note for `frames` frames, then releases it and lets `ring` frames
  // go by; the loudest sample heard from the note-on to the end, or -1 when
  // the server stopped calling back.
  float PlayNote(int note, jack_nframes_t frames, jack_nframes_t ring, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    mPeak = 0;
    mFramesLeft = frames;
    mRing = ring;
    mNote = note;
    mPhase = kSendOn;
    if (!mDone.wait_for(lock, limit, [this] { return mPhase == kIdle; })) return -1;
    return mPeak;
  }

 private:
  enum Phase { kIdle, kSendOn, kHold, kSendOff, kRing };
  static int Process(jack_nframes_t n, void* self) {
    auto* l = static_cast<JackListener*>(self);
    void* midi = jack_port_get_buffer(l->mNotes, n);
    jack_midi_clear_buffer(midi);
    std::unique_lock<std::mutex> lock(l->mMutex, std::try_to_lock);
    if (!lock.owns_lock() || l->mPhase == kIdle) return 0;
    if (l->mPhase == kSendOn || l->mPhase == kSendOff) {
      const jack_midi_data_t msg[3] = {static_cast<jack_midi_data_t>(l->mPhase == kSendOn ? 0x90 : 0x80),
                                       static_cast<jack_midi_data_t>(l->mNote), 100};
      jack_midi_event_write(midi, 0, msg, 3);
      l->mPhase = l->mPhase == kSendOn ? kHold : kRing;
      l->mRingLeft = l->mRing;
    }
    for (int c = 0; c < 2; ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(l->mIn[c], n));
      for (jack_nframes_t i = 0; i < n; ++i) l->mPeak = std::max(l->mPeak, std::fabs(in[i]));
    }
    if (l->mPhase == kHold) {
      l->mFramesLeft = l->mFramesLeft > n ? l->mFramesLeft - n : 0;
      if (l->mFramesLeft == 0) l->mPhase = kSendOff;
    } else if (l->mPhase == kRing) {
      l->mRingLeft = l->mRingLeft > n ? l->mRingLeft - n : 0;
      if (l->mRingLeft == 0) {
        l->mPhase = kIdle;
        l->mDone.notify_all();
      }
    }
    return 0;
  }

  jack_client_t* mClient = nullptr;
  jack_port_t* mNotes = nullptr;
  jack_port_t* mIn[2] = {};
  std::mutex mMutex;
  std::condition_variable mDone;
  Phase mPhase = kIdle;
  int mNote = 69;
  jack_nframes_t mFramesLeft = 0, mRing = 0, mRingLeft = 0;
  float mPeak = 0;
};

// The JACK clients of the program: every client named "Quorvane" or
// "Quorvane" and more ("Quorvane MIDI In", "Quorvane-01").
std::set<std::string> ProgramClients(jack_client_t* client) {
  std::set<std::string> clients;
  const char** ports = jack_get_ports(client, "^Quorvane", nullptr, 0);
  for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
    const std::string name = ports[i];
    clients.insert(name.substr(0, name.find(':')));
  }
  if (ports) jack_free(ports);
  return clients;
}

std::set<std::string> ProgramPorts(jack_client_t* client) {
  std::set<std::string> names;
  const char** ports = jack_get_ports(client, "^Quorvane", nullptr, 0);
  for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) names.insert(ports[i]);
  if (ports) jack_free(ports);
  return names;
}

// The page script of the end-to-end test: the page asks for an editor of
// 1500 x 950 (ResizeEditor, two little-endian int32); once its output meter
// has shown a note (above -20 dB) and fallen below -40 dB again, it turns Master
// Volume (parameter 104) to its minimum, -30 dB, through its own parameter
// store: the gesture its volume control makes (begin, value, end).
constexpr const char* kPageScript =
    "(function(){var post=function(m){window.webkit.messageHandlers.callback.postMessage(m);};"
    "post({msg:'SAMFUI',msgTag:100,ctrlTag:-1,data:btoa(String.fromCharCode(0xDC,5,0,0,0xB6,3,0,0))});"
    "var page=window.__qrvnTest;var heard=false,done=false;"
    "page.meterStore.subscribe(function(s){var v=s.levels[0];if(done||typeof v!=='number')return;"
    "if(v>-20)heard=true;else if(heard&&v<-40){done=true;"
    "var p=page.paramStore.getState();p.beginGesture(104);p.setFromUI(104,0);p.endGesture(104);}});})()";

// The page's output meter falls about 31 dB a second (x0.93 per 20 ms UI
// tick), so from a note near -8 dB it needs 1 s of silence to fall below
// -40 dB, and more when a busy machine slows the UI timer down (half as fast
// has been seen): every note here rings out for 6 s.
constexpr jack_nframes_t kRingFrames = 6 * 48000;

TEST(AppProgram, EndToEndOverJack) {
  ProgramUser user("jack");
  const std::string server = "qrvn-e2e-" + std::to_string(::getpid());
  Child jackd({"/usr/bin/jackd", "--no-realtime", "-S", "-t", "5000", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"}, {});
  Child wait({"/usr/bin/jack_wait", "-w", "-t", "20"}, {{"JACK_DEFAULT_SERVER", server}});
  if (!jackd.Started() || wait.Wait(120s) != 0) GTEST_SKIP() << "JACK's dummy server could not start here";

  JackListener listener(server);
  ASSERT_TRUE(listener.Ok());
  std::filesystem::create_directories(user.SettingsPath().parent_path());
  std::ofstream(user.SettingsPath()) << "[audio]\ndriver=1\nbuffer=256\nsr=48000\n[midi]\nindev=all inputs (merged)\n";

  auto env = user.Env();
  env["JACK_DEFAULT_SERVER"] = server;
  env["QUORVANE_MIDI_API"] = "jack";
  env["QUORVANE_PAGE_TEST_SCRIPT"] = kPageScript;
  Child app({kProgram}, env);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(user.WaitForLog("SelectMIDIInputs: opened 'qtest:notes'", 120s)) << user.Log();
  ASSERT_TRUE(user.WaitForLog("MainWindow: page shown", 90s)) << user.Log();
  // One client in the graph: the sound and the MIDI input are its ports.
  EXPECT_EQ(ProgramClients(listener.Client()), std::set<std::string>{"Quorvane"});
  EXPECT_EQ(ProgramPorts(listener.Client()), (std::set<std::string>{"Quorvane:outport 0", "Quorvane:outport 1", "Quorvane:in"}));
  // The program's outputs into the test's inputs.
  const char** ports = jack_get_ports(listener.Client(), "^Quorvane:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  ASSERT_NE(ports, nullptr) << "no audio output of the program";
  ASSERT_NE(ports[0], nullptr);
  ASSERT_NE(ports[1], nullptr);
  EXPECT_EQ(jack_connect(listener.Client(), ports[0], "qtest:inL"), 0);
  EXPECT_EQ(jack_connect(listener.Client(), ports[1], "qtest:inR"), 0);
  jack_free(ports);

  // At the default Master Volume (0 dB) this note peaks near 0.42; at -30 dB
  // near 0.013: a quiet first note means the page's change came too early.
  const float loud = listener.PlayNote(69, 24000, kRingFrames, 120s);
  EXPECT_GT(loud, 0.1f) << "a note into the program's MIDI input came out as sound, at the default volume";

  // The page lowers the volume by 30 dB once it has seen that note; the
  // next notes are quiet (a few tries for a page slowed down by the machine).
  float quiet = loud;
  for (int attempt = 0; attempt < 4 && !(quiet >= 0 && quiet < loud / 20); ++attempt)
    quiet = listener.PlayNote(69, 4800, kRingFrames, 120s);
  EXPECT_GE(quiet, 0.0f) << "the JACK server stopped";
  EXPECT_LT(quiet, loud / 20) << "the volume set on the page changed the sound (first note peak " << loud
                              << ", later notes " << quiet << ")";

  app.Signal(SIGTERM);  // File > Quit
  EXPECT_EQ(app.Wait(120s), 0);
  EXPECT_TRUE(std::filesystem::exists(user.SettingsPath()));
  EXPECT_NE(ReadText(user.SettingsPath()).find("driver=1"), std::string::npos);
  EXPECT_NE(ReadText(user.WindowStatePath()).find("\"editorWidth\": 1500"), std::string::npos);

  jackd.Signal(SIGTERM);
  jackd.Wait(120s);
}

// A JACK client of the test with one MIDI input that keeps every byte
// arriving on it, in order (a fixed buffer: the process callback does not
// allocate).
class JackMidiRecorder {
 public:
  JackMidiRecorder(const std::string& server, const char* client) {
    jack_status_t status{};
    mClient = jack_client_open(client, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (mClient == nullptr) return;
    mPort = jack_port_register(mClient, "record", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(mClient, &JackMidiRecorder::Process, this);
    jack_activate(mClient);
  }
  ~JackMidiRecorder() {
    if (mClient) jack_client_close(mClient);
  }
  bool Ok() const { return mClient != nullptr && mPort != nullptr; }
  // The bytes received so far, once at least `count` arrived or the time is up.
  std::vector<uint8_t> WaitFor(size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (mSize.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);  // anything that follows
    return {mBytes.begin(), mBytes.begin() + static_cast<std::ptrdiff_t>(mSize.load())};
  }

 private:
  static int Process(jack_nframes_t n, void* self) {
    auto* r = static_cast<JackMidiRecorder*>(self);
    void* buffer = jack_port_get_buffer(r->mPort, n);
    const jack_nframes_t events = jack_midi_get_event_count(buffer);
    size_t size = r->mSize.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < events; ++i) {
      jack_midi_event_t e{};
      if (jack_midi_event_get(&e, buffer, i) != 0) continue;
      for (size_t b = 0; b < e.size && size < r->mBytes.size(); ++b) r->mBytes[size++] = e.buffer[b];
    }
    r->mSize.store(size, std::memory_order_release);
    return 0;
  }
  jack_client_t* mClient = nullptr;
  jack_port_t* mPort = nullptr;
  std::array<uint8_t, 65536> mBytes{};
  std::atomic<size_t> mSize{0};
};

// A dummy JACK server of the test's own, stopped at the end.
class JackServer {
 public:
  JackServer() : name("qrvn-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(sCount++)) {
    // No device reservation over D-Bus: the dummy driver needs none, and in a
    // D-Bus session of its own the request may wait for a long time.
    mServer = Child({"/usr/bin/jackd", "--no-realtime", "-S", "-t", "5000", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"},
                    {{"JACK_NO_AUDIO_RESERVATION", "1"}});
    Child wait({"/usr/bin/jack_wait", "-w", "-t", "20"}, {{"JACK_DEFAULT_SERVER", name}});
    ok = mServer.Started() && wait.Wait(120s) == 0;
  }
  ~JackServer() {
    mServer.Signal(SIGTERM);
    mServer.Wait(120s);
  }
  std::string name;
  bool ok = false;

 private:
  static inline int sCount = 0;
  Child mServer;
};

// The page asks the plug-in to send the current single voice, named "Init",
// to the TX81Z on channel 1: with the link's own MIDI OUT closed it takes the
// host route, the plug-in's MIDI output.
constexpr const char* kDumpVoiceScript =
    "(function(){var json='{\"operation\":\"dumpVoiceToHardware\",\"name\":\"Init\",\"channel\":0}';"
    "window.webkit.messageHandlers.callback.postMessage({msg:'SAMFUI',msgTag:202,ctrlTag:-1,data:btoa(json)});})()";

// Runs the program over the server with the recorder's port as its MIDI
// output and checks that the voice dump arrives there byte for byte.
void ExpectVoiceDumpOnMidiOutput(const ProgramUser& user, const JackServer& jack, bool setMidiApi) {
  JackMidiRecorder recorder(jack.name, "qrec");
  ASSERT_TRUE(recorder.Ok());
  std::filesystem::create_directories(user.SettingsPath().parent_path());
  std::ofstream(user.SettingsPath()) << "[audio]\ndriver=1\nbuffer=256\nsr=48000\n[midi]\nindev=off\noutdev=qrec:record\n";
  auto env = user.Env();
  env["JACK_DEFAULT_SERVER"] = jack.name;
  if (setMidiApi) env["QUORVANE_MIDI_API"] = "jack";
  env["QUORVANE_PAGE_TEST_SCRIPT"] = kDumpVoiceScript;
  Child app({kProgram}, env);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(user.WaitForLog("SelectMIDIDevice[out]: opened 'qrec:record'", 120s)) << user.Log();
  ASSERT_TRUE(user.WaitForLog("MainWindow: page shown", 90s)) << user.Log();

  std::vector<uint8_t> expected;
  for (const auto& m : BuildVoiceEditBufferMessages(0, kInitVoiceParams, ToHardwareName("Init", kBlankHardwareName)))
    expected.insert(expected.end(), m.begin(), m.end());
  const std::vector<uint8_t> received = recorder.WaitFor(expected.size(), 120s);
  EXPECT_EQ(received, expected) << "the voice dump did not leave on the MIDI output as sent; log:\n" << user.Log();
  EXPECT_TRUE(user.WaitForLog("dumpVoiceToHardware", 120s)) << user.Log();

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(120s), 0);
}

TEST(AppProgram, HostRouteSysExLeavesOnTheMidiOutput) {
  JackServer jack;
  if (!jack.ok) GTEST_SKIP() << "JACK's dummy server could not start here";
  ProgramUser user("midiout");
  ExpectVoiceDumpOnMidiOutput(user, jack, true);
}

// With no MIDI system named, a machine without the ALSA sequencer gets JACK
// MIDI for the program's own devices, as the hardware link's ports do.
TEST(AppProgram, MidiDevicesFallBackToJackWithoutTheSequencer) {
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has the ALSA sequencer";
  JackServer jack;
  if (!jack.ok) GTEST_SKIP() << "JACK's dummy server could not start here";
  ProgramUser user("fallback");
  ExpectVoiceDumpOnMidiOutput(user, jack, false);
  EXPECT_EQ(user.Log().find("creation FAILED"), std::string::npos) << user.Log();
}

// The page plays a note and holds it, once it is shown.
constexpr const char* kHeldNoteScript =
    "window.webkit.messageHandlers.callback.postMessage({msg:'SMMFUI',statusByte:144,dataByte1:69,dataByte2:100});";

// A first start (no settings.ini) with a JACK server running plays through
// JACK: the program's outputs are there, connected to the server's playback
// ports, a note sounds on them, and the choice is kept.
TEST(AppProgram, AFirstStartWithJackRunningPlaysThroughJack) {
  JackServer jack;
  if (!jack.ok) GTEST_SKIP() << "JACK's dummy server could not start here";
  JackListener listener(jack.name);
  ASSERT_TRUE(listener.Ok());
  ProgramUser user("firststart");
  ASSERT_FALSE(std::filesystem::exists(user.SettingsPath()));
  auto env = user.Env();
  env["JACK_DEFAULT_SERVER"] = jack.name;
  env["QUORVANE_MIDI_API"] = "jack";
  env["QUORVANE_PAGE_TEST_SCRIPT"] = kHeldNoteScript;
  Child app({kProgram}, env);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(user.WaitForLog("MainWindow: page shown", 120s)) << user.Log();
  const std::string log = user.Log();
  EXPECT_EQ(log.find("ApplyAudioSettings: no usable"), std::string::npos) << log;
  EXPECT_NE(log.find("Audio: realtime scheduling"), std::string::npos) << log;
  EXPECT_NE(ReadText(user.SettingsPath()).find("driver=1\n"), std::string::npos) << ReadText(user.SettingsPath());
  EXPECT_EQ(ProgramClients(listener.Client()), std::set<std::string>{"Quorvane"});
  EXPECT_EQ(jack_port_connected(jack_port_by_name(listener.Client(), "Quorvane:outport 0")), 1)
      << "the output is not connected to the server's playback port";
  ASSERT_EQ(jack_connect(listener.Client(), "Quorvane:outport 0", "qtest:inL"), 0) << user.Log();
  ASSERT_EQ(jack_connect(listener.Client(), "Quorvane:outport 1", "qtest:inR"), 0);
  // The listener's own note goes nowhere (no MIDI input is chosen on a first
  // start); what it hears is the page's held note.
  float peak = 0;
  for (int attempt = 0; attempt < 10 && peak < 0.1f; ++attempt) peak = listener.PlayNote(60, 4800, 4800, 120s);
  EXPECT_GT(peak, 0.1f) << "the first start does not play\n" << user.Log();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(120s), 0);
}

// A first start where the chosen driver has no device: the main window
// opens, then the message naming the driver, and the log says why.
TEST(AppProgram, NoUsableAudioDeviceOpensTheWindowFirstThenTheMessage) {
  ProgramUser user("noaudio");
  std::filesystem::create_directories(user.SettingsPath().parent_path());
  std::ofstream(user.SettingsPath()) << "[audio]\ndriver=1\n[midi]\nindev=off\n";
  auto env = user.Env();
  env["JACK_DEFAULT_SERVER"] = "qrvn-no-such-server-" + std::to_string(::getpid());
  env["JACK_NO_START_SERVER"] = "1";
  Child app({kProgram}, env);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(user.WaitForLog("Message shown: Please check the audio settings", 90s)) << user.Log();
  const std::string log = user.Log();
  const size_t window = log.find("OpenWindow:"), message = log.find("Message shown:");
  ASSERT_NE(window, std::string::npos) << log;
  EXPECT_LT(window, message) << "the message came before the main window:\n" << log;
  EXPECT_NE(log.find("No usable audio device for the driver JACK."), std::string::npos) << log;
  EXPECT_NE(log.find("ApplyAudioSettings: no usable"), std::string::npos) << log;
  EXPECT_NE(log.find("Audio: "), std::string::npos) << "the audio system's own words are not in the log:\n" << log;
  app.Signal(SIGKILL);
}

// The program's windows seen through the accessibility interface (the test
// runs in a D-Bus session of its own): what a screen reader finds, and the
// actions it can take.
class Accessible {
 public:
  Accessible() = default;
  explicit Accessible(AtspiAccessible* a) : mA(a) {}
  Accessible(const Accessible&) = delete;
  Accessible(Accessible&& o) noexcept : mA(std::exchange(o.mA, nullptr)) {}
  Accessible& operator=(Accessible&& o) noexcept {
    std::swap(mA, o.mA);
    return *this;
  }
  ~Accessible() {
    if (mA) g_object_unref(mA);
  }
  explicit operator bool() const { return mA != nullptr; }
  AtspiAccessible* Get() const { return mA; }

  std::string Name() const { return Text(atspi_accessible_get_name(mA, nullptr)); }
  std::string Role() const { return Text(atspi_accessible_get_role_name(mA, nullptr)); }
  int ChildCount() const { return atspi_accessible_get_child_count(mA, nullptr); }
  Accessible Child(int i) const { return Accessible(atspi_accessible_get_child_at_index(mA, i, nullptr)); }

  // The first descendant with this role and name (the page's own tree is not searched).
  Accessible Find(const std::string& role, const std::string& name) const {
    const int n = ChildCount();
    for (int i = 0; i < n; ++i) {
      Accessible c = Child(i);
      if (!c) continue;
      const std::string r = c.Role();
      if (r == role && c.Name() == name) return c;
      if (r == "document web") continue;
      if (Accessible found = c.Find(role, name)) return found;
    }
    return {};
  }
  // The first descendant with this role whose name begins with prefix.
  Accessible FindPrefix(const std::string& role, const std::string& prefix) const {
    const int n = ChildCount();
    for (int i = 0; i < n; ++i) {
      Accessible c = Child(i);
      if (!c) continue;
      const std::string r = c.Role();
      if (r == role && c.Name().rfind(prefix, 0) == 0) return c;
      if (r == "document web") continue;
      if (Accessible found = c.FindPrefix(role, prefix)) return found;
    }
    return {};
  }
  bool DoFirstAction() const {
    AtspiAction* action = atspi_accessible_get_action_iface(mA);
    if (action == nullptr) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
  }
  // A list's entry chosen as a user would pick it.
  bool SelectChoice(const std::string& item) const {
    Accessible menu = Child(0);
    if (!menu) return false;
    for (int i = 0; i < menu.ChildCount(); ++i) {
      if (menu.Child(i).Name() != item) continue;
      AtspiSelection* selection = atspi_accessible_get_selection_iface(mA);
      if (selection == nullptr) return false;
      const bool done = atspi_selection_select_child(selection, i, nullptr);
      g_object_unref(selection);
      return done;
    }
    return false;
  }
  bool Checked() const {
    AtspiStateSet* states = atspi_accessible_get_state_set(mA);
    const bool checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    g_object_unref(states);
    return checked;
  }

 private:
  static std::string Text(gchar* text) {
    std::string s = text ? text : "";
    g_free(text);
    return s;
  }
  AtspiAccessible* mA = nullptr;
};

// Waits for a window of the application named app with this role and name.
Accessible WaitForWindow(const std::string& app, const std::string& role, const std::string& name,
                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Accessible desktop(atspi_get_desktop(0));
    for (int i = 0; desktop && i < desktop.ChildCount(); ++i) {
      Accessible a = desktop.Child(i);
      if (!a || a.Name() != app) continue;
      for (int w = 0; w < a.ChildCount(); ++w) {
        Accessible window = a.Child(w);
        if (window && window.Role() == role && window.Name() == name) return window;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  return {};
}

// Waits until no window of that role and name is left.
bool WaitForWindowGone(const std::string& app, const std::string& role, const std::string& name) {
  for (int i = 0; i < 100; ++i) {
    if (!WaitForWindow(app, role, name, 1ms)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// Preferences from the File menu: JACK and the test's MIDI output as the
// program's input; OK starts the stream, the choices are in settings.ini and
// the input plays. Then a change of MIDI inputs alone, confirmed with OK,
// leaves the stream running: the connections to it stay.
TEST(AppProgram, PreferencesDialogChoosesJackAndAMidiInput) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session for the accessibility bus";
  JackServer jack;
  if (!jack.ok) GTEST_SKIP() << "JACK's dummy server could not start here";
  JackListener listener(jack.name);
  ASSERT_TRUE(listener.Ok());
  ProgramUser user("prefs");
  std::filesystem::create_directories(user.SettingsPath().parent_path());
  // No audio system chosen yet (an unknown driver opens none and asks nothing).
  std::ofstream(user.SettingsPath()) << "[audio]\ndriver=7\nbuffer=256\nsr=48000\n[midi]\nindev=off\n";
  auto env = user.Env();
  env["JACK_DEFAULT_SERVER"] = jack.name;
  env["QUORVANE_MIDI_API"] = "jack";
  env.erase("NO_AT_BRIDGE");
  Child app({kProgram}, env);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(atspi_init() >= 0);
  // A busy program answers a call on the accessibility bus late; the
  // library's own limit is under a second.
  atspi_set_timeout(60000, 60000);

  Accessible main = WaitForWindow("quorvane", "frame", "Quorvane", 90s);
  ASSERT_TRUE(main) << "the main window is not on the accessibility bus\n" << user.Log();
  // The page has listed the hardware link's ports by now: their clients
  // exist before the audio stream's, as after any start.
  ASSERT_TRUE(user.WaitForLog("MainWindow: page shown", 90s)) << user.Log();
  const auto openPreferences = [&] {
    Accessible item = main.Find("menu item", "Preferences...");
    EXPECT_TRUE(item && item.DoFirstAction());
    return WaitForWindow("quorvane", "dialog", "Preferences", 120s);
  };
  {
    Accessible dialog = openPreferences();
    ASSERT_TRUE(dialog) << user.Log();
    Accessible driver = dialog.Find("combo box", "Audio Driver Type");
    ASSERT_TRUE(driver);
    ASSERT_TRUE(driver.SelectChoice("JACK"));
    Accessible input = dialog.Find("check box", "qtest:notes");
    ASSERT_TRUE(input) << "the test's MIDI output is not among the inputs\n" << user.Log();
    ASSERT_TRUE(input.DoFirstAction());
    ASSERT_TRUE(dialog.Find("push button", "OK").DoFirstAction());
    ASSERT_TRUE(WaitForWindowGone("quorvane", "dialog", "Preferences"));
  }
  ASSERT_TRUE(WaitForText(user.SettingsPath().parent_path(), "settings.ini", "indev=qtest:notes", 120s))
      << ReadText(user.SettingsPath());
  const std::string settings = ReadText(user.SettingsPath());
  EXPECT_NE(settings.find("driver=1\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("sr=48000\n"), std::string::npos) << settings;
  ASSERT_TRUE(user.WaitForLog("SelectMIDIInputs: opened 'qtest:notes'", 120s)) << user.Log();

  // The stream runs: connected to the test's inputs, a note comes out loud.
  // Under the names it always has: "Quorvane" for the sound and the input,
  // whatever else of the program is on the server.
  jack_port_t* inL = jack_port_by_name(listener.Client(), "qtest:inL");
  const auto connectedTo = [&](const char* port, const char* other) {
    for (int attempt = 0; attempt < 600; ++attempt) {
      const char** ports = jack_port_get_all_connections(listener.Client(), jack_port_by_name(listener.Client(), port));
      bool found = false;
      for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) found = found || std::string(ports[i]) == other;
      if (ports) jack_free(ports);
      if (found) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  ASSERT_EQ(jack_connect(listener.Client(), "Quorvane:outport 0", "qtest:inL"), 0) << user.Log();
  ASSERT_EQ(jack_connect(listener.Client(), "Quorvane:outport 1", "qtest:inR"), 0);
  ASSERT_TRUE(connectedTo("qtest:inL", "Quorvane:outport 0"));
  EXPECT_TRUE(connectedTo("qtest:notes", "Quorvane:in"));
  EXPECT_EQ(ProgramClients(listener.Client()), std::set<std::string>{"Quorvane"});
  EXPECT_GT(listener.PlayNote(69, 9600, 9600, 120s), 0.1f) << "the chosen MIDI input did not play\n" << user.Log();

  // MIDI only: the input unticked and ticked again, the input channel
  // changed, OK. A restarted stream would have lost the connection made above.
  {
    Accessible dialog = openPreferences();
    ASSERT_TRUE(dialog) << user.Log();
    // Under JACK the server's period is what runs: shown, no other offered;
    // beside it the realtime scheduling and the xruns.
    Accessible buffer = dialog.Find("combo box", "Audio Buffer Size");
    ASSERT_TRUE(buffer);
    EXPECT_FALSE(buffer.SelectChoice("512")) << "a buffer size the server does not run at is offered";
    Accessible status = dialog.FindPrefix("label", "48000 Hz, 256 frames; realtime scheduling: ");
    ASSERT_TRUE(status) << "the dialog does not say what runs";
    EXPECT_NE(status.Name().find("; xruns: "), std::string::npos) << status.Name();
    Accessible input = dialog.Find("check box", "qtest:notes");
    ASSERT_TRUE(input);
    EXPECT_TRUE(input.Checked());
    ASSERT_TRUE(input.DoFirstAction());
    ASSERT_TRUE(user.WaitForLog("SelectMIDIInputs: closed 'qtest:notes'", 120s)) << user.Log();
    input = dialog.Find("check box", "qtest:notes");
    ASSERT_TRUE(input && input.DoFirstAction());
    ASSERT_TRUE(dialog.Find("combo box", "MIDI Input Channel").SelectChoice("1"));
    ASSERT_TRUE(dialog.Find("push button", "OK").DoFirstAction());
    ASSERT_TRUE(WaitForWindowGone("quorvane", "dialog", "Preferences"));
  }
  // Settled for a moment, as the restart's fade-out would take.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(jack_port_connected(inL), 1) << "the audio stream was restarted for a MIDI change";
  EXPECT_GT(listener.PlayNote(69, 9600, 9600, 120s), 0.1f) << "the input reopened in the dialog does not play";
  EXPECT_NE(ReadText(user.SettingsPath()).find("inchan=1\n"), std::string::npos) << ReadText(user.SettingsPath());

  // An end request while the dialog is open closes it as Cancel does and quits.
  ASSERT_TRUE(openPreferences()) << user.Log();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(120s), 0) << "the program did not quit while its Preferences were open\n" << user.Log();
}

}  // namespace
}  // namespace qrvn::app::testing
