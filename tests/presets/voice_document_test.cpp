/*
 * Checks the voice document format: the text keys of voice and effect parameters, how values are
 * read from JSON and written back, and the whole document with its name and version stamp. Reading
 * is lenient, so a bad or missing value becomes a limit or a default and doesn't fail the
 * document. The later tests also send documents through WriteJsonFile in a temporary home, where
 * the text must be valid UTF-8.
 */
#include "presets/voice_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/temp_home.h"
#include "library/file_helpers.h"

namespace qrvn {
namespace {

using nlohmann::json;

TEST(VoiceDocument, Keys) {
  EXPECT_EQ(VoiceParamKey(0), "op1.operator_enable");
  EXPECT_EQ(VoiceParamKey(9), "op1.attack_rate");
  // Four operators share the indexes 0 to 75, 19 each, so 75 is the last of op4. The voice's own
  // parameters follow from 76 to 103, and an index past them gives an empty key.
  EXPECT_EQ(VoiceParamKey(75), "op4.amplitude_mod_enable");
  EXPECT_EQ(VoiceParamKey(76), "voice.algorithm");
  EXPECT_EQ(VoiceParamKey(103), "voice.foot_volume");
  EXPECT_EQ(VoiceParamKey(104), "");
  EXPECT_EQ(EffectParamKey(0, 0), "fx1.type");
  // Effect slots and parameters count from zero, and parameter 0 is the type. The numbered values
  // start after it, so parameter 4 is "p3" and parameter 8 is "p7".
  EXPECT_EQ(EffectParamKey(1, 4), "fx2.p3");
  EXPECT_EQ(EffectParamKey(4, 8), "fx5.p7");
  EXPECT_EQ(EffectParamKey(5, 0), "");
}

TEST(VoiceDocument, VoiceValuesAreRoundedClampedOrDefaulted) {
  const json voice = json::parse(R"({"op1.attack_rate": 40, "op1.release_rate": 0, "voice.transpose": 23.5,
      "voice.feedback": "5", "op2.attack_rate": -0.5, "op3.output_level": 1e12, "voice.lfo_speed": 30.5})");
  const VoiceParams v = VoiceValuesFromJson(voice);
  // Values are clamped to each parameter's own range: 40 drops to 31, while a release rate of 0
  // rises to 1.
  EXPECT_EQ(v[OperatorParamIndex(1, kOpAttackRate)], 31);
  EXPECT_EQ(v[OperatorParamIndex(1, kOpReleaseRate)], 1);
  EXPECT_EQ(v[kVpTranspose], 24);
  EXPECT_EQ(v[kVpFeedback], 0);  // a string is no number: the default
  EXPECT_EQ(v[OperatorParamIndex(2, kOpAttackRate)], 0);
  EXPECT_EQ(v[OperatorParamIndex(3, kOpOutputLevel)], 0);  // outside 32 bits gives 0
  // Halves round up here: 30.5 gives 31, where rounding to even would give 30.
  EXPECT_EQ(v[kVpLfoSpeed], 31);
  EXPECT_EQ(VoiceValuesFromJson(json()), kInitVoiceParams);
  // The default of transpose is 24, so this tells a default apart from a plain zero.
  EXPECT_EQ(VoiceValuesFromJson(json::parse(R"({"voice.transpose": "24"})"))[kVpTranspose], 24);
}

TEST(VoiceDocument, EffectValues) {
  EffectValues defaults{};
  // 0.25 is neither a limit nor a value in the JSON, so a parameter that fell back to its default
  // can be recognised.
  defaults.fill(0.25);
  const EffectValues v = EffectValuesFromJson(json::parse(R"({"fx2.p3": 1.5, "fx1.p0": -0.2, "fx3.type": 1, "fx4.p1": "x"})"), defaults);
  EXPECT_EQ(v[dsp::EffectValueIndex(1, 4)], 1.0);
  EXPECT_EQ(v[dsp::EffectValueIndex(0, 1)], 0.0);
  EXPECT_EQ(v[dsp::EffectValueIndex(2, 0)], 1.0);
  EXPECT_EQ(v[dsp::EffectValueIndex(3, 2)], 0.25);
  EXPECT_EQ(EffectValuesFromJson(json(), defaults), defaults);
  // Whole numbers are written as floats.
  const json out = EffectValuesToJson(v);
  // Five slots of nine values, written in full even though the JSON read above named four.
  EXPECT_EQ(out.size(), 45u);
  EXPECT_TRUE(out["fx3.type"].is_number_float());
  EXPECT_EQ(EffectValuesFromJson(out, {}), v);
}

// A slot's type as documents written today store it (type / 15, sometimes
// cut to a few digits by hand): each reads as that type, and is written back
// as it was (clamped to 0..1), however many types the plug-in has.
TEST(VoiceDocument, StoredEffectTypesReadAsTheTypesTheyWereWrittenFor) {
  struct Case {
    double stored;
    int type;
  };
  // Type numbers come from stored * 15, rounded: 0.0666 gives 0.999 and so type 1, 0.03 gives 0.45
  // and so type 0, and 0.7 gives 10.5 and so type 11.
  const Case cases[] = {{0.0, 0},     {1 / 15.0, 1}, {0.0666, 1},  {0.03, 0},  {0.6666, 10}, {10 / 15.0, 10},
                        {0.7, 11},    {0.8, 12},     {0.9333, 14}, {1.0, 15},  {1.5, 15},    {-0.2, 0}};
  for (const Case& c : cases) {
    const EffectValues v = EffectValuesFromJson(json{{"fx4.type", c.stored}}, {});
    const double read = v[dsp::EffectValueIndex(3, 0)];
    // The value read is scaled to the current number of types, so multiplying by that number less
    // one gives the type back.
    EXPECT_EQ(std::round(read * (dsp::kEffectTypeChoices - 1)), c.type) << c.stored;
    // Compared exactly: 0.0666 must be written as 0.0666 and not tidied to 1 / 15, so saving
    // leaves a stored value as it was, apart from the clamp.
    EXPECT_EQ(EffectValuesToJson(v)["fx4.type"].get<double>(), std::clamp(c.stored, 0.0, 1.0)) << c.stored;
  }
}

TEST(VoiceDocument, InitVoiceRoundTrip) {
  const json init = json::parse(kInitVoiceDocument);
  ASSERT_TRUE(IsVoiceDocument(init));
  EXPECT_EQ(init["name"], "Init");
  EXPECT_EQ(init["createdWith"]["version"], "0.1.0");
  const VoiceParams v = VoiceValuesFromJson(init["voice"]);
  EXPECT_EQ(v, kInitVoiceParams);
  // Compares the whole object, so a key missing from the built-in document, or one too many, fails
  // as well as a wrong value.
  EXPECT_EQ(init["voice"], VoiceValuesToJson(kInitVoiceParams));
  EXPECT_EQ(EffectValuesFromJson(init["effects"], EffectValues{}), EffectValues{});
  EXPECT_TRUE(init["patch"]["volumeDb"].is_number_float());

  // Written and read back through a file.
  qrvn::testing::TempHome home;
  const json doc = MakeVoiceDocumentJson("Init", VoiceValuesToJson(v), 0.0, EffectValuesToJson(EffectValues{}));
  std::string err;
  ASSERT_TRUE(WriteJsonFile(home.root / "Init.qvv", doc, err)) << err;
  json back;
  ASSERT_TRUE(ReadJsonFile(home.root / "Init.qvv", back, err));
  ASSERT_TRUE(IsVoiceDocument(back));
  EXPECT_EQ(VoiceValuesFromJson(back["voice"]), kInitVoiceParams);
  // The stamp is spelled out here, so a new version in it needs this line changed too. The
  // built-in Init document keeps its own stamp, 0.1.0.
  EXPECT_EQ(back["createdWith"], json::parse(R"({"name": "Quorvane", "version": "1.0.5"})"));
  EXPECT_EQ(back["formatVersion"], 1);
}

TEST(VoiceDocument, NamesAreCutToTenBytesOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string cut;
  };
  // The limit counts bytes, not characters. "Bass " and three two-byte letters make 11 bytes;
  // cutting at 10 would split the last letter, so 9 remain. The final case has a four-byte
  // character starting at byte 10, so the name stops at 9.
  const Case cases[] = {
      {"Short", "Short"},
      {"Exactly10!", "Exactly10!"},
      {"Eleven char", "Eleven cha"},
      {"Bass \xc3\xa9\xc3\xa9\xc3\xa9", "Bass \xc3\xa9\xc3\xa9"},   // é at bytes 9..10 is dropped whole
      {"Pad \xe2\x82\xac\xe2\x82\xac", "Pad \xe2\x82\xac\xe2\x82\xac"},  // exactly 10
      {"Pad  \xe2\x82\xac\xe2\x82\xac", "Pad  \xe2\x82\xac"},
      {"123456789\xf0\x9f\x8e\xb9", "123456789"},
  };
  qrvn::testing::TempHome home;
  for (const Case& c : cases) {
    const json doc = MakeVoiceDocumentJson(c.name, json::object(), 0.0, json::object());
    EXPECT_EQ(doc["name"], c.cut) << c.name;
    std::string err;
    EXPECT_TRUE(WriteJsonFile(home.root / "n.qvv", doc, err)) << err;
    // The JSON library throws on invalid UTF-8 when it dumps a string, so a name cut inside a
    // character would fail here.
    EXPECT_NO_THROW((void)doc.dump());
  }
}

}  // namespace
}  // namespace qrvn
