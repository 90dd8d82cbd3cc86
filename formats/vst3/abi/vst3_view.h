#pragma once
// The VST3 binary interface, part 4: the editor view, the host's frame around
// it, and the Linux run loop through which a view gets timers and file
// descriptor callbacks on the host's UI thread.
#include "formats/vst3/abi/vst3_base.h"

namespace qrvn::vst3 {

using FileDescriptor = int;
using TimerInterval = uint64;  // milliseconds

// The only platform type a Linux host offers: the parent is an X11 window ID.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
// The view name createView is called with.
inline constexpr const char* kEditorViewName = "editor";

struct ViewRect {
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
};
static_assert(sizeof(ViewRect) == 16);

class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};
inline constexpr Uid kIPlugViewIid = Uid::Make(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

class IPlugFrame : public FUnknown {
 public:
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};
inline constexpr Uid kIPlugFrameIid = Uid::Make(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

class IEventHandler : public FUnknown {
 public:
  virtual void onFDIsSet(FileDescriptor fd) = 0;
};
inline constexpr Uid kIEventHandlerIid = Uid::Make(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

class ITimerHandler : public FUnknown {
 public:
  virtual void onTimer() = 0;
};
inline constexpr Uid kITimerHandlerIid = Uid::Make(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// Obtained from the IPlugFrame with queryInterface.
class IRunLoop : public FUnknown {
 public:
  virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};
inline constexpr Uid kIRunLoopIid = Uid::Make(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

}  // namespace qrvn::vst3
