// Bootstrap intervals: repeatable by seed, the same on any number of
// threads, prediction wider than confidence, a noiseless series gives a
// zero-width band, and the errors of the C API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core.h"
#include "dense_reference.h"
#include "tovrel_analysis.h"

namespace {

// Result of one interval call: point forecast, lower and upper ends, one entry per step, plus the
// returned code, so a test can inspect the arrays even after a failure.
struct band {
  std::vector<double> f, lo, hi;
  int code;
};

// The arrays start as zeros, which lets the failure tests check that a refused or cancelled call
// wrote nothing. The group takes all three components that noisy_handle keeps.
band run(const tovrel_ssa &h, const tovrel_interval_options &o, std::size_t steps = 12) {
  const std::size_t group[] = {0, 1, 2};
  band b{std::vector<double>(steps), std::vector<double>(steps), std::vector<double>(steps), 0};
  b.code = tovrel_ssa_forecast_interval(&h, group, 3, steps, TOVREL_FORECAST_RECURRENT, &o, b.f.data(), b.lo.data(),
                                        b.hi.data(), nullptr);
  return b;
}

// The fixed generator seed makes every call with the same noise build the same series. A constant
// contributes rank 1 and a sine rank 2, so rank 3 captures the noiseless signal exactly.
tovrel_ssa noisy_handle(double noise) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> g(0.0, noise);
  std::vector<double> x(150);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = 4.0 + std::sin(2 * M_PI * t / 10.0) + g(rng);
  tovrel_ssa h;
  tovrel_options opt;
  tovrel_options_init(&opt);
  opt.rank = 3;
  tovrel::analysis::decompose(x.data(), x.size(), 30, &opt, h.d);
  return h;
}

tovrel_interval_options with_bootstrap(std::size_t count) {
  tovrel_interval_options o;
  tovrel_interval_options_init(&o);
  o.bootstrap = count;
  return o;
}

TEST(Interval, RepeatableBySeedWhateverTheThreads) {
  const tovrel_ssa h = noisy_handle(0.3);
  tovrel_interval_options o = with_bootstrap(60);
  o.seed = 42;
  o.threads = 1;
  const band one = run(h, o);
  ASSERT_EQ(one.code, TOVREL_OK);
  o.threads = 4;
  const band four = run(h, o);
  // Equal to rounding: the dense decomposition's LAPACK does not round the
  // same way on every call (the alignment of its work arrays), otherwise
  // bit for bit.
  const band other = [&] {
    // This run also uses four threads, but the thread count may move the band by at most 1e-12, so
    // a gap above 1e-6 must come from the seed.
    tovrel_interval_options p = o;
    p.seed = 43;
    return run(h, p);
  }();
  double same = 0.0, apart = 0.0;
  for (std::size_t s = 0; s < one.f.size(); ++s) {
    EXPECT_EQ(one.f[s], four.f[s]);
    same = std::max({same, std::fabs(one.lo[s] - four.lo[s]), std::fabs(one.hi[s] - four.hi[s])});
    apart = std::max(apart, std::fabs(one.lo[s] - other.lo[s]));
  }
  EXPECT_LE(same, 1e-12);
  EXPECT_GT(apart, 1e-6);
  // Seed 42 is still set, so the wider band comes from the prediction flag and not from different
  // random draws.
  o.prediction = 1;
  const band pred = run(h, o);
  for (std::size_t s = 0; s < one.f.size(); ++s) {
    EXPECT_LT(one.lo[s], one.hi[s]);
    // Bootstrap ends need not bracket the point forecast exactly, hence the slack of 0.5.
    EXPECT_LT(one.lo[s], one.f[s] + 0.5);
    EXPECT_GT(one.hi[s], one.f[s] - 0.5);
    EXPECT_GT(pred.hi[s] - pred.lo[s], one.hi[s] - one.lo[s]) << s;
  }
}

TEST(Interval, NoiselessSeriesHasANarrowBand) {
  const tovrel_ssa h = noisy_handle(0.0);
  tovrel_interval_options o = with_bootstrap(20);
  o.prediction = 1;
  const band b = run(h, o);
  ASSERT_EQ(b.code, TOVREL_OK);
  for (std::size_t s = 0; s < b.f.size(); ++s) {
    EXPECT_NEAR(b.lo[s], b.f[s], 1e-9);
    EXPECT_NEAR(b.hi[s], b.f[s], 1e-9);
    // The series covers t = 0 to 149, so step s = 0 forecasts t = 150.
    EXPECT_NEAR(b.f[s], 4.0 + std::sin(2 * M_PI * (150.0 + s) / 10.0), 1e-9);
  }
}

TEST(Interval, RefusesBadOptionsAndCancelsOnRequest) {
  const tovrel_ssa h = noisy_handle(0.3);
  const tovrel_interval_options base = with_bootstrap(10);
  // Each change spoils one field of a fresh copy, so every refusal has a single cause. NAN needs
  // its own case because it compares false with both limits.
  for (auto change : std::vector<void (*)(tovrel_interval_options &)>{
           [](tovrel_interval_options &o) { o.level = 0.0; }, [](tovrel_interval_options &o) { o.level = 1.0; },
           [](tovrel_interval_options &o) { o.level = NAN; }, [](tovrel_interval_options &o) { o.bootstrap = 1; },
           [](tovrel_interval_options &o) { o.threads = -2; }}) {
    tovrel_interval_options o = base;
    change(o);
    const band b = run(h, o);
    EXPECT_EQ(b.code, TOVREL_ERR_ARGUMENT);
    EXPECT_EQ(b.lo, std::vector<double>(12, 0.0));
  }
  tovrel_interval_options o = base;
  o.threads = 2;
  // A nonzero return from the callback requests cancellation, here with two threads running.
  o.progress = [](double, void *) { return 1; };
  const band b = run(h, o);
  EXPECT_EQ(b.code, TOVREL_ERR_CANCELLED);
  EXPECT_EQ(b.hi, std::vector<double>(12, 0.0));
  const std::size_t group[] = {0};
  double out[3];
  tovrel_error err{};
  // Only the lower output is null here; the next call has every output but a null handle.
  EXPECT_EQ(tovrel_ssa_forecast_interval(&h, group, 1, 3, 0, &base, out, nullptr, out, &err), TOVREL_ERR_ARGUMENT);
  EXPECT_EQ(tovrel_ssa_forecast_interval(nullptr, group, 1, 3, 0, &base, out, out, out, &err), TOVREL_ERR_ARGUMENT);
}

}  // namespace
