// The analysis library's decomposition timed on the four benchmark sizes,
// one size per process so that the peak resident memory is that size's.
//
//   tovrel_bench_analysis SIZE DIR [--reps R]
//
// SIZE is 0 .. 3: (n, L, k) = (1000, 200, 20), (1e4, 2500, 50),
// (1e5, 1000, 20), (1e6, 1e5, 10), on the index walk of bench/common.h.
// Writes into DIR the series and the triples as raw little-endian doubles
// (s<SIZE>.x.f64, .sigma.f64, .U.f64, .V.f64) for bench/analysis/anchors.py,
// and appends one line to DIR/tovrel.csv: the size, the method, the best
// time of R runs (default 5, 2 at the largest size) and the peak RSS.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "core.h"
#include "truncated.h"

namespace {

struct size_case {
  std::size_t n, L, k;
};
constexpr size_case SIZES[] = {{1000, 200, 20}, {10000, 2500, 50}, {100000, 1000, 20}, {1000000, 100000, 10}};

void write(const std::string &path, const std::vector<double> &v) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(v.data(), sizeof(double), v.size(), f) != v.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIZE DIR [--reps R]\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[1]);
  if (size < 0 || size > 3) return 2;
  const std::string dir = argv[2];
  const size_case c = SIZES[size];
  int reps = size == 3 ? 2 : 5;
  for (int a = 3; a + 1 < argc; ++a)
    if (!std::strcmp(argv[a], "--reps")) reps = std::atoi(argv[a + 1]);

  tovrel_bench::steadyheap();
  const auto x = tovrel_bench::walk(tovrel_bench::WALKS[1], static_cast<int>(c.n));
  tovrel_options o{};
  o.method = TOVREL_METHOD_TRUNCATED;
  o.rank = c.k;
  tovrel::analysis::decomposition d;
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    tovrel::analysis::decomposition e;
    e.n = c.n;
    e.L = c.L;
    e.K = c.n - c.L + 1;
    const auto t0 = std::chrono::steady_clock::now();
    tovrel::analysis::truncated_triples(x.data(), c.n, c.L, c.k, o, e);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (t < best) best = t;
    if (r == reps - 1) d = std::move(e);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double rss_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  const std::string p = dir + "/s" + std::to_string(size);
  write(p + ".x.f64", x);
  write(p + ".sigma.f64", d.sigma);
  write(p + ".U.f64", d.U);
  write(p + ".V.f64", d.V);
  std::FILE *f = std::fopen((dir + "/tovrel.csv").c_str(), "a");
  if (f) {
    std::fprintf(f, "%d,%zu,%zu,%zu,truncated,%.6f,%d,%.1f\n", size, c.n, c.L, c.k, best, reps, rss_mb);
    std::fclose(f);
  }
  std::printf("size %d  n %zu L %zu k %zu  truncated  best of %d: %.4f s  peak RSS %.1f MB\n", size, c.n,
              c.L, c.k, reps, best, rss_mb);
  return 0;
}
