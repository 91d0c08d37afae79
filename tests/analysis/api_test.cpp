// The C API's contract on bad input: a status code and a message naming the
// cause, nothing written, no handle made; and cancellation by the progress
// callback.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tovrel_analysis.h"

namespace {

// Output buffers are filled with this before a call; an exact match afterwards shows that the call
// left them alone.
constexpr double sentinel = -12345.0;

// A sine plus a straight line. Its trajectory matrices have rank 4 at most, two for the sine and
// two for the line, so a test that needs more components must add something.
std::vector<double> ramp(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t) x[t] = std::sin(0.3 * t) + 0.01 * t;
  return x;
}

struct create_case {
  const char *name;
  std::vector<double> x;
  bool null_series;
  std::size_t window, rank;
  int method;
  double tolerance;
  int code;
  const char *mentions;  // a word the message must hold
};

std::ostream &operator<<(std::ostream &os, const create_case &c) { return os << c.name; }

class CreateRefuses : public ::testing::TestWithParam<create_case> {};

TEST_P(CreateRefuses, WithCodeAndMessage) {
  const auto &c = GetParam();
  tovrel_options o;
  tovrel_options_init(&o);
  o.rank = c.rank;
  o.method = c.method;
  o.tolerance = c.tolerance;
  tovrel_ssa *h = reinterpret_cast<tovrel_ssa *>(&o);  // must be overwritten with null
  tovrel_error err;
  const int code =
      tovrel_ssa_create(c.null_series ? nullptr : c.x.data(), c.x.size(), c.window, &o, &h, &err);
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(err.code, c.code);
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(std::string(err.message).find(c.mentions), std::string::npos) << err.message;
  // The error pointer is optional: the same bad call without one must return the same code.
  EXPECT_EQ(tovrel_ssa_create(c.null_series ? nullptr : c.x.data(), c.x.size(), c.window, &o, &h, nullptr),
            c.code);
}

std::vector<create_case> create_cases() {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  auto with = [](std::size_t at, double v) {
    auto x = ramp(50);
    x[at] = v;
    return x;
  };
  // With 50 values, window 50 leaves K = 50 - 50 + 1 = 1 column, window 10 allows rank 10 at most,
  // and window 45 leaves K = 6, so rank 7 is refused. For the largest size_t, n - L + 1 wraps
  // round to 52, a plausible K, so the window itself has to be checked. The empty vector's data()
  // may be null, yet the message must speak of the count.
  return {
      {"nan", with(17, nan), false, 10, 0, 0, 0, TOVREL_ERR_NONFINITE, "index 17"},
      {"inf", with(0, inf), false, 10, 0, 0, 0, TOVREL_ERR_NONFINITE, "infinity"},
      {"minus_inf_last", with(49, -inf), false, 10, 0, 0, 0, TOVREL_ERR_NONFINITE, "index 49"},
      {"empty", {}, false, 2, 0, 0, 0, TOVREL_ERR_ARGUMENT, "0 values"},
      {"two_values", ramp(2), false, 2, 0, 0, 0, TOVREL_ERR_ARGUMENT, "at least 3"},
      {"null_series", ramp(10), true, 3, 0, 0, 0, TOVREL_ERR_ARGUMENT, "null"},
      {"window_0", ramp(50), false, 0, 0, 0, 0, TOVREL_ERR_ARGUMENT, "window 0"},
      {"window_1", ramp(50), false, 1, 0, 0, 0, TOVREL_ERR_ARGUMENT, "window 1"},
      {"window_n", ramp(50), false, 50, 0, 0, 0, TOVREL_ERR_ARGUMENT, "window 50"},
      {"window_huge", ramp(50), false, std::numeric_limits<std::size_t>::max(), 0, 0, 0, TOVREL_ERR_ARGUMENT,
       "window"},
      {"rank_above_L", ramp(50), false, 10, 11, 0, 0, TOVREL_ERR_ARGUMENT, "rank 11"},
      {"rank_above_K", ramp(50), false, 45, 7, 0, 0, TOVREL_ERR_ARGUMENT, "min(L, K) = 6"},
      {"method", ramp(50), false, 10, 0, 9, 0, TOVREL_ERR_ARGUMENT, "method 9"},
      {"tolerance_nan", ramp(50), false, 10, 0, 0, nan, TOVREL_ERR_ARGUMENT, "tolerance"},
      {"tolerance_negative", ramp(50), false, 10, 0, 0, -1.0, TOVREL_ERR_ARGUMENT, "tolerance"},
  };
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(BadInput, CreateRefuses, ::testing::ValuesIn(create_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Create, NullHandlePointer) {
  const auto x = ramp(20);
  tovrel_error err;
  // Null options are accepted, as the next test shows, so the refusal comes from the null handle
  // pointer alone.
  EXPECT_EQ(tovrel_ssa_create(x.data(), x.size(), 5, nullptr, nullptr, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_NE(std::string(err.message).find("null"), std::string::npos);
}

TEST(Create, DefaultsAndQueries) {
  const auto x = ramp(40);
  tovrel_ssa *h = nullptr;
  tovrel_error err;
  ASSERT_EQ(tovrel_ssa_create(x.data(), x.size(), 30, nullptr, &h, &err), TOVREL_OK) << err.message;
  EXPECT_EQ(err.code, TOVREL_OK);
  EXPECT_EQ(tovrel_ssa_length(h), 40u);
  EXPECT_EQ(tovrel_ssa_window(h), 30u);
  EXPECT_EQ(tovrel_ssa_rank(h), 11u);  // min(L, K) = K = 11
  EXPECT_EQ(tovrel_ssa_method(h), TOVREL_METHOD_DENSE);
  EXPECT_EQ(std::vector<double>(tovrel_ssa_series(h), tovrel_ssa_series(h) + 40), x);
  tovrel_ssa_destroy(h);
  tovrel_ssa_destroy(nullptr);
  EXPECT_EQ(tovrel_ssa_rank(nullptr), 0u);
  EXPECT_EQ(tovrel_ssa_singular_values(nullptr), nullptr);
}

// A nonzero return asks the library to stop. The count goes through the user pointer, so the test
// can tell how often it was called.
int cancel_at_half(double fraction, void *user) {
  *static_cast<int *>(user) += 1;
  return fraction >= 0.5;
}

TEST(Create, ProgressCancels) {
  const auto x = ramp(300);
  tovrel_options o;
  tovrel_options_init(&o);
  int calls = 0;
  o.progress = cancel_at_half;
  o.progress_user = &calls;
  tovrel_ssa *h = nullptr;
  tovrel_error err;
  EXPECT_EQ(tovrel_ssa_create(x.data(), x.size(), 100, &o, &h, &err), TOVREL_ERR_CANCELLED);
  EXPECT_EQ(h, nullptr);
  EXPECT_GE(calls, 2);
}

// A handle on 60 values with window 12, so K = 49 and the rank is 12: components 0 to 11 exist.
// The tests below rely on these numbers.
class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    x = ramp(60);
    for (std::size_t t = 0; t < x.size(); ++t) x[t] += 0.1 * std::sin(0.7 * t * t);  // full rank
    // A failure here skips the test body but TearDown still runs, so h needs its null initial
    // value.
    ASSERT_EQ(tovrel_ssa_create(x.data(), x.size(), 12, nullptr, &h, nullptr), TOVREL_OK);
  }
  void TearDown() override { tovrel_ssa_destroy(h); }
  std::vector<double> x;
  tovrel_ssa *h = nullptr;
};

struct group_case {
  const char *name;
  // The groups lie one after another in indices, and sizes cuts them up: {0, 1, 12} with {2, 1}
  // means the groups {0, 1} and {12}.
  std::vector<std::size_t> indices, sizes;
  bool null_indices, null_sizes, null_out;
  int code;
  const char *mentions;
};

std::ostream &operator<<(std::ostream &os, const group_case &c) { return os << c.name; }

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring beside the one in Queries.
class GroupsRefused : public Queries, public ::testing::WithParamInterface<group_case> {};

// Both reconstruct and wcorr refuse the same groups and leave out as it was.
TEST_P(GroupsRefused, ByReconstructAndWcorr) {
  const auto &c = GetParam();
  const std::size_t G = c.sizes.size();
  const size_t *ind = c.null_indices ? nullptr : c.indices.data();
  const size_t *siz = c.null_sizes ? nullptr : c.sizes.data();
  // Room for G series of 60 values, which also covers the G x G matrix of wcorr for the one or two
  // groups used here.
  std::vector<double> out(std::max<std::size_t>(G * 60, 1), sentinel);
  double *o = c.null_out ? nullptr : out.data();
  tovrel_error err;
  EXPECT_EQ(tovrel_ssa_reconstruct(h, ind, siz, G, o, &err), c.code);
  EXPECT_NE(std::string(err.message).find(c.mentions), std::string::npos) << err.message;
  // For wcorr, two null pointers are a valid request for the single components, so such a case
  // could not expect the same refusal.
  if (!c.null_indices || !c.null_sizes) {
    EXPECT_EQ(tovrel_ssa_wcorr(h, ind, siz, G, o, &err), c.code);
    EXPECT_NE(std::string(err.message).find(c.mentions), std::string::npos) << err.message;
  }
  for (double v : out) ASSERT_EQ(v, sentinel);
}

// The rank is 12, so component 12 is the first one out of range. SIZE_MAX + 2 wraps round to 1,
// exactly the number of indices given, so an unchecked sum of the sizes would look right.
INSTANTIATE_TEST_SUITE_P(
    BadGroups, GroupsRefused,
    ::testing::Values(group_case{"index_at_rank", {0, 1, 12}, {2, 1}, false, false, false, TOVREL_ERR_ARGUMENT,
                                 "component 12"},
                      group_case{"index_huge", {SIZE_MAX}, {1}, false, false, false, TOVREL_ERR_ARGUMENT,
                                 "out of range"},
                      group_case{"sizes_overflow", {0}, {SIZE_MAX, 2}, false, false, false, TOVREL_ERR_ARGUMENT,
                                 "overflow"},
                      group_case{"null_sizes", {0}, {1}, false, true, false, TOVREL_ERR_ARGUMENT, "sizes"},
                      group_case{"null_indices", {0}, {1}, true, false, false, TOVREL_ERR_ARGUMENT, "indices"},
                      group_case{"null_out", {0}, {1}, false, false, true, TOVREL_ERR_ARGUMENT, "output"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Queries, NullHandle) {
  const std::size_t i = 0, one = 1;
  double out[60];
  tovrel_error err;
  EXPECT_EQ(tovrel_ssa_reconstruct(nullptr, &i, &one, 1, out, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_ssa_wcorr(nullptr, nullptr, nullptr, 0, out, &err), TOVREL_ERR_ARGUMENT);
}

TEST_F(Queries, EmptyGroupIsZeroAndWcorrOfItUndefined) {
  const std::vector<std::size_t> ind = {0, 1}, sizes = {2, 0};
  std::vector<double> out(120, sentinel);
  ASSERT_EQ(tovrel_ssa_reconstruct(h, ind.data(), sizes.data(), 2, out.data(), nullptr), TOVREL_OK);
  // Series are stored group after group, so the empty group 1 fills entries 60 to 119.
  for (std::size_t t = 60; t < 120; ++t) EXPECT_EQ(out[t], 0.0);
  std::vector<double> w(4, sentinel);
  tovrel_error err;
  // A zero series has zero norm, and the correlation would divide by it. Even the entry of group 0
  // with itself stays unwritten.
  EXPECT_EQ(tovrel_ssa_wcorr(h, ind.data(), sizes.data(), 2, w.data(), &err), TOVREL_ERR_UNDEFINED);
  EXPECT_NE(std::string(err.message).find("group 1"), std::string::npos) << err.message;
  for (double v : w) EXPECT_EQ(v, sentinel);
}

TEST_F(Queries, ElementaryWcorrNeedsRankOrZeroGroups) {
  std::vector<double> w(144, sentinel);
  tovrel_error err;
  // Null groups stand for the 12 single components, so a count of 5 does not match.
  EXPECT_EQ(tovrel_ssa_wcorr(h, nullptr, nullptr, 5, w.data(), &err), TOVREL_ERR_ARGUMENT);
  EXPECT_NE(std::string(err.message).find("rank 12"), std::string::npos) << err.message;
  ASSERT_EQ(tovrel_ssa_wcorr(h, nullptr, nullptr, 12, w.data(), &err), TOVREL_OK) << err.message;
  // In the 12 x 12 matrix entry (i, i) lies at 12 i + i = 13 i. The diagonal must be exactly 1,
  // with no rounding allowed.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(w[i * 13], 1.0);
}

}  // namespace
