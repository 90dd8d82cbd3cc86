#pragma once
// The plug-in instance of the fuzz targets that drive a whole instance. One
// instance lives across inputs, as a host keeps it, so that state built by
// one input meets the next. With QRVN_FUZZ_FRESH_INSTANCE set in the
// environment every input gets a fresh instance, destroyed after it, so that
// the leak check sees what an input leaves behind rather than what a live
// instance keeps.
//
// Nothing leaves the process: MIDI goes to an in-process bus that lists the
// link's two ports, and opening a URL or a folder opens nothing.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/opz_engine.h"
#include "kit/web_view.h"
#include "platform/fake_midi_backend.h"
#include "platform/shell_open.h"
#include "plugin/quorvane.h"

namespace qrvn::fuzz {

inline constexpr const char* kLinkOut = "TX81Z IN";   // the unit's MIDI IN
inline constexpr const char* kLinkIn = "TX81Z OUT";   // the unit's MIDI OUT

class FuzzInstance {
 public:
  // linkPortsOpen: the instance opens both link ports when it is made.
  explicit FuzzInstance(bool linkPortsOpen)
      : mFresh(std::getenv("QRVN_FUZZ_FRESH_INSTANCE") != nullptr), mLinkPortsOpen(linkPortsOpen) {
    mBus.SetInputPorts({kLinkIn});
    mBus.SetOutputPorts({kLinkOut});
    platform::SetMidiBackend(&mBus);
    platform::SetShellOpener(&mOpener);
    ReportChipKernels();
  }
  // Made once with new and never destroyed: an instance must go before the
  // process-wide logger, which a static here would outlive.
  static FuzzInstance& Get(bool linkPortsOpen = false) {
    static FuzzInstance* const instance = new FuzzInstance(linkPortsOpen);
    return *instance;
  }
  FuzzInstance(const FuzzInstance&) = delete;
  FuzzInstance& operator=(const FuzzInstance&) = delete;

  // The instance for the next input.
  Quorvane& Begin() {
    if (!mPlugin || mFresh) mPlugin = Make();
    return *mPlugin;
  }
  // After each input: a fresh instance goes.
  void End() {
    if (mFresh) mPlugin.reset();
  }
  platform::FakeMidiBus& Bus() { return mBus; }

 private:
  class NoShellOpener final : public platform::ShellOpener {
   public:
    bool Open(const std::string&) override { return true; }
  };
  // An open page that takes every script and answers none, as the page of a
  // host's editor that is still loading: the instance formats and sends all
  // it would send, and nothing is kept, since no target reads it. Keeping a
  // copy of each script cost an allocation for every value a restore sends
  // to the page (a few hundred a restore).
  class SilentPage final : public kit::WebView {
   public:
    void EvaluateJavaScript(const std::string&, Completion) override {}
    void LoadFile(const std::string&) override {}
    void LoadHTML(const std::string&) override {}
  };

  // Names the chip sample loops the inputs run, in the log. The fuzz
  // build is clang's: where the processor has AVX2 and the environment
  // narrows nothing, a kernel narrower than that is a fault of the build.
  static void ReportChipKernels() {
    const opz::ChipKernel one = opz::ActiveChipKernel(1);
    const opz::ChipKernel several = opz::ActiveChipKernel(2);
    std::fprintf(stderr, "fuzz: chip kernel %s for one busy chip, %s for several\n", opz::ChipKernelName(one),
                 opz::ChipKernelName(several));
#if defined(__x86_64__)
    const auto narrow = [](opz::ChipKernel k) { return k == opz::ChipKernel::kSse2 || k == opz::ChipKernel::kScalar; };
    if (std::getenv("QRVN_SIMD") == nullptr && __builtin_cpu_supports("avx2") && (narrow(one) || narrow(several))) {
      std::fprintf(stderr, "fuzz: the chip kernel is narrower than this processor's AVX2\n");
      std::abort();
    }
#endif
  }

  std::unique_ptr<Quorvane> Make() {
    mPlugin.reset();
    auto p = std::make_unique<Quorvane>(kit::InstanceInfo{});
    p->HostReset(48000.0, 64);
    p->HostActivate(true);
    p->AttachWebView(&mView);
    if (mLinkPortsOpen) {
      p->Page().MidiPortSelect(std::string(R"({"direction":"in","name":")") + kLinkIn + "\"}");
      p->Page().MidiPortSelect(std::string(R"({"direction":"out","name":")") + kLinkOut + "\"}");
    }
    return p;
  }

  const bool mFresh;
  const bool mLinkPortsOpen;
  platform::FakeMidiBus mBus;
  NoShellOpener mOpener;
  SilentPage mView;
  std::unique_ptr<Quorvane> mPlugin;
};

}  // namespace qrvn::fuzz
