#pragma once
// What the Preferences dialog shows and how it reacts, without the toolkit:
// the audio system, devices, buffer size, rate and channels, the MIDI input
// check list (any number of ports merged), the MIDI output and the channels.
// The GTK dialog only mirrors these lists and forwards the user's choices.
// Audio changes take effect on Apply, on OK when the audio settings differ
// from the running stream's, and on Cancel when they changed; MIDI changes at
// once, and Cancel takes them back without touching the stream.
#include <functional>
#include <string>
#include <vector>

#include "app/audio_host.h"
#include "app/host_settings.h"
#include "app/midi_devices.h"

namespace qrvn::app {

// Shown when a MIDI port the user chose cannot be opened: the link message
// when the hardware link holds that port, else the generic one.
extern const char* const kPortHeldByLinkText;
extern const char* const kPortInUseText;

struct ChoiceList {
  std::vector<std::string> items;
  int selected = -1;
  bool enabled = true;
  const std::string* SelectedText() const {
    return selected >= 0 && selected < static_cast<int>(items.size()) ? &items[static_cast<size_t>(selected)] : nullptr;
  }
};

struct MidiInputRow {
  std::string name;
  bool checked = false;
};

class PreferencesModel {
 public:
  static constexpr unsigned kBufferSizes[] = {32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192};

  // The names of the ports the hardware link has open ("" when none).
  struct LinkPorts {
    std::function<std::string()> input;
    std::function<std::string()> output;
  };

  PreferencesModel(HostSettings& settings, AudioHost& audio, MidiDevices& midi, std::function<void()> saveSettings,
                   LinkPorts link = {});

  // The dialog opens: every list filled, the settings remembered for Cancel.
  void Open();

  ChoiceList driver, inputDevice, outputDevice, bufferSize, sampleRate;
  ChoiceList inputLeft, inputRight, outputLeft, outputRight;
  ChoiceList midiOutput, midiInputChannel, midiOutputChannel;
  std::vector<MidiInputRow> midiInputs;
  // What runs: rate, period, realtime scheduling, xruns (AudioHost::StatusText).
  std::string audioStatus;
  void RefreshAudioStatus();

  // Reactions; each returns the message to show the user ("" for none).
  void SelectDriver(int index);
  void SelectInputDevice(int index);
  void SelectOutputDevice(int index);
  void SelectBufferSize(int index);
  void SelectSampleRate(int index);
  void SelectInputLeft(int index);
  void SelectOutputLeft(int index);
  std::string SetMidiInputChecked(int row, bool checked);
  std::string SelectMidiOutput(int index);
  void SelectMidiInputChannel(int index);
  void SelectMidiOutputChannel(int index);
  void Apply();
  // OK: restarts the stream when the audio settings differ from the running
  // stream's (or none runs), then saves.
  void Ok();
  // Cancel: the settings as they were when the dialog opened; the MIDI ports
  // of those settings again when the MIDI settings changed, and the previous
  // audio device again when the audio settings changed.
  void Cancel();


 private:
  void FillBufferSizeList();
  void FillAudioDeviceControls();
  void FillChannelLists(unsigned channels, unsigned left, unsigned right, ChoiceList& leftList, ChoiceList& rightList);
  void FillSampleRateList(const AudioDeviceInfo* in, const AudioDeviceInfo* out);
  void FillMidiControls();
  void SaveSettings() {
    if (mSave) mSave();
  }

  HostSettings& mSettings;
  AudioHost& mAudio;
  MidiDevices& mMidi;
  std::function<void()> mSave;
  LinkPorts mLink;
  HostSettings mAtOpen;
  std::vector<unsigned> mInputIds, mOutputIds;  // the device lists' ids, in their order
};

}  // namespace qrvn::app
