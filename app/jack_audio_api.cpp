// The JACK driver: the audio outputs of the program's own JACK client. The
// server's rate and period are what runs; the outputs stay registered from
// the first start to the end, so connections made to them survive a restart
// of the stream (Apply, OK in the Preferences).
#include "app/audio_host.h"
#include "app/jack_client.h"
#include "platform/logger.h"

namespace qrvn::app {

namespace {

// Adapts JackClient to the AudioApi interface. Devices fills mDevices, Open picks an entry by its
// index, and Start hands the callback to the client and connects the outputs. Close just ends the
// stream; the ports are given back in the destructor, which still uses mClient, so the client must
// outlive this object.
class JackAudioApi final : public AudioApi {
 public:
  explicit JackAudioApi(JackClient& client) : mClient(client) {
    Logger::Instance().Log("Audio: using JACK (the client '%s', with the program's MIDI ports)",
                           client.Name().c_str());
  }
  ~JackAudioApi() override { mClient.CloseAudio(); }

  std::vector<AudioDeviceInfo> Devices() override {
    std::vector<AudioDeviceInfo> devices;
    if (!mClient.EnsureOpen()) {
      Logger::Instance().Log("Audio: no JACK server answers");
      return devices;
    }
    mDevices = mClient.AudioDevices();
    // The defaults need a pass of their own, because a later device can still take the place of an
    // earlier one. With a software client at 0 and hardware at 1 and 2, the default moves from 0
    // to 1 and stays there, since 1 is already physical.
    int defaultOut = -1, defaultIn = -1;
    for (size_t i = 0; i < mDevices.size(); ++i) {
      const JackClient::Device& d = mDevices[i];
      // The hardware's ports first, as JACK's own tools connect them.
      if (d.playback > 0 && (defaultOut < 0 || (d.physical && !mDevices[size_t(defaultOut)].physical))) defaultOut = int(i);
      if (d.capture > 0 && (defaultIn < 0 || (d.physical && !mDevices[size_t(defaultIn)].physical))) defaultIn = int(i);
    }
    for (size_t i = 0; i < mDevices.size(); ++i) {
      AudioDeviceInfo info;
      // The id is an index into mDevices, so Open expects ids from the latest list.
      info.id = static_cast<unsigned>(i);
      info.name = mDevices[i].name;
      info.inputChannels = mDevices[i].capture;
      info.outputChannels = mDevices[i].playback;
      info.isDefaultInput = int(i) == defaultIn;
      info.isDefaultOutput = int(i) == defaultOut;
      info.sampleRates = {mClient.SampleRate()};
      info.fixedBufferFrames = mClient.BufferSize();
      devices.push_back(std::move(info));
    }
    if (devices.empty()) Logger::Instance().Log("Audio: JACK lists no usable device");
    return devices;
  }

  // The unnamed arguments are not used, and bufferFrames is overwritten with the server's period
  // whatever the caller asked for.
  bool Open(unsigned outputId, unsigned, unsigned, unsigned& bufferFrames, Callback callback) override {
    if (!mClient.OpenAudio()) {
      Logger::Instance().Log("Audio: could not make the JACK outputs");
      return false;
    }
    // An id outside the list leaves the name empty, and Start then makes no connections.
    mDevice = outputId < mDevices.size() ? mDevices[outputId].name : std::string();
    mCallback = std::move(callback);
    bufferFrames = mClient.BufferSize();
    mOpen = true;
    return true;
  }
  bool Start() override {
    if (!mOpen) return false;
    // The client's counters run on across streams. Taking their values before the stream starts
    // lets Xruns and MissedCycles report what happened since this Start: 7 now and 9 later gives
    // 2.
    mXrunsAtStart = mClient.Xruns();
    mMissedAtStart = mClient.MissedCycles();
    mClient.StartAudio([this](double* out, unsigned frames) { mCallback(out, frames); });
    if (!mDevice.empty()) mClient.ConnectAudioTo(mDevice);
    return true;
  }
  void Stop() override { mClient.StopAudio(); }
  void Close() override {
    mClient.StopAudio();
    mOpen = false;
  }
  bool IsOpen() const override { return mOpen; }
  bool IsRunning() const override { return mOpen && mClient.AudioRunning(); }
  uint64_t Xruns() const override { return mClient.Xruns() - mXrunsAtStart; }
  uint64_t MissedCycles() const override { return mClient.MissedCycles() - mMissedAtStart; }
  bool RealtimeAsked() const override { return mClient.ServerRealtime(); }
  bool DeviceGone() const override { return mOpen && mClient.ServerGone(); }
  int RealtimePriority() const override { return mClient.RealtimePriority(); }
  const char* RealtimeHint() const override { return kJackRealtimeHint; }

 private:
  static constexpr const char* kJackRealtimeHint =
      "the JACK server gives its clients realtime scheduling when it runs with it (jackd -R, the default of "
      "jackd and of QjackCtl's \"Realtime\" setting); for that, give your user's audio group a realtime priority "
      "limit (a line \"@audio - rtprio 95\" in /etc/security/limits.d/audio.conf), add your user to the group and "
      "log in again";

  JackClient& mClient;
  std::vector<JackClient::Device> mDevices;
  std::string mDevice;
  Callback mCallback;
  uint64_t mXrunsAtStart = 0, mMissedAtStart = 0;
  bool mOpen = false;
};

}  // namespace

std::unique_ptr<AudioApi> MakeJackAudioApi(JackClient& client) { return std::make_unique<JackAudioApi>(client); }

}  // namespace qrvn::app
