// Bootstrap intervals of a forecast.
//
// The residual e = x - y of the group's reconstruction y is resampled by a
// moving block bootstrap: blocks of b = max(1, round(n^(1/3))) consecutive
// residuals, each starting at a uniformly drawn position, laid end to end
// until n values are drawn (blocks keep the short-range dependence that the
// residual of a real series has; for white noise they are as good as single
// draws). Each bootstrap series y + e* is decomposed with the handle's window
// and method, keeping the triples up to the group's largest index (the group
// spans the same subspace as with more), and the same group is forecast.
// Confidence interval: the (1 - level)/2 and (1 + level)/2 quantiles of the
// bootstrap forecasts at each step. Prediction interval: the same of the
// bootstrap forecasts plus a block of `steps` residuals drawn in the same way
// (the noise the future values will carry).
//
// Bootstrap series i draws from its own generator, seeded by (seed, i), and
// writes its own row: the bounds do not depend on the number of threads.
// While the bootstrap runs, OpenBLAS is held to one thread (single_blas.h):
// the parallelism is across series.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "error.h"
#include "forecast.h"
#include "single_blas.h"

namespace tovrel::analysis {

namespace {

std::uint64_t splitmix64(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Draws `count` residuals in blocks of `block` from random starts.
void draw_blocks(const std::vector<double> &e, std::size_t block, std::mt19937_64 &rng,
                 double *out, std::size_t count) {
  const std::size_t n = e.size(), b = std::min(block, n);
  std::uniform_int_distribution<std::size_t> start(0, n - b);
  for (std::size_t k = 0; k < count;) {
    const std::size_t s = start(rng);
    for (std::size_t j = 0; j < b && k < count; ++j) out[k++] = e[s + j];
  }
}

// The q-quantile of sorted values, linear between order statistics.
double quantile(const std::vector<double> &sorted, double q) {
  const double h = q * static_cast<double>(sorted.size() - 1);
  const std::size_t i = static_cast<std::size_t>(std::floor(h));
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + (h - static_cast<double>(i)) * (sorted[i + 1] - sorted[i]);
}

}  // namespace

void forecast_interval(const decomposition &d, const std::size_t *indices, std::size_t count,
                       std::size_t steps, int method, const tovrel_interval_options &o,
                       double *forecast, double *lower, double *upper) {
  if (!(o.level > 0.0 && o.level < 1.0))
    fail(TOVREL_ERR_ARGUMENT, "the interval level must lie strictly between 0 and 1, not %g", o.level);
  if (o.threads < 0) fail(TOVREL_ERR_ARGUMENT, "threads must be 0 (all cores) or more, not %d", o.threads);
  const std::size_t B = o.bootstrap ? o.bootstrap : 500;
  if (B < 2) fail(TOVREL_ERR_ARGUMENT, "an interval needs at least 2 bootstrap series, not %zu", B);
  std::vector<double> point(steps);
  forecast_group(d, indices, count, steps, method, point.data());  // checks the group
  const std::size_t n = d.n;
  std::vector<double> y(n), e(n);
  reconstruct_group(d, indices, count, y.data());
  for (std::size_t t = 0; t < n; ++t) e[t] = d.x[t] - y[t];
  const std::size_t block = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(std::cbrt(double(n)))));
  tovrel_options dopt;
  tovrel_options_init(&dopt);
  dopt.method = d.method;
  dopt.rank = std::min(d.rank, *std::max_element(indices, indices + count) + 1);

  std::vector<double> runs(B * steps);
  std::vector<char> ok(B, 0);
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  int failure_code = TOVREL_OK;
  std::string failure_message;
  auto work = [&](bool reports) {
    std::vector<double> xs(n), noise(steps);
    decomposition ds;
    for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < B;) {
      try {
        std::mt19937_64 rng(splitmix64(o.seed ^ splitmix64(i + 1)));
        draw_blocks(e, block, rng, xs.data(), n);
        for (std::size_t t = 0; t < n; ++t) xs[t] += y[t];
        decompose(xs.data(), n, d.L, &dopt, ds);
        double *row = runs.data() + i * steps;
        try {
          forecast_group(ds, indices, count, steps, method, row);
          ok[i] = std::all_of(row, row + steps, [](double v) { return std::isfinite(v); });
        } catch (const error &err) {
          if (err.code != TOVREL_ERR_UNDEFINED) throw;  // a vertical direction: this series is left out
        }
        if (o.prediction) {
          draw_blocks(e, block, rng, noise.data(), steps);
          for (std::size_t s = 0; s < steps; ++s) row[s] += noise[s];
        }
      } catch (...) {
        std::lock_guard<std::mutex> g(failure_lock);
        if (failure_code == TOVREL_OK) {
          try {
            throw;
          } catch (const error &err) {
            failure_code = err.code, failure_message = err.message;
          } catch (const std::bad_alloc &) {
            failure_code = TOVREL_ERR_MEMORY, failure_message = "out of memory";
          } catch (const std::exception &err) {
            failure_code = TOVREL_ERR_INTERNAL, failure_message = err.what();
          }
        }
        stop = true;
      }
      const std::size_t finished = done.fetch_add(1) + 1;
      if (reports && o.progress && o.progress(double(finished) / double(B), o.progress_user)) {
        std::lock_guard<std::mutex> g(failure_lock);
        if (failure_code == TOVREL_OK)
          failure_code = TOVREL_ERR_CANCELLED, failure_message = "cancelled by the progress callback";
        stop = true;
      }
    }
  };
  // Reported once before any work, on the caller's thread: the other reports
  // come from whichever series the caller's thread finishes, and other threads
  // may finish them all first.
  if (o.progress && o.progress(0.0, o.progress_user))
    fail(TOVREL_ERR_CANCELLED, "cancelled by the progress callback");
  std::size_t threads = o.threads ? static_cast<std::size_t>(o.threads) : std::thread::hardware_concurrency();
  threads = std::max<std::size_t>(1, std::min(threads, B));
  std::vector<std::thread> pool;
  const single_threaded_blas blas;
  try {
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, false);
  } catch (...) {
    // Fewer threads than asked: the ones started and this one do the work.
  }
  work(true);
  for (std::thread &t : pool) t.join();
  if (failure_code != TOVREL_OK) fail(failure_code, "%s", failure_message.c_str());

  const std::size_t good = static_cast<std::size_t>(std::count(ok.begin(), ok.end(), 1));
  if (good * 2 < B)
    fail(TOVREL_ERR_UNDEFINED, "only %zu of %zu bootstrap series could be forecast (nu^2 near 1)", good, B);
  const double alpha = (1.0 - o.level) / 2.0;
  std::vector<double> column;
  column.reserve(good);
  for (std::size_t s = 0; s < steps; ++s) {
    column.clear();
    for (std::size_t i = 0; i < B; ++i)
      if (ok[i]) column.push_back(runs[i * steps + s]);
    std::sort(column.begin(), column.end());
    lower[s] = quantile(column, alpha);
    upper[s] = quantile(column, 1.0 - alpha);
  }
  std::copy(point.begin(), point.end(), forecast);
}

}  // namespace tovrel::analysis

extern "C" {

TOVREL_ANALYSIS_API void tovrel_interval_options_init(tovrel_interval_options *options) {
  if (!options) return;
  *options = tovrel_interval_options{};
  options->level = 0.95;
  options->bootstrap = 500;
  options->seed = 1;
  options->prediction = 0;
  options->threads = 0;
}

TOVREL_ANALYSIS_API int tovrel_ssa_forecast_interval(const tovrel_ssa *ssa, const size_t *indices,
                                                     size_t count, size_t steps, int method,
                                                     const tovrel_interval_options *options,
                                                     double *forecast, double *lower,
                                                     double *upper, tovrel_error *err) {
  using namespace tovrel::analysis;
  return guard(err, [&] {
    if (!ssa) fail(TOVREL_ERR_ARGUMENT, "the decomposition handle is null");
    if (steps && (!forecast || !lower || !upper)) fail(TOVREL_ERR_ARGUMENT, "a null output buffer");
    tovrel_interval_options o;
    tovrel_interval_options_init(&o);
    if (options) o = *options;
    std::vector<double> f(steps), lo(steps), hi(steps);
    forecast_interval(ssa->d, indices, count, steps, method, o, f.data(), lo.data(), hi.data());
    std::copy(f.begin(), f.end(), forecast);
    std::copy(lo.begin(), lo.end(), lower);
    std::copy(hi.begin(), hi.end(), upper);
  });
}
}
