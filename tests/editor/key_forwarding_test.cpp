/*
 * Checks how a key event from the page becomes a Windows key message for the host's window. The
 * event is parsed from JSON, its DOM code is mapped to a virtual key, and from both come the
 * message number and flags; KeyFwd then adds the scan code and posts the result. A recording
 * poster takes the place of the system, so the tests can read what was posted without any real
 * window.
 */
#include "editor/protocol/key_forwarding.h"

#include <gtest/gtest.h>

#include "platform/key_poster.h"

namespace qrvn {
namespace {

// With keyCode left at 0, a virtual key can come only from the DOM code.
ForwardedKeyEvent Key(const char* type, const char* code, int32_t keyCode = 0) {
  ForwardedKeyEvent e;
  e.type = type;
  e.code = code;
  e.keyCode = keyCode;
  return e;
}

// Letters and digits map to their ASCII codes, Numpad digits to 96 plus the digit and function
// keys to 111 plus their number, so Numpad7 is 103 and F24 is 135. 0 means no mapping; it is
// expected for near misses such as F25, Digit10 or "space" in lower case.
TEST(DomCodeToVirtualKey, TableAndPatterns) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"Space", 32},       {"NumpadEnter", 13},    {"ShiftRight", 161}, {"ControlLeft", 162},
      {"MetaRight", 92},   {"IntlBackslash", 226}, {"NumpadEqual", 187}, {"Equal", 187},
      {"NumpadComma", 110}, {"NumpadClear", 12},   {"Backquote", 192},  {"KeyZ", 90},
      {"KeyA", 65},        {"Digit0", 48},         {"Digit9", 57},      {"Numpad7", 103},
      {"Numpad0", 96},     {"F1", 112},            {"F10", 121},        {"F24", 135},
      {"F25", 0},          {"F0", 0},              {"F", 0},            {"Fx", 0},
      {"KeyAB", 0},        {"Key1", 0},            {"Digit10", 0},      {"space", 0},
      {"", 0},             {"Numpad", 0},
  };
  for (const auto& [code, vk] : cases) EXPECT_EQ(DomCodeToVirtualKey(code), vk) << code;
}

TEST(KeyMessage, ThePartsCases) {
  struct Case {
    ForwardedKeyEvent event;
    uint32_t message;
    uint16_t vk;
    uint32_t flags;
  };
  // Alt makes a system key message, but Alt together with Ctrl gives an ordinary one; the second
  // argument selects between the two.
  auto withAlt = [](ForwardedKeyEvent e, bool ctrl) {
    e.altKey = true;
    e.ctrlKey = ctrl;
    return e;
  };
  auto withRepeat = [](ForwardedKeyEvent e) {
    e.repeat = true;
    return e;
  };
  // The flags follow the layout of lParam: repeat count 1 in the low bits, bit 24 for an extended
  // key, 29 for Alt held, 30 for a key that was already down and 31 for a release. ArrowLeft going
  // up therefore has 1 and bits 24, 30 and 31. A code that names a side beats the general keyCode:
  // ShiftRight with 16 gives 161. F10 and AltLeft are system keys even though altKey is not set.
  const Case cases[] = {
      {Key("keydown", "KeyZ"), kWmKeyDown, 90, 1},
      {Key("keydown", "ShiftRight", 16), kWmKeyDown, 161, 1},
      {Key("keydown", "ControlRight", 17), kWmKeyDown, 163, 1 | (1u << 24)},
      {Key("keydown", "AltLeft", 18), kWmSysKeyDown, 164, 1},
      {Key("keyup", "ArrowLeft", 37), kWmKeyUp, 37, 1 | (1u << 24) | (1u << 30) | (1u << 31)},
      {withAlt(Key("keydown", "KeyS"), false), kWmSysKeyDown, 83, 1 | (1u << 29)},
      {withAlt(Key("keydown", "KeyS"), true), kWmKeyDown, 83, 1},
      {withAlt(Key("keyup", "KeyS"), false), kWmSysKeyUp, 83, 1 | (1u << 29) | (1u << 30) | (1u << 31)},
      {Key("keydown", "F10", 121), kWmSysKeyDown, 121, 1},
      {Key("keydown", "NumpadEnter", 13), kWmKeyDown, 13, 1 | (1u << 24)},
      {withRepeat(Key("keydown", "KeyA", 65)), kWmKeyDown, 65, 1 | (1u << 30)},
      {Key("keydown", "MetaLeft", 91), kWmKeyDown, 91, 1},
      {Key("keydown", "MetaRight", 65), kWmKeyDown, 92, 1},
      {Key("keydown", "NumLock", 0), kWmKeyDown, 144, 1 | (1u << 24)},
      {Key("keydown", "KeyQ", 0x10051), kWmKeyDown, 0x51, 1},  // low 16 bits only
  };
  for (const auto& c : cases) {
    const auto m = BuildKeyMessage(c.event);
    ASSERT_TRUE(m.has_value()) << c.event.code;
    EXPECT_EQ(m->message, c.message) << c.event.code;
    EXPECT_EQ(m->virtualKey, c.vk) << c.event.code;
    EXPECT_EQ(m->lParamFlags, c.flags) << c.event.code;
  }
}

// Event types must match exactly, case included, and a key without a usable virtual key gives no
// message; a negative keyCode does not count as one.
TEST(KeyMessage, NotForwarded) {
  EXPECT_FALSE(BuildKeyMessage(Key("keypress", "KeyA", 65)));
  EXPECT_FALSE(BuildKeyMessage(Key("KeyDown", "KeyA", 65)));
  EXPECT_FALSE(BuildKeyMessage(Key("keydown", "F25", 0)));
  EXPECT_FALSE(BuildKeyMessage(Key("keydown", "", -5)));
}

TEST(KeyFwd, PostsToTheHostWindowWithTheScanCode) {
  platform::RecordingKeyPoster poster;
  // Declared after the poster it refers to, so it is destroyed first.
  platform::ScopedKeyPoster scoped(poster);
  // Only the addresses of these two are used, as window handles that can be told apart.
  int editor = 0;
  int host = 0;
  poster.target = &host;
  poster.scanCodes[90] = 0x2C;  // Z on a US keyboard
  std::vector<std::string> lines;
  ASSERT_TRUE(KeyFwd(Key("keydown", "KeyZ"), &editor, [&](const std::string& l) { lines.push_back(l); }));
  ASSERT_EQ(poster.posted.size(), 1u);
  EXPECT_EQ(poster.posted[0].window, &host);
  EXPECT_EQ(poster.posted[0].message, kWmKeyDown);
  EXPECT_EQ(poster.posted[0].virtualKey, 90);
  // The scan code sits in bits 16 to 23 above the repeat count: 0x2C times 65536 plus 1 is
  // 2883585.
  EXPECT_EQ(poster.posted[0].lParam, 0x2Cu * 65536 + 1);
  ASSERT_EQ(lines.size(), 1u);
  char expect[128];
  // The host's address differs from run to run, so the expected line is formatted here.
  std::snprintf(expect, sizeof expect, "KeyFwd(win): code=KeyZ vk=90 msg=0x100 mods(C0S0A0) host=%p",
                static_cast<void*>(&host));
  EXPECT_EQ(lines[0], expect);

  // No editor window, or an unmappable key: nothing posted, nothing logged.
  EXPECT_FALSE(KeyFwd(Key("keydown", "KeyZ"), nullptr, [&](const std::string& l) { lines.push_back(l); }));
  EXPECT_FALSE(KeyFwd(Key("keydown", "F25"), &editor, [&](const std::string& l) { lines.push_back(l); }));
  EXPECT_EQ(poster.posted.size(), 1u);
  EXPECT_EQ(lines.size(), 1u);
}

TEST(ParseForwardedKeyEvent, MissingOrWrongTypesGiveDefaults) {
  // keyCode is a string and repeat a number, so they fall back to 0 and false as the missing
  // ctrlKey does; nothing is converted.
  const auto e = ParseForwardedKeyEvent(nlohmann::json::parse(
      R"({"type":"keydown","key":"z","code":"KeyZ","keyCode":"90","repeat":1,"altKey":true,"metaKey":true})"));
  EXPECT_EQ(e.type, "keydown");
  EXPECT_EQ(e.key, "z");
  EXPECT_EQ(e.code, "KeyZ");
  EXPECT_EQ(e.keyCode, 0);
  EXPECT_FALSE(e.repeat);
  EXPECT_TRUE(e.altKey);
  EXPECT_FALSE(e.ctrlKey);
  EXPECT_TRUE(e.metaKey);
}

}  // namespace
}  // namespace qrvn
