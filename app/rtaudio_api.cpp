// RtAudio 5.2 (Debian 12): errors are exceptions (RtAudioError), devices are
// indices, and the error callback is openStream's last argument.
#include <rtaudio/RtAudio.h>

#include <cstdio>

#include "app/audio_host.h"
#include "plugin/logger.h"

namespace qrvn::app {

namespace {

// The audio system's reason goes to the log too, where a user's report finds it.
void ErrorCallback(RtAudioError::Type, const std::string& text) {
  std::fprintf(stderr, "\nerrorCallback: %s\n\n", text.c_str());
  Logger::Instance().Log("Audio: %s", text.c_str());
}

class RtAudioApi final : public AudioApi {
 public:
  explicit RtAudioApi(RtAudio::Api api) : mAudio(api) {
    Logger::Instance().Log("Audio: using %s", RtAudio::getApiDisplayName(api).c_str());
  }
  ~RtAudioApi() override { Close(); }

  std::vector<AudioDeviceInfo> Devices() override {
    std::vector<AudioDeviceInfo> devices;
    try {
      const unsigned count = mAudio.getDeviceCount();
      for (unsigned i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo info = mAudio.getDeviceInfo(i);
        if (!info.probed) continue;
        AudioDeviceInfo d;
        d.id = i;
        d.name = info.name;
        d.inputChannels = info.inputChannels;
        d.outputChannels = info.outputChannels;
        d.isDefaultInput = info.isDefaultInput;
        d.isDefaultOutput = info.isDefaultOutput;
        d.sampleRates = info.sampleRates;
        devices.push_back(std::move(d));
      }
    } catch (const std::exception& e) {
      ErrorCallback(RtAudioError::WARNING, e.what());
    }
    if (devices.empty())
      Logger::Instance().Log("Audio: %s lists no usable device",
                             RtAudio::getApiDisplayName(mAudio.getCurrentApi()).c_str());
    return devices;
  }

  bool Open(unsigned outputId, unsigned channels, unsigned sampleRate, unsigned& bufferFrames,
            Callback callback) override {
    mCallback = std::move(callback);
    RtAudio::StreamParameters out;
    out.deviceId = outputId;
    out.nChannels = channels;
    out.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    options.streamName = "Quorvane";
    try {
      mAudio.openStream(&out, nullptr, RTAUDIO_FLOAT64, sampleRate, &bufferFrames, &RtAudioApi::OnAudio, this,
                        &options, &ErrorCallback);
    } catch (const std::exception& e) {
      ErrorCallback(RtAudioError::WARNING, e.what());
      return false;
    }
    return true;
  }
  bool Start() override {
    try {
      mAudio.startStream();
      return true;
    } catch (const std::exception& e) {
      ErrorCallback(RtAudioError::WARNING, e.what());
      return false;
    }
  }
  void Stop() override {
    try {
      if (mAudio.isStreamRunning()) mAudio.stopStream();
    } catch (const std::exception& e) {
      ErrorCallback(RtAudioError::WARNING, e.what());
    }
  }
  void Close() override {
    try {
      if (mAudio.isStreamOpen()) mAudio.closeStream();
    } catch (const std::exception& e) {
      ErrorCallback(RtAudioError::WARNING, e.what());
    }
  }
  bool IsOpen() const override { return const_cast<RtAudio&>(mAudio).isStreamOpen(); }
  bool IsRunning() const override { return const_cast<RtAudio&>(mAudio).isStreamRunning(); }

 private:
  static int OnAudio(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void* self) {
    auto* api = static_cast<RtAudioApi*>(self);
    return api->mCallback(static_cast<double*>(out), frames);
  }
  RtAudio mAudio;
  Callback mCallback;
};

bool HasDevices(RtAudio::Api api) {
  try {
    RtAudio probe(api);
    return probe.getDeviceCount() > 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::unique_ptr<AudioApi> MakeRtAudioApi(uint32_t driver) {
  try {
    if (driver == kDriverJack) return std::make_unique<RtAudioApi>(RtAudio::UNIX_JACK);
    if (driver == kDriverAlsaPulse) {
      return std::make_unique<RtAudioApi>(HasDevices(RtAudio::LINUX_PULSE) ? RtAudio::LINUX_PULSE
                                                                          : RtAudio::LINUX_ALSA);
    }
  } catch (const std::exception& e) {
    ErrorCallback(RtAudioError::WARNING, e.what());
  }
  return nullptr;
}

}  // namespace qrvn::app
