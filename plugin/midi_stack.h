#pragma once
// MidiStack: a short report, once per process, of the MIDI stack the hardware
// link's ports run on, so a log sent in by a user shows it: the kernel
// release, whether the ALSA sequencer exists, the RtMidi version and the back
// ends RtMidi was compiled with. It only reads; nothing depends on it.
#include <string>
#include <vector>

namespace qrvn {

struct MidiStackReport {
  std::string kernelRelease;        // uname's release, empty when unknown
  bool alsaSequencer = false;       // /dev/snd/seq or /proc/asound/seq exists
  std::string rtmidiVersion;        // empty when unknown
  std::vector<std::string> rtmidiApis;  // short names, in RtMidi's order
};

// Gathered on the first call, then the same read-only record. Never throws.
const MidiStackReport& GetMidiStackReport() noexcept;

// The report's log lines, each beginning with "MidiStack: ".
std::vector<std::string> MidiStackLines(const MidiStackReport& report);

// Writes the lines to the log on the first call of the process only.
void MidiStack() noexcept;

}  // namespace qrvn
