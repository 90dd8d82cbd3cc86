/*
 * Plays the host's side of an editor window for a plug-in. The view registers itself with the
 * plug-in, which can then ask it for a size. A request is recorded, then refused, granted or
 * altered, and the resulting size goes back to the plug-in at once or from a later Idle.
 */
#include "kit/host_view.h"

#include "kit/plugin_base.h"
#include "platform/clock.h"

namespace qrvn::kit {

HostView::HostView(PluginBase& plugin, int clientWidth, int clientHeight, int dpi, int frameWidth, int frameHeight)
    : FakeNativeWindow(clientWidth, clientHeight, frameWidth, frameHeight, dpi), mPlugin(plugin) {
  mPlugin.SetHostView(this);
}

HostView::~HostView() {
  if (mOpen) Close();
  // Another view may have registered since, and its registration must survive.
  if (mPlugin.GetHostView() == this) mPlugin.SetHostView(nullptr);
}

void* HostView::Open() {
  mOpen = true;
  return mPlugin.OpenWindow(static_cast<platform::NativeWindow*>(this));
}

void HostView::Close() {
  mOpen = false;
  mPlugin.CloseWindow();
}

void HostView::SetWindowSize(int width, int height) {
  const platform::WindowSize before = ClientSize();
  FakeNativeWindow::SetWindowSize(width, height);
  const platform::WindowSize after = ClientSize();
  // A window size that leaves the client area unchanged is not reported.
  if (!(after == before)) NotifyResize(after.width, after.height);
}

void HostView::ResizeByHost(int width, int height) {
  SetClientSize(width, height);
  NotifyResize(width, height);
}

void HostView::NotifyResize(int width, int height) {
  if (mPlugin.GetAPI() == EAPI::kVST3) {
    mPlugin.OnHostViewResize(width, height);
  } else {
    mPlugin.OnParentWindowResize(width, height);
  }
}

void HostView::SetAnswer(Answer answer, int alteredWidth, int alteredHeight) {
  mAnswer = answer;
  mAltered = {alteredWidth, alteredHeight};
}

bool HostView::RequestResize(int width, int height) {
  resizeRequests.push_back({width, height});
  if (mAnswer == Answer::kRefuse) return false;
  const platform::WindowSize size = mAnswer == Answer::kAlter ? mAltered : platform::WindowSize{width, height};
  if (mAnswerDelayMs > 0) {
    // The request is already answered with true here, although the size changes only once Idle
    // finds it due.
    mDue.push_back({platform::NowMs() + mAnswerDelayMs, size});
  } else {
    Apply(size);
  }
  return true;
}

void HostView::Apply(platform::WindowSize size) {
  appliedSizes.push_back(size);
  ResizeByHost(size.width, size.height);
}

void HostView::RecordWebViewBounds(float x, float y, float width, float height, float scale) {
  const double s = platform::GetWindowDpiScale(this);
  webViewBounds.push_back({x, y, width, height, scale, width * s, height * s});
}

void HostView::Idle() {
  const int64_t now = platform::NowMs();
  // Due answers are first moved out of the queue, because applying one calls the plug-in, which
  // may request another size and so add to mDue during the loop.
  std::vector<DueAnswer> due;
  for (auto it = mDue.begin(); it != mDue.end();) {
    if (it->dueMs <= now) {
      due.push_back(*it);
      it = mDue.erase(it);
    } else {
      ++it;
    }
  }
  for (const DueAnswer& d : due) Apply(d.size);
  mPlugin.Tick();
}

}  // namespace qrvn::kit
