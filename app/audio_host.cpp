/*
 * Keeps one audio API object, its device list and one output stream in step with the settings.
 * RecreateAudioApi makes the API, ListAudioDevices reads its devices, and ApplyAudioSettings turns
 * stored names into ids from that list, so they are needed in that order. StartAudioStream then
 * adopts the rate and period the device insists on and connects its callback to the block runner.
 * StopAudioStream is the common way down, used before a restart, an API change and destruction.
 */
#include "app/audio_host.h"

#include "platform/logger.h"

namespace qrvn::app {

const char* AudioDriverName(uint32_t driver) {
  switch (driver) {
    case kDriverAlsaPulse: return "ALSA / PulseAudio";
    case kDriverJack: return "JACK";
    default: return "unknown";
  }
}

std::string CheckAudioSettingsMessage(uint32_t driver) {
  return std::string(kCheckAudioSettingsText) + "\n\nNo usable audio device for the driver " +
         AudioDriverName(driver) + ".";
}

std::string DisplayDeviceName(const std::string& systemName) {
  const size_t colon = systemName.find(':');
  return colon == std::string::npos ? systemName : systemName.substr(colon + 1);
}

AudioHost::AudioHost(AudioBlockRunner::BlockSource& source, HostSettings& settings, AudioApiFactory factory,
                     std::function<void()> saveSettings, std::function<void(const char*)> showError)
    : mSettings(settings), mFactory(std::move(factory)), mSaveSettings(std::move(saveSettings)),
      mShowError(std::move(showError)), mRunner(source) {}

// mRunner is declared after mApi and so destroyed before it. The stream has to be closed here,
// while the runner its callback uses still exists.
AudioHost::~AudioHost() { StopAudioStream(); }

void AudioHost::RecreateAudioApi() {
  StopAudioStream();
  // With no I/O or no factory the pointer stays empty, which the other methods test. The device
  // list keeps its old entries until ListAudioDevices runs again.
  mApi.reset();
  if (mNoIo || !mFactory) return;
  mApi = mFactory(mSettings.driver);
}

void AudioHost::ListAudioDevices() {
  mInputIds.clear();
  mOutputIds.clear();
  mDevices.clear();
  mDefaultInput.reset();
  mDefaultOutput.reset();
  if (!mApi) return;
  mDevices = mApi->Devices();
  for (const AudioDeviceInfo& d : mDevices) {
    if (d.inputChannels > 0) mInputIds.push_back(d.id);
    if (d.outputChannels > 0) mOutputIds.push_back(d.id);
    if (d.isDefaultInput) mDefaultInput = d.id;
    if (d.isDefaultOutput) mDefaultOutput = d.id;
  }
}

// The pointer goes into mDevices and is valid until ListAudioDevices rebuilds the list.
const AudioDeviceInfo* AudioHost::DeviceInfo(unsigned id) const {
  for (const AudioDeviceInfo& d : mDevices)
    if (d.id == id) return &d;
  return nullptr;
}

std::string AudioHost::GetAudioDeviceName(unsigned id) const {
  const AudioDeviceInfo* d = DeviceInfo(id);
  return d ? DisplayDeviceName(d->name) : std::string();
}

// Settings store display names, so the prefix is cut before comparing. Of several devices with the
// same display name the first listed wins.
std::optional<unsigned> AudioHost::FindAudioDeviceId(const std::string& name) const {
  for (const AudioDeviceInfo& d : mDevices)
    if (DisplayDeviceName(d.name) == name) return d.id;
  return std::nullopt;
}

// True means the stream started or that no I/O is wanted; false covers a missing API, a missing
// device and a failed start.
bool AudioHost::ApplyAudioSettings() {
  if (mNoIo) return true;
  if (!mApi) return false;  // a driver number without an audio system
  // With JACK the output's name is looked up for both directions, so the stored input name plays
  // no part in the search.
  std::optional<unsigned> in =
      FindAudioDeviceId(mSettings.driver == kDriverJack ? mSettings.audioOutputDevice : mSettings.audioInputDevice);
  std::optional<unsigned> out = FindAudioDeviceId(mSettings.audioOutputDevice);
  bool replaced = false, check = false;
  if (!in) {
    if (mDefaultInput) {
      in = mDefaultInput;
      if (!mInputIds.empty()) mSettings.audioInputDevice = GetAudioDeviceName(*in);
      replaced = true;
    } else {
      check = true;
    }
  }
  if (!out) {
    if (mDefaultOutput) {
      out = mDefaultOutput;
      if (!mOutputIds.empty()) mSettings.audioOutputDevice = GetAudioDeviceName(*out);
      replaced = true;
    } else {
      check = true;
    }
  }
  // Saved before the stream is tried, so the corrected names are kept even when the start fails.
  if (replaced && mSaveSettings) mSaveSettings();
  if (check) {
    // With both missing the pieces join to "no usable input or output device"; with one missing,
    // the " or " is left empty.
    Logger::Instance().Log("ApplyAudioSettings: no usable %s%s%s device for the driver %s (%d devices listed)",
                           !in ? "input" : "", !in && !out ? " or " : "", !out ? "output" : "",
                           AudioDriverName(mSettings.driver), static_cast<int>(mDevices.size()));
    if (mShowError) mShowError(CheckAudioSettingsMessage(mSettings.driver).c_str());
  }
  if (!in || !out) return false;
  return StartAudioStream(*in, *out, mSettings.sampleRate, mSettings.bufferSize);
}

bool AudioHost::StartAudioStream(unsigned /*inputId*/, unsigned outputId, unsigned sampleRate, unsigned bufferSize) {
  if (!mApi) return false;
  StopAudioStream();
  // A device that runs at one rate only (a JACK server) plays at that rate.
  if (const AudioDeviceInfo* d = DeviceInfo(outputId); d && !d->sampleRates.empty()) {
    bool offered = false;
    for (unsigned r : d->sampleRates) offered = offered || r == sampleRate;
    if (!offered && d->sampleRates.size() == 1) {
      sampleRate = d->sampleRates.front();
      // Shown and kept as the rate the stream runs at.
      if (mSettings.sampleRate != sampleRate) {
        mSettings.sampleRate = sampleRate;
        if (mSaveSettings) mSaveSettings();
      }
    }
  }
  mBufferSize = bufferSize;
  mSampleRate = sampleRate;
  // The old stream is closed and the new one not yet open, so no callback can run while the plain,
  // non-atomic block position is reset.
  mRunner.Start();
  if (mPrepare) mPrepare(sampleRate);
  unsigned frames = bufferSize;
  // Open may change frames: asked for 512 and granted 1024, mBufferSize ends as 1024.
  if (!mApi->Open(outputId, AudioBlockRunner::kChannels, sampleRate, frames,
                  [this](double* out, unsigned n) {
                    return mRunner.Process(out, AudioBlockRunner::kChannels, n);
                  })) {
    return false;
  }
  mBufferSize = frames;
  // A device with a period of its own (a JACK server) runs at that period:
  // it is shown and kept as what runs.
  if (const AudioDeviceInfo* d = DeviceInfo(outputId); d && d->fixedBufferFrames != 0 && mSettings.bufferSize != frames) {
    mSettings.bufferSize = frames;
    if (mSaveSettings) mSaveSettings();
  }
  mRealtimeLogged = false;
  // After a failed start the stream may still be open; the next StopAudioStream closes it.
  // mRunning is copied on success alone, after the corrections above, so it holds the settings
  // last started.
  if (!mApi->Start()) return false;
  mRunning = mSettings;
  return true;
}

void AudioHost::StopAudioStream() {
  if (!mApi || !mApi->IsOpen()) return;
  // The fade needs callbacks to finish it, so it is awaited just for a running stream. When the
  // wait times out, that is logged and the stream is stopped all the same.
  if (mApi->IsRunning()) {
    if (!mRunner.FadeOutAndWait(kFadeOutWaitMs))
      Logger::Instance().Log("StopAudioStream: no fade-out from the device within %d ms", int(kFadeOutWaitMs));
    mApi->Stop();
  }
  mApi->Close();
}

}  // namespace qrvn::app

namespace qrvn::app {

void AudioHost::LogRealtimeScheduling() {
  if (mRealtimeLogged || !StreamRunning()) return;
  const int priority = mApi->RealtimePriority();
  // An unknown priority leaves the flag clear, so a later timer call asks again.
  if (priority < 0) return;
  mRealtimeLogged = true;
  if (priority > 0)
    Logger::Instance().Log("Audio: realtime scheduling granted (priority %d)", priority);
  else if (!mApi->RealtimeAsked())
    Logger::Instance().Log("Audio: realtime scheduling not asked for (the JACK server runs without it, as with jackd "
                           "-r), the audio thread runs at normal priority; %s",
                           mApi->RealtimeHint());
  else
    Logger::Instance().Log("Audio: realtime scheduling refused, the audio thread runs at normal priority; %s",
                           mApi->RealtimeHint());
}

std::string AudioHost::StatusText() const {
  // Tested before StreamRunning, so a vanished server is named even if its stream no longer counts
  // as running.
  if (mApi && mApi->DeviceGone()) return "The JACK server went away; the sound comes back with it";
  if (!StreamRunning()) return "Not running";
  // The cast keeps std::to_string from printing decimals: "48000 Hz, 256 frames", not
  // "48000.000000 Hz".
  std::string text = std::to_string(static_cast<unsigned>(mSampleRate)) + " Hz, " + std::to_string(mBufferSize) +
                     " frames; realtime scheduling: ";
  const int priority = mApi->RealtimePriority();
  text += priority > 0    ? "yes (priority " + std::to_string(priority) + ")"
          : priority == 0 ? (mApi->RealtimeAsked() ? "refused" : "not asked for (the server runs without it)")
                          : "not known yet";
  text += "; xruns: " + std::to_string(mApi->Xruns());
  if (const uint64_t missed = mApi->MissedCycles(); missed > 0)
    text += "; cycles run without the program (their MIDI lost): " + std::to_string(missed);
  return text;
}

}  // namespace qrvn::app
