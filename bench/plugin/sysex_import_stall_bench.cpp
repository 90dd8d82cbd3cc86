// What a SysEx file import of hostile files costs the UI thread: the longest
// single call the UI thread makes (the request itself, then each timer tick
// until the import has answered) and the whole import's time. Files: 30 MB of
// three-byte SysEx messages, 8000 32-voice banks (32.8 MB), and four such
// bank files in one request. Run with --benchmark_filter to pick one.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/protocol/msg_tags.h"
#include "kit/recording_web_view.h"
#include "plugin/quorvane.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A home of its own, so the library the imports write into is a scratch one.
const fs::path& BenchHome() {
  static const fs::path home = [] {
    char pattern[] = "/tmp/qrvn-import-bench-XXXXXX";
    const fs::path made = ::mkdtemp(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(BenchHome(), ec);
    });
    ::setenv("HOME", made.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) ::unsetenv(v);
    return made;
  }();
  return home;
}

fs::path WriteOnce(const std::string& name, const std::vector<uint8_t>& (*make)()) {
  const fs::path path = BenchHome() / name;
  if (!fs::exists(path)) {
    const std::vector<uint8_t>& bytes = make();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return path;
}

const std::vector<uint8_t>& TinyMessages() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    out.reserve(30'000'000);
    while (out.size() + 3 <= 30'000'000) out.insert(out.end(), {0xF0, 0x01, 0xF7});
    return out;
  }();
  return bytes;
}

const std::vector<uint8_t>& ManyBanks() {
  static std::vector<uint8_t> bytes = [] {
    std::array<uint8_t, qrvn::kVmemBankSize> image{};
    for (int k = 0; k < qrvn::kVmemVoiceCount; ++k) {
      qrvn::EncodeVmemVoice(qrvn::kInitVoiceParams, qrvn::ToHardwareName("BANK " + std::to_string(k + 1),
                                                                         qrvn::kBlankHardwareName),
                            image.data() + qrvn::kVmemVoiceSize * k);
    }
    const std::vector<uint8_t> bank = qrvn::BuildVmemBulk(0, image.data());
    std::vector<uint8_t> out;
    out.reserve(bank.size() * 8000);
    for (int i = 0; i < 8000; ++i) out.insert(out.end(), bank.begin(), bank.end());
    return out;
  }();
  return bytes;
}

void RunImport(benchmark::State& state, const std::vector<fs::path>& paths) {
  nlohmann::json request = {{"operation", "importSysExFile"}, {"what", "voices"}, {"paths", nlohmann::json::array()}};
  for (const fs::path& p : paths) request["paths"].push_back(p.string());
  double longestMs = 0.0;
  double importMs = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    qrvn::kit::RecordingWebView view;
    auto plugin = std::make_unique<qrvn::Quorvane>(qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""});
    plugin->HostReset(48000.0, 512);
    plugin->AttachWebView(&view);
    // An editor that is open has its library list already: the first one of
    // a process (factory presets written, every summary read) is not the
    // import's cost.
    plugin->HandlePresetAction(R"({"operation":"refreshLibrary"})");
    view.Clear();
    request["folder"] = (BenchHome() / "Documents" / "Quorvane" / "Voices" / "Bench").string();
    const std::string text = request.dump();
    state.ResumeTiming();
    const auto answered = [&view] {
      for (const auto& m : view.ArbitraryMessages(qrvn::kMsgTagPresetActionResult)) {
        if (m.Text().find("\"operation\":\"importSysExFile\"") != std::string::npos) return true;
      }
      return false;
    };
    const auto start = Clock::now();
    plugin->HandlePresetAction(text);
    double longest = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (!answered()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the UI timer's period
      const auto tickStart = Clock::now();
      plugin->Tick();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - tickStart).count());
    }
    importMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    longestMs = std::max(longestMs, longest);
    state.PauseTiming();
    plugin->DetachWebView();
    plugin.reset();
    state.ResumeTiming();
  }
  state.counters["ui_longest_ms"] = longestMs;
  state.counters["import_ms"] = importMs;
}

void BM_ImportTinyMessages(benchmark::State& state) {
  RunImport(state, {WriteOnce("tiny.syx", TinyMessages)});
}
void BM_ImportManyBanks(benchmark::State& state) {
  RunImport(state, {WriteOnce("banks.syx", ManyBanks)});
}
void BM_ImportFourBankFiles(benchmark::State& state) {
  const fs::path one = WriteOnce("banks.syx", ManyBanks);
  std::vector<fs::path> paths;
  for (int i = 0; i < 4; ++i) {
    const fs::path copy = BenchHome() / ("banks" + std::to_string(i) + ".syx");
    if (!fs::exists(copy)) fs::copy_file(one, copy);
    paths.push_back(copy);
  }
  RunImport(state, paths);
}

BENCHMARK(BM_ImportTinyMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportManyBanks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportFourBankFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
