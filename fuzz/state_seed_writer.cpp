// Writes the seed corpus of the state chunk fuzzer: chunks the program saves
// itself, from a fresh instance, an instance with a Performance active, and
// the older forms that end after the values, the bank state or a port name.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "plugin/quorvane.h"
#include "plugin/state/state_chunk.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"

namespace {

void Write(const std::string& folder, const char* name, const qrvn::kit::IByteChunk& chunk, int size) {
  std::ofstream(folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(chunk.GetData()), std::min(size, chunk.Size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_state_seed_writer FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{}};
  plugin.HostReset(48000.0, 64);
  plugin.HostActivate(true);
  qrvn::kit::IByteChunk fresh;
  if (!plugin.SerializeState(fresh)) return 1;
  Write(folder, "fresh.state", fresh, fresh.Size());
  Write(folder, "values-only.state", fresh, qrvn::kChunkParamBytes);
  Write(folder, "bank-only.state", fresh, qrvn::kChunkParamBytes + 4);
  Write(folder, "midi-in.state", fresh, qrvn::kChunkParamBytes + 8);

  const auto entry = qrvn::FindBuiltinPerformance(qrvn::kBuiltinInitSingleName);
  qrvn::PerformanceRecord record;
  if (entry && qrvn::PerformanceFromJson(nlohmann::json::parse(entry->document, nullptr, false), record))
    plugin.InstallPerformance(record, "/tmp/Seed.qvp", true);
  plugin.Midi().SetParamCc(3, 22);
  plugin.Midi().SetActionCc(1, 64);
  qrvn::kit::IByteChunk performance;
  if (!plugin.SerializeState(performance)) return 1;
  Write(folder, "performance.state", performance, performance.Size());
  return 0;
}
