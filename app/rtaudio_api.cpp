// RtAudio 5.2 (Debian 12): errors are exceptions (RtAudioError), devices are
// indices, and the error callback is openStream's last argument.
#include <rtaudio/RtAudio.h>

#include <sched.h>

#include <atomic>
#include <algorithm>
#include <cstdio>

#include "app/audio_host.h"
#include "platform/logger.h"

namespace qrvn::app {

namespace {

// The audio system's reason goes to the log too, where a user's report finds it.
void ErrorCallback(RtAudioError::Type, const std::string& text) {
  std::fprintf(stderr, "\nerrorCallback: %s\n\n", text.c_str());
  Logger::Instance().Log("Audio: %s", text.c_str());
}

// Owns one RtAudio object and the callback its output stream feeds. Device and stream calls catch
// the library's exceptions here, so callers see a logged text plus a false result or a shorter
// list. The two atomics carry figures from the audio thread to whoever asks for status.
class RtAudioApi final : public AudioApi {
 public:
  explicit RtAudioApi(RtAudio::Api api) : mAudio(api) {
    Logger::Instance().Log("Audio: using %s", RtAudio::getApiDisplayName(api).c_str());
  }
  // Closing here ends the callbacks while mCallback and the atomics still exist; being declared
  // after mAudio, they are destroyed before it.
  ~RtAudioApi() override { Close(); }

  std::vector<AudioDeviceInfo> Devices() override {
    std::vector<AudioDeviceInfo> devices;
    try {
      const unsigned count = mAudio.getDeviceCount();
      for (unsigned i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo info = mAudio.getDeviceInfo(i);
        // The id stays RtAudio's own index, not the place in this list: if device 1 of 0 to 2
        // fails its probe, the list holds ids 0 and 2. Open needs that id.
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
      // Devices gathered before the exception are still returned.
      ErrorCallback(RtAudioError::WARNING, e.what());
    }
    if (devices.empty())
      Logger::Instance().Log("Audio: %s lists no usable device",
                             RtAudio::getApiDisplayName(mAudio.getCurrentApi()).c_str());
    return devices;
  }

  bool Open(unsigned outputId, unsigned channels, unsigned sampleRate, unsigned& bufferFrames,
            Callback callback) override {
    // Stored before openStream, because RtAudio is given only this object's address and OnAudio
    // calls through the member.
    mCallback = std::move(callback);
    RtAudio::StreamParameters out;
    out.deviceId = outputId;
    out.nChannels = channels;
    out.firstChannel = 0;
    RtAudio::StreamOptions options;
    // Realtime scheduling where the system allows it; RtAudio quietly falls
    // back to a normal thread, which the first callback finds out.
    options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
    options.priority = kRealtimePriority;
    options.streamName = "Quorvane";
    // Both are reset before the stream exists, so xruns count per stream and -1 makes its first
    // callback look up the scheduling again.
    mXruns.store(0, std::memory_order_relaxed);
    mRealtimePriority.store(-1, std::memory_order_relaxed);
    try {
      // The null second argument means no input. bufferFrames goes in as the wanted size and
      // RtAudio may change it, so the caller must read it back. Samples are doubles, with each
      // channel's frames in one block after the other.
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
  uint64_t Xruns() const override { return mXruns.load(std::memory_order_relaxed); }
  // -1 until the first callback has run, 0 for a normal thread, otherwise the realtime priority.
  int RealtimePriority() const override { return mRealtimePriority.load(std::memory_order_acquire); }

 private:
  static constexpr int kRealtimePriority = 40;

  static int OnAudio(void* out, void*, unsigned int frames, double, RtAudioStreamStatus status, void* self) {
    auto* api = static_cast<RtAudioApi*>(self);
    // A callback adds one at most, even when both flags are set.
    if (status & (RTAUDIO_OUTPUT_UNDERFLOW | RTAUDIO_INPUT_OVERFLOW)) api->mXruns.fetch_add(1, std::memory_order_relaxed);
    // Once per stream: two system calls, no lock, no allocation.
    if (api->mRealtimePriority.load(std::memory_order_relaxed) < 0) {
      // Pid 0 means the calling thread, so this has to run inside the callback; asked from Start
      // it would describe the wrong thread.
      const int policy = sched_getscheduler(0);
      sched_param param{};
      const bool realtime = (policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam(0, &param) == 0;
      // Anything from 0 up stops the lookup from repeating. The floor of 1 keeps realtime apart
      // from 0: a granted priority of 40 stores 40, a normal thread stores 0.
      api->mRealtimePriority.store(realtime ? std::max(1, param.sched_priority) : 0, std::memory_order_release);
    }
    return api->mCallback(static_cast<double*>(out), frames);
  }
  RtAudio mAudio;
  Callback mCallback;
  std::atomic<uint64_t> mXruns{0};
  std::atomic<int> mRealtimePriority{-1};
};

// Opens a short-lived RtAudio just to count devices; an exception counts as having none.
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
    if (driver == kDriverAlsaPulse) {
      // PulseAudio wins when it lists at least one device, otherwise ALSA is used.
      return std::make_unique<RtAudioApi>(HasDevices(RtAudio::LINUX_PULSE) ? RtAudio::LINUX_PULSE
                                                                          : RtAudio::LINUX_ALSA);
    }
  } catch (const std::exception& e) {
    ErrorCallback(RtAudioError::WARNING, e.what());
  }
  // Reached for any other driver value, and after a constructor that threw.
  return nullptr;
}

}  // namespace qrvn::app
