// Feeds any bytes, parsed as JSON, to the readers of MIDI map documents and of
// bank images; a value that reads back must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/json_text.h"
#include "plugin/midi/midi_map_document.h"
#include "tx81z/bank_image_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json doc = qrvn::ParseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc.is_discarded()) return 0;

  if (qrvn::IsMidiMapDocument(doc)) {
    qrvn::MidiMapTables tables;
    for (const auto& [i, cc] : qrvn::ReadMidiMapParams(doc)) tables.params.at(static_cast<size_t>(i)) = cc;
    for (const auto& [i, cc] : qrvn::ReadMidiMapActions(doc)) tables.actions.at(static_cast<size_t>(i)) = cc;
    for (const auto& [i, cc] : qrvn::ReadMidiMapPerformanceFields(doc)) tables.fields.at(static_cast<size_t>(i)) = cc;
    const nlohmann::json again = qrvn::BuildMidiMapDocument(tables, [](int32_t i) { return std::to_string(i); });
    if (!qrvn::IsMidiMapDocument(again)) std::abort();
  }

  static qrvn::PmemBank pmem;
  if (qrvn::PmemBankFromJson(pmem, doc) && pmem.valid) {
    qrvn::PmemBank back;
    if (!qrvn::PmemBankFromJson(back, qrvn::PmemBankToJson(pmem)) || !(back == pmem)) std::abort();
  }
  static qrvn::VmemBank vmem;
  if (qrvn::VmemBankFromJson(vmem, doc) && vmem.valid) {
    qrvn::VmemBank back;
    if (!qrvn::VmemBankFromJson(back, qrvn::VmemBankToJson(vmem)) || back.image != vmem.image) std::abort();
  }
  return 0;
}
