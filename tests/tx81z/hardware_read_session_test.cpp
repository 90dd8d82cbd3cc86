// The read session's own rules, driven by hand: which replies it takes,
// which it ignores, when a request times out, and what a failure leaves.
#include "tx81z/hardware_read_session.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t kChannel = 3;

class ReadSessionRules : public ::testing::Test {
 protected:
  void Pump(int64_t now) { session.Pump(now, sender); }
  void Deliver(const Bytes& m, int64_t now) { session.OnSysEx(m.data(), static_cast<int32_t>(m.size()), now); }

  static Bytes Universal(std::string_view header, const uint8_t* data, int32_t size) {
    return BuildUniversalBulk(kChannel, header, data, size);
  }
  static Bytes SystemSetup(uint8_t pcSwitch) {
    std::array<uint8_t, kSystemSetupBlockSize> d{};
    d[kSysProgramChangeSwitch] = pcSwitch;
    return Universal(kHeaderSystemSetup, d.data(), kSystemSetupBlockSize);
  }
  // Valid answers to the state requests 1..6, in request order.
  static std::vector<Bytes> StateReplies() {
    std::array<uint8_t, kProgramChangeBlockSize> table{};
    for (int32_t i = 0; i < kProgramTableSize; ++i) table[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(i);
    std::array<uint8_t, kEffectDataSize> effect{};
    EncodeEffectData(EffectData{}, effect.data());
    std::array<uint8_t, kOctaveTuningBlockSize> octave{};
    std::array<uint8_t, kFullTuningBlockSize> full{};
    for (size_t i = 0; i < octave.size(); i += 2) octave[i] = 60;
    for (size_t i = 0; i < full.size(); i += 2) full[i] = 60;
    std::array<uint8_t, kPcedSize> pced{};
    EncodePced(PcedData{}, pced.data());
    return {SystemSetup(0),
            Universal(kHeaderProgramTable, table.data(), kProgramChangeBlockSize),
            Universal(kHeaderEffect, effect.data(), kEffectDataSize),
            Universal(kHeaderOctaveTuning, octave.data(), kOctaveTuningBlockSize),
            Universal(kHeaderFullTuning, full.data(), kFullTuningBlockSize),
            BuildPcedBulk(kChannel, pced.data())};
  }
  // Sends and answers the state requests; returns the time after the last answer.
  int64_t AnswerStateRequests(int64_t now) {
    for (const Bytes& reply : StateReplies()) {
      Pump(now);
      EXPECT_TRUE(session.awaitingReply());
      Deliver(reply, now + 10);
      EXPECT_FALSE(session.awaitingReply());
      now += 150 + 10;
    }
    return now;
  }

  HardwareReadSession session{kChannel, false, false};
  std::vector<Bytes> sent;
  bool sendOk = true;
  HardwareReadSession::Sender sender = [this](const Bytes& b) {
    sent.push_back(b);
    return sendOk;
  };
};

TEST_F(ReadSessionRules, ARequestTimesOutSixSecondsAfterItsSendAndStrayRepliesDoNotSatisfyIt) {
  Pump(1000);
  Deliver(SystemSetup(2), 1010);
  Pump(1100);  // the next request waits for its gap after the answer
  EXPECT_EQ(sent.size(), 1u);
  Pump(1160);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], BuildUniversalRequest(kChannel, kHeaderProgramTable));
  // A PCED and a system setup while the program table is awaited change nothing.
  std::array<uint8_t, kPcedSize> pced{};
  EncodePced(PcedData{}, pced.data());
  Deliver(BuildPcedBulk(kChannel, pced.data()), 1200);
  Deliver(SystemSetup(0), 1300);
  EXPECT_TRUE(session.awaitingReply());
  Pump(7159);
  EXPECT_FALSE(session.finished());
  Pump(7160);
  EXPECT_TRUE(session.finished());
  EXPECT_EQ(session.errorText(), "The TX81Z did not return the requested dump.");
  EXPECT_FALSE(session.restorationNeeded());
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ReadSessionRules, TheEditBufferIsTakenOnlyAsAnAcedFollowedByItsVced) {
  int64_t now = AnswerStateRequests(1000);
  Pump(now);
  ASSERT_EQ(sent.back(), BuildUniversalRequest(kChannel, kHeaderAced));
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  EncodeVcedAced(kInitVoiceParams, kInitVoiceName, vced.data(), aced.data());
  Deliver(BuildVcedBulk(kChannel, vced.data()), now + 5);  // no ACED before it
  EXPECT_TRUE(session.awaitingReply());
  Bytes badChecksum = BuildAcedBulk(kChannel, aced.data());
  badChecksum[badChecksum.size() - 2] ^= 1;
  Deliver(badChecksum, now + 6);
  Deliver(BuildVcedBulk(kChannel, vced.data()), now + 7);
  EXPECT_TRUE(session.awaitingReply());
  Deliver(BuildAcedBulk(kChannel, aced.data()), now + 8);
  EXPECT_TRUE(session.awaitingReply());
  Deliver(BuildVcedBulk(kChannel, vced.data()), now + 9);
  EXPECT_FALSE(session.awaitingReply());
  // The state is complete: the voice phase begins and changes the unit.
  Pump(now + 200);
  EXPECT_EQ(session.phase(), HardwareReadSession::kPhaseVoices);
  EXPECT_TRUE(session.restorationNeeded());
  EXPECT_EQ(sent.back(), BuildSystemParamChange(kChannel, kSysProgramChangeSwitch, 1));
  EXPECT_EQ(session.requests().size(), 8u * 7u);
}

TEST_F(ReadSessionRules, AFailureRestoresOnlyWhileVoicesAreReadAndLaterOnesAddTheHint) {
  int64_t now = AnswerStateRequests(1000);
  Pump(now);
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  EncodeVcedAced(kInitVoiceParams, kInitVoiceName, vced.data(), aced.data());
  Deliver(BuildAcedBulk(kChannel, aced.data()), now + 5);
  Deliver(BuildVcedBulk(kChannel, vced.data()), now + 6);
  now += 200;
  Pump(now);
  ASSERT_EQ(session.phase(), HardwareReadSession::kPhaseVoices);
  // A send that fails in the voice phase turns to the restoration, 500 ms later.
  sendOk = false;
  Pump(now + 150);
  EXPECT_FALSE(session.finished());
  EXPECT_EQ(session.phase(), HardwareReadSession::kPhaseRestoring);
  EXPECT_EQ(session.requests().size(), 11u);
  sendOk = true;
  const size_t before = sent.size();
  Pump(now + 150 + 499);
  EXPECT_EQ(sent.size(), before);
  Pump(now + 150 + 500);
  EXPECT_EQ(sent.back(), BuildProgramChangeTableEntry(kChannel, 127, 127));
  // Cancelling is no longer possible; an unanswered check gives up on the restoration.
  EXPECT_FALSE(session.Cancel(now + 700));
  for (int64_t t = now + 700; t < now + 20000 && !session.finished(); t += 20) Pump(t);
  EXPECT_TRUE(session.finished());
  EXPECT_FALSE(session.restored());
  EXPECT_EQ(session.errorText(),
            "Sending to the TX81Z failed. Hardware restoration could not be confirmed; check its PC setting and table "
            "entry 128.");
}

TEST_F(ReadSessionRules, AnInvalidStateReplyEndsTheSessionWithoutRestoration) {
  Pump(1000);
  Deliver(SystemSetup(3), 1010);
  EXPECT_TRUE(session.finished());
  EXPECT_EQ(session.errorText(), "The TX81Z returned invalid or unexpected data.");
  EXPECT_FALSE(session.restorationNeeded());
  // Nothing is taken or sent once finished.
  Pump(5000);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace qrvn
