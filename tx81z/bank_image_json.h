#pragma once
// The JSON form of a TX81Z bank image, as the state extension keeps the last
// Performance memory and internal voice bank: {"data": [bytes 0..127],
// "format": 1}. The decoded records are rebuilt from the image on reading.
#include <nlohmann/json.hpp>

#include "tx81z/performance_record.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

// The image as JSON, or null when the bank holds none.
nlohmann::json PmemBankToJson(const PmemBank& bank);
nlohmann::json VmemBankToJson(const VmemBank& bank);

// null empties the bank (true). Otherwise "format" must be the integer 1 and
// "data" exactly 2432 (4096) integers 0..127 that the decoder accepts; any
// failure leaves the bank unchanged and gives false. Never throws.
bool PmemBankFromJson(PmemBank& bank, const nlohmann::json& value);
bool VmemBankFromJson(VmemBank& bank, const nlohmann::json& value);

}  // namespace qrvn
