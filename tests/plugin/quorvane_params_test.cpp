/*
 * Pins the plug-in's parameters as a host sees them: names, groups, ranges, steps, display texts,
 * the configuration record, the constructor's log lines and the cache derived from CC map values.
 * Literal tables check names and ranges at chosen indexes, so a moved or retuned parameter shows
 * up as a mismatch there. A separate walk over every index compares the parameter objects with
 * GetParamRange, so the literals vouch for the range table and the walk vouches that the objects
 * follow it.
 */
#include <cmath>
#include <iterator>
#include <string>

#include "effects/effect_types.h"
#include "kit/param.h"
#include "plugin/quorvane_params.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::QuorvaneFixture;

class QuorvaneParams : public QuorvaneFixture {};

TEST_F(QuorvaneParams, NamesAndGroups) {
  Quorvane p{kit::InstanceInfo{}};
  // A wrong count ends the test here, before any lookup by position.
  ASSERT_EQ(p.NParams(), kNumParams);
  // A controller-map entry is named here by the parameter it maps: the
  // entries follow every row's parameters, so their indexes move with an
  // added row (hosts know them by their fixed IDs).
  constexpr int kMap = 1000;
  struct Case {
    int index;
    const char* name;
    const char* group;
  };
  // An operator takes 19 indexes, so OP1 Output at 7 puts OP2 Output at 26. An effect slot takes
  // nine, its type and eight knobs: 107 + 9 = 116 starts FX 2, and 107 + 5 * 9 - 1 = 151 is the
  // last knob of FX 5.
  const Case cases[] = {
      {0, "OP1 On/Off", "OP1"},
      {7, "OP1 Output", "OP1"},
      {26, "OP2 Output", "OP2"},
      {75, "OP4 Amp Mod Enable", "OP4"},
      {76, "Algorithm", "Algorithm"},
      {92, "BC Pitch Bias", "Breath Control"},
      {103, "Foot Volume", "Misc"},
      {104, "Master Volume", ""},
      {105, "Master Tune", "Master"},
      {106, "Patch Volume", ""},
      {107, "FX 1 Type", "Effects"},
      {108, "FX 1 P0", "Effects"},
      {116, "FX 2 Type", "Effects"},
      {151, "FX 5 P7", "Effects"},
      {152, "FX Chain Lock", "Settings"},
      {153, "FX 1 Bypass", "Settings"},
      {157, "FX 5 Bypass", "Settings"},
      {158, "Analog Out", "Settings"},
      {159, "Polyphony", "Settings"},
      {160, "FX Master Bypass", "Settings"},
      {kMap + 0, "CC Map: OP1 On/Off", "MIDI Learn"},
      {kMap + 19, "CC Map: OP2 On/Off", "MIDI Learn"},
      {kMap + 104, "CC Map: Master Volume", "MIDI Learn"},
      {kMap + 160, "CC Map: FX Master Bypass", "MIDI Learn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // kMap lies above the direct indexes in the table, so the two kinds of row cannot be confused:
    // 1104 becomes kParamCcMapFirst + 104, the entry that maps Master Volume.
    const int index = c.index >= kMap ? kParamCcMapFirst + (c.index - kMap) : c.index;
    EXPECT_STREQ(p.GetParam(index)->GetName(), c.name);
    EXPECT_STREQ(p.GetParam(index)->GetGroup(), c.group);
  }
}

TEST_F(QuorvaneParams, RangeTableGoldenValues) {
  struct Case {
    int index;
    double min, max, def;
  };
  // The last rows lie outside the table on both sides: such an index must give a range of all
  // zeros instead of reading past the end.
  const Case cases[] = {
      {0, 0, 1, 1},      {7, 0, 99, 99},    {26, 0, 99, 0},    {45, 0, 99, 0},   {64, 0, 99, 0},
      {13, 1, 15, 15},   {70, 1, 15, 15},   {4, 0, 63, 4},     {6, 0, 6, 3},     {92, 0, 99, 50},
      {99, 0, 12, 2},    {100, 0, 48, 24},  {103, 0, 99, 99},  {104, -30, 12, 0}, {105, -64, 63, 0},
      {106, -12, 12, 0}, {107, 0, 15, 0},   {143, 0, 15, 0},   {108, 0, 1, 0},   {151, 0, 1, 0},
      {152, 0, 1, 0},    {157, 0, 1, 0},    {158, 0, 1, 1},    {159, 0, 3, 1},   {160, 0, 1, 0},
      {kParamCcMapFirst, -1, 127, -1}, {kParamCcMapLast, -1, 127, -1}, {kNumParams, 0, 0, 0}, {-1, 0, 0, 0},
      {100000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const ParamRange r = GetParamRange(c.index);
    EXPECT_EQ(r.min, c.min);
    EXPECT_EQ(r.max, c.max);
    EXPECT_EQ(r.def, c.def);
  }
  BuildParamRangeTable();  // a second fill changes nothing
  EXPECT_EQ(GetParamRange(92).def, 50);
}

TEST_F(QuorvaneParams, ParametersFollowTheRangeTable) {
  Quorvane p{kit::InstanceInfo{}};
  for (int i = 0; i < kNumParams; ++i) {
    SCOPED_TRACE(i);
    const kit::IParam* param = p.GetParam(i);
    const ParamRange r = GetParamRange(i);
    EXPECT_EQ(param->GetMin(), r.min);
    EXPECT_EQ(param->GetMax(), r.max);
    EXPECT_EQ(param->GetDefault(), r.def);
    // A new object already holds its defaults, with no reset or state load before it.
    EXPECT_EQ(param->Value(), r.def);
    // Automation ends where the CC map begins: every index below kParamCcMapFirst can be
    // automated, none from there on.
    EXPECT_EQ(param->GetCanAutomate(), i < kParamCcMapFirst);
  }
}

TEST_F(QuorvaneParams, StepsKindsAndDisplayTexts) {
  Quorvane p{kit::InstanceInfo{}};
  EXPECT_EQ(p.GetParam(0)->GetStep(), 1.0);
  EXPECT_EQ(p.GetParam(104)->GetStep(), 0.5);
  EXPECT_STREQ(p.GetParam(104)->GetLabel(), "dB");
  EXPECT_EQ(p.GetParam(106)->GetStep(), 0.5);
  EXPECT_EQ(p.GetParam(105)->GetStep(), 1.0);
  EXPECT_EQ(p.GetParam(108)->GetStep(), 0.001);
  EXPECT_EQ(p.GetParam(kParamCcMapFirst)->GetStep(), 1.0);
  // Whole steps but a double type: CcMapValuesDeriveTheCache sets fractions such as 118.5 on one
  // of these entries.
  EXPECT_EQ(p.GetParam(kParamCcMapFirst)->Type(), kit::IParam::kTypeDouble);

  const kit::IParam* type = p.GetParam(107);
  ASSERT_EQ(type->Type(), kit::IParam::kTypeEnum);
  // A promise, pinned: the type parameter keeps 16 values however many types
  // there are, value t / 15 meaning type t in every saved session and lane.
  ASSERT_EQ(type->NDisplayTexts(), 16);
  // Pinned on purpose: the names of the types shipped so far, which hosts
  // show in sessions saved with them. A type added later takes a reserved
  // value and its name from the table; the rest still read "(reserved)".
  static constexpr const char* kShippedTypes[] = {
      "Off",        "Synth Chorus", "Studio Chorus", "Digital Chorus", "Delay",        "Phaser",     "Flanger",
      "EQ",         "Compressor",   "Distortion",    "Reverb",         "Pitch Chorus", "Arpeggiator"};
  for (int t = 0; t < 16; ++t) {
    // Values 0 to 12 are held to the literal names; 13 to 15 only have to agree with the effect
    // table, so naming a new type there does not break this loop.
    const char* want = t < static_cast<int>(std::size(kShippedTypes)) ? kShippedTypes[t] : dsp::EffectTypeName(t);
    EXPECT_STREQ(type->GetDisplayText(t), want) << "type " << t;
  }
  EXPECT_STREQ(type->GetDisplayText(dsp::kNumEffectTypes + 1), "(reserved)");
  // The value is a position in the list of texts, not a voice count: the default 1 reads "16" and
  // the maximum 3 reads "32".
  EXPECT_STREQ(p.GetParam(159)->GetDisplayText(p.GetParam(159)->Value()), "16");
  EXPECT_STREQ(p.GetParam(159)->GetDisplayText(3), "32");
  EXPECT_STREQ(p.GetParam(158)->GetDisplayText(p.GetParam(158)->Value()), "On");
  EXPECT_STREQ(p.GetParam(152)->GetDisplayText(0), "Off");
}

TEST_F(QuorvaneParams, ConfigurationRecord) {
  const kit::Config c = Quorvane::MakeConfig();
  EXPECT_EQ(c.nParams, kNumParams);
  EXPECT_EQ(c.channelIO, "0-2");
  EXPECT_EQ(c.mfrName, "Kestrelworks");
  // This number and the "v1.0.5" expected by ConstructorLogsItsLines state the same version and
  // have to change together.
  EXPECT_EQ(c.vendorVersion, 0x00010005);
  EXPECT_EQ(c.uniqueID, kit::FourCC("QRVN"));
  EXPECT_EQ(c.mfrID, kit::FourCC("Vrqd"));
  EXPECT_EQ(c.plugType, kit::EPlugType::kInstrument);
  EXPECT_TRUE(c.plugDoesMidiIn && c.plugDoesMidiOut && !c.plugDoesMPE);
  EXPECT_EQ(c.editorWidth, 1420);
  EXPECT_EQ(c.editorHeight, 900);
  EXPECT_EQ(c.minWidth, 1020);
  EXPECT_EQ(c.minHeight, 620);
  Quorvane p{kit::InstanceInfo{}};
  EXPECT_EQ(p.maxJSStringLength, 262144);
}

TEST_F(QuorvaneParams, ConstructorLogsItsLines) {
  { Quorvane p{kit::InstanceInfo{kit::EAPI::kVST3, ""}}; }
  // The plug-in is already destroyed at this point; the path comes from the shared Logger, so the
  // file can still be found.
  const std::string path = Logger::Instance().GetPath();
  ASSERT_FALSE(path.empty());
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // The count is built from kNumParams, so an added parameter does not break the search; the text
  // length is a literal.
  EXPECT_NE(text.find("ctor: kNumParams=" + std::to_string(kNumParams) + ", maxJSStringLength=262144"),
            std::string::npos);
  EXPECT_NE(text.find("ctor: Quorvane v1.0.5 VST3"), std::string::npos);
}

TEST_F(QuorvaneParams, CcMapValuesDeriveTheCache) {
  Quorvane p{kit::InstanceInfo{}};
  for (int i = 0; i < kNumMappableParams; ++i) ASSERT_EQ(p.Midi().GetCcMapEntry(i), -1);
  struct Case {
    double value;
    int cc;
  };
  // The value is rounded first and then checked against 0 to 119: 118.5 becomes 119 and is kept,
  // 119.6 becomes 120 and counts as unmapped, -1.
  const Case cases[] = {{119.0, 119}, {120.0, -1}, {-1.0, -1}, {119.6, -1}, {118.5, 119}, {0.0, 0}, {0.4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CcFromMapValue(c.value), c.cc);
    // This map entry holds the CC of parameter 104 (Master Volume).
    p.GetParam(kParamCcMapFirst + 104)->Set(c.value);
    // The change notice is given by hand, and the cache must be up to date when it returns.
    p.OnParamChange(kParamCcMapFirst + 104);
    EXPECT_EQ(p.Midi().GetCcMapEntry(104), c.cc);
    // After each change, to a valid CC or to none, the takeover state must read as unset.
    EXPECT_EQ(p.Midi().GetCcTakeover(104).lastCcValue, -1);
    EXPECT_EQ(p.Midi().GetCcTakeover(104).lastApplied, -1.0);
    EXPECT_EQ(p.Midi().GetCcTakeover(104).anchor, -1.0);
  }
}

}  // namespace
}  // namespace qrvn
