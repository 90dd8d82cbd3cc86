/*
 * Checks how a target reaches the desktop's opener: as one whole argument to xdg-open, and through
 * whichever opener ScopedShellOpener has put in place, here a recorder.
 */
#include "platform/shell_open.h"

#include <gtest/gtest.h>

namespace qrvn::platform {
namespace {

TEST(ShellOpen, TargetIsOneArgumentNeverAShellLine) {
  // Characters a shell would act on stay inside the one argument.
  const std::string target = "https://a/?q=1;rm -rf ~ && $(x) `y` | z";
  EXPECT_EQ(XdgShellOpener::Arguments(target), (std::vector<std::string>{"xdg-open", target}));
}

TEST(ShellOpen, GoesToTheInstalledOpener) {
  RecordingShellOpener rec;
  ScopedShellOpener scoped(rec);
  EXPECT_TRUE(ShellOpenPath("http://"));
  EXPECT_TRUE(ShellOpenPath("/home/user/Documents/Quorvane/Quorvane-Manual-en.pdf"));
  EXPECT_EQ(rec.opened, (std::vector<std::string>{"http://", "/home/user/Documents/Quorvane/Quorvane-Manual-en.pdf"}));
}

TEST(ShellOpen, RefusesWhatTheOpenerWouldMisread) {
  RecordingShellOpener rec;
  ScopedShellOpener scoped(rec);
  EXPECT_FALSE(ShellOpenPath(""));
  EXPECT_FALSE(ShellOpenPath("--manual"));
  // The explicit length of 10 keeps the NUL and the b after it; built from a plain C string, the
  // target would end after 8 characters.
  EXPECT_FALSE(ShellOpenPath(std::string("http://a\0b", 10)));
  EXPECT_TRUE(rec.opened.empty());
}

}  // namespace
}  // namespace qrvn::platform
