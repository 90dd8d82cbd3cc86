#pragma once
// The standalone program's audio output: chooses the devices from the
// settings (falling back to the defaults and writing the correction back),
// opens a stereo stream of 64-bit non-interleaved samples and hands each
// device callback to the AudioBlockRunner. The audio system is a seam: RtAudio
// (ALSA or PulseAudio as driver 0, JACK as driver 1) in the program, a fake
// that calls back by hand in tests. UI thread, apart from the callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio_block_runner.h"
#include "app/host_settings.h"

namespace qrvn::app {

inline constexpr const char* kCheckAudioSettingsText = "Please check the audio settings";

// The name the Preferences dialog and the messages give a driver number.
const char* AudioDriverName(uint32_t driver);
// The message shown when no device of the driver can be used: the check
// request, then the driver it concerns.
std::string CheckAudioSettingsMessage(uint32_t driver);

struct AudioDeviceInfo {
  unsigned id = 0;
  std::string name;  // as the audio system names it
  unsigned inputChannels = 0;
  unsigned outputChannels = 0;
  bool isDefaultInput = false;
  bool isDefaultOutput = false;
  std::vector<unsigned> sampleRates;
  // A device that runs at one period the program cannot set (a JACK
  // server): that period; 0 when the program chooses the buffer size.
  unsigned fixedBufferFrames = 0;
};

class AudioApi {
 public:
  // The device's callback: non-interleaved output, frames per channel.
  using Callback = std::function<int(double* out, unsigned frames)>;
  virtual ~AudioApi() = default;
  virtual std::vector<AudioDeviceInfo> Devices() = 0;
  // May change bufferFrames to what the device grants. False on failure.
  virtual bool Open(unsigned outputId, unsigned channels, unsigned sampleRate, unsigned& bufferFrames,
                    Callback callback) = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool IsRunning() const = 0;
  // Cycles the device reported late (underruns, JACK's xruns) since the
  // stream started.
  virtual uint64_t Xruns() const { return 0; }
  // The audio thread's realtime priority once it is known, 0 when it runs at
  // normal priority (realtime scheduling was refused), -1 while unknown.
  virtual int RealtimePriority() const { return -1; }
  // What a user does to have realtime scheduling granted.
  virtual const char* RealtimeHint() const { return kRealtimeHint; }
  // Whether realtime scheduling was asked for at all (a JACK server started
  // without it asks for none for its clients).
  virtual bool RealtimeAsked() const { return true; }
  // Cycles the device ran without the program's callback since the stream
  // started (the MIDI sent in them never reached it).
  virtual uint64_t MissedCycles() const { return 0; }
  // The device went away under the running stream (a JACK server that
  // stopped); the stream comes back with it.
  virtual bool DeviceGone() const { return false; }

  static constexpr const char* kRealtimeHint =
      "to allow it, give your user's audio group a realtime priority limit (a line \"@audio - rtprio 95\" in "
      "/etc/security/limits.d/audio.conf), add your user to the group and log in again";
};

// Makes the audio system for a driver number; null for numbers it has none for.
using AudioApiFactory = std::function<std::unique_ptr<AudioApi>(uint32_t driver)>;
// RtAudio: driver 0 PulseAudio when a server answers, else ALSA. Its
// stream asks for realtime scheduling.
std::unique_ptr<AudioApi> MakeRtAudioApi(uint32_t driver);
class JackClient;
// JACK (driver 1): the outputs of the program's own JACK client, which holds
// its MIDI ports too; the server's period and rate are what runs.
std::unique_ptr<AudioApi> MakeJackAudioApi(JackClient& client);

// The name shown and stored for a device: the text after the first ":"
// (a blank that follows is kept), else the whole name.
std::string DisplayDeviceName(const std::string& systemName);

class AudioHost {
 public:
  static constexpr int64_t kFadeOutWaitMs = 500;

  AudioHost(AudioBlockRunner::BlockSource& source, HostSettings& settings, AudioApiFactory factory,
            std::function<void()> saveSettings, std::function<void(const char*)> showError);
  ~AudioHost();

  // No audio at all (screenshot runs, --no-io).
  void SetNoIo(bool noIo) { mNoIo = noIo; }
  // Called before each stream starts, with the stream's rate (the plug-in's reset).
  void SetPrepare(std::function<void(double sampleRate)> prepare) { mPrepare = std::move(prepare); }

  void RecreateAudioApi();
  void ListAudioDevices();
  std::optional<unsigned> FindAudioDeviceId(const std::string& name) const;
  std::string GetAudioDeviceName(unsigned id) const;
  const AudioDeviceInfo* DeviceInfo(unsigned id) const;
  bool ApplyAudioSettings();
  bool StartAudioStream(unsigned inputId, unsigned outputId, unsigned sampleRate, unsigned bufferSize);
  void StopAudioStream();

  bool HasApi() const { return mApi != nullptr; }
  const std::vector<unsigned>& InputDeviceIds() const { return mInputIds; }
  const std::vector<unsigned>& OutputDeviceIds() const { return mOutputIds; }
  unsigned BufferSize() const { return mBufferSize; }
  double SampleRate() const { return mSampleRate; }
  const HostSettings& RunningSettings() const { return mRunning; }
  bool StreamRunning() const { return mApi != nullptr && mApi->IsRunning(); }
  uint64_t Xruns() const { return mApi ? mApi->Xruns() : 0; }
  uint64_t MissedCycles() const { return mApi ? mApi->MissedCycles() : 0; }
  // The audio thread's realtime scheduling, once per stream in the log as
  // soon as it is known (UI timer).
  void LogRealtimeScheduling();
  // What runs, for the Preferences dialog: rate, period, realtime
  // scheduling and the xruns (and cycles run without the program) counted
  // since the stream started; or that the device went away.
  std::string StatusText() const;
  AudioBlockRunner& Runner() { return mRunner; }

 private:
  HostSettings& mSettings;
  AudioApiFactory mFactory;
  std::function<void()> mSaveSettings;
  std::function<void(const char*)> mShowError;
  std::function<void(double)> mPrepare;
  std::unique_ptr<AudioApi> mApi;
  AudioBlockRunner mRunner;
  std::vector<AudioDeviceInfo> mDevices;
  std::vector<unsigned> mInputIds, mOutputIds;
  std::optional<unsigned> mDefaultInput, mDefaultOutput;
  HostSettings mRunning;
  unsigned mBufferSize = 512;
  double mSampleRate = 44100.0;
  bool mNoIo = false;
  bool mRealtimeLogged = false;
};

}  // namespace qrvn::app
