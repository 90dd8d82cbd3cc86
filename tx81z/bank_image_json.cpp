/*
 * Converts the two bank images to JSON and back through one pair of templates sized by the image
 * array. Writing copies only the raw image, guarded by the bank's valid flag. Reading runs in two
 * stages: ReadImage checks the JSON shape and fills a local buffer, then the bank's decoder judges
 * the bytes and rebuilds the records.
 */
#include "tx81z/bank_image_json.h"

#include <array>
#include <cstdint>

#include "tx81z/performance_formats.h"

namespace qrvn {

namespace {

template <std::size_t N>
nlohmann::json ImageToJson(const std::array<uint8_t, N>& image) {
  nlohmann::json data = nlohmann::json::array();
  // Sized once: every state save writes the banks, thousands of values each.
  data.get_ref<nlohmann::json::array_t&>().reserve(N);
  for (uint8_t b : image) data.push_back(b);
  // The braces hold string-led pairs, which nlohmann::json turns into an object rather than an
  // array.
  return nlohmann::json{{"format", 1}, {"data", std::move(data)}};
}

bool IsIntegerEqual(const nlohmann::json& v, int64_t want) {
  // Unsigned numbers are compared as uint64_t, so a value above the int64_t range cannot wrap into
  // a match.
  if (v.is_number_unsigned()) return want >= 0 && v.get<uint64_t>() == static_cast<uint64_t>(want);
  return v.is_number_integer() && v.get<int64_t>() == want;
}

// Checks the shape and fills the buffer; false on the first violation.
template <std::size_t N>
bool ReadImage(const nlohmann::json& value, std::array<uint8_t, N>& out) {
  if (!value.is_object()) return false;
  const auto format = value.find("format");
  if (format == value.end() || !IsIntegerEqual(*format, 1)) return false;
  const auto data = value.find("data");
  if (data == value.end() || !data->is_array() || data->size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const nlohmann::json& e = (*data)[i];
    int64_t b = -1;
    if (e.is_number_unsigned()) {
      // The range is tested before the cast: 2^64 - 1 becomes the -1 that is refused below.
      b = e.get<uint64_t>() <= 127 ? static_cast<int64_t>(e.get<uint64_t>()) : -1;
    } else if (e.is_number_integer()) {
      b = e.get<int64_t>();
    }
    if (b < 0 || b > 127) return false;
    out[i] = static_cast<uint8_t>(b);
  }
  return true;
}

}  // namespace

nlohmann::json PmemBankToJson(const PmemBank& bank) {
  return bank.valid ? ImageToJson(bank.image) : nlohmann::json(nullptr);
}

nlohmann::json VmemBankToJson(const VmemBank& bank) {
  return bank.valid ? ImageToJson(bank.image) : nlohmann::json(nullptr);
}

bool PmemBankFromJson(PmemBank& bank, const nlohmann::json& value) {
  if (value.is_null()) {
    bank = PmemBank{};
    return true;
  }
  // ReadImage may stop halfway, so it fills this scratch image and the bank is not touched before
  // the whole array has passed.
  std::array<uint8_t, kPmemBankSize> image{};
  return ReadImage(value, image) && DecodePmemBank(bank, image.data(), image.size());
}

bool VmemBankFromJson(VmemBank& bank, const nlohmann::json& value) {
  if (value.is_null()) {
    InitVmemBank(bank);
    return true;
  }
  std::array<uint8_t, kVmemBankSize> image{};
  return ReadImage(value, image) && DecodeVmemBank(bank, image.data(), image.size());
}

}  // namespace qrvn
