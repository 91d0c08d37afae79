// The library against the literal reference, bit for bit, over the generated
// case families (tests/support/cases.cpp). Each family is split into shards
// so that ctest can run them in parallel.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "reference/reference.h"
#include "support/cases.h"
#include "tovrel.h"

namespace {

struct shard {
  const tt::family *f;
  int index;
};

void PrintTo(const shard &s, std::ostream *os) { *os << s.f->name << " shard " << s.index; }

std::vector<shard> shards() {
  std::vector<shard> all;
  for (const tt::family &f : tt::families())
    for (int s = 0; s < f.shards; ++s) all.push_back({&f, s});
  return all;
}

std::string shardname(const ::testing::TestParamInfo<shard> &info) {
  return std::string(info.param.f->name) + "_" + std::to_string(info.param.index);
}

class Differential : public ::testing::TestWithParam<shard> {};

TEST_P(Differential, LibraryMatchesReference) {
  const tt::family &f = *GetParam().f;
  const std::vector<tt::call> cases = tt::generate(f);
  int run = 0, failures = 0, exchanging = 0;
  for (std::size_t i = GetParam().index; i < cases.size(); i += f.shards) {
    const tt::call &c = cases[i];
    const long before = ref_exchanges();
    const std::vector<double> expected = tt::run(c, tt::reference());
    if (ref_exchanges() > before) ++exchanging;
    const std::string diff = tt::compare(c, expected, tt::run(c, tt::library()));
    if (!diff.empty() && ++failures <= 3) {
      ADD_FAILURE() << diff;
    }
    ++run;
  }
  EXPECT_EQ(failures, 0) << "of " << run << " cases";
  // The integer and zero series are there for the zero-pivot column exchange:
  // make sure the reference really made it on a good share of them.
  const std::string name = f.name;
  if (name == "integers" || name == "zeros") {
    EXPECT_GT(exchanging, run / 10) << "of " << run << " cases";
  }
  RecordProperty("cases", run);
  RecordProperty("exchanging", exchanging);
}

INSTANTIATE_TEST_SUITE_P(Families, Differential, ::testing::ValuesIn(shards()), shardname);

// out and series the same buffer: the series is read in full before out is
// written, so the result equals the reference's with two buffers, for the
// library and the reference alike. The cases: the first 60 of three generated
// families and the mixed calls of the test support (hostile values, clamped
// windows, zero pivots, out-of-domain calls).
std::vector<tt::call> inplacecases() {
  std::vector<tt::call> all;
  for (const char *family : {"small", "nonfinite", "ranges"})
    for (const tt::family &f : tt::families())
      if (std::string(f.name) == family) {
        const std::vector<tt::call> cases = tt::generate(f);
        all.insert(all.end(), cases.begin(), cases.begin() + 60);
      }
  all.insert(all.end(), tt::mixed().begin(), tt::mixed().end());
  return all;
}

class InPlace : public ::testing::TestWithParam<tt::exports> {};

TEST_P(InPlace, OutMayBeTheSeries) {
  const std::vector<tt::call> cases = inplacecases();
  ASSERT_EQ(cases.size(), 180 + tt::mixed().size());
  for (const tt::call &c : cases) {
    const std::vector<double> expected = tt::run(c, tt::reference());
    std::vector<double> buffer = c.series;
    tt::run(c, GetParam(), buffer.data(), buffer.data());
    const std::string diff = tt::compare(c, expected, buffer);
    ASSERT_TRUE(diff.empty()) << GetParam().name << " in place\n" << diff;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, InPlace, ::testing::Values(tt::library(), tt::reference()),
                         [](const ::testing::TestParamInfo<tt::exports> &i) { return std::string(i.param.name); });

}  // namespace
