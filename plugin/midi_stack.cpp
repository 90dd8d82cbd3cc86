/*
 * Collects facts about the system's MIDI support once, formats them as text and logs them once per
 * process. MidiStack drives the chain, and failures never reach its caller.
 */
#include "plugin/midi_stack.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>

#include "platform/midi_backend.h"
#include "platform/logger.h"

namespace qrvn {

namespace {

MidiStackReport Gather() {
  MidiStackReport r;
  try {
    struct utsname u {};
    if (::uname(&u) == 0) r.kernelRelease = u.release;
    // F_OK tests only that a path exists, not that this user may open it.
    r.alsaSequencer = ::access("/dev/snd/seq", F_OK) == 0 || ::access("/proc/asound/seq", F_OK) == 0;
    r.rtmidiVersion = platform::RtMidiVersion();
    r.rtmidiApis = platform::RtMidiApiNames();
  } catch (...) {
    // What was found so far stands.
  }
  return r;
}

}  // namespace

const MidiStackReport& GetMidiStackReport() noexcept {
  // The static local is initialised once, even when threads race on the first call.
  static const MidiStackReport report = Gather();
  return report;
}

std::vector<std::string> MidiStackLines(const MidiStackReport& r) {
  std::string apis;
  for (const auto& a : r.rtmidiApis) apis += (apis.empty() ? "" : ", ") + a;
  return {"MidiStack: Linux kernel " + (r.kernelRelease.empty() ? std::string("(unknown)") : r.kernelRelease),
          std::string("MidiStack: ALSA sequencer: ") + (r.alsaSequencer ? "present" : "not present"),
          "MidiStack: RtMidi " + (r.rtmidiVersion.empty() ? std::string("(unknown)") : r.rtmidiVersion) +
              ", compiled APIs: " + (apis.empty() ? std::string("none") : apis)};
}

void MidiStack() noexcept {
  static std::once_flag once;
  try {
    // If logging throws, the flag stays unset and a later call tries again from the first line.
    std::call_once(once, [] {
      for (const auto& line : MidiStackLines(GetMidiStackReport())) Logger::Instance().Log("%s", line.c_str());
    });
  } catch (...) {
  }
}

}  // namespace qrvn
