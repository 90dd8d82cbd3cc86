// The marks of stored parameters: each reader takes every marked parameter
// once, in ascending order, whatever word it sits in, and independently of
// the other reader.
#include <gtest/gtest.h>

#include <vector>

#include "kit/param_change_flags.h"

namespace qrvn::kit {
namespace {

std::vector<int> TakeAll(ParamChangeFlags& flags, ParamChangeFlags::Reader reader) {
  std::vector<int> out;
  flags.Take(reader, [&](int i) { out.push_back(i); });
  return out;
}

TEST(ParamChangeFlags, EachReaderTakesEveryMarkOnceInOrder) {
  ParamChangeFlags flags(322);
  const std::vector<int> marked = {0, 1, 31, 32, 63, 64, 200, 320, 321};
  for (auto it = marked.rbegin(); it != marked.rend(); ++it) flags.Mark(*it);
  flags.Mark(32);  // twice: still once
  EXPECT_EQ(TakeAll(flags, ParamChangeFlags::kHostReport), marked);
  EXPECT_TRUE(TakeAll(flags, ParamChangeFlags::kHostReport).empty());
  // The other reader's marks were left alone.
  flags.Mark(5);
  std::vector<int> withFive = marked;
  withFive.insert(withFive.begin() + 2, 5);
  EXPECT_EQ(TakeAll(flags, ParamChangeFlags::kProcess), withFive);
  EXPECT_EQ(TakeAll(flags, ParamChangeFlags::kHostReport), std::vector<int>{5});
  EXPECT_TRUE(TakeAll(flags, ParamChangeFlags::kProcess).empty());
}

}  // namespace
}  // namespace qrvn::kit
