#include "plugin/link/midi_port_io.h"

#include <exception>
#include <mutex>

#include "platform/logger.h"

namespace qrvn {

namespace {

// The process-wide link port names. Written by the UI thread, read by the
// standalone host wherever it likes, hence the lock.
std::mutex gLinkNamesMutex;
std::string gLinkInPortName;
std::string gLinkOutPortName;

void SetLinkName(std::string& target, const std::string& value) {
  std::lock_guard<std::mutex> lock(gLinkNamesMutex);
  target = value;
}

std::string GetLinkName(const std::string& source) {
  std::lock_guard<std::mutex> lock(gLinkNamesMutex);
  return source;
}

}  // namespace

std::string LinkInPortName() { return GetLinkName(gLinkInPortName); }
std::string LinkOutPortName() { return GetLinkName(gLinkOutPortName); }

// One direction's members and texts, so both directions share one algorithm.
struct MidiPortIo::Side {
  platform::MidiPort* port;
  std::string& name;
  bool& errorLogged;
  std::string& linkName;
  const char* tag;      // "in" / "out"
  const char* library;  // "RtMidiIn" / "RtMidiOut"
};

MidiPortIo::Side MidiPortIo::InSide() {
  return Side{mInput.get(), mInName, mInErrorLogged, gLinkInPortName, "in", "RtMidiIn"};
}

MidiPortIo::Side MidiPortIo::OutSide() {
  return Side{mOutput.get(), mOutName, mOutErrorLogged, gLinkOutPortName, "out", "RtMidiOut"};
}

MidiPortIo::MidiPortIo() {
  platform::MidiBackend& backend = platform::CurrentMidiBackend();
  try {
    auto input = backend.CreateIn(kClientName, kInputQueueSize);
    // Timing and active sensing would flood the queue; SysEx is what the
    // link is for.
    input->IgnoreTypes(false, true, true);
    mInput = std::move(input);
  } catch (const std::exception& e) {
    Logger::Instance().Log("MidiPortIo: RtMidiIn creation FAILED: %s", e.what());
  } catch (...) {
    Logger::Instance().Log("MidiPortIo: RtMidiIn creation FAILED (unknown exception)");
  }
  try {
    mOutput = backend.CreateOut(kClientName);
  } catch (const std::exception& e) {
    Logger::Instance().Log("MidiPortIo: RtMidiOut creation FAILED: %s", e.what());
  } catch (...) {
    Logger::Instance().Log("MidiPortIo: RtMidiOut creation FAILED (unknown exception)");
  }
}

MidiPortIo::~MidiPortIo() {
  CloseIn();
  CloseOut();
  DeleteMidiIn(mInput);
  mOutput.reset();
}

bool MidiPortIo::OpenIn(const std::string& name) { return Open(InSide(), name); }
bool MidiPortIo::OpenOut(const std::string& name) { return Open(OutSide(), name); }
void MidiPortIo::CloseIn() { Close(InSide()); }
void MidiPortIo::CloseOut() { Close(OutSide()); }
bool MidiPortIo::IsInOpen() const { return IsOpen(mInput.get()); }
bool MidiPortIo::IsOutOpen() const { return IsOpen(mOutput.get()); }
std::vector<std::string> MidiPortIo::ListInputs() { return List(mInput.get()); }
std::vector<std::string> MidiPortIo::ListOutputs() { return List(mOutput.get()); }

bool MidiPortIo::Open(const Side& side, const std::string& name) {
  Logger& log = Logger::Instance();
  if (side.port == nullptr) {
    log.Log("MidiPortIo[%s]: open '%s' skipped (%s unavailable)", side.tag, name.c_str(), side.library);
    return false;
  }
  if (name.empty()) {
    Close(side);
    return false;
  }
  if (IsOpen(side.port) && side.name == name) return true;
  // A port open under another name goes first, so a failed switch leaves the
  // direction closed rather than on the old port.
  Close(side);

  // The library opens a port by its number at that moment, so a device that
  // came or went since the list was read shifts the number onto its
  // neighbour. The opened port's name is read back; a port that is not the
  // one found is closed and the name looked up again.
  constexpr int kOpenAttempts = 4;
  int32_t index = -1;
  std::string opened;
  for (int attempt = 1;; ++attempt) {
    std::string found;
    index = FindMidiPort(*side.port, name, &found);
    if (index < 0) {
      log.Log("MidiPortIo[%s]: open '%s' FAILED (port not found)", side.tag, name.c_str());
      return false;
    }
    const auto portIndex = static_cast<unsigned int>(index);
    std::string failure;
    try {
      side.port->OpenPort(portIndex, name);
    } catch (const std::exception& e) {
      failure = std::string(": ") + e.what() + " (port busy? held by DAW/other app?)";
    } catch (...) {
      failure = " (unknown exception)";
    }
    if (!failure.empty()) {
      // The library may have made its own port before it failed; it must not
      // count as open.
      Close(side);
      std::string now;
      const bool moved = FindMidiPort(*side.port, name, &now) != index || now != found;
      if (!moved || attempt == kOpenAttempts) {
        log.Log("MidiPortIo[%s]: open '%s' FAILED%s", side.tag, name.c_str(), failure.c_str());
        return false;
      }
      log.Log("MidiPortIo[%s]: the port list changed while opening '%s'; opening again", side.tag, found.c_str());
      continue;
    }
    try {
      opened = side.port->PortName(portIndex);
    } catch (...) {
      opened.clear();
    }
    // An unreadable name says nothing of a shift and is taken as it is.
    if (opened.empty() || opened == found) break;
    Close(side);
    if (attempt == kOpenAttempts) {
      log.Log("MidiPortIo[%s]: open '%s' FAILED (the port list kept changing)", side.tag, name.c_str());
      return false;
    }
    log.Log("MidiPortIo[%s]: port %d became '%s' while opening '%s'; opening again", side.tag,
            static_cast<int>(index), opened.c_str(), found.c_str());
  }
  side.name = opened.empty() ? name : opened;
  SetLinkName(side.linkName, side.name);
  side.errorLogged = false;
  log.Log("MidiPortIo[%s]: opened '%s' (port %d)", side.tag, side.name.c_str(), static_cast<int>(index));
  return true;
}

void MidiPortIo::Close(const Side& side) {
  const std::string previous = side.name;
  side.name.clear();
  SetLinkName(side.linkName, std::string());
  if (side.port == nullptr) return;
  try {
    if (!side.port->IsPortOpen()) return;
    side.port->ClosePort();
    if (!previous.empty()) Logger::Instance().Log("MidiPortIo[%s]: closed '%s'", side.tag, previous.c_str());
  } catch (const std::exception& e) {
    Logger::Instance().Log("MidiPortIo[%s]: close '%s' FAILED: %s (handle may leak!)", side.tag, previous.c_str(),
                           e.what());
  } catch (...) {
    Logger::Instance().Log("MidiPortIo[%s]: close '%s' FAILED (unknown exception, handle may leak!)", side.tag,
                           previous.c_str());
  }
}

bool MidiPortIo::IsOpen(const platform::MidiPort* port) {
  if (port == nullptr) return false;
  try {
    return port->IsPortOpen();
  } catch (...) {
    return false;
  }
}

std::vector<std::string> MidiPortIo::List(platform::MidiPort* port) {
  std::vector<std::string> names;
  if (port == nullptr) return names;
  try {
    const unsigned int count = port->PortCount();
    for (unsigned int i = 0; i < count; ++i) names.push_back(port->PortName(i));
  } catch (...) {
    names.clear();
  }
  return names;
}

bool MidiPortIo::Poll(std::vector<uint8_t>& message) {
  message.clear();
  if (mInput == nullptr) return false;
  try {
    if (!mInput->IsPortOpen()) return false;
    mInput->GetMessage(message);
    return !message.empty();
  } catch (const std::exception& e) {
    if (!mInErrorLogged) {
      mInErrorLogged = true;
      Logger::Instance().Log("MidiPortIo[in]: poll FAILED on '%s': %s (further errors suppressed)", mInName.c_str(),
                             e.what());
    }
  } catch (...) {
    if (!mInErrorLogged) {
      mInErrorLogged = true;
      Logger::Instance().Log("MidiPortIo[in]: poll FAILED on '%s' (unknown exception, suppressed)", mInName.c_str());
    }
  }
  message.clear();
  return false;
}

bool MidiPortIo::Send(const uint8_t* bytes, int size) {
  if (mOutput == nullptr || bytes == nullptr || size <= 0) return false;
  try {
    if (!mOutput->IsPortOpen()) return false;
    mOutput->SendMessage(bytes, static_cast<std::size_t>(size));
    return true;
  } catch (const std::exception& e) {
    if (!mOutErrorLogged) {
      mOutErrorLogged = true;
      Logger::Instance().Log("MidiPortIo[out]: send FAILED on '%s': %s (further errors suppressed)",
                             mOutName.c_str(), e.what());
    }
  } catch (...) {
    if (!mOutErrorLogged) {
      mOutErrorLogged = true;
      Logger::Instance().Log("MidiPortIo[out]: send FAILED on '%s' (unknown exception, suppressed)",
                             mOutName.c_str());
    }
  }
  return false;
}

int32_t FindMidiPort(platform::MidiPort& port, const std::string& name, std::string* found) {
  try {
    const unsigned int count = port.PortCount();
    std::vector<std::string> names;
    names.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      names.push_back(port.PortName(i));
      if (names.back() == name) {
        if (found != nullptr) *found = name;
        return static_cast<int32_t>(i);
      }
    }
    // Re-plugging can renumber a device ("TX81Z 2" comes back as "TX81Z 3");
    // follow it only when no other device shares the base name.
    const std::string base = PortBaseName(name);
    int32_t match = -1;
    int matches = 0;
    for (unsigned int i = 0; i < count; ++i) {
      if (PortBaseName(names[i]) == base) {
        match = static_cast<int32_t>(i);
        ++matches;
      }
    }
    if (matches != 1) return -1;
    Logger::Instance().Log("MidiPortIo: '%s' not found, matched by base name -> port %d", name.c_str(),
                           static_cast<int>(match));
    if (found != nullptr) *found = names[static_cast<size_t>(match)];
    return match;
  } catch (...) {
    return -1;
  }
}

namespace {
bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}
}  // namespace

std::string PortBaseName(const std::string& name) {
  // The ALSA sequencer lists a port as "client:port client-number:port-number"
  // ("TX81Z:TX81Z MIDI 1 20:0"); a re-plugged device comes back under a new
  // client number, so the numbers are what tells the two apart. The port's
  // own name, with its number on a multi-port interface, stays.
  const std::size_t blank = name.rfind(' ');
  if (blank != std::string::npos) {
    const std::size_t colon = name.find(':', blank + 1);
    if (colon != std::string::npos && AllDigits(name, blank + 1, colon) && AllDigits(name, colon + 1, name.size()))
      return name.substr(0, blank);
  }
  if (blank == std::string::npos || !AllDigits(name, blank + 1, name.size())) return name;
  return name.substr(0, blank);
}

void DeleteMidiIn(std::unique_ptr<platform::MidiInPort>& input) { input.reset(); }

}  // namespace qrvn
