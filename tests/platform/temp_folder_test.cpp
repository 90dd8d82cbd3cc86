/*
 * Checks that the temp folder is the first absolute path among TEMP, TMP and TMPDIR, else /tmp,
 * with exactly one slash at its end.
 */
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "common/temp_home.h"

namespace qrvn::platform {
namespace {

TEST(TempFolder, FirstAbsoluteOfTempTmpAndTmpdirElseSlashTmp) {
  using V = std::optional<std::string>;
  const struct {
    // nullopt and an empty string are separate inputs, and both are passed over.
    V temp, tmp, tmpdir;
    const char* expected;
  } cases[] = {
      {"/a", "/b", "/c", "/a/"},
      {std::nullopt, "/b/", "/c", "/b/"},
      {std::nullopt, std::nullopt, "/c", "/c/"},
      {"", "", "/c", "/c/"},
      {"relative", "./x", "/c", "/c/"},  // a relative folder depends on where the process runs
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/"},
      {"", "rel", "", "/tmp/"},
  };
  qrvn::testing::TempHome home;
  for (const auto& c : cases) {
    home.Set("TEMP", c.temp);
    home.Set("TMP", c.tmp);
    home.Set("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempFolder(), c.expected) << c.temp.value_or("-") << " " << c.tmp.value_or("-") << " "
                                        << c.tmpdir.value_or("-");
    // The name carries the effective user id: TEMP=/a and user 1000 give /a/quorvane-1000/.
    EXPECT_EQ(PrivateTempFolder(), std::string(c.expected) + "quorvane-" + std::to_string(::geteuid()) + "/");
  }
}

}  // namespace
}  // namespace qrvn::platform
