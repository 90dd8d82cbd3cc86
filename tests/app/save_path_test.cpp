#include "app/save_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_home.h"

namespace qrvn::app {
namespace {

TEST(SavePath, TheNameAsWrittenDecidesWhetherAFileIsReplaced) {
  qrvn::testing::TempHome home;
  std::ofstream(home.root / "MyPad.qvv") << "old";
  const struct {
    const char* typed;
    const char* written;
    bool replaces;
  } cases[] = {
      {"MyPad", "MyPad.qvv", true},  // the extension is added, and that file exists
      {"MyPad.qvv", "MyPad.qvv", true},
      {"Other", "Other.qvv", false},
      {"My.Pad", "My.Pad", false},  // a name with an extension of its own keeps it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SavePathAsWritten(home.root / c.typed, "qvv"), home.root / c.written) << c.typed;
    EXPECT_EQ(SaveWouldReplace(home.root / c.typed, "qvv"), c.replaces) << c.typed;
  }
  EXPECT_EQ(SavePathAsWritten(home.root / "MyPad", ""), home.root / "MyPad");
  EXPECT_FALSE(SaveWouldReplace(home.root / "MyPad", ""));
}

}  // namespace
}  // namespace qrvn::app
