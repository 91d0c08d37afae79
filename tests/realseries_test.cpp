// The bundled real series through both exports, library against reference.
#include <gtest/gtest.h>

#include <string>

#include "support/cases.h"

namespace {

TEST(RealSeries, AreRead) {
  // The counts of the files: 309 years, and 2284 weeks of which 59 are empty.
  EXPECT_EQ(tt::sunspots().size(), 309u);
  EXPECT_EQ(tt::co2().size(), 2225u);
  EXPECT_EQ(tt::sunspots()[0], 5.0);
  EXPECT_EQ(tt::co2()[0], 316.1);
}

class RealSeries : public ::testing::TestWithParam<tt::call> {};

TEST_P(RealSeries, LibraryMatchesReference) {
  const tt::call &c = GetParam();
  const std::string diff = tt::compare(c, tt::run(c, tt::reference()), tt::run(c, tt::library()));
  EXPECT_TRUE(diff.empty()) << diff;
}

std::string name(const ::testing::TestParamInfo<tt::call> &info) {
  std::string s = info.param.name;
  for (char &ch : s)
    if (ch == '-') ch = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Bundled, RealSeries, ::testing::ValuesIn(tt::realcalls()), name);

}  // namespace
