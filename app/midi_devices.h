#pragma once
// The standalone program's own MIDI devices: any number of inputs merged
// into the plug-in (one port, a tab-separated list of ports, or "all inputs
// (merged)") and one output. Keeps the port-name lists the Preferences
// dialog shows and corrects the settings when a port cannot be used. Every
// library error is caught and logged where the call is made; the other ports
// keep working. UI thread, apart from the router the inputs deliver to.
#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_midi_backend.h"
#include "app/host_settings.h"
#include "app/midi_input_router.h"

namespace qrvn::app {

inline constexpr const char* kVirtualInputName = "virtual input";

// Names between tab characters (empty pieces skipped); none for "off" or "".
std::vector<std::string> SplitPortList(std::string_view text);
// "off" for no names, else the names joined with one tab.
std::string JoinPortList(const std::vector<std::string>& names);

class MidiDevices {
 public:
  enum Direction { kInput = 0, kOutput = 1 };
  using LogSink = std::function<void(const std::string& line)>;

  // settings is the host's current record; saveSettings writes it.
  MidiDevices(AppMidiBackend& backend, MidiInputRouter& router, HostSettings& settings,
              std::function<void()> saveSettings, LogSink log = {});
  ~MidiDevices();
  MidiDevices(const MidiDevices&) = delete;
  MidiDevices& operator=(const MidiDevices&) = delete;

  bool InitMidi();
  void ProbeMidiIO();
  // "off", "all inputs (merged)", then every input port's name.
  const std::vector<std::string>& InputNames() const { return mInputNames; }
  // "off", then every output port's name.
  const std::vector<std::string>& OutputNames() const { return mOutputNames; }

  int GetMIDIPortNumber(Direction direction, const std::string& name);
  bool SelectMIDIDevice(Direction direction, const std::string& name);
  // Makes the merged inputs equal to wanted; opened (when given) gets the
  // names open afterwards, in wanted order.
  void SelectMIDIInputs(const std::vector<std::string>& wanted, std::vector<std::string>* opened);
  bool SelectAllMIDIInputs();
  void CloseMergedMIDIInputs();
  // For the UI timer, about once a second: a ticked input whose port has
  // come back since the last check (a controller unplugged and plugged in
  // again, or one that was missing at start) is opened again. One listing
  // of the ports; nothing is retried while a port stays where it was.
  void ReopenReturnedInputs();
  // Shutdown: the router ignores everything from now on, the inputs close,
  // the output's port closes.
  void Close();

  std::vector<std::string> MergedInputNames() const;
  bool HasMainInput() const { return mMainIn != nullptr; }
  bool HasOutput() const { return mOut != nullptr; }
  platform::MidiOutPort* Output() { return mOut.get(); }

 private:
  struct MergedInput {
    std::string name;
    std::unique_ptr<CallbackMidiIn> in;
  };
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetRouterCallback(CallbackMidiIn& in);
  void SaveSettings() {
    if (mSaveSettings) mSaveSettings();
  }

  AppMidiBackend& mBackend;
  MidiInputRouter& mRouter;
  HostSettings& mSettings;
  std::function<void()> mSaveSettings;
  LogSink mLog;
  std::unique_ptr<CallbackMidiIn> mMainIn;
  std::unique_ptr<platform::MidiOutPort> mOut;
  std::vector<MergedInput> mMerged;
  bool mVirtualInputOpen = false;
  std::vector<std::string> mPresentInputs;  // the ports seen by the last check
  bool mPresentKnown = false;
  std::vector<std::string> mInputNames;
  std::vector<std::string> mOutputNames;
};

}  // namespace qrvn::app
