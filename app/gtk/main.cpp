// quorvane: the standalone program. One window with the editor page, sound
// through ALSA, PulseAudio or JACK, any number of MIDI inputs merged, a
// Preferences dialog, settings kept in settings.ini, a second start raising
// the first window, and screenshots on request.
//
//   quorvane [--no-io] [--screenshot FILE.png]
//   quorvane --help | --version   (print and quit, before anything starts)
//
// --screenshot opens no audio or MIDI, saves the editor as a PNG once the
// page has been shown and quits. QUORVANE_MIDI_API=jack|alsa picks the MIDI
// system. QUORVANE_PAGE_TEST_SCRIPT, for the end-to-end tests, is a script
// run in the page once it is shown, as the page's own code would run; a
// script that sets window.quorvaneScreenshotReady to false holds the
// screenshot back until it sets it to true (it still waits no longer than a
// page that never loads).
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/accelerator_keys.h"
#include "app/app_midi_backend.h"
#include "app/audio_host.h"
#include "app/gtk/gtk_services.h"
#include "editor/protocol/window_state.h"
#include "editor/web_view/gtk_web_view.h"
#include "app/gtk/preferences_dialog.h"
#include "app/host_settings.h"
#include "app/jack_client.h"
#include "app/jack_midi_backend.h"
#include "app/midi_devices.h"
#include "app/midi_output_forwarder.h"
#include "app/preferences_model.h"
#include "app/screenshot_file.h"
#include "app/single_instance.h"
#include "app/ui_timer_pace.h"
#include "plugin/crash_handler.h"
#include "platform/logger.h"
#include "kit/thread_tags.h"
#include "plugin/quorvane.h"
#include "quorvane_build_info.h"

namespace qrvn::app {
namespace {

constexpr guint kScreenshotDelayMs = 500;
// How often a quit request looks whether its dialogs have closed.
constexpr guint kQuitCheckMs = 50;
// Ticked MIDI inputs that came back are looked for once a second.
constexpr gint64 kInputCheckUs = G_USEC_PER_SEC;
// A page that never finishes loading still gets its picture taken, but a
// busy machine may need minutes to show the page, and then the page's own
// script (a test's clicks) time to run: the wait is long before the page
// shows and a minute and a half after it.
constexpr gint64 kScreenshotDeadlineUs = 240 * G_USEC_PER_SEC;
constexpr gint64 kScreenshotAfterShownUs = 90 * G_USEC_PER_SEC;
constexpr const char* kSplashGoneProbe =
    "(function(){var s=document.getElementById('splash');return !s||s.classList.contains('hidden');})()";
// The picture waits for the page's fonts too: taken earlier, the title is
// drawn in a fallback font.
constexpr const char* kScreenshotReadyProbe =
    "window.quorvaneScreenshotReady!==false&&(!document.fonts||document.fonts.status==='loaded')";

// Answers every modal dialog that is shown as its Cancel would (each
// gtk_dialog_run then returns to its caller); false when there was none.
bool CloseModalDialogs() {
  bool any = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    if (!GTK_IS_DIALOG(window) || !gtk_window_get_modal(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
    any = true;
  }
  g_list_free(windows);
  return any;
}

struct CommandLine {
  bool noIo = false;
  std::string screenshotPath;
};

constexpr const char* kUsage =
    "Usage: quorvane [--no-io] [--screenshot FILE.png]\n"
    "  or:  quorvane --help | --version\n"
    "Quorvane, an FM synthesizer after the Yamaha TX81Z: the editor in a window, sound\n"
    "through ALSA, PulseAudio or JACK, the MIDI inputs chosen in Preferences (Ctrl+,).\n"
    "  --no-io                run without sound or MIDI devices\n"
    "  --screenshot FILE.png  save a picture of the window and quit (no sound or MIDI)\n"
    "  --help                 print this and quit\n"
    "  --version              print the version and quit\n"
    "A second start brings the running window to the front. QUORVANE_MIDI_API=jack|alsa\n"
    "picks the MIDI system. The command line: quorvane-shell --help.\n";

// --help and --version are answered before anything starts (the single
// instance, the display, the audio): true with the exit status when one of
// them was given.
bool AnswersAtOnce(int argc, char** argv, int& status) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--screenshot") ++i;  // its path is no option
    else if (a == "--help" || a == "-h" || a == "--version") {
      const std::string text = a == "--version"
                                   ? std::string("quorvane ") + build_info::kVersion + "\n" + build_info::kVersionNotice
                                   : std::string(kUsage) + build_info::kReportLine;
      const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
      status = written ? 0 : 1;
      return true;
    }
  }
  return false;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--screenshot" && i + 1 < argc) cl.screenshotPath = argv[++i];
    if (a == "--no-io") cl.noIo = true;
  }
  if (!cl.screenshotPath.empty()) cl.noIo = true;
  return cl;
}

// Everything the program owns: the plug-in, its devices and its settings.
class AppHost : public AudioBlockRunner::BlockSource {
 public:
  // jack is the program's one JACK client: the JACK driver's outputs, and the
  // MIDI ports when MIDI is on JACK (midiOnJack).
  AppHost(bool noIo, JackClient& jack, MidiApiChoice midiApi)
      : plugin(kit::InstanceInfo{kit::EAPI::kApp, "standalone"}),
        jack(jack),
        midiBackend(MidiApiIsJack(midiApi) ? std::make_unique<JackAppMidiBackend>(jack) : MakeRtMidiAppBackend(midiApi)),
        midi(*midiBackend, router, settings, [this] { SaveSettings(); }),
        audio(*this, settings,
              [&jack](uint32_t driver) { return driver == kDriverJack ? MakeJackAudioApi(jack) : MakeRtAudioApi(driver); },
              [this] { SaveSettings(); }, [this](const char* text) { ShowError(text); }),
        noIo(noIo) {
    audio.SetNoIo(noIo);
    plugin.SetRenderingLive(true);
    audio.SetPrepare([this](double rate) { plugin.HostReset(rate, AudioBlockRunner::kBlockSize); });
    // MIDI that arrives while the UI timer sleeps at its slowest pace wakes
    // it: from the input's thread into the main loop, where the main window
    // sets its pace.
    router.SetWake([this] {
      g_idle_add(+[](gpointer self) -> gboolean {
        auto* host = static_cast<AppHost*>(self);
        if (host->onMidiWake) host->onMidiWake();
        return G_SOURCE_REMOVE;
      }, this);
    });
  }

  void Init() {
    settingsPath = DefaultSettingsPath();
    const bool firstStart = !std::filesystem::exists(settingsPath);
    LoadAndRewriteSettings(settingsPath, settings);
    // The first start plays through a JACK server that is running (a user who
    // runs one routes everything through it), else through the system default.
    if (firstStart && !noIo && jack.EnsureOpen()) {
      Logger::Instance().Log("Settings: first start with a JACK server running: JACK chosen");
      settings.driver = kDriverJack;
      SaveSettings();
    }
    audio.RecreateAudioApi();
    audio.ListAudioDevices();
    if (!noIo) {
      midi.InitMidi();
      midi.ProbeMidiIO();
      midi.SelectMIDIDevice(MidiDevices::kInput, settings.midiInput);
      midi.SelectMIDIDevice(MidiDevices::kOutput, settings.midiOutput);
    }
    plugin.HostReset(44100.0, AudioBlockRunner::kBlockSize);
    plugin.OnParamReset(kit::EParamSource::kReset);
    plugin.HostActivate(true);
  }

  void Shutdown() {
    LogMissedCycles();
    router.SetClosing();
    audio.StopAudioStream();
    midi.Close();
  }

  void SaveSettings() { WriteSettingsFile(settingsPath, settings); }

  // Once a second (UI timer): a JACK server that went away is said so and
  // looked for until it is back, then the sound starts again at whatever
  // rate and period it runs; cycles it ran without the program are logged.
  void CheckJackServer() {
    if (jack.ServerGone()) {
      if (!jackGoneLogged)
        Logger::Instance().Log("JACK: the server went away; the program looks for it and plays again when it is back");
      jackGoneLogged = true;
      if (!jack.Reconnect()) return;
      if (settings.driver == kDriverJack) {
        audio.ListAudioDevices();
        audio.ApplyAudioSettings();
      }
    }
    jackGoneLogged = false;
    jack.RetryLostConnections();
    LogMissedCycles();
  }

  void LogMissedCycles() {
    const uint64_t missed = jack.MissedCycles();
    if (missed <= jackMissedLogged) return;
    Logger::Instance().Log("JACK: %llu cycles ran without the program (still busy with an earlier one); the MIDI sent "
                           "in them did not reach it (%llu in all)",
                           static_cast<unsigned long long>(missed - jackMissedLogged),
                           static_cast<unsigned long long>(missed));
    jackMissedLogged = missed;
  }

  void ShowError(const char* text) {
    if (mainWindow == nullptr) {
      // At start the main window opens first; the message follows it.
      pendingError = text;
      return;
    }
    Logger::Instance().Log("Message shown: %s", text);
    GtkWidget* box = gtk_message_dialog_new(mainWindow, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), "Error");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  // The device's thread: each callback's time for the merged MIDI inputs...
  void BeginCallback(uint64_t frame, unsigned frames, int64_t nowNs) override {
    router.BeginCallback(frame, frames, nowNs, audio.SampleRate());
  }

  // ...then one 64-sample block with what is due in it, each at its frame.
  void RenderBlock(double** outputs, int frames, uint64_t frame) override {
    const kit::AudioThreadScope audioThread;
    router.BeginBlock(frame, frames);
    int nMidi = 0, nSysEx = 0;
    while (nMidi < static_cast<int>(mMidi.size()) && router.PopMidi(mMidi[static_cast<size_t>(nMidi)])) ++nMidi;
    while (nSysEx < static_cast<int>(mSysEx.size()) && router.PopSysEx(mSysExData[static_cast<size_t>(nSysEx)])) {
      const auto& r = mSysExData[static_cast<size_t>(nSysEx)];
      mSysEx[static_cast<size_t>(nSysEx)] = kit::ISysEx(r.offset, r.data, r.size);
      ++nSysEx;
    }
    plugin.HostProcess(nullptr, outputs, frames, std::span<const kit::IMidiMsg>(mMidi.data(), static_cast<size_t>(nMidi)),
                       std::span<const kit::ISysEx>(mSysEx.data(), static_cast<size_t>(nSysEx)));
    // What the plug-in sent leaves on the MIDI output chosen in Preferences
    // (sent from the UI timer); its bounded output lists are then emptied.
    midiOut.TakeBlock(plugin.MidiOutput(), plugin.PendingSysExOutput());
    plugin.ClearMidiOutput();
  }

  static std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }

  Quorvane plugin;
  JackClient& jack;
  HostSettings settings;
  std::filesystem::path settingsPath;
  MidiInputRouter router;
  MidiOutputForwarder midiOut;
  std::unique_ptr<AppMidiBackend> midiBackend;
  MidiDevices midi;
  AudioHost audio;
  bool noIo;
  GtkWindow* mainWindow = nullptr;
  std::string pendingError;  // a message from before the main window existed
  std::function<void()> onMidiWake;  // the UI thread's, like everything above
  bool jackGoneLogged = false;
  uint64_t jackMissedLogged = 0;

 private:
  std::array<kit::IMidiMsg, 256> mMidi{};
  std::array<MidiInputRouter::SysExRecord, 8> mSysExData{};
  std::array<kit::ISysEx, 8> mSysEx{};
};

// The main window: menu bar and the editor page.
class MainWindow {
 public:
  MainWindow(AppHost& host, SingleInstance& instance, std::string screenshotPath)
      : mHost(host), mInstance(instance), mScreenshotPath(std::move(screenshotPath)), mView(host.plugin) {
    mWindow = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    host.mainWindow = mWindow;
    gtk_window_set_title(mWindow, "Quorvane");
    gtk_window_set_icon_name(mWindow, "quorvane");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(mWindow), box);
    gtk_box_pack_start(GTK_BOX(box), BuildMenu(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), mView.Widget(), TRUE, TRUE, 0);
    gtk_widget_set_size_request(mView.Widget(), host.plugin.GetEditorWidth(), host.plugin.GetEditorHeight());
    gtk_window_set_position(mWindow, GTK_WIN_POS_CENTER);
    mNative = std::make_unique<GtkEditorWindow>(mWindow, mView.Widget());

    g_signal_connect(mWindow, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<MainWindow*>(self)->Destroy();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(mView.Widget(), "size-allocate",
                     G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                       static_cast<MainWindow*>(self)->OnResize(a->width, a->height);
                     }),
                     this);
    mView.onLoaded = [this] {
      if (mLoadedAtUs == 0) mLoadedAtUs = g_get_monotonic_time();
    };
  }

  void Show() {
    gtk_widget_show_all(GTK_WIDGET(mWindow));
    mHost.plugin.OpenWindow(mNative.get());
    mHost.plugin.SetEditorWindowHandle(mWindow);
    mHost.plugin.AttachWebView(&mView);
    // The editor's own size request served only for the first layout; its
    // minimum comes from the window policy from now on.
    mNative->UpdateMinimumSize();
    // The window's first size reaches the editor as every later one will.
    GtkAllocation a;
    gtk_widget_get_allocation(mView.Widget(), &a);
    mLastWidth = mLastHeight = -1;
    OnResize(a.width, a.height);
    StartTimer();
    mHost.onMidiWake = [this] { Repace(); };
    // Hidden or minimised, the timer slows; shown again, it is back at once.
    for (const char* signal : {"map-event", "unmap-event", "window-state-event"}) {
      g_signal_connect_after(mWindow, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                               static_cast<MainWindow*>(self)->Repace();
                               return FALSE;
                             }),
                             this);
    }
    if (mInstance.ListenFd() >= 0) {
      mInstanceWatch = g_unix_fd_add(mInstance.ListenFd(), G_IO_IN, +[](gint, GIOCondition, gpointer self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        if (w->mInstance.TakeActivateRequests()) {
          Logger::Instance().Log("SingleInstance: activated by a second start");
          gtk_window_present(w->mWindow);
        }
        return G_SOURCE_CONTINUE;
      }, this);
    }
    // A polite end request (logout, a service manager) quits as File > Quit
    // does, once the dialogs open (Preferences, a message) are closed as
    // Cancel closes them: they run inside the request's own handling.
    mSignalWatch = g_unix_signal_add(SIGTERM, +[](gpointer self) -> gboolean {
      auto* w = static_cast<MainWindow*>(self);
      w->mSignalWatch = 0;
      w->mQuitWatch = g_timeout_add(kQuitCheckMs, +[](gpointer self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        if (CloseModalDialogs()) return G_SOURCE_CONTINUE;  // gone by the next look
        w->mQuitWatch = 0;
        gtk_menu_item_activate(GTK_MENU_ITEM(w->mQuitItem));
        return G_SOURCE_REMOVE;
      }, w);
      return G_SOURCE_REMOVE;
    }, this);
    mShownAtUs = g_get_monotonic_time();
    if (!mHost.pendingError.empty()) {
      g_idle_add(+[](gpointer self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        const std::string text = std::move(w->mHost.pendingError);
        w->mHost.pendingError.clear();
        if (!w->mDestroyed) w->mHost.ShowError(text.c_str());
        return G_SOURCE_REMOVE;
      }, this);
    }
  }

  GtkWindow* Gtk() const { return mWindow; }

  // Later, from the main loop: a forwarded key arrives inside a page message.
  void PreferencesSoon() {
    g_idle_add(+[](gpointer self) -> gboolean {
      static_cast<MainWindow*>(self)->Preferences();
      return G_SOURCE_REMOVE;
    }, this);
  }


  void Destroy() {
    if (mDestroyed) return;
    mDestroyed = true;
    mHost.onMidiWake = nullptr;
    if (mTimer) g_source_remove(mTimer);
    if (mInstanceWatch) g_source_remove(mInstanceWatch);
    if (mSignalWatch) g_source_remove(mSignalWatch);
    if (mQuitWatch) g_source_remove(mQuitWatch);
    mHost.plugin.CloseWindow();
    mHost.plugin.SetEditorWindowHandle(nullptr);
    mHost.plugin.DetachWebView();
    mHost.Shutdown();
    gtk_widget_destroy(GTK_WIDGET(mWindow));
    mHost.mainWindow = nullptr;
    gtk_main_quit();
  }

 private:
  GtkWidget* BuildMenu() {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(mWindow, accel);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* file = gtk_menu_item_new_with_mnemonic("_File");
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), menu);
    GtkWidget* prefs = gtk_menu_item_new_with_mnemonic("_Preferences...");
    gtk_widget_add_accelerator(prefs, "activate", accel, GDK_KEY_comma, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    GtkWidget* shot = gtk_menu_item_new_with_mnemonic("Save _Screenshot");
    GtkWidget* quit = gtk_menu_item_new_with_mnemonic("_Quit");
    mQuitItem = quit;
    for (GtkWidget* item : {prefs, shot, quit}) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);
    // From the main loop, not inside whatever activated the item (an
    // accessibility request must get its answer before the dialog runs).
    g_signal_connect(prefs, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       static_cast<MainWindow*>(self)->PreferencesSoon();
                     }),
                     this);
    g_signal_connect(shot, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       static_cast<MainWindow*>(self)->MenuScreenshot();
                     }),
                     this);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       static_cast<MainWindow*>(self)->Destroy();
                     }),
                     this);
    return bar;
  }

  void Preferences() {
    PreferencesModel model(mHost.settings, mHost.audio, mHost.midi, [this] { mHost.SaveSettings(); });
    RunPreferencesDialog(mWindow, model);
  }

  void OnResize(int width, int height) {
    if (width == mLastWidth && height == mLastHeight) return;
    mLastWidth = width;
    mLastHeight = height;
    // In a window smaller than the page's minimum (a small screen at a large
    // scale) the page is drawn smaller to fit.
    webkit_web_view_set_zoom_level(mView.View(), PageFitZoom(width, height));
    const int scale = std::max(1, gtk_widget_get_scale_factor(mView.Widget()));
    if (mHost.plugin.IsWindowOpen()) mHost.plugin.OnParentWindowResize(width * scale, height * scale);
  }

  void StartTimer() {
    mTimer = g_timeout_add(mPace.IntervalMs(), +[](gpointer self) -> gboolean {
      auto* w = static_cast<MainWindow*>(self);
      w->mInTick = true;
      w->Tick();
      const bool replaced = w->Repace();
      w->mInTick = false;
      return replaced ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, this);
  }

  bool WindowShown() const {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(mWindow));
    return gtk_widget_get_mapped(GTK_WIDGET(mWindow)) && window != nullptr &&
           (gdk_window_get_state(window) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
  }

  // The timer set to the pace the window and the link want now; true when
  // it was replaced (the running one is to stop).
  bool Repace() {
    if (mDestroyed || mTimer == 0) return false;
    UiTimerState state;
    state.windowShown = WindowShown();
    state.linkWork = mHost.plugin.Link().WorkUnderWay();
    state.linkInOpen = mHost.plugin.Link().LinkInOpen();
    state.midiInputs = mHost.router.Received();
    state.nowMs = g_get_monotonic_time() / 1000;
    const bool changed = mPace.Update(state);
    // Armed after each look at the inputs: a message after it wakes the loop.
    if (mPace.WakeOnInput()) mHost.router.ArmWake();
    if (!changed) return false;
    const guint old = mTimer;
    StartTimer();
    // From the old timer's own tick, its source goes by its return value.
    if (!mInTick) g_source_remove(old);
    return true;
  }

  void Tick() {
    mHost.plugin.Tick();
    mHost.midiOut.Drain(mHost.midi.Output());
    mHost.audio.LogRealtimeScheduling();
    const gint64 now = g_get_monotonic_time();
    if (now - mInputCheckAtUs >= kInputCheckUs) {
      mInputCheckAtUs = now;
      mHost.midi.ReopenReturnedInputs();
      mHost.CheckJackServer();
    }
    // The page shows its splash until it has its state; what follows the
    // page being shown (the screenshot, a test's page script) waits for that.
    if (mLoadedAtUs != 0 && mPageShownAtUs == 0 && !mProbing) {
      mProbing = true;
      mView.EvaluateJavaScript(kSplashGoneProbe, [this](const std::string& result) {
        mProbing = false;
        if (result != "true" || mPageShownAtUs != 0) return;
        mPageShownAtUs = g_get_monotonic_time();
        Logger::Instance().Log("MainWindow: page shown");
        const std::string script = AppHost::EnvText("QUORVANE_PAGE_TEST_SCRIPT");
        if (!script.empty()) mView.EvaluateJavaScript(script, {});
      });
    }
    if (mScreenshotPath.empty() || mShotTaken) return;
    const gint64 delay = kScreenshotDelayMs * 1000;
    const bool settled = mPageShownAtUs != 0 && now - mPageShownAtUs >= delay && now - mShownAtUs >= delay;
    if (now - mShownAtUs >= kScreenshotDeadlineUs ||
        (mPageShownAtUs != 0 && now - mPageShownAtUs >= kScreenshotAfterShownUs)) {
      TakeScreenshotAndQuit();
    } else if (settled && !mProbing) {
      mProbing = true;
      mView.EvaluateJavaScript(kScreenshotReadyProbe, [this](const std::string& result) {
        mProbing = false;
        if (result == "true") TakeScreenshotAndQuit();
      });
    }
  }

  void TakeScreenshotAndQuit() {
    if (mShotTaken) return;
    mShotTaken = true;
    Capture([this](std::vector<uint8_t> png) {
      if (png.empty() || !WriteFileReplacing(mScreenshotPath, png))
        Logger::Instance().Log("Screenshot: could not save %s", mScreenshotPath.c_str());
      Destroy();
    });
  }

  void MenuScreenshot() {
    Capture([this](std::vector<uint8_t> png) {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      const std::string path = MenuScreenshotPath(SingleInstance::RuntimeFolder(), local);
      if (png.empty() || !WriteNewFile(path, png)) {
        GtkWidget* box = gtk_message_dialog_new(mWindow, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                                "Failed to save screenshot");
        gtk_window_set_title(GTK_WINDOW(box), "Error");
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        return;
      }
      GtkWidget* box = gtk_message_dialog_new(mWindow, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                              "Screenshot saved to:\n%s\n\nOpen it?", path.c_str());
      gtk_window_set_title(GTK_WINDOW(box), "Screenshot Saved");
      const bool open = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_YES;
      gtk_widget_destroy(box);
      if (open) OpenWithDesktop(path);
    });
  }

  // The editor as a PNG: the web view draws its visible part itself; when it
  // cannot, the window's pixels are read back.
  template <typename Done>
  void Capture(Done done) {
    struct Pending {
      MainWindow* self;
      Done done;
    };
    webkit_web_view_get_snapshot(
        mView.View(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::vector<uint8_t> png;
          if (surface != nullptr && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
            cairo_surface_flush(surface);
            png = EncodePng(BgrxToOpaqueRgba(cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
                                             cairo_image_surface_get_height(surface),
                                             cairo_image_surface_get_stride(surface)),
                            cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
          }
          if (surface) cairo_surface_destroy(surface);
          if (error) g_error_free(error);
          if (png.empty()) png = p->self->CaptureFromWindow();
          p->done(std::move(png));
        },
        new Pending{this, std::move(done)});
  }

  std::vector<uint8_t> CaptureFromWindow() {
    GtkWidget* w = mView.Widget();
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    GdkWindow* window = gtk_widget_get_window(w);
    if (window == nullptr || a.width <= 0 || a.height <= 0) return {};
    const int x = gtk_widget_get_has_window(w) ? 0 : a.x, y = gtk_widget_get_has_window(w) ? 0 : a.y;
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, x, y, a.width, a.height);
    if (pixbuf == nullptr) return {};
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        const guchar* p = pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(col) * channels;
        uint8_t* o = rgba.data() + (static_cast<size_t>(row) * width + col) * 4;
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        o[3] = 255;
      }
    g_object_unref(pixbuf);
    return EncodePng(rgba, width, height);
  }

  AppHost& mHost;
  SingleInstance& mInstance;
  std::string mScreenshotPath;
  GtkWebView mView;
  GtkWindow* mWindow = nullptr;
  std::unique_ptr<GtkEditorWindow> mNative;
  guint mTimer = 0;
  guint mInstanceWatch = 0;
  guint mSignalWatch = 0;
  guint mQuitWatch = 0;
  gint64 mShownAtUs = 0;
  gint64 mLoadedAtUs = 0;
  gint64 mPageShownAtUs = 0;
  bool mProbing = false;
  GtkWidget* mQuitItem = nullptr;
  bool mShotTaken = false;
  bool mDestroyed = false;
  int mLastWidth = -1, mLastHeight = -1;
  gint64 mInputCheckAtUs = 0;
  UiTimerPace mPace;
  bool mInTick = false;
};

int Run(int argc, char** argv) {
  if (int status = 0; AnswersAtOnce(argc, argv, status)) return status;
  SingleInstance instance;
  const std::string runtime = SingleInstance::RuntimeFolder();
  if (!instance.Acquire(runtime) && instance.HeldElsewhere()) {
    // Another run of this user: its window comes to the front instead.
    SingleInstance::SendActivate(runtime);
    return 0;
  }

  AppCrashHandler::Install();
  const CommandLine cl = ParseCommandLine(argc, argv);
  PrepareSoftwareDrawing();
  StopMemoryPressurePolling();
  UseSystemAllocatorInWebProcess();
  gtk_init(&argc, &argv);
  g_set_prgname("quorvane");

  // On JACK the program is one client: the audio outputs and every MIDI port
  // (its devices', the hardware link's) are ports of this one. It outlives
  // everything that makes ports on it.
  JackClient jack("Quorvane");
  const MidiApiChoice midiApi = ParseMidiApi(AppHost::EnvText("QUORVANE_MIDI_API"));
  // Before the plug-in exists: its link ports are made through this.
  LinkPortBackend rtLinkPorts(platform::RtMidiBackend());
  JackLinkPortBackend jackLinkPorts(jack);
  NoLinkPortBackend noLinkPorts;
  platform::ScopedMidiBackend linkPortsScope(
      cl.noIo ? static_cast<platform::MidiBackend&>(noLinkPorts)
              : MidiApiIsJack(midiApi) ? static_cast<platform::MidiBackend&>(jackLinkPorts) : rtLinkPorts);
  auto host = std::make_unique<AppHost>(cl.noIo, jack, midiApi);
  host->Init();
  host->audio.ApplyAudioSettings();

  GtkTextClipboard clipboard;
  GioShellOpener opener;
  platform::ScopedClipboard clipboardScope(clipboard);
  platform::ScopedShellOpener openerScope(opener);

  {
    MainWindow window(*host, instance, cl.screenshotPath);
    GtkFileDialogs dialogs(window.Gtk());
    platform::SetDialogBackend(&dialogs);
    AcceleratorKeyPoster keys([&window](AcceleratorKeyPoster::Command) { window.PreferencesSoon(); });
    platform::ScopedKeyPoster keysScope(keys);
    window.Show();
    gtk_main();
    platform::SetDialogBackend(nullptr);
  }
  host.reset();
  return 0;
}

}  // namespace
}  // namespace qrvn::app

int main(int argc, char** argv) {
  try {
    return qrvn::app::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane: %s\n", e.what());
    return 1;
  }
}
