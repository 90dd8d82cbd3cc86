#pragma once
// Keys the page does not use are forwarded to the host's window, so that the
// host's shortcuts keep working while the web view has the focus. The page
// sends DOM key events; they become Windows key messages (the form the
// hosts' windows understand), posted through the platform's key poster.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "editor/protocol/editor_sender.h"

namespace qrvn {

inline constexpr uint32_t kWmKeyDown = 0x100;
inline constexpr uint32_t kWmKeyUp = 0x101;
inline constexpr uint32_t kWmSysKeyDown = 0x104;
inline constexpr uint32_t kWmSysKeyUp = 0x105;

struct ForwardedKeyEvent {
  std::string type;  // "keydown" or "keyup"; anything else is not forwarded
  std::string key;
  std::string code;  // DOM code name, such as "ShiftLeft"
  int32_t keyCode = 0;  // legacy key code; 0 or negative = none
  bool repeat = false;
  bool shiftKey = false;
  bool ctrlKey = false;
  bool altKey = false;
  bool metaKey = false;
};

// Missing keys and keys of another type give the empty or zero value.
ForwardedKeyEvent ParseForwardedKeyEvent(const nlohmann::json& object);

// Virtual-key code of a DOM code name (exact, case-sensitive), 0 when unknown.
uint16_t DomCodeToVirtualKey(std::string_view code);

// The key message for an event, before the scan code is known.
struct KeyMessage {
  uint32_t message = 0;     // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
  uint16_t virtualKey = 0;
  uint32_t lParamFlags = 0;  // repeat count and flag bits; add scan x 65536
};
// Nothing for a type other than "keydown"/"keyup" or a key that maps to no
// virtual key.
std::optional<KeyMessage> BuildKeyMessage(const ForwardedKeyEvent& event);

// Posts the event to the host window found from the editor window, through
// the current key poster, and logs it. False when the event is not forwarded
// (unknown type or key, no editor window).
bool KeyFwd(const ForwardedKeyEvent& event, void* editorWindow, const EditorLogSink& log);

}  // namespace qrvn
