/*
 * Keeps the program's MIDI connections in step with the stored settings and passes incoming
 * messages to the router. InitMidi comes first: it makes one input object, used mainly to list
 * ports, and the output. Selecting inputs then creates a separate object per source, kept in the
 * merged list under its port name, while the output is reopened in place. Ports are chosen by name
 * and looked up again at each opening, since indexes shift as devices come and go.
 * ReopenReturnedInputs compares successive port lists to restore sources that reappear. Port
 * errors are caught and logged here, and some of them switch the stored choice to off.
 */
#include "app/midi_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/logger.h"

namespace qrvn::app {

namespace {

// Stable, readable names where the MIDI system shows them (JACK's graph,
// aconnect): the object that only lists the ports, the inputs, the output.
constexpr const char* kListingClient = "Quorvane MIDI";
constexpr const char* kInputClient = "Quorvane MIDI In";
constexpr const char* kOutputClient = "Quorvane MIDI Out";
// Inputs opened under this one name are what makes the JACK backend share a single port among
// them.
constexpr const char* kInputPort = "in";
constexpr const char* kOutputPort = "out";
constexpr unsigned kInputQueueLimit = 100;

// A port of this program itself (its MIDI output, the link's ports): never
// one of its inputs, as everything it plays goes out again through MIDI thru
// and would come straight back.
bool IsOwnPort(const std::string& name) {
  // The name must be followed by ':' or '-', so "Quorvane MIDI:x" counts as own, but "Quorvane
  // MIDI In:x" does not match the shorter "Quorvane MIDI", as a space follows there.
  for (const char* client : {kListingClient, kOutputClient, LinkPortBackend::kInClient, LinkPortBackend::kOutClient})
    if (name.rfind(client, 0) == 0 && name.size() > std::strlen(client) &&
        (name[std::strlen(client)] == ':' || name[std::strlen(client)] == '-'))
      return true;
  return false;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Reads the tab-separated form that JoinPortList writes; the off value gives an empty list. Empty
// pieces are skipped, so "A", two tabs and "B" give just A and B. A port name containing a tab
// would come back as two names.
std::vector<std::string> SplitPortList(std::string_view text) {
  std::vector<std::string> names;
  if (text.empty() || text == kMidiOff) return names;
  size_t start = 0;
  // The start may equal the size after a trailing tab; substr then gives an empty piece and the
  // loop ends.
  while (start <= text.size()) {
    const size_t tab = text.find('\t', start);
    const std::string_view piece = text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (!piece.empty()) names.emplace_back(piece);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return names;
}

std::string JoinPortList(const std::vector<std::string>& names) {
  // No names are stored as the off value, which SplitPortList turns back into an empty list.
  if (names.empty()) return kMidiOff;
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += '\t';
    text += names[i];
  }
  return text;
}

MidiDevices::MidiDevices(AppMidiBackend& backend, MidiInputRouter& router, HostSettings& settings,
                         std::function<void()> saveSettings, LogSink log)
    : mBackend(backend), mRouter(router), mSettings(settings), mSaveSettings(std::move(saveSettings)),
      mLog(std::move(log)) {
  // The line goes in as an argument, not as the format, because a port name in it may contain a
  // percent sign.
  if (!mLog) mLog = [](const std::string& line) { Logger::Instance().Log("%s", line.c_str()); };
}

MidiDevices::~MidiDevices() { Close(); }

void MidiDevices::Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // A line longer than 1023 characters is cut, not overrun.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  mLog(line);
}

// The thread that delivers decides the route: audio-thread inputs hand over the frame within the
// cycle, others a time in ns when they have one, and a negative ns means none. The callbacks
// capture this object, so it must outlive their use.
void MidiDevices::SetRouterCallback(CallbackMidiIn& in) {
  if (in.DeliversOnAudioThread())
    in.SetCallback([this](const unsigned char* bytes, size_t size, CallbackMidiIn::Time time) {
      mRouter.OnAudioThreadMessage(bytes, size, time.frame);
    });
  else
    in.SetCallback([this](const unsigned char* bytes, size_t size, CallbackMidiIn::Time time) {
      if (time.ns >= 0)
        mRouter.OnMessageAt(bytes, size, time.ns);
      else
        mRouter.OnMessage(bytes, size);
    });
}

bool MidiDevices::InitMidi() {
  try {
    mMainIn = mBackend.CreateIn(kListingClient, kInputQueueLimit);
  } catch (const std::exception& e) {
    mMainIn.reset();
    Log("InitMidi: RtMidiIn creation FAILED: %s", e.what());
    return false;
  }
  try {
    mOut = mBackend.CreateOut(kOutputClient);
  } catch (const std::exception& e) {
    // The listing input made above stays, so one of the two pointers can be set without the other;
    // later code tests them separately.
    mOut.reset();
    Log("InitMidi: RtMidiOut creation FAILED: %s", e.what());
    return false;
  }
  try {
    SetRouterCallback(*mMainIn);
    // Clock and time code are dropped, while SysEx and active sensing pass.
    mMainIn->IgnoreTypes(false, true, false);
  } catch (...) {
  }
  Log("InitMidi: OK");
  return true;
}

void MidiDevices::ProbeMidiIO() {
  if (!mMainIn || !mOut) {
    Log("ProbeMidiIO: skipped (midi in=%d out=%d)", mMainIn ? 1 : 0, mOut ? 1 : 0);
    return;
  }
  // The fixed choices come first and remain even when the ports cannot be counted.
  mInputNames = {kMidiOff, kAllMidiInputs};
  mOutputNames = {kMidiOff};
  auto probe = [this](platform::MidiPort& port, const char* dir, std::vector<std::string>& names, bool skipOwn) {
    unsigned count = 0;
    try {
      count = port.PortCount();
    } catch (...) {
      return;
    }
    for (unsigned i = 0; i < count; ++i) {
      // Caught per port, so one unreadable name does not hide the ports after it.
      try {
        std::string name = port.PortName(i);
        Log("ProbeMidiIO: %s[%d] = '%s'", dir, static_cast<int>(i), name.c_str());
        if (!(skipOwn && IsOwnPort(name))) names.push_back(std::move(name));
      } catch (const std::exception& e) {
        Log("ProbeMidiIO: %s[%d] getPortName failed: %s", dir, static_cast<int>(i), e.what());
      } catch (...) {
        Log("ProbeMidiIO: %s[%d] getPortName failed (unknown exception)", dir, static_cast<int>(i));
      }
    }
  };
  probe(*mMainIn, "in", mInputNames, true);
  probe(*mOut, "out", mOutputNames, false);
}

// Returns 0 for off, the index plus one for a port, and -1 when the name is not found or the
// lookup throws. The port at index 2 gives 3, and SelectMIDIDevice subtracts the one again when
// opening.
int MidiDevices::GetMIDIPortNumber(Direction direction, const std::string& name) {
  if (name == kMidiOff) return 0;
  platform::MidiPort* port = direction == kInput ? static_cast<platform::MidiPort*>(mMainIn.get()) : mOut.get();
  if (port == nullptr) return -1;
  const char* dir = direction == kInput ? "in" : "out";
  try {
    const unsigned count = port->PortCount();
    for (unsigned i = 0; i < count; ++i)
      if (port->PortName(i) == name) return static_cast<int>(i) + 1;
  } catch (const std::exception& e) {
    Log("GetMIDIPortNumber[%s]: exception '%s' while resolving '%s'", dir, e.what(), name.c_str());
  } catch (...) {
    Log("GetMIDIPortNumber[%s]: unknown exception while resolving '%s'", dir, name.c_str());
  }
  return -1;
}

// An input name may be the all-inputs value, a tab-separated list or a single port; these go
// through the merged inputs and succeed if at least one port opened. An unknown output name stores
// off and still returns true; false means that closing or opening the output threw.
bool MidiDevices::SelectMIDIDevice(Direction direction, const std::string& name) {
  if (direction == kInput) {
    if (name == kAllMidiInputs) return SelectAllMIDIInputs();
    if (name.find('\t') != std::string::npos) {
      std::vector<std::string> opened;
      SelectMIDIInputs(SplitPortList(name), &opened);
      return !opened.empty();
    }
    if (!name.empty() && name != kMidiOff) {
      std::vector<std::string> opened;
      SelectMIDIInputs({name}, &opened);
      return !opened.empty();
    }
    // Only the off value or an empty name gets here, so the merged inputs are closed and none is
    // opened.
    CloseMergedMIDIInputs();
    const int port = GetMIDIPortNumber(kInput, name);
    Log("SelectMIDIDevice[%s]: name='%s' -> port=%d", "in", name.c_str(), port);
    if (port == -1) {
      mSettings.midiInput = kMidiOff;
      SaveSettings();
    }
    if (mMainIn) {
      try {
        mMainIn->ClosePort();
      } catch (...) {
      }
    }
    return true;
  }
  int port = GetMIDIPortNumber(kOutput, name);
  Log("SelectMIDIDevice[%s]: name='%s' -> port=%d", "out", name.c_str(), port);
  if (port == -1) {
    mSettings.midiOutput = kMidiOff;
    SaveSettings();
    port = 0;
  }
  if (!mOut) return true;
  try {
    mOut->ClosePort();
    if (port > 0) {
      mOut->OpenPort(static_cast<unsigned>(port - 1), kOutputPort);
      Log("SelectMIDIDevice[out]: opened '%s' (port %d)", name.c_str(), port - 1);
    }
    return true;
  } catch (const std::exception& e) {
    Log("SelectMIDIDevice[out]: FAILED to open '%s': %s \xE2\x80\x94 falling back to off", name.c_str(), e.what());
  } catch (...) {
    Log("SelectMIDIDevice[out]: FAILED to open '%s' (unknown exception) \xE2\x80\x94 falling back to off", name.c_str());
  }
  mSettings.midiOutput = kMidiOff;
  SaveSettings();
  return false;
}

// Makes the merged inputs match the wanted names: those no longer wanted close first, those
// already open keep running undisturbed, and the rest are opened. A name that fails is skipped
// without stopping the others; opened, if given, receives the names that are open.
void MidiDevices::SelectMIDIInputs(const std::vector<std::string>& wanted, std::vector<std::string>* opened) {
  if (opened) opened->clear();
  if (!mMainIn) return;
  if (!(Contains(wanted, kVirtualInputName) && mVirtualInputOpen)) {
    try {
      mMainIn->ClosePort();
    } catch (...) {
      Log("SelectMIDIInputs: closePort FAILED (ignored)");
    }
  }
  mVirtualInputOpen = false;
  for (auto it = mMerged.begin(); it != mMerged.end();) {
    if (Contains(wanted, it->name)) {
      ++it;
      continue;
    }
    try {
      it->in->CancelCallback();
      it->in->ClosePort();
      Log("SelectMIDIInputs: closed '%s'", it->name.c_str());
    } catch (...) {
      Log("SelectMIDIInputs: close '%s' FAILED (ignored)", it->name.c_str());
    }
    it = mMerged.erase(it);
  }
  for (const std::string& name : wanted) {
    if (name == kVirtualInputName) continue;
    const bool open = std::any_of(mMerged.begin(), mMerged.end(), [&](const MergedInput& m) { return m.name == name; });
    // A name listed twice ends up here the second time, so it is not connected twice.
    if (open) {
      if (opened) opened->push_back(name);
      continue;
    }
    try {
      std::unique_ptr<CallbackMidiIn> in = mBackend.CreateIn(kInputClient, kInputQueueLimit);
      // Counted on the new object itself, because the index found must refer to the listing that
      // its OpenPort uses.
      const unsigned count = in->PortCount();
      int found = -1;
      for (unsigned i = 0; i < count && found < 0; ++i)
        if (in->PortName(i) == name) found = static_cast<int>(i);
      if (found < 0) {
        Log("SelectMIDIInputs: '%s' not found (skipped)", name.c_str());
        continue;
      }
      // Callback and flags come before OpenPort, since the JACK input copies both into its sink at
      // that moment.
      SetRouterCallback(*in);
      in->IgnoreTypes(false, true, false);
      in->OpenPort(static_cast<unsigned>(found), kInputPort);
      mMerged.push_back({name, std::move(in)});
      if (opened) opened->push_back(name);
      Log("SelectMIDIInputs: opened '%s' (port %d)", name.c_str(), found);
    } catch (const std::exception& e) {
      Log("SelectMIDIInputs: '%s' FAILED: %s (skipped)", name.c_str(), e.what());
    } catch (...) {
      Log("SelectMIDIInputs: '%s' FAILED (unknown exception, skipped)", name.c_str());
    }
  }
  Log("SelectMIDIInputs: %d/%d ports open", static_cast<int>(mMerged.size()) + (mVirtualInputOpen ? 1 : 0),
      static_cast<int>(wanted.size()));
}

bool MidiDevices::SelectAllMIDIInputs() {
  if (!mMainIn) return false;
  std::vector<std::string> names;
  try {
    const unsigned count = mMainIn->PortCount();
    for (unsigned i = 0; i < count; ++i)
      if (std::string name = mMainIn->PortName(i); !IsOwnPort(name)) names.push_back(std::move(name));
  } catch (const std::exception& e) {
    Log("SelectAllMIDIInputs: enumeration FAILED: %s", e.what());
  } catch (...) {
    Log("SelectAllMIDIInputs: enumeration FAILED (unknown exception)");
  }
  std::vector<std::string> opened;
  SelectMIDIInputs(names, &opened);
  // Off is stored only when ports were found and none of them opened. Finding no port counts as
  // success and leaves the setting alone.
  if (opened.empty() && !names.empty()) {
    mSettings.midiInput = kMidiOff;
    SaveSettings();
    return false;
  }
  return true;
}

// One input that fails to close is logged and the rest are still closed; the list is emptied in
// either case.
void MidiDevices::CloseMergedMIDIInputs() {
  for (MergedInput& m : mMerged) {
    try {
      m.in->CancelCallback();
      m.in->ClosePort();
    } catch (...) {
      Log("CloseMergedMIDIInputs: close '%s' FAILED (ignored)", m.name.c_str());
    }
  }
  if (!mMerged.empty()) Log("CloseMergedMIDIInputs: closed %d merged inputs", static_cast<int>(mMerged.size()));
  mMerged.clear();
  if (mVirtualInputOpen && mMainIn) {
    try {
      mMainIn->ClosePort();
    } catch (...) {
      Log("CloseMergedMIDIInputs: close '%s' FAILED (ignored)", kVirtualInputName);
    }
    mVirtualInputOpen = false;
  }
}

// Meant to be called repeatedly. The first successful call only records which ports exist; later
// ones reopen a selected port that is present now but was not last time. With A and B ticked, A
// seen before and A and B present now, only B is reopened.
void MidiDevices::ReopenReturnedInputs() {
  if (!mMainIn) return;
  std::vector<std::string> present;
  try {
    const unsigned count = mMainIn->PortCount();
    for (unsigned i = 0; i < count; ++i)
      if (std::string name = mMainIn->PortName(i); !IsOwnPort(name)) present.push_back(std::move(name));
  } catch (...) {
    return;  // asked again at the next check
  }
  // With all inputs selected, a port never seen before also counts as returned.
  const bool all = mSettings.midiInput == kAllMidiInputs;
  const std::vector<std::string> ticked = all ? present : SplitPortList(mSettings.midiInput);
  std::vector<std::string> returned;
  for (const std::string& name : ticked)
    if (name != kVirtualInputName && mPresentKnown && Contains(present, name) && !Contains(mPresentInputs, name))
      returned.push_back(name);
  // Stored before the early return, so a port that vanishes leaves the list and its next
  // appearance is noticed.
  mPresentInputs = std::move(present);
  mPresentKnown = true;
  if (returned.empty()) return;
  // The old connection went with the device: dropped, then opened afresh.
  for (auto it = mMerged.begin(); it != mMerged.end();) {
    if (!Contains(returned, it->name)) {
      ++it;
      continue;
    }
    try {
      it->in->CancelCallback();
      it->in->ClosePort();
    } catch (...) {
    }
    // Erased even if closing threw; a leftover entry would make SelectMIDIInputs take the port for
    // open and skip it.
    it = mMerged.erase(it);
  }
  // The inputs still running must be listed too, because SelectMIDIInputs closes what is not
  // wanted.
  std::vector<std::string> wanted = MergedInputNames();
  for (const std::string& name : returned) {
    Log("MidiInputs: '%s' is back, reopening it", name.c_str());
    wanted.push_back(name);
  }
  SelectMIDIInputs(wanted, nullptr);
}

void MidiDevices::Close() {
  // The router is told first, while the inputs may still be delivering.
  mRouter.SetClosing();
  try {
    CloseMergedMIDIInputs();
    if (mMainIn) mMainIn->CancelCallback();
    if (mOut) mOut->ClosePort();
  } catch (...) {
    Log("~IPlugAPPHost: exception while closing MIDI (ignored)");
  }
}

std::vector<std::string> MidiDevices::MergedInputNames() const {
  std::vector<std::string> names;
  for (const MergedInput& m : mMerged) names.push_back(m.name);
  return names;
}

}  // namespace qrvn::app
