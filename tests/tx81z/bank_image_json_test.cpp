/*
 * Tests the JSON form of PMEM and VMEM bank images: an object with a format number and a data
 * array of one number per byte. Banks decoded from bytes go to JSON and back and must keep their
 * contents. Reading null succeeds and empties the bank, while a refused PMEM value leaves it
 * unchanged.
 */
#include "tx81z/bank_image_json.h"

#include <gtest/gtest.h>

#include "tx81z/performance_formats.h"

namespace qrvn {
namespace {

using nlohmann::json;

json Image(std::size_t n, json element = 0, json format = 1) {
  return json{{"format", std::move(format)}, {"data", json(std::vector<json>(n, element))}};
}

TEST(BankImageJson, PmemReadsValidImagesAndRefusesEverythingElse) {
  PmemBank bank;
  ASSERT_TRUE(PmemBankFromJson(bank, Image(2432)));
  EXPECT_TRUE(bank.valid);
  const PmemBank good = bank;

  struct Case {
    const char* what;
    json value;
  };
  // A PMEM image needs exactly 2432 elements and the integer 1 as its format; the text "1" and the
  // float 1.0 are both refused.
  std::vector<Case> bad = {{"short", Image(2431)},
                           {"long", Image(2433)},
                           {"format 2", Image(2432, 0, 2)},
                           {"format \"1\"", Image(2432, 0, "1")},
                           {"format 1.0", Image(2432, 0, 1.0)},
                           {"no format", json{{"data", Image(2432)["data"]}}},
                           {"array", json::array()},
                           {"string", "x"}};
  for (json e : {json(128), json(-1), json(3.0), json("1"), json(nullptr)}) {
    json v = Image(2432);
    v["data"][100] = e;
    bad.push_back({"element", v});
  }
  // The 5 at index 0 exposes partial writes: the bad elements sit at index 100, so a reader
  // storing as it went would already have put 0 here.
  PmemBank changed = good;
  changed.image[0] = 5;
  for (const auto& c : bad) {
    PmemBank b = changed;
    EXPECT_FALSE(PmemBankFromJson(b, c.value)) << c.what;
    EXPECT_EQ(b, changed) << c.what;
  }
  // null empties the bank and the next save leaves it out.
  ASSERT_TRUE(PmemBankFromJson(bank, json(nullptr)));
  EXPECT_EQ(bank, PmemBank{});
  EXPECT_TRUE(PmemBankToJson(bank).is_null());
}

TEST(BankImageJson, RoundTripKeepsImageAndRecords) {
  PmemBank pmem;
  std::array<uint8_t, kPmemBankSize> image{};
  // Modulo 100 keeps each byte below 128; index 15 gives 105, stored as 5.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7) % 100);
  ASSERT_TRUE(DecodePmemBank(pmem, image.data(), image.size()));
  const json j = PmemBankToJson(pmem);
  EXPECT_EQ(j.dump().substr(0, 9), "{\"data\":[");  // sorted keys: "data" first
  PmemBank back;
  ASSERT_TRUE(PmemBankFromJson(back, json::parse(j.dump())));
  EXPECT_EQ(back, pmem);

  VmemBank vmem;
  InitVmemBank(vmem);
  EXPECT_TRUE(VmemBankToJson(vmem).is_null());
  std::array<uint8_t, kVmemBankSize> voices{};
  // An initialised bank is written as null, so its voices are encoded and decoded again to get a
  // bank with an image to save.
  EncodeVmemBank(vmem.voices.data(), nullptr, voices.data());
  ASSERT_TRUE(DecodeVmemBank(vmem, voices.data(), voices.size()));
  VmemBank vback;
  ASSERT_TRUE(VmemBankFromJson(vback, VmemBankToJson(vmem)));
  EXPECT_EQ(vback.image, vmem.image);
  EXPECT_EQ(vback.voices, vmem.voices);
  EXPECT_TRUE(vback.valid);
  EXPECT_FALSE(VmemBankFromJson(vback, Image(4095)));
  EXPECT_TRUE(vback.valid);
  ASSERT_TRUE(VmemBankFromJson(vback, json(nullptr)));
  EXPECT_FALSE(vback.valid);
}

}  // namespace
}  // namespace qrvn
