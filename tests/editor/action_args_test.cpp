// Readers of a preset action's arguments.
#include "editor/protocol/action_args.h"

#include <gtest/gtest.h>

namespace qrvn {
namespace {

using nlohmann::json;

// The default 77 differs from what wrapping or converting any refused value would give, so a 77
// can only mean that the argument counted as absent.
TEST(ActionArgs, IntegersOnlyAndOnlyWhenTheyFit) {
  const struct {
    json value;
    int32_t expected;  // with the default 77
  } cases[] = {
      {3, 3},
      {-1, -1},
      {2147483647, 2147483647},
      {-2147483648LL, -2147483648LL},
      {2147483648LL, 77},           // beyond 32 bits: absent, not wrapped
      {-2147483649LL, 77},
      {18446744073709551615ULL, 77},
      {2.0, 77},                    // floating point counts as absent
      {1e300, 77},
      {"3", 77},
      {true, 77},
      {nullptr, 77},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ActionArgInt(json{{"k", c.value}}, "k", 77), c.expected) << c.value.dump();
  }
  EXPECT_EQ(ActionArgInt(json::object(), "k", 77), 77);
  // An array instead of an object has no members to look up and also gives the default.
  EXPECT_EQ(ActionArgInt(json::array({1}), "k", 77), 77);
}

TEST(ActionArgs, IntInRangeBoolAndNumbers) {
  // The last argument is the highest value allowed, itself included; the lowest is 0.
  EXPECT_TRUE(ActionArgIntInRange(json{{"k", 0}}, "k", 15));
  EXPECT_TRUE(ActionArgIntInRange(json{{"k", 15}}, "k", 15));
  EXPECT_FALSE(ActionArgIntInRange(json{{"k", 16}}, "k", 15));
  EXPECT_FALSE(ActionArgIntInRange(json{{"k", -1}}, "k", 15));
  // 4294967296 is 2^32: cut to 32 bits it would be 0 and pass as in range.
  EXPECT_FALSE(ActionArgIntInRange(json{{"k", 4294967296LL}}, "k", 15));
  EXPECT_FALSE(ActionArgIntInRange(json{{"k", 3.0}}, "k", 15));
  EXPECT_FALSE(ActionArgIntInRange(json::object(), "k", 15));

  EXPECT_TRUE(ActionArgBool(json{{"k", true}}, "k", false));
  // A number is no boolean, not even 1, so the default comes back.
  EXPECT_FALSE(ActionArgBool(json{{"k", 1}}, "k", false));
  EXPECT_TRUE(ActionArgBool(json(nullptr), "k", true));

  double out = -5;
  EXPECT_TRUE(ActionArgNumberInRange(json{{"k", 0.5}}, "k", 0, 1, out));
  EXPECT_EQ(out, 0.5);
  // An integer is accepted where a number is asked for, though 3.0 is refused where an integer is.
  EXPECT_TRUE(ActionArgNumberInRange(json{{"k", 1}}, "k", 0, 1, out));
  EXPECT_EQ(out, 1.0);
  // -5 lies outside 0 to 1; finding it again after the three refusals shows that a failed read
  // leaves the output alone.
  out = -5;
  EXPECT_FALSE(ActionArgNumberInRange(json{{"k", 1e300}}, "k", 0, 1, out));
  EXPECT_FALSE(ActionArgNumberInRange(json{{"k", -0.1}}, "k", 0, 1, out));
  EXPECT_FALSE(ActionArgNumberInRange(json{{"k", "0.5"}}, "k", 0, 1, out));
  EXPECT_EQ(out, -5);
}

}  // namespace
}  // namespace qrvn
