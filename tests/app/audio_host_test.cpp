/*
 * Checks how the audio host picks devices, opens a stream and reports on it, with an in-memory
 * audio system in place of a real one. The fixture owns the settings, the fake's shared state and
 * the records of saves and error messages. A test fills in devices and settings, then calls Make,
 * which creates the API and lists the devices, and then ApplyAudioSettings, which finds the
 * devices by name, opens the stream and writes the values really in use back into the settings.
 * Changes made to the shared state after that show in what the host reports.
 */
#include "app/audio_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/temp_log_folder.h"
#include "fake_audio_api.h"
#include "platform/clock.h"

namespace qrvn::app {
namespace {

using testing::Device;
using testing::FakeAudioApi;
using testing::Silence;

class AudioHostTest : public ::testing::Test {
 protected:
  // Builds a host that is ready for ApplyAudioSettings: the API is created and its devices are
  // listed here, so shared and settings must be filled in before this call. The host must not
  // outlive the fixture, whose members its callbacks use.
  std::unique_ptr<AudioHost> Make() {
    auto host = std::make_unique<AudioHost>(
        source, settings,
        [this](uint32_t driver) -> std::unique_ptr<AudioApi> {
          // Only drivers 0 and 1 have an API; any other number leaves the host without one.
          if (driver > 1) return nullptr;
          return std::make_unique<FakeAudioApi>(shared);
        },
        [this] { ++saves; }, [this](const char* text) { errors.push_back(text); });
    host->RecreateAudioApi();
    host->ListAudioDevices();
    return host;
  }
  // Stopping a stream waits for a fade-out the fake never plays: fake time.
  platform::ScopedFakeClock clock;
  Silence source;
  HostSettings settings;
  FakeAudioApi::Shared shared;
  int saves = 0;
  std::vector<std::string> errors;
};

TEST(AudioDeviceName, TheTextAfterTheFirstColon) {
  struct Case {
    const char* system;
    const char* shown;
  } cases[] = {
      {"hw:0,0", "0,0"},
      {"HDA Intel PCH: ALC3246 Analog (hw:0,0)", " ALC3246 Analog (hw:0,0)"},  // the blank stays
      {"system", "system"},
      {"a:b:c", "b:c"},
      {":", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayDeviceName(c.system), c.shown) << c.system;
}

TEST_F(AudioHostTest, DevicesAreFoundByTheirShownName) {
  shared.devices = {Device(0, "card: Speakers", 0, 2, false, true), Device(1, "card: Mic", 2, 0, true, false),
                    Device(2, "Duplex", 2, 2)};
  auto host = Make();
  EXPECT_EQ(host->InputDeviceIds(), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(host->OutputDeviceIds(), (std::vector<unsigned>{0, 2}));
  EXPECT_EQ(host->FindAudioDeviceId(" Speakers"), 0u);
  // The blank after the colon is part of the shown name, so a lookup without it finds nothing.
  EXPECT_EQ(host->FindAudioDeviceId("Speakers"), std::nullopt);
  EXPECT_EQ(host->FindAudioDeviceId("Duplex"), 2u);
}

TEST_F(AudioHostTest, AMissingOutputDeviceFallsBackToTheDefaultAndIsWrittenBack) {
  shared.devices = {Device(0, "card: Speakers", 0, 2, false, true), Device(1, "card: Mic", 2, 0, true, false)};
  settings.audioInputDevice = " Mic";
  // No listed device has this name, so the one flagged as default output, id 0, takes its place.
  settings.audioOutputDevice = "Built-in Output";
  auto host = Make();
  EXPECT_TRUE(host->ApplyAudioSettings());
  EXPECT_EQ(settings.audioOutputDevice, " Speakers");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(shared.openedOutputs, std::vector<unsigned>{0});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(host->RunningSettings(), settings);
}

TEST_F(AudioHostTest, NoDefaultDeviceAsksToCheckTheSettings) {
  // Neither default flag is set, so a name that is not found has nothing to fall back to, even
  // though an output exists.
  shared.devices = {Device(0, "card: Speakers", 0, 2)};
  settings.audioOutputDevice = "Gone";
  auto host = Make();
  EXPECT_FALSE(host->ApplyAudioSettings());
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Please check the audio settings\n\nNo usable audio device for the driver ALSA / PulseAudio."});
  EXPECT_TRUE(shared.openedOutputs.empty());
}

TEST_F(AudioHostTest, AnUnknownDriverGivesNoAudioAndNoMessage) {
  settings.driver = 7;
  auto host = Make();
  EXPECT_FALSE(host->HasApi());
  EXPECT_FALSE(host->ApplyAudioSettings());
  EXPECT_TRUE(errors.empty());
}

TEST_F(AudioHostTest, NoIoOpensNothing) {
  shared.devices = {Device(0, "Out", 2, 2, true, true)};
  // Built without Make, which would create the API before SetNoIo could forbid it.
  AudioHost host(source, settings, [this](uint32_t) { return std::make_unique<FakeAudioApi>(shared); }, {}, {});
  host.SetNoIo(true);
  host.RecreateAudioApi();
  // True although nothing was opened: running without audio was asked for and is no failure.
  EXPECT_TRUE(host.ApplyAudioSettings());
  EXPECT_EQ(shared.created, 0);
}

TEST_F(AudioHostTest, TheDeviceMayChangeTheBufferSizeAndAOneRateServerSetsTheRate) {
  shared.devices = {Device(0, "system", 2, 2, true, true, {48000})};
  // The fake puts this in place of the frames asked for, as a device that picks its own size does.
  shared.grantBuffer = 1024;
  settings.audioInputDevice = settings.audioOutputDevice = "system";
  settings.driver = kDriverJack;
  auto host = Make();
  double prepared = 0;
  // Set before the stream is opened, since it is told the rate there: 48000, the only one the
  // device has, not the 44100 the settings start with.
  host->SetPrepare([&](double rate) { prepared = rate; });
  ASSERT_TRUE(host->ApplyAudioSettings());
  EXPECT_EQ(host->BufferSize(), 1024u);
  EXPECT_EQ(host->SampleRate(), 48000.0);
  EXPECT_EQ(prepared, 48000.0);
  // The rate the stream runs at is the one shown and kept, and the stream
  // counts as running with the settings it has.
  EXPECT_EQ(settings.sampleRate, 48000u);
  EXPECT_EQ(host->RunningSettings().sampleRate, 48000u);
  EXPECT_TRUE(host->StreamRunning());
}

// A JACK server runs at its own period: what it grants is what the settings
// keep and show, not the size stored before (1024 while the server ran at 128).
TEST_F(AudioHostTest, AServersOwnPeriodReplacesTheStoredBufferSize) {
  shared.devices = {Device(0, "system", 2, 2, true, true, {48000})};
  // The period is announced in the device list and then granted at the open, as a server with one
  // fixed period does.
  shared.devices[0].fixedBufferFrames = 128;
  shared.grantBuffer = 128;
  settings.audioInputDevice = settings.audioOutputDevice = "system";
  settings.driver = kDriverJack;
  settings.sampleRate = 48000;
  settings.bufferSize = 1024;
  auto host = Make();
  ASSERT_TRUE(host->ApplyAudioSettings());
  EXPECT_EQ(settings.bufferSize, 128u);
  EXPECT_EQ(host->RunningSettings().bufferSize, 128u);
  EXPECT_EQ(saves, 1);
}

TEST_F(AudioHostTest, StatusSaysWhatRunsWithRealtimeSchedulingAndXruns) {
  shared.devices = {Device(0, "card: Duplex", 2, 2, true, true, {48000})};
  settings.audioInputDevice = settings.audioOutputDevice = " Duplex";
  settings.sampleRate = 48000;
  settings.bufferSize = 256;
  auto host = Make();
  EXPECT_EQ(host->StatusText(), "Not running");
  ASSERT_TRUE(host->ApplyAudioSettings());
  // The fake's priority starts at -1, which reads as not known yet; 0 reads as refused and a
  // positive number as granted.
  EXPECT_EQ(host->StatusText(), "48000 Hz, 256 frames; realtime scheduling: not known yet; xruns: 0");
  shared.realtimePriority = 0;
  shared.xruns = 3;
  EXPECT_EQ(host->StatusText(), "48000 Hz, 256 frames; realtime scheduling: refused; xruns: 3");
  shared.realtimePriority = 40;
  EXPECT_EQ(host->StatusText(), "48000 Hz, 256 frames; realtime scheduling: yes (priority 40); xruns: 3");
  // A JACK server started without realtime scheduling asks for none.
  shared.realtimePriority = 0;
  // Priority 0 reads as refused only while realtime was asked for, so this flag alone changes the
  // text.
  shared.realtimeAsked = false;
  shared.missedCycles = 2;
  EXPECT_EQ(host->StatusText(),
            "48000 Hz, 256 frames; realtime scheduling: not asked for (the server runs without it); xruns: 3; cycles run "
            "without the program (their MIDI lost): 2");
  // This message takes the place of the whole line, rate and counters included.
  shared.gone = true;
  EXPECT_EQ(host->StatusText(), "The JACK server went away; the sound comes back with it");
}

// The log says once per stream how the audio thread is scheduled: granted,
// refused, or not asked for at all (a JACK server without realtime).
TEST_F(AudioHostTest, TheLogSaysWhetherRealtimeWasGrantedRefusedOrNotAskedFor) {
  shared.devices = {Device(0, "card: Duplex", 2, 2, true, true, {48000})};
  settings.audioInputDevice = settings.audioOutputDevice = " Duplex";
  struct Case {
    int priority;
    bool asked;
    const char* line;
  } cases[] = {{40, true, "Audio: realtime scheduling granted (priority 40)"},
               {0, true, "Audio: realtime scheduling refused, the audio thread runs at normal priority"},
               {0, false, "Audio: realtime scheduling not asked for (the JACK server runs without it, as with jackd -r)"}};
  for (const Case& c : cases) {
    // A new log folder for each case, so that the count below sees the lines of one host only.
    qrvn::testing::TempLogFolder log;
    shared.realtimePriority = c.priority;
    shared.realtimeAsked = c.asked;
    auto host = Make();
    ASSERT_TRUE(host->ApplyAudioSettings());
    host->LogRealtimeScheduling();
    host->LogRealtimeScheduling();  // once per stream
    Logger::Instance().Close();
    std::ifstream file(log.LogPath());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << text;
    // The word must appear exactly when realtime was asked for and the priority is 0, so the other
    // two cases also prove its absence.
    EXPECT_EQ(text.find("refused") != std::string::npos, c.asked && c.priority == 0) << text;
  }
}

}  // namespace
}  // namespace qrvn::app
