#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/simd_path_restore.h"
#include "effects/effect_chain.h"
#include "effects/effect_simd.h"
#include "effects/hall_core.h"
#include "effects/reverb.h"
#include "effects/room_core.h"

namespace qrvn::dsp {
namespace {

// Half a second of stereo noise, then half a second of silence (the tails,
// and the effects coming to rest), at 48 kHz.
constexpr int kSamples = 48000;
constexpr int kPicks[6] = {101, 4999, 17011, 23999, 30001, 47777};

struct Rendered {
  std::vector<double> left, right;
};

Rendered TestSignal() {
  Rendered s{std::vector<double>(kSamples), std::vector<double>(kSamples)};
  uint32_t state = 99;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return 0.5 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
  };
  for (int i = 0; i < kSamples; ++i) {
    const bool burst = i < kSamples / 2;
    const double l = next();
    const double r = next();
    s.left[static_cast<size_t>(i)] = burst ? l : 0.0;
    s.right[static_cast<size_t>(i)] = burst ? r : 0.0;
  }
  return s;
}

std::unique_ptr<EffectChain> OneSlotChain(uint8_t type, const double* knobs, double rate = 48000.0) {
  auto chain = std::make_unique<EffectChain>();
  chain->PrepareAll(rate);
  chain->SetSlotType(0, type);
  chain->SetSlotParams(0, knobs);
  chain->ApplyPending();
  chain->ResetAll();
  return chain;
}

// The signal through the chain's block path in blocks of `block`.
Rendered RenderBlocks(uint8_t type, const double* knobs, int block, double rate = 48000.0) {
  auto chain = OneSlotChain(type, knobs, rate);
  Rendered s = TestSignal();
  for (int i = 0; i < kSamples; i += block) {
    chain->ProcessBlock(s.left.data() + i, s.right.data() + i, std::min(block, kSamples - i));
  }
  return s;
}

// The same through the one-sample path.
Rendered RenderSamples(uint8_t type, const double* knobs, double rate = 48000.0) {
  auto chain = OneSlotChain(type, knobs, rate);
  Rendered s = TestSignal();
  for (int i = 0; i < kSamples; ++i) chain->Process(s.left[static_cast<size_t>(i)], s.right[static_cast<size_t>(i)]);
  return s;
}

struct GoldenCase {
  const char* name;
  uint8_t type;
  double knobs[8];
  // How far an output may move from what the effect gave before it was made
  // faster: 0 where the arithmetic of every sample is unchanged, else a
  // relative tolerance.
  double tolerance;
  double energy;  // sum of the squares of both sides over the whole second
  double picks[6][2];
};

// What each effect produced, sample by sample in float64, before its work
// was restructured into blocks.
const GoldenCase kGolden[] = {
    {"Synth Chorus", 1, {0.7, 0.6, 0.8, 0.7, 0.5, 0.5, 0.5, 0.5}, 0.0,
     764.45777096463462, {{-0.043909852364612909, -0.046612535574985833}, {-0.042784844607953225, -0.12384118783697803}, {0.22347947143726549, -0.070174463202310688}, {0.094917373005826172, -0.094686073780488891}, {0, 0}, {0, 0}}},
    {"Studio Chorus", 2, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0,
     4205.093363538982, {{-0.084565520286560059, -0.093574464321136475}, {-0.12080808482712226, -0.11529030275016681}, {0.45602217815906576, -0.25315559092741852}, {0.21788897423500264, -0.28169445130826737}, {-5.7082260030155053e-28, 2.3848281460821391e-28}, {0, 0}}},
    {"Studio Chorus mode 4", 2, {1.0, 0.8, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0,
     5412.5762742024199, {{-0.084565520286560059, -0.093574464321136475}, {-0.16104644524428052, -0.054758631649195547}, {0.47967118299291689, -0.29706732252280088}, {0.28496175344416486, -0.35238362578801158}, {-1.3658988297530687e-27, 8.0796546214910458e-28}, {0, 0}}},
    {"Digital Chorus", 3, {0.6, 0.7, 0.8, 0.6, 0.7, 1.0, 0.5, 0.5}, 0.0,
     2760.095315560719, {{-0.025369656085968022, -0.028072339296340947}, {-0.36178355366906345, 0.17530023494083394}, {0.43753483558199036, -0.3127669546640488}, {-0.37994841738821467, -0.33696673802967902}, {5.1440797398559623e-08, -1.2533499022600895e-07}, {6.5663578171678957e-26, -5.0371720996751369e-26}}},
    {"Delay", 4, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0,
     2285.9018717398571, {{-0.05979685284919517, -0.066167138267374248}, {-0.066025199929485356, -0.13263274396201707}, {0.20177761402018238, -0.13223532125295442}, {0.27164897794607756, -0.18116511623838213}, {0.0043253727559238297, -0.00066692958968099611}, {-1.9286408881182155e-07, 2.1646991573713854e-06}}},
    {"Delay free ping-pong", 4, {1.0, 0.2, 0.3, 1.0, 0.8, 0.3, 0.9, 0.6}, 0.0,
     2183.5459449671757, {{-0.049706365676879957, -0.055001690119132231}, {-0.070305068772013368, -0.05954037213961872}, {0.43374477101430298, -0.15875093247228797}, {0.17499497905844363, -0.18423055460002807}, {0.0010191269333623741, 0.0006365731802574384}, {1.4930819470559964e-08, -3.0417867814357131e-08}}},
    {"Phaser without feedback", 5, {0.6, 0.7, 0.0, 1.0, 0.5, 1.0, 0.8, 0.5}, 0.0,
     3139.1925532630908, {{-0.021908657492882053, -0.1944380778826863}, {-0.066601082919333407, -0.13373676825959308}, {0.39446873590898246, -0.12705974984629451}, {0.1936301943219586, -0.049804107411162299}, {0, 0}, {0, 0}}},
    {"EQ at its defaults", 7, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0,
     24.507676583952346, {{-0.010156937166853057, 0.016827472055181987}, {-0.018530434487749832, 0.035357730626854503}, {0.032900398189766797, 0.0008495644389924905}, {0.014860212648176706, -0.045131728723278017}, {3.3629681634093539e-13, 3.9090031475724634e-14}, {0, 0}}},
    {"Phaser", 5, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0,
     3575.5724393798223, {{-0.13890722184514814, -0.19530952866804471}, {-0.066481074322504177, -0.25046498073772744}, {0.38736505822831246, -0.12980152345492738}, {0.18044241687398405, -0.087498225989699641}, {-1.1498380981742271e-09, -2.1943624316252118e-20}, {-2.2441285997982598e-23, 0}}},
    {"Phaser six sections", 5, {0.9, 1.0, 0.9, 1.0, 0.3, 1.0, 1.0, 1.0}, 0.0,
     4924.1413104698431, {{-0.21283484689720017, 0.12656451880037398}, {-0.045824105245388685, -0.38459982943765453}, {0.3764844188171792, -0.45933273277243347}, {0.32929549790027646, -0.45597865316892183}, {-0.0034505251745329032, -0.0036212573216837327}, {0.0001510996769433293, -0.00011084111870445396}}},
    {"Phaser mono", 5, {0.3, 0.7, 0.6, 0.7, 0.8, 0.0, 0.8, 0.2}, 0.0,
     2219.4863204350422, {{0.15834671771207448, -0.073928365390791673}, {-0.023200574367413056, -0.13021260216578928}, {0.31194264565589974, -0.34959663414350522}, {0.089796357174103142, 0.035584544538134977}, {0, 0}, {0, 0}}},
    {"Studio Chorus at its defaults", 2, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0,
     4021.2559565173242, {{-0.084565520286560059, -0.093574464321136475}, {-0.15320807375174478, -0.2074559298918815}, {0.47094319691906644, -0.1981650150751047}, {0.13966775340337995, -0.27821051674585101}, {-6.2360961276150563e-28, -6.2360961276150563e-28}, {0, 0}}},
    {"Phaser two sections", 5, {0.4, 0.6, 0.7, 0.0, 0.6, 1.0, 0.9, 0.7}, 0.0,
     3998.4424218063918, {{-0.21044040949089871, -0.022772557002039139}, {-0.064740914619890177, -0.36790655079565815}, {0.34123563712018984, -0.23409882707083146}, {0.022958938456517999, -0.11698627588433755}, {5.6980154150339537e-12, 3.6157655603302401e-11}, {-3.957737907010011e-30, 0}}},
    {"Phaser three sections", 5, {0.7, 0.9, 0.3, 1.0 / 3.0, 0.4, 0.0, 0.6, 0.3}, 0.0,
     3455.9374608423745, {{-0.069084516770039003, -0.086153111670439014}, {-0.1240184539703959, -0.18252196434448509}, {0.38394903074854947, -0.1210743092040717}, {0.0740609554244199, -0.11676430838206478}, {0, 0}, {0, 0}}},
    {"Phaser still", 5, {0.2, 0.0, 0.5, 0.0, 0.5, 1.0, 1.0, 0.5}, 0.0,
     3846.4376288749486, {{0.0081655507476446343, -0.33764461062205731}, {-0.18221686068162213, -0.28924220996103001}, {0.41304225685405521, -0.17032505563595879}, {0.16114594382932304, -0.094033088368466536}, {-2.9392361996989375e-21, 1.567439146243927e-21}, {0, 0}}},
    {"Flanger", 6, {0.6, 0.7, 0.8, 0.4, 1.0, 0.7, 0.8, 0.0}, 0.0,
     2275.700850116069, {{-0.054967588186264044, 0.15528404062694251}, {-0.050115488554389895, 0.100273319622808}, {0.1514412960341126, -0.07497018440433012}, {0.29280376076528214, -0.051830669477990435}, {-8.9482906964587793e-16, -3.9943957356373459e-09}, {0, 0}}},
    {"EQ", 7, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0,
     3985.1794991129354, {{-0.084565520286560059, -0.093574464321136475}, {-0.10587310791015625, -0.16012096405029297}, {0.4509127140045166, -0.21819549798965454}, {0.17970019578933716, -0.2381780743598938}, {0, 0}, {0, 0}}},
    {"EQ shaped", 7, {0.8, 0.3, 0.2, 0.5, 0.9, 0.6, 0.5, 0.5}, 0.0,
     24383.158603092303, {{-0.49329123608423231, -0.42934653351625218}, {-0.14333599703479885, -0.014084032733543028}, {1.2138926250662947, -0.13067598156854363}, {0.35538554442044268, 0.24574455789704042}, {4.84625441860676e-23, -9.1752306459084077e-24}, {0, 0}}},
    {"Compressor", 8, {0.5, 0.5, 0.5, 0.5, 0.5, 0.4, 0.5, 0.5}, 0.0,
     2216.7554811849004, {{-0.13045235867181681, -0.14434972481431146}, {-0.076989737141731657, -0.11643816996072281}, {0.32700014108315228, -0.15823452391189621}, {0.13022291284478457, -0.17259993781680383}, {0, 0}, {0, 0}}},
    {"Distortion", 9, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0,
     9883.7367274708249, {{-0.24319100689207743, -0.25997295478824722}, {-0.28134207549385959, -0.35997901930137222}, {0.61632720114941186, -0.42616122280311319}, {0.38386918612926735, -0.44619326393424336}, {0, 0}, {0, 0}}},
    // Every mode's sides come from one sum of its tank (a middle and a
    // swung side) since its held notes were made to sit in the middle and
    // stay there: their own new outputs.
    {"Reverb Hall", 10, {0.0, 0.3, 0.7, 0.4, 0.8, 0.6, 0.7, 0.6}, 0.0,
     2036.1535226379062, {{-0.049706365676879957, -0.055001690119132231}, {-0.061927743416340754, -0.093272513020534478}, {0.23279322793232088, -0.17981277930986655}, {0.30733402970178869, -0.23607753816021901}, {0.14521915658404139, 0.003241816760951611}, {-0.044198197266755522, 0.00083712495899720854}}},
    {"Reverb Plate", 10, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0,
     2186.7214519864929, {{-0.059796852849195163, -0.066167138267374248}, {-0.074863592548566588, -0.11322261949008955}, {0.27989634543868191, -0.29465020572845374}, {0.19004259502386012, -0.12999001692528861}, {0.040394343776559663, -0.095626255209940031}, {0.0064058411972763279, 0.0064162926084548487}}},
    {"Reverb Room", 10, {1.0, 0.1, 0.6, 0.3, 0.7, 0.8, 0.4, 0.7}, 0.0,
     1012.1442695898551, {{-0.038391942815630187, -0.042481917820013142}, {-0.031085992098354009, -0.1053271270453959}, {0.23937318026301257, -0.11922824721062113}, {0.037345091742433847, 0.022781915902660071}, {0.0047018563303268222, 0.00029429645450047501}, {0.00062529778404632203, 0.0012897984093115651}}},
    // Its windows run as long as its taps take to cross them, and a tap
    // lands where it continues the other's sound, since each side was made
    // to sound at its own Pitch: its own new output.
    {"Pitch Chorus", 11, {0.7, 0.3, 0.2, 0.4, 0.5, 0.5, 0.5, 0.6}, 0.0,
     2371.7993676474612, {{-0.049706365676879957, -0.055001690119132231}, {-0.062230651443959423, -0.094116741251615468}, {0.2335471573727595, -0.27685587864624106}, {0.42775801370593547, -0.31877297463252463}, {-0.14151169816930689, 0.01927623974296282}, {0.00083308638618559199, -0.0011598723061138239}}},
};

// |got - want| within the relative tolerance; samples quieter than -60 dB
// (tails decaying toward zero) are held to the same tolerance of 1e-3.
void ExpectClose(double got, double want, double tolerance, const char* name, const char* what) {
  if (tolerance == 0.0) {
    EXPECT_EQ(got, want) << name << " " << what;
  } else {
    EXPECT_NEAR(got, want, tolerance * std::max(std::fabs(want), 1e-3)) << name << " " << what;
  }
}

void ExpectGoldens() {
  for (const GoldenCase& c : kGolden) {
    const Rendered out = RenderBlocks(c.type, c.knobs, 512);
    double energy = 0.0;
    for (int i = 0; i < kSamples; ++i) {
      energy += out.left[static_cast<size_t>(i)] * out.left[static_cast<size_t>(i)] +
                out.right[static_cast<size_t>(i)] * out.right[static_cast<size_t>(i)];
    }
    ExpectClose(energy, c.energy, c.tolerance, c.name, "energy");
    for (int k = 0; k < 6; ++k) {
      ExpectClose(out.left[static_cast<size_t>(kPicks[k])], c.picks[k][0], c.tolerance, c.name, "left");
      ExpectClose(out.right[static_cast<size_t>(kPicks[k])], c.picks[k][1], c.tolerance, c.name, "right");
    }
  }
}

TEST(EffectBlocks, EveryEffectKeepsItsOutput) { ExpectGoldens(); }

// The effects' AVX2 code and their baseline (SSE2) code give the same
// samples, whichever the processor would pick.
TEST(EffectBlocks, EveryEffectKeepsItsOutputOnTheBaselinePath) {
  const SimdPath was = ActiveSimdPath();
  SelectSimdPath(SimdPath::kSse2);
  ASSERT_FALSE(EffectsUseAvx2());
  ExpectGoldens();
  SelectSimdPath(was);
}

// On a processor with AVX-512 the effects widen some of their AVX2 code to
// it; kept to AVX2 alone they give the same samples again.
TEST(EffectBlocks, EveryEffectKeepsItsOutputOnTheAvx2PathWithoutAvx512) {
  const qrvn::test::SimdPathRestore restore;
  SelectSimdPath(SimdPath::kWide);
  SelectAvx512(false);
  if (!EffectsUseAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  ASSERT_FALSE(Avx512Active());
  ExpectGoldens();
}

// Any block length, shorter or longer than an effect's shortest line, gives
// exactly what one sample at a time gives.
TEST(EffectBlocks, BlockLengthNeverChangesTheOutput) {
  for (const GoldenCase& c : kGolden) {
    const Rendered ref = RenderSamples(c.type, c.knobs);
    for (int block : {1, 7, 64, 333, 512, 4000, 9000}) {
      const Rendered out = RenderBlocks(c.type, c.knobs, block);
      for (int i = 0; i < kSamples; ++i) {
        ASSERT_EQ(out.left[static_cast<size_t>(i)], ref.left[static_cast<size_t>(i)])
            << c.name << " block " << block << " sample " << i;
        ASSERT_EQ(out.right[static_cast<size_t>(i)], ref.right[static_cast<size_t>(i)])
            << c.name << " block " << block << " sample " << i;
      }
    }
  }
}

// The reverb's pre-delay ring and the hall's and room's lines take what the
// prepared rate needs; the stretches the hall works in shrink with the room
// left behind its longest line, down to a few samples at extreme rates, and
// never change the output.
TEST(EffectBlocks, HallLinesFollowTheRateAndStretchesKeepTheOutput) {
  struct RateCase {
    double rate;
    int hallLineSize;
    int roomLineSize;
    int preDelayRingSize;  // 200 ms and the sample after it
  };
  const RateCase rates[] = {{22050.0, 4096, 1024, 8192}, {48000.0, 8192, 2048, 16384},
                            {96000.0, 16384, 4096, 32768}, {400000.0, 32768, 8192, 65536}};
  const double hall[8] = {0.0, 0.3, 0.7, 0.4, 0.8, 0.6, 0.7, 0.6};
  for (const RateCase& c : rates) {
    auto hallCore = std::make_unique<HallCore>();
    hallCore->Prepare(c.rate);
    EXPECT_EQ(hallCore->LineSize(), c.hallLineSize) << c.rate;
    EXPECT_GE(hallCore->Stretch(), 1) << c.rate;
    auto roomCore = std::make_unique<RoomCore>();
    roomCore->Prepare(c.rate);
    EXPECT_EQ(roomCore->LineSize(), c.roomLineSize) << c.rate;
    auto reverb = std::make_unique<Reverb>();
    reverb->Prepare(c.rate);
    EXPECT_EQ(reverb->PreDelayRingSize(), c.preDelayRingSize) << c.rate;

    const Rendered ref = RenderSamples(static_cast<uint8_t>(EffectType::Reverb), hall, c.rate);
    const Rendered out = RenderBlocks(static_cast<uint8_t>(EffectType::Reverb), hall, 512, c.rate);
    for (int i = 0; i < kSamples; ++i) {
      ASSERT_EQ(out.left[static_cast<size_t>(i)], ref.left[static_cast<size_t>(i)]) << c.rate << " sample " << i;
      ASSERT_EQ(out.right[static_cast<size_t>(i)], ref.right[static_cast<size_t>(i)]) << c.rate << " sample " << i;
    }
  }
  // At 400 kHz the longest line (clamped to 32760) leaves a few samples per stretch.
  auto hallCore = std::make_unique<HallCore>();
  hallCore->Prepare(400000.0);
  EXPECT_EQ(hallCore->Stretch(), 6);
}

// The Studio Chorus writes a stretch into its lines before reading them;
// at high rates its long delays leave short stretches (one sample at
// 800 kHz, where the delay fills the line), and blocks still give exactly
// what one sample at a time gives, in every mode.
TEST(EffectBlocks, StudioChorusStretchesKeepTheOutputAtAnyRate) {
  for (double rate : {96000.0, 339000.0, 800000.0}) {
    for (double mode : {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}) {
      const double knobs[8] = {mode, 0.8, 0, 0, 0, 0, 0, 0};
      const uint8_t type = static_cast<uint8_t>(EffectType::StudioChorus);
      const Rendered ref = RenderSamples(type, knobs, rate);
      const Rendered out = RenderBlocks(type, knobs, 512, rate);
      for (int i = 0; i < kSamples; ++i) {
        ASSERT_EQ(out.left[static_cast<size_t>(i)], ref.left[static_cast<size_t>(i)]) << rate << " " << mode << " " << i;
        ASSERT_EQ(out.right[static_cast<size_t>(i)], ref.right[static_cast<size_t>(i)]) << rate << " " << mode << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qrvn::dsp
