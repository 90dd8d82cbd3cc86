#pragma once
// HostView: the simulated host's view container that a plug-in build's
// editor lives in. It is the editor's parent window (a FakeNativeWindow with
// settable client and outer rectangles and DPI), opens and closes the
// editor, tells the plug-in when the host resized it, answers the plug-in's
// resize requests (accepting, refusing or settling on another size, at once
// or some milliseconds later by the injectable clock) and records the web
// view's bounds. Idle() is the host's idle time: due answers, then the
// plug-in's 20 ms UI timer. UI thread only.
#include <cstdint>
#include <vector>

#include "platform/native_window.h"

namespace qrvn::kit {

class PluginBase;

class HostView : public platform::FakeNativeWindow {
 public:
  // How the host answers a resize request.
  enum class Answer { kAccept, kRefuse, kAlter };

  struct WebViewBounds {
    float x = 0, y = 0, width = 0, height = 0, scale = 1;
    // After the kit's multiplication by the window's display scale.
    double physicalWidth = 0, physicalHeight = 0;
  };

  // Connects itself to the plug-in as its host view container; it must not
  // outlive the plug-in.
  HostView(PluginBase& plugin, int clientWidth, int clientHeight, int dpi = 96, int frameWidth = 0,
           int frameHeight = 0);
  ~HostView() override;
  HostView(const HostView&) = delete;
  HostView& operator=(const HostView&) = delete;

  // The host opens the editor in this view (the plug-in's OpenWindow with
  // this window as parent) or closes it.
  void* Open();
  void Close();
  bool IsOpen() const { return mOpen; }

  // A window resized by the plug-in tells it so, as a real window does.
  void SetWindowSize(int width, int height) override;

  // The host resizes its view to a client size and tells the plug-in.
  void ResizeByHost(int width, int height);
  // Only the notification: the VST3 build hears it as OnHostViewResize, the
  // others as OnParentWindowResize.
  void NotifyResize(int width, int height);

  void SetAnswer(Answer answer, int alteredWidth = 0, int alteredHeight = 0);
  // 0 answers during the request itself.
  void SetAnswerDelayMs(int64_t ms) { mAnswerDelayMs = ms; }

  // The host's idle time: applies answers that are due, then the plug-in's
  // UI timer (PluginBase::Tick).
  void Idle();

  // ---- Kit side -------------------------------------------------------
  // A resize request from the plug-in (PluginBase::EditorResize): recorded,
  // then answered. False when the host refuses.
  bool RequestResize(int width, int height);
  void RecordWebViewBounds(float x, float y, float width, float height, float scale);

  // Every request in order, and every size the host then applied.
  std::vector<platform::WindowSize> resizeRequests;
  std::vector<platform::WindowSize> appliedSizes;
  std::vector<WebViewBounds> webViewBounds;

 private:
  struct DueAnswer {
    int64_t dueMs = 0;
    platform::WindowSize size;
  };
  void Apply(platform::WindowSize size);

  PluginBase& mPlugin;
  bool mOpen = false;
  Answer mAnswer = Answer::kAccept;
  platform::WindowSize mAltered;
  int64_t mAnswerDelayMs = 0;
  std::vector<DueAnswer> mDue;
};

}  // namespace qrvn::kit
