// A host shows an effect knob's value as the editor page does: in the
// units of its slot's current type, whether the knob is shown or hidden
// for the slot's other settings, and reads its text back.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "effects/fx_knob_layout.h"
#include "plugin/param_display.h"
#include "plugin/quorvane_params.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::QuorvaneFixture;

// Holds one prepared plugin per test. A test first picks a slot's effect type with SetType and
// then asks Text for a knob's wording; the order matters because the same parameter reads
// differently under another type.
class FxKnobText : public QuorvaneFixture {
 protected:
  void SetUp() override {
    QuorvaneFixture::SetUp();
    p = MakePrepared();
  }
  // Set takes the parameter's plain value, here the type number itself, not a normalized one.
  void SetType(int slot, int type) { p->GetParam(FxTypeParam(slot))->Set(type); }
  // Formats a given normalized position without storing it in the knob. ParamValueText expects the
  // parameter's own value, so the position is converted first.
  std::string Text(int slot, int param, double v) {
    const int32_t index = FxKnobParam(slot, param);
    return ParamValueText(*p, index, p->GetParam(index)->FromNormalized(v));
  }
  std::unique_ptr<Quorvane> p;
};

// The page's texts (editor/page/src/model/effectKnob.js, layoutText) of every
// knob of every type at these values. Ties round away from zero as the page
// does (Phaser Feedback 48.5 % shows "49 %"); the Delay's free time shows in
// ms while the Delay is synced and the knob hidden.
constexpr double kValues[] = {0.0, 0.3, 0.5, 0.77, 1.0};

// Expected wording of one knob, with texts[i] belonging to kValues[i]. Adding a value to kValues
// means adding a text to each case, since missing ones would be null pointers.
struct Case {
  dsp::EffectType type;
  int param;
  const char* texts[std::size(kValues)];
};

// Cases are looked up by type and parameter, so their order is free; within a type they follow no
// strict parameter order.
std::vector<Case> Cases() {
  using T = dsp::EffectType;
  // Choices take the nearest index: twelve note values at 0.3 give 3.3, so index 3, "1/16", and at
  // 0.5 give 5.5, so index 6, "1/8". Log knobs multiply: Delay P2 at 0.5 is the square root of
  // 2000, "45 ms". The Compressor's ratio is squared: 1 + 19 * 0.25 = 5.75, shown as "5.8 :1". EQ
  // gains run from -36 to 0 over the first half and from 0 to 12 over the second, so 0.3 gives
  // -14.4 dB.
  return {
      {T::SynthChorus, 0, {"60", "60", "106", "106", "106"}},
      {T::SynthChorus, 1, {"I", "II", "II", "I+II", "I+II"}},
      {T::SynthChorus, 2, {"0 %", "60 %", "100 %", "154 %", "200 %"}},
      {T::SynthChorus, 3, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::StudioChorus, 0, {"1", "2", "3", "3", "4"}},
      {T::StudioChorus, 1, {"0 %", "60 %", "100 %", "154 %", "200 %"}},
      {T::DigitalChorus, 0, {"0.05 Hz", "0.21 Hz", "0.55 Hz", "1.99 Hz", "6.00 Hz"}},
      {T::DigitalChorus, 1, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::DigitalChorus, 5, {"1", "2", "3", "3", "4"}},
      {T::DigitalChorus, 6, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::DigitalChorus, 2, {"0 %", "60 %", "100 %", "154 %", "200 %"}},
      {T::DigitalChorus, 3, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::DigitalChorus, 4, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Delay, 0, {"Sync", "Sync", "Free", "Free", "Free"}},
      {T::Delay, 1, {"1/64", "1/16", "1/8", "1/8.", "1/2"}},
      {T::Delay, 2, {"1 ms", "10 ms", "45 ms", "348 ms", "2000 ms"}},
      {T::Delay, 3, {"Mono", "Mono", "Ping-Pong", "Ping-Pong", "Ping-Pong"}},
      {T::Delay, 4, {"0 %", "29 %", "48 %", "73 %", "95 %"}},
      {T::Delay, 5, {"500 Hz", "1465 Hz", "3000 Hz", "7894 Hz", "18000 Hz"}},
      {T::Delay, 6, {"0 %", "60 %", "100 %", "154 %", "200 %"}},
      {T::Delay, 7, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Phaser, 0, {"0.05 Hz", "0.25 Hz", "0.71 Hz", "2.96 Hz", "10.00 Hz"}},
      {T::Phaser, 1, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Phaser, 2, {"0 %", "29 %", "49 %", "75 %", "97 %"}},
      {T::Phaser, 3, {"4", "6", "8", "8", "12"}},
      {T::Phaser, 4, {"200 Hz", "491 Hz", "894 Hz", "2008 Hz", "4000 Hz"}},
      {T::Phaser, 5, {"Mono", "Mono", "Stereo", "Stereo", "Stereo"}},
      {T::Phaser, 6, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Phaser, 7, {"0.50", "0.93", "1.41", "2.48", "4.00"}},
      {T::Flanger, 0, {"0.05 Hz", "0.23 Hz", "0.63 Hz", "2.49 Hz", "8.00 Hz"}},
      {T::Flanger, 1, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Flanger, 2, {"0 %", "29 %", "49 %", "75 %", "97 %"}},
      {T::Flanger, 3, {"0.50 ms", "1.30 ms", "2.45 ms", "5.78 ms", "12.00 ms"}},
      {T::Flanger, 4, {"Mono", "Mono", "Stereo", "Stereo", "Stereo"}},
      {T::Flanger, 5, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Flanger, 6, {"Normal", "Normal", "Inv", "Inv", "Inv"}},
      {T::Flanger, 7, {"Off", "Off", "On", "On", "On"}},
      {T::EQ, 0, {"-36.0 dB", "-14.4 dB", "0.0 dB", "6.5 dB", "12.0 dB"}},
      {T::EQ, 1, {"50 Hz", "100 Hz", "158 Hz", "294 Hz", "500 Hz"}},
      {T::EQ, 2, {"-36.0 dB", "-14.4 dB", "0.0 dB", "6.5 dB", "12.0 dB"}},
      {T::EQ, 3, {"200 Hz", "525 Hz", "1000 Hz", "2385 Hz", "5000 Hz"}},
      {T::EQ, 4, {"-36.0 dB", "-14.4 dB", "0.0 dB", "6.5 dB", "12.0 dB"}},
      {T::EQ, 5, {"2000 Hz", "3424 Hz", "4899 Hz", "7947 Hz", "12000 Hz"}},
      {T::Compressor, 5, {"Clean", "Opto", "FET", "FET", "Vari-Mu"}},
      {T::Compressor, 0, {"-60.0 dB", "-42.0 dB", "-30.0 dB", "-13.8 dB", "0.0 dB"}},
      {T::Compressor, 1, {"1.0 :1", "2.7 :1", "5.8 :1", "12.3 :1", "20.0 :1"}},
      {T::Compressor, 6, {"0 dB", "7 dB", "12 dB", "18 dB", "24 dB"}},
      {T::Compressor, 2, {"0.1 ms", "1.0 ms", "4.5 ms", "34.8 ms", "200.0 ms"}},
      {T::Compressor, 3, {"5 ms", "25 ms", "71 ms", "296 ms", "1000 ms"}},
      {T::Compressor, 4, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Distortion, 0, {"Clip", "Overdrive", "Waveshaper", "Tube", "Tape"}},
      {T::Distortion, 1, {"0.0 dB", "10.8 dB", "18.0 dB", "27.7 dB", "36.0 dB"}},
      {T::Distortion, 2, {"-24.0 dB", "-9.6 dB", "0.0 dB", "6.5 dB", "12.0 dB"}},
      {T::Distortion, 3, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Reverb, 0, {"Hall", "Plate", "Plate", "Room", "Room"}},
      {T::Reverb, 1, {"0 ms", "60 ms", "100 ms", "154 ms", "200 ms"}},
      {T::Reverb, 2, {"0.3 s", "0.9 s", "1.7 s", "4.5 s", "10.0 s"}},
      {T::Reverb, 3, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Reverb, 4, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Reverb, 5, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Reverb, 6, {"0 %", "60 %", "100 %", "154 %", "200 %"}},
      {T::Reverb, 7, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::PitchChorus, 0, {"-50.0 cent", "-20.0 cent", "0.0 cent", "27.0 cent", "50.0 cent"}},
      {T::PitchChorus, 1, {"-50.0 cent", "-20.0 cent", "0.0 cent", "27.0 cent", "50.0 cent"}},
      {T::PitchChorus, 2, {"0.0 ms", "150.0 ms", "250.0 ms", "385.0 ms", "500.0 ms"}},
      {T::PitchChorus, 3, {"0.0 ms", "150.0 ms", "250.0 ms", "385.0 ms", "500.0 ms"}},
      {T::PitchChorus, 4, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::PitchChorus, 5, {"0.05 Hz", "0.21 Hz", "0.55 Hz", "1.99 Hz", "6.00 Hz"}},
      {T::PitchChorus, 6, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::PitchChorus, 7, {"0 %", "30 %", "50 %", "77 %", "100 %"}},
      {T::Arpeggiator, 0, {"Up", "Up-Down", "Random", "Played", "Chord"}},
      {T::Arpeggiator, 1, {"1 Oct", "2 Oct", "3 Oct", "3 Oct", "4 Oct"}},
      {T::Arpeggiator, 2, {"1/64", "1/16", "1/8", "1/8.", "1/2"}},
      {T::Arpeggiator, 3, {"5 %", "34 %", "53 %", "78 %", "100 %"}},
      {T::Arpeggiator, 4, {"50 %", "58 %", "63 %", "69 %", "75 %"}},
      {T::Arpeggiator, 5, {"Off", "Off", "On", "On", "On"}},
  };
}

// Every knob of the table reads its text back; the knobs of the types
// shipped so far also show the texts pinned above, on purpose (hosts show
// them, and the page computes the same). A type added later is checked for
// the read-back without cases of its own.
TEST_F(FxKnobText, EveryKnobOfEveryTypeShowsThePagesTextAndReadsItBack) {
  const std::vector<Case> cases = Cases();
  // Last type with pinned texts. Moving this bound on to a later type requires cases for that
  // type's knobs too.
  constexpr int kShippedTypes = static_cast<int>(dsp::EffectType::Arpeggiator);
  int shippedKnobs = 0;
  for (int t = 0; t <= kShippedTypes; ++t) shippedKnobs += dsp::FxKnobLayout[t].knobCount;
  // Together with the check in the loop that each shipped knob has a case, an equal count rules
  // out duplicate cases and cases for knobs that do not exist.
  EXPECT_EQ(static_cast<int>(cases.size()), shippedKnobs) << "every knob of the shipped types has its case";
  // Returns a pointer into cases, which stays valid because the vector is const and lives to the
  // end of the test; null means that the knob has no pinned text.
  const auto pinned = [&cases](int type, int param) -> const Case* {
    for (const Case& c : cases)
      if (static_cast<int>(c.type) == type && c.param == param) return &c;
    return nullptr;
  };
  // Starts at 1 because type 0 has no knobs, and includes kNumEffectTypes because that count
  // leaves type 0 out.
  for (int type = 1; type <= dsp::kNumEffectTypes; ++type) {
    const dsp::FxKnobRow& row = dsp::FxKnobLayout[type];
    // Spreads the types over the slots, so that the parameters of more than one slot are
    // exercised; the remainder keeps the slot in range.
    const int slot = type % dsp::kNumFxSlots;
    SetType(slot, type);
    for (int k = 0; k < row.knobCount; ++k) {
      // The knob's place in the row can differ from its parameter: the Compressor's first knob is
      // P5.
      const int param = row.knobs[k].paramOffset;
      const Case* c = pinned(type, param);
      if (type <= kShippedTypes) {
        // Does not stop the test, so the null check below is still needed for a shipped knob
        // without a case as well as for later types.
        EXPECT_NE(c, nullptr) << row.key << " P" << param << " has no case";
      }
      const int32_t index = FxKnobParam(slot, param);
      for (size_t i = 0; i < std::size(kValues); ++i) {
        SCOPED_TRACE(::testing::Message() << row.key << " P" << param << " at " << kValues[i]);
        const std::string text = Text(slot, param, kValues[i]);
        if (c != nullptr) {
          EXPECT_EQ(text, c->texts[i]);
        }
        // The text reads back to a value that shows the same text.
        double real = -1.0;
        // An ASSERT leaves the whole test, not just this round of the loop; the trace above names
        // the knob and the value concerned.
        ASSERT_TRUE(ParamValueOfText(*p, index, text, real));
        // Compares texts, not values, because rounding loses digits: Delay P2 at 0.3 is about 9.78
        // ms, shows "10 ms" and reads back as 10, which again shows "10 ms".
        EXPECT_EQ(ParamValueText(*p, index, real), text);
      }
    }
  }
}

// The same parameter follows its slot's type; a knob the type does not use
// keeps its plain number.
TEST_F(FxKnobText, AKnobFollowsItsSlotsType) {
  using T = dsp::EffectType;
  struct Step {
    T type;
    const char* text;  // P2 at 0.5
  };
  // One slot, one parameter and one position throughout, so that a change of text can come from
  // the type alone. Studio Chorus has knobs for P0 and P1 only, so its P2 falls back to the plain
  // "0.500", as with Off.
  const Step steps[] = {{T::Delay, "45 ms"}, {T::Reverb, "1.7 s"}, {T::EQ, "0.0 dB"}, {T::SynthChorus, "100 %"},
                        {T::StudioChorus, "0.500"}, {T::Off, "0.500"}};
  for (const Step& s : steps) {
    SetType(3, static_cast<int>(s.type));
    EXPECT_EQ(Text(3, 2, 0.5), s.text) << static_cast<int>(s.type);
  }
}

// What a user types: a choice's name in any case, a number with or without
// the unit (kept inside the knob's range); anything else is refused.
TEST_F(FxKnobText, TypedTextsReadAsTheKnobsValues) {
  using T = dsp::EffectType;
  struct Typed {
    T type;
    int param;
    const char* text;
    // The normalized position the text has to lead to, whatever the knob's unit or curve.
    double v;  // NAN: refused
  };
  // "1/4" is index 9 of 0 to 11, hence 9/11. On the EQ's two-part scale -18 dB is halfway through
  // the lower half, 0.25, and +6 dB halfway through the upper, 0.75. Arpeggiator P3 runs from 5 to
  // 100, so 52.5 is its middle. "150 %" and "-5" are held at the ends of the range, whereas
  // "1e999" exceeds what a double can hold and is refused. A choice knob takes names, not index
  // numbers, so "1" is refused for Delay P3.
  const Typed typed[] = {
      {T::Delay, 2, "2000 ms", 1.0},      {T::Delay, 2, " 1 MS ", 0.0},     {T::Delay, 1, "1/4", 9.0 / 11},
      {T::Delay, 3, "ping-pong", 1.0},    {T::Delay, 1, "1/5", NAN},         {T::Delay, 3, "1", NAN},
      {T::Delay, 7, "30 %", 0.3},         {T::Delay, 7, "150 %", 1.0},       {T::Delay, 7, "-5", 0.0},
      {T::Delay, 7, "loud", NAN},         {T::Delay, 7, "%", NAN},           {T::Delay, 7, "1e999", NAN},
      {T::EQ, 0, "-18 dB", 0.25},         {T::EQ, 0, "+6dB", 0.75},          {T::Compressor, 1, "5.75 :1", 0.5},
      {T::Compressor, 1, "20", 1.0},      {T::Reverb, 6, "100 %", 0.5},      {T::Arpeggiator, 3, "52.5", 0.5},
      {T::Reverb, 2, "10 s", 1.0},        {T::Reverb, 2, "0.3", 0.0},
  };
  for (const Typed& t : typed) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(t.type) << " P" << t.param << " '" << t.text << "'");
    // The type has to be set before reading, since it decides the unit, range and choices by which
    // the text is understood.
    SetType(1, static_cast<int>(t.type));
    const int32_t index = FxKnobParam(1, t.param);
    double real = -1.0;
    const bool ok = ParamValueOfText(*p, index, t.text, real);
    // NAN is unequal even to itself, so the refusal mark cannot be found with ==.
    if (std::isnan(t.v)) {
      EXPECT_FALSE(ok);
    } else {
      ASSERT_TRUE(ok);
      // The parser gives the parameter's own value, so it is normalized again before comparing;
      // the tolerance absorbs rounding, as with 9/11, which has no exact binary form.
      EXPECT_NEAR(p->GetParam(index)->ToNormalized(real), t.v, 1e-6);
    }
  }
}

}  // namespace
}  // namespace qrvn
