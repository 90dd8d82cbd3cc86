// States saved by the plug-in, kept in the tree with the hash of what each
// renders, so every later build restores them and must render them alike:
// a project a user saved is a promise that it reopens sounding the same.
//
// tests/formats/states/ holds each state as a host saved it (the VST3
// component state: the state chunk and the bypass word) and renders.txt
// the hash of each one's render (a 64-bit FNV-1a of the float samples'
// bits, left and right interleaved): restored through the bundle's entry
// points into a fresh instance, then a fixed chord from a transport start
// at fixed block sizes (tests/common/vst3_state_render.h).
//
// A change that must alter one of these renders says so in its commit
// message, with why, and keeps the old file reading as it did: the file is
// never rewritten to match a new build, since hosts keep the old bytes. A
// new behaviour that an old state cannot express is a new state added here,
// not a changed one. To add one, describe it in kKeptStates below and run
//   QRVN_KEEP_STATES_TO=tests/formats/states build/release/tests/test_formats
//     --gtest_filter=KeptStates.WriteWhenAsked
// which writes every state of the list and renders.txt from this build;
// commit only the new file and its line.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/render_hash.h"
#include "common/temp_home.h"
#include "common/vst3_host.h"
#include "common/vst3_state_render.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;

const std::filesystem::path kStatesDir = QRVN_KEPT_STATES_DIR;
constexpr int32 kBlock = 256;
constexpr int32 kRenderSamples = 24000;

// The normalised value of a plain one.
double Norm(Instance& inst, ParamID id, double plain) { return inst.controller->plainParamToNormalized(id, plain); }

// A learned controller: the CC-map entry of row parameter id.
void Learn(Instance& inst, ParamID id, int cc) {
  ASSERT_EQ(inst.controller->setParamNormalized(161 + id, (cc + 1) / 128.0), kResultOk);
}

// Parameter changes as a host's automation sends them: in one block, at
// offsets, some between the parameters' steps.
void Automate(Instance& inst, const std::vector<std::pair<ParamID, double>>& values) {
  ParameterChanges changes;
  int32 at = 0;
  for (const auto& [id, v] : values) changes.Add(id, (at++ * 7) % kBlock, v);
  inst.Process(kBlock, nullptr, &changes);
}

// A voice of its own: algorithm 5, a bright modulator, a slow vibrato.
std::vector<std::vector<uint8_t>> VoiceDump() {
  qrvn::VoiceParams voice = qrvn::kInitVoiceParams;
  voice[qrvn::kVpAlgorithm] = 4;
  voice[qrvn::kVpFeedback] = 5;
  voice[qrvn::kVpLfoSpeed] = 30;
  voice[qrvn::kVpLfoPitchModDepth] = 20;
  voice[qrvn::kVpPitchModSensitivity] = 4;
  voice.Op(2, qrvn::kOpOutputLevel) = 80;
  voice.Op(2, qrvn::kOpFrequency) = 8;
  voice.Op(2, qrvn::kOpWaveform) = 3;
  voice.Op(3, qrvn::kOpOutputLevel) = 90;
  voice.Op(1, qrvn::kOpReleaseRate) = 7;
  uint8_t vced[qrvn::kVcedSize];
  uint8_t aced[qrvn::kAcedSize];
  qrvn::EncodeVcedAced(voice, "KEPT BELL ", vced, aced);
  return {qrvn::BuildAcedBulk(0, aced), qrvn::BuildVcedBulk(0, vced)};
}

// A 32-voice bank whose voices differ (algorithm and feedback), and a
// Performance of two parts from it on channel 1, one an octave up.
std::vector<uint8_t> BankBulk() {
  std::array<qrvn::VoiceParams, qrvn::kVmemVoiceCount> voices{};
  std::array<qrvn::HardwareName, qrvn::kVmemVoiceCount> names{};
  for (int32_t k = 0; k < qrvn::kVmemVoiceCount; ++k) {
    voices[static_cast<size_t>(k)] = qrvn::kInitVoiceParams;
    voices[static_cast<size_t>(k)][qrvn::kVpAlgorithm] = k % 8;
    voices[static_cast<size_t>(k)][qrvn::kVpFeedback] = (k / 8) % 8;
    voices[static_cast<size_t>(k)].Op(2, qrvn::kOpOutputLevel) = 60 + k;
    names[static_cast<size_t>(k)] = qrvn::kBlankHardwareName;
    const std::string name = "KEPT " + std::to_string(k + 1);
    for (size_t i = 0; i < name.size(); ++i) names[static_cast<size_t>(k)][i] = name[i];
  }
  std::array<uint8_t, qrvn::kVmemBankSize> image{};
  qrvn::EncodeVmemBank(voices.data(), names.data(), image.data());
  return qrvn::BuildVmemBulk(0, image.data());
}

std::vector<uint8_t> PerformanceBulk() {
  qrvn::PcedData pced;
  pced.parts[0] = {4, 9, 0, 0, 127, 7, 24, 99, 3, 3, 0};
  pced.parts[1] = {4, 22, 0, 0, 127, 9, 36, 80, 2, 3, 0};
  const std::string name = "KEPT PF";
  for (size_t i = 0; i < name.size(); ++i) pced.name[i] = name[i];
  std::array<uint8_t, qrvn::kPcedSize> block{};
  qrvn::EncodePced(pced, block.data());
  return qrvn::BuildPcedBulk(0, block.data());
}

// FX n Type is ID 107 + 9 (n - 1); its knob Pk is 108 + 9 (n - 1) + k.
constexpr ParamID FxType(int slot) { return 107 + 9 * (slot - 1); }
constexpr ParamID FxKnob(int slot, int k) { return 108 + 9 * (slot - 1) + k; }

struct KeptState {
  const char* name;
  void (*make)(Instance&);
};

// Every state this list makes is kept; an entry is never changed once its
// file is committed (a new one is added instead).
const KeptState kKeptStates[] = {
    // Host automation on voice, volume, tune and effect parameters (some
    // between steps), the first five effect types, settings kept by name,
    // learned controllers.
    {"voice-automation-fx1-5",
     [](Instance& inst) {
       std::vector<std::pair<ParamID, double>> values = {
           {76, Norm(inst, 76, 3)},       {77, Norm(inst, 77, 6)},  {26, 0.7171},  {23, Norm(inst, 23, 9)},
           {80, 0.4}, {82, 0.25},         {83, Norm(inst, 83, 3)},  {104, 0.6},    {106, 0.53},
           {105, 0.55},                   {158, 0.0},               {159, Norm(inst, 159, 2)}};
       for (int slot = 1; slot <= 5; ++slot) {
         values.push_back({FxType(slot), Norm(inst, FxType(slot), slot)});
         for (int k = 0; k < 8; ++k) values.push_back({FxKnob(slot, k), 0.1 + 0.1 * k + 0.0123 * slot});
       }
       Automate(inst, values);
       Learn(inst, 76, 20);
       Learn(inst, 104, 7);
       Learn(inst, FxKnob(1, 0), 21);
       Learn(inst, 159, 22);
     }},
    // A voice received as a single-voice dump, effect types six to ten, a
    // bypassed slot, the chain lock.
    {"voice-dump-fx6-10",
     [](Instance& inst) {
       const auto bulks = VoiceDump();
       EventList dump;
       for (const auto& bulk : bulks) AddSysEx(dump, 10, bulk);
       inst.Process(kBlock, &dump);
       std::vector<std::pair<ParamID, double>> values = {{152, 1.0}, {155, 1.0}, {104, 0.7777}};
       for (int slot = 1; slot <= 5; ++slot) {
         values.push_back({FxType(slot), Norm(inst, FxType(slot), slot + 5)});
         for (int k = 0; k < 8; ++k) values.push_back({FxKnob(slot, k), 0.9 - 0.1 * k + 0.0071 * slot});
       }
       Automate(inst, values);
       Learn(inst, FxKnob(5, 7), 91);
     }},
    // A Performance received from the unit with its voice bank, the last
    // two effect types (the arpeggiator follows the host's tempo), a
    // learned Patch Volume.
    {"performance-fx11-12",
     [](Instance& inst) {
       const std::vector<uint8_t> bank = BankBulk();
       const std::vector<uint8_t> performance = PerformanceBulk();
       EventList bulks;
       AddSysEx(bulks, 0, bank);
       AddSysEx(bulks, 100, performance);
       inst.Process(kBlock, &bulks);
       std::vector<std::pair<ParamID, double>> values = {{106, 0.4444}, {105, Norm(inst, 105, -7)}};
       for (int slot = 1; slot <= 2; ++slot) {
         values.push_back({FxType(slot), Norm(inst, FxType(slot), slot + 10)});
         for (int k = 0; k < 8; ++k) values.push_back({FxKnob(slot, k), 0.35 + 0.05 * k + 0.003 * slot});
       }
       Automate(inst, values);
       Learn(inst, 106, 11);
     }},
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KeptStates : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module.factory, nullptr) << module.error; }
  // The hash of what a state renders once restored into a fresh instance.
  uint64_t RenderHash(const std::vector<uint8_t>& state) {
    Instance inst(module.factory, module.FirstClassId(), 48000.0, kBlock);
    EXPECT_TRUE(inst.ok);
    EXPECT_TRUE(RestoreComponentState(inst, state));
    const std::vector<float> out = RenderFromTransportStart(inst, kBlock, kRenderSamples);
    qrvn::testing::Fnv64 h;
    h.Floats(out.data(), static_cast<int>(out.size()));
    return h.h;
  }

  qrvn::testing::TempHome home;
  Module module{std::string(QRVN_VST3_BUNDLE_PATH) + "/Contents/x86_64-linux/Quorvane.so"};
};

// Every kept state restores and renders as it did when it was kept.
TEST_F(KeptStates, EachRendersAsItDidWhenKept) {
  std::ifstream table(kStatesDir / "renders.txt");
  ASSERT_TRUE(table) << kStatesDir;
  std::map<std::string, uint64_t> kept;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash;
    ASSERT_TRUE(fields >> name >> hash) << line;
    kept[name] = std::stoull(hash, nullptr, 16);
  }
  // Each state of the list has been kept.
  for (const KeptState& s : kKeptStates) EXPECT_EQ(kept.count(s.name), 1u) << s.name;
  for (const auto& [name, hash] : kept) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> state = ReadBytes(kStatesDir / (name + ".bin"));
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(RenderHash(state), hash) << std::hex << RenderHash(state);
  }
}

// Writes every state of the list and its render's hash, when asked to.
TEST_F(KeptStates, WriteWhenAsked) {
  const char* to = std::getenv("QRVN_KEEP_STATES_TO");
  if (to == nullptr || to[0] == 0) GTEST_SKIP() << "QRVN_KEEP_STATES_TO names the folder to write to";
  const std::filesystem::path dir = to;
  std::filesystem::create_directories(dir);
  std::ofstream table(dir / "renders.txt", std::ios::trunc);
  table << "# state  FNV-1a-64 of its render (see tests/formats/vst3_kept_states_test.cpp)\n";
  for (const KeptState& s : kKeptStates) {
    // Offline, as a bounce runs: the SysEx applies at its sample.
    Instance inst(module.factory, module.FirstClassId(), 48000.0, kBlock, kOffline);
    ASSERT_TRUE(inst.ok);
    s.make(inst);
    inst.Run(4 * kBlock);
    const std::vector<uint8_t> state = SaveComponentState(inst);
    std::ofstream(dir / (std::string(s.name) + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, RenderHash(state));
    table << s.name << ' ' << hash << '\n';
  }
}

}  // namespace
