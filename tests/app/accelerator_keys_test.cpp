#include "app/accelerator_keys.h"

#include <gtest/gtest.h>

#include "editor/protocol/key_forwarding.h"

namespace qrvn::app {
namespace {

TEST(AcceleratorKeys, ForwardedCtrlCommaOpensThePreferences) {
  int opened = 0;
  AcceleratorKeyPoster poster([&](AcceleratorKeyPoster::Command) { ++opened; });
  struct Step {
    uint32_t message;
    uint16_t vk;
    int openedAfter;
  } steps[] = {
      {kWmKeyDown, 0xBC, 0},  // comma alone
      {kWmKeyDown, 0x11, 0},  // Ctrl down
      {kWmKeyDown, 0xBC, 1},  // Ctrl+comma
      {kWmKeyUp, 0xBC, 1},
      {kWmKeyDown, 0x41, 1},  // Ctrl+A is the page's own
      {kWmKeyUp, 0x11, 1},    // Ctrl up
      {kWmKeyDown, 0xBC, 1},
      {kWmKeyDown, 0xA3, 1},  // right Ctrl
      {kWmKeyDown, 0xBC, 2},
  };
  for (const Step& s : steps) {
    poster.Post(nullptr, s.message, s.vk, 0);
    EXPECT_EQ(opened, s.openedAfter) << std::hex << s.vk;
  }
}

}  // namespace
}  // namespace qrvn::app
