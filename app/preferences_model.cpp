/*
 * Fills the choice lists of a settings dialog from the host's settings and the devices present,
 * and writes each choice back into those settings. Open must run first: it builds the lists and
 * keeps a copy of the settings for Cancel. MIDI port choices take effect at once through
 * MidiDevices, while audio choices only change the record until Apply or Ok hands them to
 * AudioHost. A list's selected index is -1 when nothing in it matches, and the Select methods
 * ignore an index outside their list.
 */
#include "app/preferences_model.h"

#include <algorithm>
#include <string>

namespace qrvn::app {

// Shown when the refused port is the one the link reports as its own; any other refusal gets
// kPortInUseText.
const char* const kPortHeldByLinkText =
    "This port is in use by Quorvane's connection\n(the MIDI icon next to the SYSEX label).\nSelect \"None\" there to release the port.\n\nこのポートは Quorvane の接続\n(SYSEX ラベル横の MIDI アイコンメニュー) が使用しています。\n同メニューで None を選ぶと解放できます。";
const char* const kPortInUseText =
    "The MIDI port could not be selected because it is already in use.\n(It may be held by another application or by Quorvane's port.)\n\nポートが既に使用中のため選択できません。\n(他のアプリまたは Quorvane のポートが使用している可能性があります)";

namespace {

int IndexOf(const std::vector<std::string>& items, const std::string& text) {
  const auto it = std::find(items.begin(), items.end(), text);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// Row 0 is "all" and row n is channel n, so the stored value is the row itself: 5 selects "5". A
// value above 16 is shown as "all", without changing the setting.
ChoiceList ChannelChoices(unsigned selected) {
  ChoiceList list;
  list.items.push_back("all");
  for (int c = 1; c <= 16; ++c) list.items.push_back(std::to_string(c));
  list.selected = selected <= 16 ? static_cast<int>(selected) : 0;
  return list;
}

}  // namespace

PreferencesModel::PreferencesModel(HostSettings& settings, AudioHost& audio, MidiDevices& midi,
                                   std::function<void()> saveSettings, LinkPorts link)
    : mSettings(settings), mAudio(audio), mMidi(midi), mSave(std::move(saveSettings)), mLink(std::move(link)) {}

// The order matters: the MIDI probe has to refresh the port names before the MIDI rows are built
// from them, and the copy for Cancel comes last so that it includes an output corrected to "off"
// while filling. Taken earlier, it would make Cancel see a MIDI change the user never made.
void PreferencesModel::Open() {
  driver.items = {AudioDriverName(kDriverAlsaPulse), AudioDriverName(kDriverJack)};
  driver.selected = mSettings.driver <= kDriverJack ? static_cast<int>(mSettings.driver) : -1;
  FillBufferSizeList();
  mMidi.ProbeMidiIO();
  FillMidiControls();
  mAtOpen = mSettings;
}

// Refills the device lists first, because the selected output device decides which buffer sizes
// can be offered.
void PreferencesModel::FillBufferSizeList() {
  FillAudioDeviceControls();
  bufferSize = {};
  // A device with a period of its own (a JACK server) runs at that period:
  // it is shown, and no other size is offered.
  const AudioDeviceInfo* out =
      outputDevice.selected >= 0 ? mAudio.DeviceInfo(mOutputIds[size_t(outputDevice.selected)]) : nullptr;
  if (out != nullptr && out->fixedBufferFrames != 0) {
    bufferSize.items = {std::to_string(out->fixedBufferFrames)};
    bufferSize.selected = 0;
    bufferSize.enabled = false;
  } else {
    for (unsigned size : kBufferSizes) bufferSize.items.push_back(std::to_string(size));
    // A stored size that is not among kBufferSizes leaves nothing selected, and the setting keeps
    // its value.
    bufferSize.selected = IndexOf(bufferSize.items, std::to_string(mSettings.bufferSize));
  }
  RefreshAudioStatus();
}

void PreferencesModel::RefreshAudioStatus() { audioStatus = mAudio.StatusText(); }

// Rebuilds devices, channels and sample rates together, as each later list depends on the devices
// selected before it. The id vectors run parallel to the items, so a selected row also indexes
// mInputIds or mOutputIds.
void PreferencesModel::FillAudioDeviceControls() {
  // A JACK server is one device: its output device serves for input too.
  const bool jack = driver.selected == static_cast<int>(kDriverJack);
  inputDevice = {};
  outputDevice = {};
  inputDevice.enabled = !jack;
  mInputIds = mAudio.InputDeviceIds();
  mOutputIds = mAudio.OutputDeviceIds();
  // A stored name that matches no device falls back to showing row 0; the setting itself is not
  // rewritten here.
  int inIndex = 0, outIndex = 0;
  for (unsigned id : mInputIds) {
    // The size before the push is the row this device is about to get. When two devices share a
    // name, the last one wins.
    if (mAudio.GetAudioDeviceName(id) == mSettings.audioInputDevice) inIndex = static_cast<int>(inputDevice.items.size());
    inputDevice.items.push_back(mAudio.GetAudioDeviceName(id));
  }
  for (unsigned id : mOutputIds) {
    if (mAudio.GetAudioDeviceName(id) == mSettings.audioOutputDevice)
      outIndex = static_cast<int>(outputDevice.items.size());
    outputDevice.items.push_back(mAudio.GetAudioDeviceName(id));
  }
  // With JACK the input row follows the output row, held to the last input: output row 2 with a
  // single input device gives row 0.
  inputDevice.selected = inputDevice.items.empty() ? -1 : (jack ? std::min(outIndex, int(inputDevice.items.size()) - 1) : inIndex);
  outputDevice.selected = outputDevice.items.empty() ? -1 : outIndex;
  const AudioDeviceInfo* in = inputDevice.selected >= 0 ? mAudio.DeviceInfo(mInputIds[size_t(inputDevice.selected)]) : nullptr;
  const AudioDeviceInfo* out =
      outputDevice.selected >= 0 ? mAudio.DeviceInfo(mOutputIds[size_t(outputDevice.selected)]) : nullptr;
  FillChannelLists(in ? in->inputChannels : 0, mSettings.audioInputLeft, mSettings.audioInputRight, inputLeft,
                   inputRight);
  FillChannelLists(out ? out->outputChannels : 0, mSettings.audioOutputLeft, mSettings.audioOutputRight, outputLeft,
                   outputRight);
  FillSampleRateList(in, out);
}

void PreferencesModel::FillChannelLists(unsigned channels, unsigned left, unsigned right, ChoiceList& leftList,
                                        ChoiceList& rightList) {
  leftList = {};
  rightList = {};
  // Left stops one short of the last channel so that it has a right neighbour: 4 channels give
  // left 1 to 3 and right 1 to 4. Writing the test as c + 1 <= channels also avoids the unsigned
  // wrap of channels - 1 at 0.
  for (unsigned c = 1; c + 1 <= channels; ++c) {
    leftList.items.push_back(std::to_string(c));
    rightList.items.push_back(std::to_string(c));
  }
  if (channels > 0) rightList.items.push_back(std::to_string(channels));
  leftList.selected = left >= 1 && left <= leftList.items.size() ? static_cast<int>(left) - 1 : -1;
  rightList.selected = right >= 1 && right <= rightList.items.size() ? static_cast<int>(right) - 1 : -1;
  // The right channel follows the left one.
  rightList.enabled = false;
}

// Offers only the rates both devices support, in the input device's order, since one rate serves
// both. If either device is missing the list stays empty.
void PreferencesModel::FillSampleRateList(const AudioDeviceInfo* in, const AudioDeviceInfo* out) {
  sampleRate = {};
  if (in == nullptr || out == nullptr) return;
  for (unsigned rate : in->sampleRates)
    if (std::find(out->sampleRates.begin(), out->sampleRates.end(), rate) != out->sampleRates.end())
      sampleRate.items.push_back(std::to_string(rate));
  sampleRate.selected = IndexOf(sampleRate.items, std::to_string(mSettings.sampleRate));
  // A JACK server runs at its own rate: that rate, and nothing to choose.
  if (out->fixedBufferFrames != 0 && sampleRate.items.size() == 1) {
    sampleRate.selected = 0;
    sampleRate.enabled = false;
  }
}

// The channel lists are filled even when MIDI is unavailable; the port rows and the output list
// stay empty in that case.
void PreferencesModel::FillMidiControls() {
  midiInputs.clear();
  midiOutput = {};
  midiInputChannel = ChannelChoices(mSettings.midiInputChannel);
  midiOutputChannel = ChannelChoices(mSettings.midiOutputChannel);
  if (!mMidi.HasMainInput() || !mMidi.HasOutput()) return;
  const bool all = mSettings.midiInput == kAllMidiInputs;
  const std::vector<std::string> wanted = SplitPortList(mSettings.midiInput);
  for (const std::string& name : mMidi.InputNames()) {
    if (name == kMidiOff || name == kAllMidiInputs) continue;
    // "All inputs" ticks every row except the virtual input, which is ticked only when the setting
    // names it.
    const bool checked = (all && name != kVirtualInputName) ||
                         std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    midiInputs.push_back({name, checked});
  }
  midiOutput.items = mMidi.OutputNames();
  midiOutput.selected = IndexOf(midiOutput.items, mSettings.midiOutput);
  // A stored output that is no longer listed is replaced by "off" and saved right away; row 0 of
  // the names is "off".
  if (midiOutput.selected < 0) {
    mSettings.midiOutput = kMidiOff;
    SaveSettings();
    midiOutput.selected = midiOutput.items.empty() ? -1 : 0;
  }
}

// Choosing the current driver again does nothing. For a new one the API is recreated before the
// devices are listed, and the first device on each side replaces the stored name, which belonged
// to the old driver. A side without devices keeps its old name.
void PreferencesModel::SelectDriver(int index) {
  if (index < 0 || index > static_cast<int>(kDriverJack) || static_cast<uint32_t>(index) == mSettings.driver) return;
  mSettings.driver = static_cast<uint32_t>(index);
  driver.selected = index;
  mAudio.RecreateAudioApi();
  mAudio.ListAudioDevices();
  if (!mAudio.InputDeviceIds().empty()) mSettings.audioInputDevice = mAudio.GetAudioDeviceName(mAudio.InputDeviceIds()[0]);
  if (!mAudio.OutputDeviceIds().empty())
    mSettings.audioOutputDevice = mAudio.GetAudioDeviceName(mAudio.OutputDeviceIds()[0]);
  mSettings.audioOutputLeft = 1;
  mSettings.audioOutputRight = 2;
  FillBufferSizeList();
}

// The channels go back to the first pair because the old pair may not exist on the new device; the
// refill then also recomputes the rates both devices share.
void PreferencesModel::SelectInputDevice(int index) {
  if (index < 0 || index >= static_cast<int>(inputDevice.items.size())) return;
  mSettings.audioInputDevice = inputDevice.items[size_t(index)];
  mSettings.audioInputLeft = 1;
  mSettings.audioInputRight = 2;
  FillAudioDeviceControls();
}

void PreferencesModel::SelectOutputDevice(int index) {
  if (index < 0 || index >= static_cast<int>(outputDevice.items.size())) return;
  mSettings.audioOutputDevice = outputDevice.items[size_t(index)];
  mSettings.audioOutputLeft = 1;
  mSettings.audioOutputRight = 2;
  FillAudioDeviceControls();
}

void PreferencesModel::SelectBufferSize(int index) {
  // The enabled test matters: a device with its own period shows one row that is not a row of
  // kBufferSizes, so row 0 would store an unrelated size.
  if (!bufferSize.enabled || index < 0 || index >= static_cast<int>(std::size(kBufferSizes))) return;
  mSettings.bufferSize = kBufferSizes[index];
  bufferSize.selected = index;
}

void PreferencesModel::SelectSampleRate(int index) {
  if (index < 0 || index >= static_cast<int>(sampleRate.items.size())) return;
  mSettings.sampleRate = static_cast<uint32_t>(std::stoul(sampleRate.items[size_t(index)]));
  sampleRate.selected = index;
}

// Row 2 stores left 3 and right 4, and selects right row 3. That row exists because the right list
// is one longer than the left.
void PreferencesModel::SelectInputLeft(int index) {
  if (index < 0 || index >= static_cast<int>(inputLeft.items.size())) return;
  mSettings.audioInputLeft = static_cast<uint32_t>(index) + 1;
  mSettings.audioInputRight = static_cast<uint32_t>(index) + 2;
  inputLeft.selected = index;
  inputRight.selected = index + 1;
}

void PreferencesModel::SelectOutputLeft(int index) {
  if (index < 0 || index >= static_cast<int>(outputLeft.items.size())) return;
  mSettings.audioOutputLeft = static_cast<uint32_t>(index) + 1;
  mSettings.audioOutputRight = static_cast<uint32_t>(index) + 2;
  outputLeft.selected = index;
  outputRight.selected = index + 1;
}

// Sends the whole set of ticked names, not just the changed row, because SelectMIDIInputs makes
// the open inputs equal to what it is given. Rows that did not open are unticked, and an empty
// answer means that every wanted port opened.
std::string PreferencesModel::SetMidiInputChecked(int row, bool checked) {
  if (row < 0 || row >= static_cast<int>(midiInputs.size())) return {};
  midiInputs[size_t(row)].checked = checked;
  std::vector<std::string> wanted, opened;
  for (const MidiInputRow& r : midiInputs)
    if (r.checked) wanted.push_back(r.name);
  mMidi.SelectMIDIInputs(wanted, &opened);
  std::string message;
  if (opened.size() < wanted.size()) {
    const std::string linkIn = mLink.input ? mLink.input() : std::string();
    bool heldByLink = false;
    for (MidiInputRow& r : midiInputs) {
      if (!r.checked || std::find(opened.begin(), opened.end(), r.name) != opened.end()) continue;
      r.checked = false;
      heldByLink = heldByLink || (!linkIn.empty() && r.name == linkIn);
    }
    message = heldByLink ? kPortHeldByLinkText : kPortInUseText;
  }
  // Only names that really opened are stored, or "off" when there are none. A setting of "all
  // inputs" thereby becomes an explicit list after the first tick.
  mSettings.midiInput = JoinPortList(opened);
  SaveSettings();
  return message;
}

std::string PreferencesModel::SelectMidiOutput(int index) {
  if (index < 0 || index >= static_cast<int>(midiOutput.items.size())) return {};
  const std::string name = midiOutput.items[size_t(index)];
  midiOutput.selected = index;
  mSettings.midiOutput = name;
  // Row 0 is "off", so a false answer there is not reported as a port in use. For another row,
  // failure moves both the list and the setting back to "off" before the message is chosen.
  if (mMidi.SelectMIDIDevice(MidiDevices::kOutput, name) || index == 0) return {};
  midiOutput.selected = 0;
  mSettings.midiOutput = midiOutput.items[0];
  const std::string linkOut = mLink.output ? mLink.output() : std::string();
  return !linkOut.empty() && linkOut == name ? kPortHeldByLinkText : kPortInUseText;
}

void PreferencesModel::SelectMidiInputChannel(int index) {
  if (index < 0 || index > 16) return;
  mSettings.midiInputChannel = static_cast<uint32_t>(index);
  midiInputChannel.selected = index;
}

void PreferencesModel::SelectMidiOutputChannel(int index) {
  if (index < 0 || index > 16) return;
  mSettings.midiOutputChannel = static_cast<uint32_t>(index);
  midiOutputChannel.selected = index;
}

// Neither saves the settings nor renews the copy made by Open, so Cancel can still go back past an
// Apply.
void PreferencesModel::Apply() {
  mAudio.ApplyAudioSettings();
  // What the device granted (a JACK server's period) shows at once.
  FillBufferSizeList();
}

// Restarts audio only when the stream is stopped or runs with other audio settings, so Ok straight
// after a successful Apply need not restart it.
void PreferencesModel::Ok() {
  // MIDI choices took effect when they were made; restarting the stream for
  // them would only drop other JACK clients' connections and cut notes short.
  if (!mAudio.StreamRunning() || !AudioSettingsEqual(mAudio.RunningSettings(), mSettings)) mAudio.ApplyAudioSettings();
  SaveSettings();
}

// Compares with the copy from Open, not with what is running, so choices already applied are
// undone too. The record is restored before the ports are selected, since their names are read
// from it.
void PreferencesModel::Cancel() {
  const bool audioChanged = !AudioSettingsEqual(mSettings, mAtOpen);
  const bool midiChanged = !MidiSettingsEqual(mSettings, mAtOpen);
  if (!audioChanged && !midiChanged) return;
  mSettings = mAtOpen;
  if (midiChanged) {
    // The ports as they were when the dialog opened; the stream plays on.
    mMidi.SelectMIDIDevice(MidiDevices::kInput, mSettings.midiInput);
    mMidi.SelectMIDIDevice(MidiDevices::kOutput, mSettings.midiOutput);
  }
  // A change to MIDI alone leaves a stream that runs with the restored settings untouched.
  // Otherwise the API is recreated and the devices listed again before the old settings are
  // applied, as the driver may have changed.
  if (!audioChanged && AudioSettingsEqual(mAudio.RunningSettings(), mSettings) && mAudio.StreamRunning()) return;
  mAudio.RecreateAudioApi();
  mAudio.ListAudioDevices();
  mAudio.ApplyAudioSettings();
}

}  // namespace qrvn::app
