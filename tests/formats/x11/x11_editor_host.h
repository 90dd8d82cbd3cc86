#pragma once
// The small X11 host of the VST3 editor tests (they run under xvfb-run): it
// loads Quorvane.so through its exports, makes an X11 window, gives the view
// its frame and run loop, and reads the processes the view starts.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_home.h"
#include "common/vst3_host.h"
#include "formats/x11/process_tree.h"
#include "formats/vst3/abi/vst3_view.h"
// Xlib (in x11_host.h) last: its macros would clash with the names above.
#include "formats/x11/x11_host.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace qrvn::vst3::x11test {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBundle = QRVN_VST3_BUNDLE_PATH;
const std::string kModulePath = kBundle + "/Contents/x86_64-linux/Quorvane.so";
const std::filesystem::path kShots = QRVN_SCREENSHOT_DIR;
constexpr ParamID kMasterVolume = 104;
constexpr ParamID kMasterTune = 105;

inline std::string ReadText(const std::filesystem::path& path) { return qrvn::testing::ReadProcText(path); }

// Records what the component tells the host.
class Handler final : public Unowned<IComponentHandler> {
 public:
  tresult beginEdit(ParamID) override { return kResultOk; }
  tresult performEdit(ParamID id, ParamValue v) override {
    edits.emplace_back(id, v);
    return kResultOk;
  }
  tresult endEdit(ParamID) override { return kResultOk; }
  tresult restartComponent(int32) override { return kResultOk; }
  std::vector<std::pair<ParamID, double>> edits;
};

// The host's audio thread: blocks of a held note, one after another, counted.
class AudioThread {
 public:
  explicit AudioThread(Instance& instance) : mInstance(instance) {
    EventList on;
    on.NoteOn(0, 69, 0.8f);
    mInstance.Process(512, &on);
    mThread = std::thread([this] {
      while (!mStop.load()) {
        mInstance.Process(512);
        float p = 0;
        for (float s : mInstance.left) p = std::max(p, std::fabs(s));
        mPeak.store(std::max(mPeak.load(), p));
        mBlocks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~AudioThread() { Stop(); }
  void Stop() {
    mStop.store(true);
    if (mThread.joinable()) mThread.join();
  }
  float Peak() const { return mPeak.load(); }
  // True once the thread has completed `count` more blocks; false when it
  // has not within the (generous) limit: it is waiting for something.
  bool CompletesBlocks(int count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const int target = mBlocks.load() + count;
    const auto until = Clock::now() + limit;
    while (mBlocks.load() < target) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  Instance& mInstance;
  std::atomic<bool> mStop{false};
  std::atomic<int> mBlocks{0};
  std::atomic<float> mPeak{0};
  std::thread mThread;
};

using qrvn::testing::Children;

// The editor helpers this process started.
inline std::vector<pid_t> HelperPids() { return Children(::getpid(), "quorvane-editor"); }

// Resident kilobytes of a process and, with its descendants, of its tree.
inline long RssKb(pid_t pid) {
  const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}
inline long TreeRssKb(pid_t pid) {
  long kb = RssKb(pid);
  for (pid_t child : Children(pid)) kb += TreeRssKb(child);
  return kb;
}

inline bool MapsUiToolkit() {
  const std::string maps = ReadText("/proc/self/maps");
  return maps.find("libgtk") != std::string::npos || maps.find("libgdk") != std::string::npos ||
         maps.find("libwebkit") != std::string::npos || maps.find("libjavascriptcore") != std::string::npos;
}

class Vst3EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host.display, nullptr) << "no X display";
    ASSERT_NE(module.factory, nullptr) << module.error;
    instance = std::make_unique<Instance>(module.factory, module.FirstClassId());
    ASSERT_TRUE(instance->ok);
    instance->controller->setComponentHandler(&handler);
  }
  void TearDown() override {
    if (view != nullptr) view->release();
    instance.reset();
  }

  IPlugView* NewView() {
    IPlugView* v = instance->controller->createView(kEditorViewName);
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return nullptr;
    EXPECT_EQ(v->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(v->isPlatformTypeSupported("HWND"), kResultFalse);
    v->setFrame(&host);
    return v;
  }
  // A window at the view's own size (or the given one), the view attached.
  void Open(int w = 0, int h = 0) {
    view = NewView();
    ASSERT_NE(view, nullptr);
    ViewRect r{};
    ASSERT_EQ(view->getSize(&r), kResultOk);
    host.MakeWindow(w > 0 ? w : r.right - r.left, h > 0 ? h : r.bottom - r.top);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(host.window), kPlatformTypeX11EmbedWindowID), kResultOk);
  }
  void Close() {
    if (view == nullptr) return;
    view->removed();
    view->release();
    view = nullptr;
  }
  std::string Log() const { return ReadText(home.root / "tmp" / "quorvane.log"); }
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit, size_t count = 1) {
    return host.RunUntil(
        [&] {
          const std::string log = Log();
          size_t n = 0;
          for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
          return n >= count;
        },
        limit);
  }

  qrvn::testing::TempHome home;
  X11Host host;
  Module module{kModulePath};
  std::unique_ptr<Instance> instance;
  Handler handler;
  IPlugView* view = nullptr;
};

}  // namespace qrvn::vst3::x11test
