// Writes the seed corpus of the VST3 state fuzzer: the states the component
// saves itself (bypass off and on), each after the stream-piece byte.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/vst3/vst3_component.h"
#include "tests/common/vst3_host.h"

namespace {

using namespace qrvn::vst3;

void Write(const std::string& path, uint8_t piece, const std::vector<uint8_t>& state) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(piece));
  out.write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_vst3_state_seed_writer FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  auto* c = new Vst3Component();
  IComponent& component = *c;
  testhost::MemoryStream fresh;
  if (component.getState(&fresh) != kResultOk) return 1;
  Write(folder + "/fresh.vst3state", 0, fresh.Bytes());
  Write(folder + "/fresh-pieces.vst3state", 3, fresh.Bytes());
  std::vector<uint8_t> bypassed = fresh.Bytes();
  bypassed.back() = 1;
  Write(folder + "/bypassed.vst3state", 0, bypassed);
  c->release();
  return 0;
}
