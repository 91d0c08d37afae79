// Several components in one pass against one ssapca call each: the same bits
// over generated series of every kind the exact library meets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tovrel.h"
#include "tovrel_analysis.h"

namespace {

using series = std::vector<double>;

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

// Draws come from the caller's rng, so a series depends on what was drawn before it. Kinds 2 and 6
// draw nothing and leave the stream where it was; a kind outside 0 to 6 takes the default branch.
series generate(int kind, int n, std::mt19937_64 &rng) {
  std::normal_distribution<double> noise(0.0, 1.0);
  series x(static_cast<std::size_t>(n));
  double walk = 0.0;
  for (int t = 0; t < n; ++t) {
    switch (kind) {
      case 0: walk += noise(rng); x[t] = walk; break;                                  // a random walk
      case 1: x[t] = 50 + 0.2 * t + 9 * std::sin(t * 0.57) + noise(rng); break;       // trend, cycle, noise
      case 2: x[t] = t + 1; break;                                                     // a ramp: coinciding components
      case 3: x[t] = 1e-3 * noise(rng); break;                                         // small values
      case 4: x[t] = 4e5 * std::cos(t * 0.3) + 1e4 * noise(rng); break;                // large values
      case 5: x[t] = static_cast<double>(static_cast<int>(rng() % 7)) - 3; break;      // small integers
      case 6: x[t] = 0.0; break;                                                       // no variation
      // NaN falls at t = 5, 22, 39 and so on, and those steps draw no noise. A series of 5 values
      // or fewer holds no NaN.
      default: x[t] = t % 17 == 5 ? NAN : noise(rng); break;                           // NaN-bearing
    }
  }
  return x;
}

// Row c of the output, n values from c * n on, belongs to comps[c], in list order and with repeats
// kept. A failed ASSERT returns from this helper only, so the calling test goes on to its next
// series.
void expect_like_ssapca(const series &x, int window, const std::vector<int> &comps, const std::string &what) {
  const int n = static_cast<int>(x.size()), count = static_cast<int>(comps.size());
  // The fill makes a value the call leaves unwritten show up as a mismatch. With an empty comps
  // there is nothing to compare and only the return code is checked.
  std::vector<double> got(static_cast<std::size_t>(n) * comps.size(), 12345.0);
  tovrel_error err;
  ASSERT_EQ(tovrel_exact_components(x.data(), n, window, comps.data(), count, got.data(), &err), TOVREL_OK)
      << what << ": " << err.message;
  series want(x.size());
  for (int c = 0; c < count; ++c) {
    ssapca(x.data(), n, window, comps[c], want.data());
    for (int t = 0; t < n; ++t)
      ASSERT_TRUE(same(got[static_cast<std::size_t>(c) * n + t], want[t]))
          << what << ": component " << comps[c] << " (entry " << c << ") at t = " << t;
  }
}

TEST(ExactComponents, EqualSeparateCallsOverGeneratedSeries) {
  // One stream feeds n, window, the component list and then the series. Adding or reordering a
  // draw changes the later trials, and with them the cases that a failure message names.
  std::mt19937_64 rng(20261222);
  for (int trial = 0; trial < 120; ++trial) {
    const int kind = trial % 8;
    const int n = 1 + static_cast<int>(rng() % 160);
    // Windows from 1 to n, on either side of (n + 1) / 2, now and then above the clamp.
    int window = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(n, 60)));
    // Trials 0, 11, ..., 110 take the whole series as window, which the draw above cannot reach
    // once n exceeds 60. The draw is still made, so the stream does not shift.
    if (trial % 11 == 0) window = n;
    std::vector<int> comps;
    const int count = static_cast<int>(rng() % 8);
    for (int c = 0; c < count; ++c) comps.push_back(static_cast<int>(rng() % 24));  // repeats, >= window, > 19
    const series x = generate(kind, n, rng);
    expect_like_ssapca(x, window, comps, "trial " + std::to_string(trial) + " kind " + std::to_string(kind) +
                                             " n " + std::to_string(n) + " window " + std::to_string(window));
  }
}

TEST(ExactComponents, LongWindowsAndTheClamp) {
  std::mt19937_64 rng(7);
  const series x = generate(1, 420, rng);
  expect_like_ssapca(x, 200, {0, 1, 2, 3, 19, 7}, "window 200");
  // The list is out of order on purpose: row 0 must hold component 3 and row 1 component 0, so
  // results stored by component number would fail.
  expect_like_ssapca(x, 350, {3, 0, 25}, "window 350");
  const series ramp = generate(2, 12, rng);  // components 2 ... 19 coincide for window 4
  expect_like_ssapca(ramp, 4, {0, 1, 2, 3, 3, 19, 2}, "ramp");
}

TEST(ExactComponents, WritesOnlyItsRowsAndAcceptsAnEmptyList) {
  const series x = {3, 1, 4, 1, 5, 9, 2, 6};
  // Three rows of 8 values fill indices 0 to 23; index 24 is a guard that must still hold -7 after
  // the call.
  std::vector<double> out(3 * x.size() + 1, -7.0);
  ASSERT_EQ(tovrel_exact_components(x.data(), 8, 3, nullptr, 0, out.data(), nullptr), TOVREL_OK);
  EXPECT_EQ(out[0], -7.0);
  const int comps[] = {1, 0, 2};
  ASSERT_EQ(tovrel_exact_components(x.data(), 8, 3, comps, 3, out.data(), nullptr), TOVREL_OK);
  EXPECT_EQ(out.back(), -7.0);
}

struct bad_case {
  const char *name;
  int n, window, count;
  // Goes into components[0]; components[1] is fixed at 1, so a case may pass a count of at most 2.
  int first_component;
  bool null_series, null_out;
  const char *says;
};

class ExactComponentsErrors : public ::testing::TestWithParam<bad_case> {};

TEST_P(ExactComponentsErrors, CodeAndMessageAndNothingWritten) {
  const bad_case &c = GetParam();
  const series x(8, 2.5);
  const int comps[] = {c.first_component, 1};
  std::vector<double> out(16, -7.0);
  tovrel_error err;
  EXPECT_EQ(tovrel_exact_components(c.null_series ? nullptr : x.data(), c.n, c.window, comps, c.count,
                                    c.null_out ? nullptr : out.data(), &err),
            TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(err.code, TOVREL_ERR_ARGUMENT);
  EXPECT_NE(std::string(err.message).find(c.says), std::string::npos) << err.message;
  // The arguments must be refused before the first write. In the null_out case the array is not
  // passed at all, so this loop then holds by itself.
  for (double v : out) EXPECT_EQ(v, -7.0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ExactComponentsErrors,
    ::testing::Values(bad_case{"no_values", 0, 1, 1, 0, false, false, "at least one value, not n = 0"},
                      bad_case{"window_zero", 8, 0, 1, 0, false, false, "window must be at least 1, not 0"},
                      bad_case{"window_above_n", 8, 9, 1, 0, false, false, "window 9 is larger than the series (8 values)"},
                      bad_case{"clamped_window_above_n", 8, 1000, 1, 0, false, false, "window 1000 (taken as 200)"},
                      bad_case{"negative_component", 8, 3, 2, -1, false, false, "components[0] is -1"},
                      bad_case{"negative_count", 8, 3, -1, 0, false, false, "count must be 0 or more"},
                      bad_case{"null_series", 8, 3, 1, 0, true, false, "series is null"},
                      bad_case{"null_out", 8, 3, 1, 0, false, true, "out is null"}),
    [](const auto &info) { return std::string(info.param.name); });

int stop_at_first(double, void *calls) {
  ++*static_cast<int *>(calls);
  return 1;
}

// Keeps the latest fraction in *last, so each call is checked against the one before; equal
// fractions pass. EXPECT is needed because ASSERT does not compile in a function that returns a
// value. Returning 0 lets the work go on.
int count_calls(double fraction, void *last) {
  double &seen = *static_cast<double *>(last);
  EXPECT_GE(fraction, seen);
  EXPECT_LE(fraction, 1.0);
  seen = fraction;
  return 0;
}

TEST(ExactComponents, ProgressRisesToOneAndCanStop) {
  std::mt19937_64 rng(3);
  const series x = generate(0, 300, rng);
  const int comps[] = {0, 1, 2, 3};
  std::vector<double> out(4 * x.size(), -7.0), plain(4 * x.size());
  double last = 0.0;
  ASSERT_EQ(tovrel_exact_components_progress(x.data(), 300, 40, comps, 4, out.data(), count_calls, &last, nullptr),
            TOVREL_OK);
  EXPECT_DOUBLE_EQ(last, 1.0);
  ASSERT_EQ(tovrel_exact_components(x.data(), 300, 40, comps, 4, plain.data(), nullptr), TOVREL_OK);
  EXPECT_EQ(std::memcmp(out.data(), plain.data(), out.size() * sizeof(double)), 0);

  int calls = 0;
  // The first run left its results in out, so the sentinels must be put back before the cancelled
  // run can be checked for writes.
  std::fill(out.begin(), out.end(), -7.0);
  tovrel_error err;
  EXPECT_EQ(tovrel_exact_components_progress(x.data(), 300, 40, comps, 4, out.data(), stop_at_first, &calls, &err),
            TOVREL_ERR_CANCELLED);
  // A nonzero return must end the work at once: no second callback, and no row stored before the
  // stop.
  EXPECT_EQ(calls, 1);
  for (double v : out) ASSERT_EQ(v, -7.0);
}

}  // namespace
