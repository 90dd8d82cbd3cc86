#pragma once
// What the plug-in tells its host: the one seam between the kit and each
// deliverable's host (a plug-in format, the standalone program, a test host).
// The host installs an implementation with PluginBase::SetHostCallbacks; with
// none installed the edits go nowhere and a resize is asked of the simulated
// host view. Every call is the UI thread's: an implementation's body starts
// with QRVN_CHECK_UI().
#include <span>

#include "kit/thread_tags.h"

namespace qrvn::kit {

class HostCallbacks {
 public:
  virtual ~HostCallbacks() = default;
  // An edit of one parameter from the plug-in's side (the page's gestures,
  // MIDI learn): begin, any number of values, end. A value may also come
  // alone (a state change the parameters do not show).
  QRVN_UI virtual void BeginEdit(int paramIdx) = 0;
  QRVN_UI virtual void PerformEdit(int paramIdx, double normalizedValue) = 0;
  QRVN_UI virtual void EndEdit(int paramIdx) = 0;
  // Parameters whose values were stored since the last report, by anyone
  // (the host's own automation among them), in ascending order; the host
  // compares them with what it knows. Sent from the UI timer.
  QRVN_UI virtual void ValuesChanged(std::span<const int> paramIdxs) = 0;
  // The editor asks for a new size; the host's answer.
  QRVN_UI virtual bool ResizeView(int width, int height) = 0;
};

}  // namespace qrvn::kit
