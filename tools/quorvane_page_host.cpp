// quorvane-page-host [--rate HZ] [--dialog PATH]... [--tx81z]: one Quorvane instance behind a page that
// runs elsewhere (a browser test). The page's posted messages come in as JSON
// lines on standard input; every script the plug-in evaluates in the page
// goes out as one line on standard output. The UI timer ticks every 20 ms
// and audio is rendered in 512-sample blocks at real-time pace into nothing.
// End of input ends the program. Each --dialog answers the next native file
// dialog with PATH, in order; dialogs beyond them are cancelled. --tx81z
// replaces the MIDI ports by an in-process bus with one simulated TX81Z on
// it ("TX81Z OUT" to listen to it, "TX81Z IN" to talk to it), so the page can
// drive the hardware link end to end without a unit.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/simulated_tx81z.h"
#include "kit/stream_web_view.h"
#include "platform/clock.h"
#include "platform/fake_midi_backend.h"
#include "platform/scripted_dialogs.h"
#include "plugin/quorvane.h"

namespace {

constexpr int kBlock = 512;
constexpr auto kTick = std::chrono::milliseconds(20);

constexpr const char* kToUnit = "TX81Z IN";
constexpr const char* kFromUnit = "TX81Z OUT";

bool ParseArgs(int argc, char** argv, double& rate, std::vector<std::string>& dialogAnswers, bool& tx81z) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tx81z") {
      tx81z = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (a == "--dialog") {
      dialogAnswers.emplace_back(argv[++i]);
      continue;
    }
    if (a != "--rate") return false;
    char* end = nullptr;
    rate = std::strtod(argv[++i], &end);
    if (end == argv[i] || *end != '\0' || !(rate >= 8000.0 && rate <= 384000.0)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 48000.0;
  std::vector<std::string> dialogAnswers;
  bool tx81z = false;
  if (!ParseArgs(argc, argv, rate, dialogAnswers, tx81z)) {
    std::fprintf(stderr, "usage: quorvane-page-host [--rate HZ] [--dialog PATH]... [--tx81z]  (HZ 8000..384000)\n");
    return 2;
  }
  // Made before the plug-in, so its link opens ports on this bus.
  qrvn::platform::FakeMidiBus bus;
  std::optional<qrvn::platform::ScopedMidiBackend> backend;
  std::optional<qrvn::testing::SimulatedTx81zOnBus> unit;
  if (tx81z) {
    bus.SetInputPorts({kFromUnit});
    bus.SetOutputPorts({kToUnit});
    backend.emplace(bus);
    unit.emplace(bus, kToUnit, kFromUnit);
  }
  std::optional<qrvn::platform::ScriptedDialogs> dialogs;
  if (!dialogAnswers.empty()) {
    dialogs.emplace();
    for (const auto& answer : dialogAnswers) dialogs->Choose(answer);
  }
  // A reader that went away must not kill the host mid-block.
  std::signal(SIGPIPE, SIG_IGN);

  qrvn::Quorvane plugin(qrvn::kit::InstanceInfo{});
  plugin.HostReset(rate, kBlock);
  plugin.HostActivate(true);
  qrvn::kit::StreamWebView view(stdout);
  plugin.AttachWebView(&view);

  std::mutex inputMutex;
  std::deque<std::string> input;
  bool inputEnded = false;
  std::thread reader([&] {
    for (std::string line; std::getline(std::cin, line);) {
      std::lock_guard<std::mutex> lock(inputMutex);
      input.push_back(std::move(line));
    }
    std::lock_guard<std::mutex> lock(inputMutex);
    inputEnded = true;
  });

  std::atomic<bool> stopAudio{false};
  std::thread audio([&] {
    std::vector<double> left(kBlock), right(kBlock);
    double* outputs[2] = {left.data(), right.data()};
    const auto blockTime = std::chrono::duration<double>(kBlock / rate);
    auto next = std::chrono::steady_clock::now();
    while (!stopAudio.load(std::memory_order_relaxed)) {
      plugin.HostProcess(nullptr, outputs, kBlock);
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime);
      std::this_thread::sleep_until(next);
    }
  });

  // The UI thread: page messages, then the timer's work, every 20 ms.
  auto nextTick = std::chrono::steady_clock::now();
  for (;;) {
    std::deque<std::string> batch;
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(inputMutex);
      batch.swap(input);
      ended = inputEnded;
    }
    for (const auto& line : batch) plugin.OnMessageFromWebView(line);
    plugin.Tick();
    if (unit) unit->Pump(qrvn::platform::NowMs());
    if (ended && batch.empty()) break;
    nextTick += kTick;
    std::this_thread::sleep_until(nextTick);
  }

  stopAudio.store(true);
  audio.join();
  reader.join();
  plugin.DetachWebView();
  return 0;
}
