/*
 * Checks the model behind the preferences dialog against fake audio and MIDI systems. Open fills
 * the lists from the settings and devices and fixes the state that Cancel returns to. A device or
 * buffer choice changes the settings, and Apply or Ok then restarts the stream, while MIDI choices
 * open and close ports at once. The model, AudioHost and MidiDevices share one settings object, so
 * the tests compare it with the list of opened outputs to see what was really restarted.
 */
#include "app/preferences_model.h"

#include <gtest/gtest.h>

#include "fake_app_midi.h"
#include "fake_audio_api.h"
#include "platform/clock.h"

namespace qrvn::app {
namespace {

using testing::Device;
using testing::FakeAppMidi;
using testing::FakeAudioApi;
using testing::Silence;

// The order of the members matters: audio, midi and model are built from references to those
// declared above them, and destruction runs in reverse, so the fake clock outlives the stream. The
// constructor lists the devices before applying the settings, which name a device by what follows
// the colon: "card: Headset" is stored as " Headset", with its leading space.
class PreferencesModelTest : public ::testing::Test {
 protected:
  PreferencesModelTest() {
    shared.devices = {Device(0, "card: Speakers", 0, 2, false, true, {44100, 48000, 96000}),
                      Device(1, "card: Headset", 2, 2, true, false, {44100, 48000}),
                      Device(2, "card: Interface", 8, 8, false, false, {48000, 96000})};
    bus.inputs = {"Keys", "Pads", "virtual input"};
    bus.outputs = {"Synth Out", "TX81Z"};
    settings.audioInputDevice = " Headset";
    settings.audioOutputDevice = " Speakers";
    audio.RecreateAudioApi();
    audio.ListAudioDevices();
    audio.ApplyAudioSettings();
    midi.InitMidi();
  }

  // Stopping a stream waits for a fade-out the fake never plays: fake time.
  platform::ScopedFakeClock clock;
  Silence source;
  HostSettings settings;
  FakeAudioApi::Shared shared;
  FakeAppMidi bus;
  MidiInputRouter router{[](const std::string&) {}};
  int saves = 0;
  std::string linkIn, linkOut;
  AudioHost audio{source, settings, [this](uint32_t d) -> std::unique_ptr<AudioApi> {
                    return d <= 1 ? std::make_unique<FakeAudioApi>(shared) : nullptr;
                  },
                  [this] { ++saves; }, {}};
  MidiDevices midi{bus, router, settings, [this] { ++saves; }, [](const std::string&) {}};
  PreferencesModel model{settings, audio, midi, [this] { ++saves; },
                         {[this] { return linkIn; }, [this] { return linkOut; }}};
};

TEST_F(PreferencesModelTest, ListsWhenTheDialogOpens) {
  model.Open();
  EXPECT_EQ(model.driver.items, (std::vector<std::string>{"ALSA / PulseAudio", "JACK"}));
  EXPECT_EQ(model.driver.selected, 0);
  // Speakers has no input channels and so is missing here. A list position is therefore not a
  // device number: Interface is device 2 but entry 1 in this list.
  EXPECT_EQ(model.inputDevice.items, (std::vector<std::string>{" Headset", " Interface"}));
  EXPECT_EQ(model.outputDevice.items, (std::vector<std::string>{" Speakers", " Headset", " Interface"}));
  EXPECT_EQ(model.outputDevice.selected, 0);
  EXPECT_EQ(model.bufferSize.items.size(), 11u);
  EXPECT_EQ(*model.bufferSize.SelectedText(), "512");
  // Rates both devices offer, in the input device's order.
  EXPECT_EQ(model.sampleRate.items, (std::vector<std::string>{"44100", "48000"}));
  EXPECT_EQ(*model.sampleRate.SelectedText(), "44100");
  // A device with 2 input channels: "1" on the left, "1", "2" on the right.
  EXPECT_EQ(model.inputLeft.items, std::vector<std::string>{"1"});
  EXPECT_EQ(model.inputRight.items, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(model.inputRight.enabled);
  EXPECT_EQ(model.midiInputChannel.items.size(), 17u);
  EXPECT_EQ(model.midiInputChannel.items[0], "all");
  EXPECT_EQ(model.midiInputChannel.items[16], "16");
  EXPECT_EQ(model.midiOutput.items, (std::vector<std::string>{"off", "Synth Out", "TX81Z"}));
}

TEST_F(PreferencesModelTest, AllInputsMergedChecksEveryRowButTheVirtualInput) {
  settings.midiInput = kAllMidiInputs;
  model.Open();
  ASSERT_EQ(model.midiInputs.size(), 3u);
  EXPECT_TRUE(model.midiInputs[0].checked);
  EXPECT_TRUE(model.midiInputs[1].checked);
  EXPECT_EQ(model.midiInputs[2].name, "virtual input");
  EXPECT_FALSE(model.midiInputs[2].checked);
}

TEST_F(PreferencesModelTest, AFailedInputIsUncheckedWithTheRightMessage) {
  model.Open();
  EXPECT_EQ(model.SetMidiInputChecked(0, true), "");
  EXPECT_EQ(settings.midiInput, "Keys");
  // Held by the hardware link.
  bus.busy = {"Pads"};
  linkIn = "Pads";
  // The failure leaves the earlier choice standing: row 0 stays checked and the setting stays at
  // Keys. The message depends on whether the link's input name equals the failed port, so clearing
  // linkIn below changes the text for the same failure.
  EXPECT_EQ(model.SetMidiInputChecked(1, true),
            "This port is in use by Quorvane's connection\n(the MIDI icon next to the SYSEX label).\nSelect \"None\" "
            "there to release the port.\n\nこのポートは Quorvane の接続\n(SYSEX ラベル横の MIDI アイコンメニュー) "
            "が使用しています。\n同メニューで None を選ぶと解放できます。");
  EXPECT_FALSE(model.midiInputs[1].checked);
  EXPECT_TRUE(model.midiInputs[0].checked);
  EXPECT_EQ(settings.midiInput, "Keys");
  // Held by another program.
  linkIn = "";
  EXPECT_EQ(model.SetMidiInputChecked(1, true),
            "The MIDI port could not be selected because it is already in use.\n(It may be held by another "
            "application or by Quorvane's port.)\n\nポートが既に使用中のため選択できません。\n(他のアプリまたは "
            "Quorvane のポートが使用している可能性があります)");
  bus.busy.clear();
  EXPECT_EQ(model.SetMidiInputChecked(1, true), "");
  EXPECT_EQ(settings.midiInput, "Keys\tPads");
  EXPECT_EQ(model.SetMidiInputChecked(0, false), "");
  EXPECT_EQ(settings.midiInput, "Pads");
}

TEST_F(PreferencesModelTest, AFailedOutputFallsBackToOff) {
  model.Open();
  bus.busy = {"TX81Z"};
  linkOut = "TX81Z";
  // Entry 0 is "off", so entry 2 is the bus's second port. After the failure both the list and the
  // setting stand at "off", and the next choice works from there.
  EXPECT_EQ(model.SelectMidiOutput(2), kPortHeldByLinkText);
  EXPECT_EQ(model.midiOutput.selected, 0);
  EXPECT_EQ(settings.midiOutput, "off");
  EXPECT_EQ(model.SelectMidiOutput(1), "");
  EXPECT_EQ(settings.midiOutput, "Synth Out");
}

TEST_F(PreferencesModelTest, ChoosingJackDisablesTheInputListWhichShowsTheOutputDevice) {
  model.Open();
  model.SelectDriver(1);
  EXPECT_EQ(settings.driver, 1u);
  EXPECT_FALSE(model.inputDevice.enabled);
  EXPECT_EQ(settings.audioOutputDevice, " Speakers");
  EXPECT_EQ(*model.outputDevice.SelectedText(), " Speakers");
}

// Under JACK the server's period and rate are what runs: shown, and nothing
// else offered (the program cannot set them).
TEST_F(PreferencesModelTest, AServerWithItsOwnPeriodShowsItAndOffersNoOtherSize) {
  for (AudioDeviceInfo& d : shared.devices) {
    d.fixedBufferFrames = 64;
    d.sampleRates = {48000};
  }
  settings.bufferSize = 512;
  settings.sampleRate = 44100;
  // The fixture listed the devices before they got a fixed period, so they are listed again for
  // the model to see 64 frames and 48000 Hz.
  audio.ListAudioDevices();
  model.Open();
  EXPECT_EQ(model.bufferSize.items, std::vector<std::string>{"64"});
  EXPECT_EQ(model.bufferSize.selected, 0);
  EXPECT_FALSE(model.bufferSize.enabled);
  model.SelectBufferSize(0);
  EXPECT_EQ(settings.bufferSize, 512u) << "a choice the list does not offer changed the setting";
  EXPECT_EQ(model.sampleRate.items, std::vector<std::string>{"48000"});
  EXPECT_EQ(*model.sampleRate.SelectedText(), "48000");
  EXPECT_FALSE(model.sampleRate.enabled);
}

TEST_F(PreferencesModelTest, ChannelChoiceMovesBothChannels) {
  settings.audioOutputDevice = " Interface";
  model.Open();
  // List entries count from 0 and channels from 1: entry 4 is channel 5, and the right side
  // follows to channel 6, which is entry 5.
  model.SelectOutputLeft(4);
  EXPECT_EQ(settings.audioOutputLeft, 5u);
  EXPECT_EQ(settings.audioOutputRight, 6u);
  EXPECT_EQ(model.outputRight.selected, 5);
}

TEST_F(PreferencesModelTest, CancelRestartsThePreviousDevice) {
  model.Open();
  // Copied after Open, so it is the state Cancel has to restore. Apply has really opened device 2
  // by then, so putting the settings back is not enough: device 0 must be opened again.
  const HostSettings before = settings;
  model.SelectOutputDevice(2);
  model.Apply();
  EXPECT_EQ(shared.openedOutputs.back(), 2u);
  model.Cancel();
  EXPECT_EQ(settings, before);
  EXPECT_EQ(shared.openedOutputs.back(), 0u);
}

TEST_F(PreferencesModelTest, CancelWithoutChangesDoesNothing) {
  model.Open();
  const size_t opens = shared.openedOutputs.size();
  model.Cancel();
  EXPECT_EQ(shared.openedOutputs.size(), opens);
}

TEST_F(PreferencesModelTest, OkRestartsOnlyWhenSomethingDiffersAndSaves) {
  model.Open();
  const size_t opens = shared.openedOutputs.size();
  model.Ok();
  EXPECT_EQ(shared.openedOutputs.size(), opens);
  model.SelectBufferSize(2);
  EXPECT_EQ(settings.bufferSize, 96u);
  // Taken just before Ok so that only its own save is counted. The Ok above found nothing changed
  // and left the stream alone; this one sees the size changed to 96 and restarts once.
  const int savesBefore = saves;
  model.Ok();
  EXPECT_EQ(shared.openedOutputs.size(), opens + 1);
  EXPECT_EQ(saves, savesBefore + 1);
}

// Changing only MIDI in the dialog leaves the stream running: OK and Cancel
// reopen MIDI alone.
TEST_F(PreferencesModelTest, MidiOnlyChangesLeaveTheStreamRunning) {
  model.Open();
  const size_t opens = shared.openedOutputs.size();
  const int created = shared.created;
  EXPECT_TRUE(model.SetMidiInputChecked(0, true).empty());
  EXPECT_TRUE(model.SelectMidiOutput(2).empty());
  model.SelectMidiInputChannel(3);
  model.Ok();
  EXPECT_EQ(shared.openedOutputs.size(), opens);
  EXPECT_TRUE(audio.StreamRunning());
  EXPECT_EQ(settings.midiInput, "Keys");

  // Opening again makes the choices confirmed by Ok the new state to return to. The ports are then
  // changed for real, so Cancel has to reopen Keys and the second output while the audio counts
  // stay as they were.
  model.Open();
  model.SetMidiInputChecked(1, true);
  model.SetMidiInputChecked(0, false);
  model.SelectMidiOutput(0);
  model.Cancel();
  EXPECT_EQ(shared.openedOutputs.size(), opens);
  EXPECT_EQ(shared.created, created);
  EXPECT_EQ(midi.MergedInputNames(), std::vector<std::string>{"Keys"});
  EXPECT_EQ(bus.openOutput, "TX81Z");
  EXPECT_EQ(settings.midiOutput, "TX81Z");
}

}  // namespace
}  // namespace qrvn::app
