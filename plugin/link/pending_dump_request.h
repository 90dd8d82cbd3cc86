#pragma once
// A dump the plug-in asked the TX81Z for and still waits for: where its
// files go and when waiting stops.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace qrvn {

// The unit answers a dump request at once or not at all; six seconds also
// cover a slow MIDI interface carrying a whole bank.
inline constexpr int64_t kDumpRequestTimeoutMs = 6000;

struct PendingDumpRequest {
  std::string kind;                   // "vmem" is the only kind written to files
  std::filesystem::path destination;  // the library folder or the folder a dialog gave
  int64_t deadline = 0;               // steady-clock ms
};

inline std::unique_ptr<PendingDumpRequest> MakePendingDumpRequest() { return std::make_unique<PendingDumpRequest>(); }

}  // namespace qrvn
