// Writes the seed corpus of the document-reader fuzzer with the program's own
// writers: MIDI maps and the JSON images of a Performance memory and a voice bank.
#include <cstdio>
#include <fstream>
#include <string>

#include "plugin/midi/midi_map_document.h"
#include "tx81z/bank_image_json.h"
#include "tx81z/performance_formats.h"

namespace {

// Writes indented JSON with a final line break. The folder must already exist, as nothing here
// creates it.
void Write(const std::string& folder, const char* name, const nlohmann::json& value) {
  std::ofstream(folder + "/" + name, std::ios::binary) << value.dump(2) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_writer FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  auto name = [](int32_t i) { return "Param " + std::to_string(i); };

  qrvn::MidiMapTables tables;
  Write(folder, "map-empty.qvm", qrvn::BuildMidiMapDocument(tables, name));
  // Six entries across the three tables get six different numbers, so no controller is assigned
  // twice.
  tables.params[0] = 1;
  tables.params[104] = 7;
  tables.params[160] = 119;
  tables.actions[1] = 64;
  tables.fields[10] = 20;
  tables.fields[31] = 21;
  Write(folder, "map-full.qvm", qrvn::BuildMidiMapDocument(tables, name));

  qrvn::PmemBank pmem;
  std::array<uint8_t, qrvn::kPmemBankSize> image{};
  // Gives a repeatable pattern of 0, 7, 14 and so on; index 15 gives 105 % 100 = 5. Each byte
  // stays below 100 and so fits in seven bits.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7) % 100);
  if (qrvn::DecodePmemBank(pmem, image.data(), image.size())) Write(folder, "pmem.json", qrvn::PmemBankToJson(pmem));
  qrvn::VmemBank vmem;
  qrvn::InitVmemBank(vmem);
  std::array<uint8_t, qrvn::kVmemBankSize> voices{};
  qrvn::EncodeVmemBank(vmem.voices.data(), nullptr, voices.data());
  // The bank is encoded and decoded again before it is written, so the JSON shows what the decoder
  // makes of a bank image.
  if (qrvn::DecodeVmemBank(vmem, voices.data(), voices.size())) Write(folder, "vmem.json", qrvn::VmemBankToJson(vmem));
  return 0;
}
