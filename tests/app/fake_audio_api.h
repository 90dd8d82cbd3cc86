#pragma once
// An audio system that exists only in memory: devices set by the test, a
// stream that plays only when the test calls back, and a record of opens.
#include <vector>

#include "app/audio_host.h"

namespace qrvn::app::testing {

class FakeAudioApi : public AudioApi {
 public:
  struct Shared {
    std::vector<AudioDeviceInfo> devices;
    std::vector<unsigned> openedOutputs;  // every stream's output device, in order
    unsigned grantBuffer = 0;             // 0: the buffer asked for
    int created = 0;
    uint64_t xruns = 0;
    int realtimePriority = -1;
    bool realtimeAsked = true;
    uint64_t missedCycles = 0;
    bool gone = false;
  };
  explicit FakeAudioApi(Shared& shared) : mShared(shared) { ++mShared.created; }
  std::vector<AudioDeviceInfo> Devices() override { return mShared.devices; }
  bool Open(unsigned outputId, unsigned, unsigned, unsigned& frames, Callback callback) override {
    if (mShared.grantBuffer) frames = mShared.grantBuffer;
    mShared.openedOutputs.push_back(outputId);
    mCallback = std::move(callback);
    mOpen = true;
    return true;
  }
  bool Start() override { return mRunning = mOpen; }
  void Stop() override { mRunning = false; }
  void Close() override { mOpen = mRunning = false; }
  bool IsOpen() const override { return mOpen; }
  bool IsRunning() const override { return mRunning; }
  uint64_t Xruns() const override { return mShared.xruns; }
  int RealtimePriority() const override { return mShared.realtimePriority; }
  bool RealtimeAsked() const override { return mShared.realtimeAsked; }
  uint64_t MissedCycles() const override { return mShared.missedCycles; }
  bool DeviceGone() const override { return mShared.gone; }

 private:
  Shared& mShared;
  Callback mCallback;
  bool mOpen = false;
  bool mRunning = false;
};

// A plug-in that renders nothing.
class Silence : public AudioBlockRunner::BlockSource {
 public:
  void RenderBlock(double** out, int frames, uint64_t) override {
    for (int i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.0;
  }
};

inline AudioDeviceInfo Device(unsigned id, std::string name, unsigned in, unsigned out, bool defIn = false,
                              bool defOut = false, std::vector<unsigned> rates = {44100, 48000}) {
  AudioDeviceInfo d;
  d.id = id;
  d.name = std::move(name);
  d.inputChannels = in;
  d.outputChannels = out;
  d.isDefaultInput = defIn;
  d.isDefaultOutput = defOut;
  d.sampleRates = std::move(rates);
  return d;
}

}  // namespace qrvn::app::testing
