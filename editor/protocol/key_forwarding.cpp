/*
 * Turns key events from the page into Windows key messages and posts them to the host's window.
 * The JSON is first read into a ForwardedKeyEvent; BuildKeyMessage then picks the virtual key, the
 * message and the flag bits, and KeyFwd adds the scan code, logs and posts. An event that maps to
 * no key stops before anything is posted.
 */
#include "editor/protocol/key_forwarding.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "editor/protocol/page_messages.h"
#include "library/file_helpers.h"
#include "platform/key_poster.h"

namespace qrvn {

ForwardedKeyEvent ParseForwardedKeyEvent(const nlohmann::json& j) {
  ForwardedKeyEvent e;
  e.type = JsonStringMember(j, "type", "");
  e.key = JsonStringMember(j, "key", "");
  e.code = JsonStringMember(j, "code", "");
  e.keyCode = JsonIntMember(j, "keyCode", 0);
  e.repeat = JsonBoolMember(j, "repeat", false);
  e.shiftKey = JsonBoolMember(j, "shiftKey", false);
  e.ctrlKey = JsonBoolMember(j, "ctrlKey", false);
  e.altKey = JsonBoolMember(j, "altKey", false);
  e.metaKey = JsonBoolMember(j, "metaKey", false);
  return e;
}

namespace {

// Built once (thread-safe static initialisation), only read afterwards.
const std::unordered_map<std::string_view, uint16_t>& BuildDomCodeKeyTable() {
  // The string_view keys point at string literals, which live as long as the program.
  static const std::unordered_map<std::string_view, uint16_t> table = {
      {"Space", 32},        {"Enter", 13},          {"NumpadEnter", 13},   {"Tab", 9},
      {"Backspace", 8},     {"Delete", 46},         {"Escape", 27},        {"ArrowUp", 38},
      {"ArrowDown", 40},    {"ArrowLeft", 37},      {"ArrowRight", 39},    {"Home", 36},
      {"End", 35},          {"PageUp", 33},         {"PageDown", 34},      {"Insert", 45},
      {"CapsLock", 20},     {"ShiftLeft", 160},     {"ShiftRight", 161},   {"ControlLeft", 162},
      {"ControlRight", 163}, {"AltLeft", 164},      {"AltRight", 165},     {"MetaLeft", 91},
      {"MetaRight", 92},    {"ContextMenu", 93},    {"NumLock", 144},      {"ScrollLock", 145},
      {"Pause", 19},        {"PrintScreen", 44},    {"Minus", 189},        {"Equal", 187},
      {"BracketLeft", 219}, {"BracketRight", 221},  {"Backslash", 220},    {"IntlBackslash", 226},
      {"Semicolon", 186},   {"Quote", 222},         {"Comma", 188},        {"Period", 190},
      {"Slash", 191},       {"Backquote", 192},     {"NumpadDecimal", 110}, {"NumpadDivide", 111},
      {"NumpadMultiply", 106}, {"NumpadSubtract", 109}, {"NumpadAdd", 107}, {"NumpadEqual", 187},
      {"NumpadComma", 110}, {"NumpadClear", 12},
  };
  return table;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint16_t DomCodeToVirtualKey(std::string_view code) {
  const auto& table = BuildDomCodeKeyTable();
  if (const auto it = table.find(code); it != table.end()) return it->second;
  if (code.size() == 4 && code.substr(0, 3) == "Key") {
    const char c = code[3];
    // A letter's virtual key is its upper-case ASCII code, so "KeyA" and "Keya" both give 65.
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(c);
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && IsDigit(code[5])) return static_cast<uint16_t>(code[5]);
  if (code.size() == 7 && code.substr(0, 6) == "Numpad" && IsDigit(code[6])) {
    // "Numpad7" gives 55 - 48 + 96 = 103.
    return static_cast<uint16_t>(code[6] - '0' + 96);
  }
  if (code.size() >= 2 && code[0] == 'F') {
    // The number the rest begins with, read as atol does (strtol saturates
    // where atol would overflow).
    const std::string rest(code.substr(1));
    const long n = std::strtol(rest.c_str(), nullptr, 10);
    // The codes run on from 112 for F1, so "F5" gives 116. "F" alone reads as 0 and, like "F25",
    // maps to nothing.
    return (n >= 1 && n <= 24) ? static_cast<uint16_t>(111 + n) : 0;
  }
  return 0;
}

std::optional<KeyMessage> BuildKeyMessage(const ForwardedKeyEvent& e) {
  const bool down = e.type == "keydown";
  if (!down && e.type != "keyup") return std::nullopt;

  // The legacy code goes before the code name. Only its low 16 bits count, so 65536 becomes 0 and
  // the name is looked up instead.
  uint16_t vk = e.keyCode > 0 ? static_cast<uint16_t>(e.keyCode & 0xFFFF) : 0;
  if (vk == 0 && !e.code.empty()) vk = DomCodeToVirtualKey(e.code);
  // The page's key codes do not tell left from right; the code name does.
  if (vk == 16) {
    // A code name that names neither side leaves the general key, here 16, in place.
    if (e.code == "ShiftLeft") vk = 160;
    else if (e.code == "ShiftRight") vk = 161;
  } else if (vk == 17) {
    if (e.code == "ControlLeft") vk = 162;
    else if (e.code == "ControlRight") vk = 163;
  } else if (vk == 18) {
    if (e.code == "AltLeft") vk = 164;
    else if (e.code == "AltRight") vk = 165;
  } else if (e.code == "MetaLeft") {
    vk = 91;
  } else if (e.code == "MetaRight") {
    vk = 92;
  }
  if (vk == 0) return std::nullopt;

  uint32_t flags = 1;  // repeat count
  // Bit 24 marks an extended key. Numpad Enter shares virtual key 13 with the main Enter, so only
  // its code name tells it apart.
  const bool extended = (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 111 || vk == 144 || vk == 163 ||
                        vk == 165 || e.code == "NumpadEnter";
  if (extended) flags |= 1u << 24;
  // Windows sets both the previous-state bit 30 and the transition bit 31 on a release; a repeated
  // press sets only bit 30.
  if (!down) flags |= (1u << 31) | (1u << 30);
  if (down && e.repeat) flags |= 1u << 30;
  // Alt together with Ctrl does not count, because Windows sends the plain key messages while Ctrl
  // is held.
  const bool altOnly = e.altKey && !e.ctrlKey;
  if (altOnly) flags |= 1u << 29;

  // F10 (121) and the Alt keys are system keys by themselves. An Alt release needs this, since the
  // DOM event reports altKey as false by then.
  const bool sys = altOnly || vk == 18 || vk == 121 || vk == 164 || vk == 165;
  KeyMessage m;
  m.message = down ? (sys ? kWmSysKeyDown : kWmKeyDown) : (sys ? kWmSysKeyUp : kWmKeyUp);
  m.virtualKey = vk;
  m.lParamFlags = flags;
  return m;
}

bool KeyFwd(const ForwardedKeyEvent& event, void* editorWindow, const EditorLogSink& log) {
  const auto m = BuildKeyMessage(event);
  if (!m || editorWindow == nullptr) return false;
  platform::KeyPoster& poster = platform::CurrentKeyPoster();
  void* target = poster.FindTargetWindow(editorWindow);
  // The scan code sits above the low 16 bits that hold the repeat count: scan code 30 with flags 1
  // gives 0x1E0001.
  const uint32_t lParam = poster.ScanCode(m->virtualKey) * 65536u + m->lParamFlags;
  if (log) {
    char line[512];
    // The code name comes from the page and can have any length; snprintf cuts the line to the
    // buffer.
    std::snprintf(line, sizeof line, "KeyFwd(win): code=%s vk=%u msg=0x%X mods(C%dS%dA%d) host=%p",
                  event.code.c_str(), static_cast<unsigned>(m->virtualKey), static_cast<unsigned>(m->message),
                  event.ctrlKey ? 1 : 0, event.shiftKey ? 1 : 0, event.altKey ? 1 : 0, target);
    log(line);
  }
  poster.Post(target, m->message, m->virtualKey, lParam);
  return true;
}

}  // namespace qrvn
