/*
 * Runs the decomposition library on a whole series or on a sliding window and draws progress on
 * standard error. run_whole picks between one analysis call for several single components and a
 * separate call per request; run_rolling makes one call per window. The separate calls go through
 * parallel_for, which hands out indices from a shared counter while each task writes only its own
 * slots, so results need no lock. Progress crosses threads in atomics, and workers are joined
 * before their results are used.
 */
#include "compute.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#ifndef TOVREL_CLI_NO_THREADS
#include <thread>
#endif

#include "table.h"
#include "tovrel.h"
#ifdef TOVREL_CLI_ANALYSIS
#include "tovrel_analysis.h"
#endif

namespace tovrel_cli {
namespace {

void call(const request &r, const double *series, int n, int window, double *out) {
  if (r.sum)
    fastsingular(series, n, window, r.first, r.last + 1, out);
  else
    ssapca(series, n, window, r.first, out);
}

void draw_fraction(const char *what, double fraction, const char *tail) {
  constexpr int width = 40;
  // A fraction of 0.25 gives 10 marks and 30 blanks; the carriage return in front redraws the same
  // line.
  const int filled = static_cast<int>(fraction * width);
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %s", what, filled, "########################################",
               width - filled, "", static_cast<int>(fraction * 100), tail);
  std::fflush(stderr);
}

void draw_bar(const char *what, std::size_t done, std::size_t total) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "%zu/%zu", done, total);
  draw_fraction(what, total ? static_cast<double>(done) / static_cast<double>(total) : 1.0, tail);
}

// Runs task(i, worker) for i = 0 ... count - 1 on `threads` threads; each
// index is taken by exactly one worker, so results do not depend on the
// number of threads. With `progress`, a bar is drawn about ten times a second.
void parallel_for(std::size_t count, [[maybe_unused]] int threads, const char *progress,
                  const std::function<void(std::size_t, int)> &task) {
  using clock = std::chrono::steady_clock;
#ifndef TOVREL_CLI_NO_THREADS
  // No more threads than tasks; a count of 0 or 1 falls through to the plain loop below.
  const int nthreads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), count));
  if (nthreads > 1) {
    std::atomic<std::size_t> next{0}, done{0};
    const auto work = [&](int worker) {
      // fetch_add gives every worker a different index; a worker that gets count or more stops.
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        task(i, worker);
        done.fetch_add(1);
      }
    };
    std::vector<std::thread> pool;
    // With a bar, workers 0 to nthreads - 1 all run in the pool; without one, the caller is worker
    // 0 and the pool starts at 1.
    for (int w = progress ? 0 : 1; w < nthreads; ++w) pool.emplace_back(work, w);
    if (progress) {
      // The caller's thread only draws, so that the bar moves evenly.
      while (done.load() < count) {
        draw_bar(progress, done.load(), count);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } else {
      work(0);
    }
    // The threads hold references to locals of this function, so it must not return before they
    // end.
    for (auto &t : pool) t.join();
    if (progress) draw_bar(progress, count, count), std::fprintf(stderr, "\n");
    return;
  }
#endif
  auto shown = clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    task(i, 0);
    if (progress && clock::now() - shown > std::chrono::milliseconds(100)) {
      draw_bar(progress, i + 1, count);
      shown = clock::now();
    }
  }
  if (progress) draw_bar(progress, count, count), std::fprintf(stderr, "\n");
}

#ifdef TOVREL_CLI_ANALYSIS
struct pass_progress {
  // Written by the thread doing the work and read by the one drawing.
  std::atomic<double> fraction{0.0};
  bool draw = false;  // drawn by the callback itself (no second thread)
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void draw_pass(const pass_progress &p, double fraction) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "%.1f s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count());
  draw_fraction("components", fraction, tail);
}

int tell_pass(double fraction, void *user) {
  auto &p = *static_cast<pass_progress *>(user);
  p.fraction.store(fraction);
  if (p.draw) draw_pass(p, fraction);
  return 0;
}

// Every component in one call of the analysis library: one lag-covariance
// and shared counts instead of one call each. With `progress`, a bar moves
// between its stages and the seconds run on.
void one_pass(const std::vector<double> &series, int window, const std::vector<request> &requests, bool progress,
              std::vector<std::vector<double>> &results) {
  const int n = static_cast<int>(series.size());
  std::vector<int> comps;
  // Only `first` is used, so the caller must not pass sums.
  for (const auto &r : requests) comps.push_back(r.first);
  std::vector<double> flat(series.size() * requests.size());
  tovrel_error err{};
  int status = TOVREL_OK;
  pass_progress p;
  const auto call = [&] {
    status = tovrel_exact_components_progress(series.data(), n, window, comps.data(), static_cast<int>(comps.size()),
                                              flat.data(), progress ? tell_pass : nullptr, &p, &err);
  };
#ifndef TOVREL_CLI_NO_THREADS
  if (progress) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      call();
      finished.store(true);
    });
    while (!finished.load()) {
      draw_pass(p, p.fraction.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // status, err and flat are plain variables written by the worker; they may be read only after
    // this join.
    worker.join();
  } else {
    call();
  }
#else
  p.draw = progress;
  call();
#endif
  // The bar's line is ended before a failure is thrown, so that later output starts on a new line.
  if (progress) draw_pass(p, 1.0), std::fprintf(stderr, "\n");
  if (status != TOVREL_OK) throw failure{1, err.message};
  // flat holds one stretch of N values per component: with N = 100, the values of c = 2 are at 200
  // to 299.
  for (std::size_t c = 0; c < requests.size(); ++c)
    results[c].assign(flat.begin() + static_cast<long>(c * series.size()),
                      flat.begin() + static_cast<long>((c + 1) * series.size()));
}
#endif

}  // namespace

int thread_count(int wanted) {
#ifdef TOVREL_CLI_NO_THREADS
  (void)wanted;
  return 1;
#else
  if (wanted > 0) return wanted;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? static_cast<int>(cores) : 1;
#endif
}

std::vector<std::vector<double>> run_whole(const std::vector<double> &series, int window,
                                           const std::vector<request> &requests, int threads, bool progress) {
  const int n = static_cast<int>(series.size());
  std::vector<std::vector<double>> results(requests.size(), std::vector<double>(series.size()));
#ifdef TOVREL_CLI_ANALYSIS
  // A lone request, or a list with any sum in it, goes to the separate calls instead.
  bool singles = requests.size() > 1;
  for (const auto &r : requests) singles = singles && !r.sum;
  if (singles) {
    one_pass(series, window, requests, progress, results);
    return results;
  }
#endif
  parallel_for(requests.size(), threads, progress ? "components" : nullptr,
               [&](std::size_t i, int) { call(requests[i], series.data(), n, window, results[i].data()); });
  return results;
}

std::vector<double> run_rolling(const std::vector<double> &series, int length, int window, const request &r,
                                int threads, bool progress) {
  std::vector<double> result(series.size(), std::numeric_limits<double>::quiet_NaN());
  const std::size_t len = static_cast<std::size_t>(length);
  if (series.size() < len) return result;
  // One buffer per worker rather than per window; worker numbers stay below `threads`, which must
  // be at least 1.
  std::vector<std::vector<double>> scratch(static_cast<std::size_t>(threads), std::vector<double>(len));
  // With 10 values and length 4 there are 7 windows: window 0 fills result[3] and window 6 fills
  // result[9].
  parallel_for(series.size() - len + 1, threads, progress ? "rolling" : nullptr, [&](std::size_t i, int worker) {
    double *out = scratch[static_cast<std::size_t>(worker)].data();
    call(r, series.data() + i, length, window, out);
    result[i + len - 1] = out[len - 1];
  });
  return result;
}

}  // namespace tovrel_cli
