// The version is set once, in the build files; the page's package.json
// carries its own copy (npm needs it there), held to the same value here.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "quorvane_build_info.h"

namespace {

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(BuildInfo, ThePagesPackageCarriesTheBuildsVersion) {
  const std::string page = std::string(QRVN_SOURCE_ROOT) + "/editor/page/";
  for (const char* file : {"package.json", "package-lock.json"}) {
    const nlohmann::json j = ReadJson(page + file);
    ASSERT_TRUE(j.is_object()) << file;
    EXPECT_EQ(j.value("version", ""), qrvn::build_info::kVersion) << file;
  }
}

}  // namespace
