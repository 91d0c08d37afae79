#include "compute.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#ifndef TOVREL_CLI_NO_THREADS
#include <thread>
#endif

#include "tovrel.h"

namespace tovrel_cli {
namespace {

void call(const request &r, const double *series, int n, int window, double *out) {
  if (r.sum)
    fastsingular(series, n, window, r.first, r.last + 1, out);
  else
    ssapca(series, n, window, r.first, out);
}

void draw_bar(std::size_t done, std::size_t total) {
  constexpr int width = 40;
  const int filled = total ? static_cast<int>(done * width / total) : width;
  std::fprintf(stderr, "\rrolling [%.*s%*s] %3d%% %zu/%zu", filled, "########################################",
               width - filled, "", total ? static_cast<int>(done * 100 / total) : 100, done, total);
  std::fflush(stderr);
}

// Runs task(i, worker) for i = 0 ... count - 1 on `threads` threads; each
// index is taken by exactly one worker, so results do not depend on the
// number of threads. With `progress`, a bar is drawn about ten times a second.
void parallel_for(std::size_t count, [[maybe_unused]] int threads, bool progress,
                  const std::function<void(std::size_t, int)> &task) {
  using clock = std::chrono::steady_clock;
#ifndef TOVREL_CLI_NO_THREADS
  const int nthreads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), count));
  if (nthreads > 1) {
    std::atomic<std::size_t> next{0}, done{0};
    const auto work = [&](int worker) {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        task(i, worker);
        done.fetch_add(1);
      }
    };
    std::vector<std::thread> pool;
    for (int w = progress ? 0 : 1; w < nthreads; ++w) pool.emplace_back(work, w);
    if (progress) {
      // The caller's thread only draws, so that the bar moves evenly.
      while (done.load() < count) {
        draw_bar(done.load(), count);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } else {
      work(0);
    }
    for (auto &t : pool) t.join();
    if (progress) draw_bar(count, count), std::fprintf(stderr, "\n");
    return;
  }
#endif
  auto shown = clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    task(i, 0);
    if (progress && clock::now() - shown > std::chrono::milliseconds(100)) {
      draw_bar(i + 1, count);
      shown = clock::now();
    }
  }
  if (progress) draw_bar(count, count), std::fprintf(stderr, "\n");
}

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
                                           const std::vector<request> &requests, int threads) {
  const int n = static_cast<int>(series.size());
  std::vector<std::vector<double>> results(requests.size(), std::vector<double>(series.size()));
  parallel_for(requests.size(), threads, false,
               [&](std::size_t i, int) { call(requests[i], series.data(), n, window, results[i].data()); });
  return results;
}

std::vector<double> run_rolling(const std::vector<double> &series, int length, int window, const request &r,
                                int threads, bool progress) {
  std::vector<double> result(series.size(), std::numeric_limits<double>::quiet_NaN());
  const std::size_t len = static_cast<std::size_t>(length);
  if (series.size() < len) return result;
  std::vector<std::vector<double>> scratch(static_cast<std::size_t>(threads), std::vector<double>(len));
  parallel_for(series.size() - len + 1, threads, progress, [&](std::size_t i, int worker) {
    double *out = scratch[static_cast<std::size_t>(worker)].data();
    call(r, series.data() + i, length, window, out);
    result[i + len - 1] = out[len - 1];
  });
  return result;
}

}  // namespace tovrel_cli
