// Forecasting figures, all in one run on this machine:
//   1. a 24-step forecast (recurrent and vector) against the decomposition
//      it follows, at several sizes: the forecast's share of the cost;
//   2. 1000 bootstrap forecasts (confidence interval) at n = 1000, L = 200 on
//      one thread and on all cores.
// Times are medians of repeated runs (wall clock). Nothing is asserted.
// Run: tovrel_forecast_bench [bootstrap]   (bootstrap: part 2 only)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tovrel_analysis.h"

namespace {

// Both parts pass this with a literal count of 5, so a change of length must reach those calls
// too. The smallest nonzero rank requested is 10, which keeps indices 0 to 4 in range.
const std::size_t group[] = {0, 1, 2, 3, 4};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Calls f exactly reps times, so its side effects repeat. reps must be at least 1, since the
// middle element is read unconditionally; 9 runs give index 4, the true median, while an even
// count gives the upper of the middle two.
template <class F>
double median_time(int reps, F &&f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const double a = now();
    f();
    t.push_back(now() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A linear trend, cycles of 12 and 50 steps and unit-variance noise. The fixed seed makes runs
// repeatable, and with one seed a shorter series is a prefix of a longer one.
std::vector<double> series(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t)
    x[t] = 10.0 + 0.01 * t + 3.0 * std::sin(2 * M_PI * t / 12.0) + std::sin(2 * M_PI * t / 50.0) + g(rng);
  return x;
}

// err is taken by reference because callers fill it inside the first argument; a copy could be
// made before that call has run.
void die(int code, const tovrel_error &err) {
  if (code == TOVREL_OK) return;
  std::fprintf(stderr, "forecast_bench: %s\n", err.message);
  std::exit(1);
}

// The caller owns the returned handle and must destroy it; a failure exits the process instead of
// returning.
tovrel_ssa *create(const std::vector<double> &x, std::size_t L, std::size_t rank, int method) {
  tovrel_options o;
  tovrel_options_init(&o);
  o.rank = rank;
  o.method = method;
  tovrel_ssa *h = nullptr;
  tovrel_error err{};
  die(tovrel_ssa_create(x.data(), x.size(), L, &o, &h, &err), err);
  return h;
}

void forecast_share() {
  std::printf("1. A 24-step forecast after its decomposition (group 0-4)\n");
  std::printf("%8s %7s %5s %-9s %12s %14s %14s %8s\n", "n", "L", "rank", "method", "decompose", "recurrent", "vector",
              "share");
  struct size_case {
    std::size_t n, L, rank;
    int method;
  } sizes[] = {{1000, 200, 0, TOVREL_METHOD_AUTO},    {1000, 200, 20, TOVREL_METHOD_AUTO},
               {10000, 2500, 50, TOVREL_METHOD_AUTO}, {100000, 1000, 20, TOVREL_METHOD_AUTO},
               {1000000, 100000, 10, TOVREL_METHOD_TRUNCATED}};
  for (const size_case &c : sizes) {
    const std::vector<double> x = series(c.n, 1);
    const int reps = c.n >= 100000 ? 3 : 9;
    tovrel_ssa *h = nullptr;
    // Each repetition destroys the previous handle inside the timed interval, and the last one
    // stays alive for the forecasts below.
    const double td = median_time(reps, [&] {
      tovrel_ssa_destroy(h);
      h = create(x, c.L, c.rank, c.method);
    });
    std::vector<double> f(24);
    tovrel_error err{};
    double tf[2];
    for (int m = 0; m < 2; ++m)
      tf[m] = median_time(reps * 5, [&] { die(tovrel_ssa_forecast(h, group, 5, 24, m, f.data(), &err), err); });
    // The share takes the slower of the two forecasts: 0.5 ms after a 50 ms decomposition prints
    // 1.00%.
    std::printf("%8zu %7zu %5zu %-9s %10.3f ms %11.4f ms %11.4f ms %7.2f%%\n", c.n, c.L, tovrel_ssa_rank(h),
                tovrel_ssa_method(h) == TOVREL_METHOD_DENSE ? "dense" : "truncated", td * 1e3, tf[0] * 1e3,
                tf[1] * 1e3, 100.0 * std::max(tf[0], tf[1]) / td);
    tovrel_ssa_destroy(h);
  }
}

void bootstrap() {
  std::printf("\n2. 1000 bootstrap forecasts, n = 1000, L = 200, group 0-4, 24 steps\n");
  const std::vector<double> x = series(1000, 2);
  for (std::size_t rank : {std::size_t{0}, std::size_t{20}}) {
    tovrel_ssa *h = create(x, 200, rank, TOVREL_METHOD_AUTO);
    std::vector<double> f(24), lo(24), hi(24);
    tovrel_error err{};
    // Both thread counts reuse one handle, so its decomposition stays outside the timing. 0 asks
    // for all cores, and hardware_concurrency supplies only the printed label.
    for (int threads : {1, 0}) {
      tovrel_interval_options io;
      tovrel_interval_options_init(&io);
      io.bootstrap = 1000;
      io.threads = threads;
      const double t = median_time(3, [&] {
        die(tovrel_ssa_forecast_interval(h, group, 5, 24, TOVREL_FORECAST_RECURRENT, &io, f.data(), lo.data(),
                                         hi.data(), &err),
            err);
      });
      std::printf("  handle rank %3zu (%s), %2u thread%s: %8.3f s\n", tovrel_ssa_rank(h),
                  tovrel_ssa_method(h) == TOVREL_METHOD_DENSE ? "dense" : "truncated",
                  threads ? 1u : std::thread::hardware_concurrency(), threads == 1 ? " " : "s", t);
    }
    tovrel_ssa_destroy(h);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Line buffering shows each finished row at once even through a pipe; it must be set before the
  // first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!(argc > 1 && std::string(argv[1]) == "bootstrap")) forecast_share();
  bootstrap();
  return 0;
}
