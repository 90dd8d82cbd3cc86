#pragma once
// What the link sends to the TX81Z as one paced, answered series: the
// Performance send's wait for the unit's banks, and the transfer itself.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tx81z/performance_record.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

// The unit answers a bank request at once or not at all.
inline constexpr int64_t kBankRequestTimeoutMs = 6000;
// An identical PCED from the unit within this time of our own is its echo.
inline constexpr int64_t kTransferPcedEchoMs = 6000;

// A Performance send waiting for the unit's VMEM (phase 0) and, when the
// Performance is also stored, its PMEM (phase 1); the images are laid out
// over what the unit holds so its other voices and memories survive.
struct PerformanceSendJob {
  int32_t startSlot = 0;
  bool storePmem = true;
  int32_t pmemSlot = 0;
  int32_t channel = 0;
  int32_t phase = 0;
  int64_t deadline = 0;
};

// One series of messages to the unit, one per due UI tick, and the reply
// the page gets once all went out.
struct HardwareTransfer {
  std::vector<std::vector<uint8_t>> messages;
  int64_t sent = 0;
  int64_t nextSend = 0;
  std::string operation;
  nlohmann::json reply;
  std::array<uint8_t, kVmemBankSize> vmemImage{};
  bool hasVmem = true;
  bool hasPmem = false;
  std::array<uint8_t, kPmemBankSize> pmemImage{};
  int32_t prefixCount = 0;  // messages taken over from the link's queue and a mode switch
};

// What a Performance send reads of the plug-in in one piece: the active
// Performance, its parts' display names and the unit's banks as this side
// holds them.
struct PerformanceSendSource {
  PerformanceRecord record{};
  std::array<HardwareName, kPerformancePartCount> names{};
  bool hasVmem = false;
  std::array<uint8_t, kVmemBankSize> vmem{};
  bool hasPmem = false;
  std::array<uint8_t, kPmemBankSize> pmem{};
};

inline std::unique_ptr<PerformanceSendJob> MakePerformanceSendJob() { return std::make_unique<PerformanceSendJob>(); }
inline std::unique_ptr<HardwareTransfer> MakeHardwareTransfer() { return std::make_unique<HardwareTransfer>(); }

}  // namespace qrvn
