// The streaming decomposition: the time of a push beside a fresh
// decomposition of the same trailing values, one thread, and (with --soak)
// its agreement with fresh decompositions over many pushes.
// Times are the thread's processor time (CLOCK_THREAD_CPUTIME_ID).
//
//   tovrel_bench_stream [--pushes P] [--sizes 0,1,2] [--walk fx|index]
//   tovrel_bench_stream --soak M [--check C] [--walk fx|index] [--sizes S]
//   tovrel_bench_stream --products
//   tovrel_bench_stream --size N,L,k [--route triangle|toeplitz] [--pushes P]
//
// Sizes (N, L, k): 0 = (1000, 100, 10), 1 = (5000, 500, 20), 2 = (1e5, 1000, 10).
// Per size: P pushes (default 2000, 300 at size 2) after the first window,
// each timed alone (mean, median, 99th percentile, largest), then push +
// last value of group 0..k-1 (what a chart does per value), the stream's
// counts, and the fastest fresh decomposition (decompose(), rank k, dense and
// truncated methods, best of 5 runs each, 2 at size 2) of the final trailing
// values.
// --soak M: M pushes at size 0 (or the first of --sizes); every C-th (default M / 1000) the singular
// values and the reconstruction of the leading groups 0..g-1 with a gap
// sigma_{g-1} - sigma_g of at least 5 % of sigma_{g-1} (g < k) are compared
// with a fresh dense decomposition; prints
// the largest differences (relative to sigma_0 and to max|x|) per tenth of
// the run, so that drift shows.
// --products: the costs behind the choice of how a stream multiplies by C
// (stream_toeplitz_products, stream.cpp), at L = 100, 256, 500, 1000, 2000
// (K = 10 L): a pass over C's triangle with 1 and 3 vectors
// (stream_kernels::product), C's update a push (the fused rank-two update
// alone below L = 256, a batch of 8 pairs by dsyrk over 8 from there), one
// Toeplitz product (toeplitz_product::apply) and the Toeplitz route's update
// a push (the first row and the three spectra); best of 5 runs of many
// repetitions each, random values.
// --size N,L,k: the per-push table at that size instead; --route makes the
// streams multiply by C's triangle or by its Toeplitz form whatever the cost
// model would take (stream_force_products), to measure the two at one size.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include "core.h"
#include "error.h"
#include "hankel.h"
#include "stream.h"
#include "stream_kernels.h"
#include "tovrel_analysis.h"

namespace {

struct size_case {
  std::size_t N, L, k;
};
constexpr size_case SIZES[] = {{1000, 100, 10}, {5000, 500, 20}, {100000, 1000, 10}};

// Times are this thread's processor time: on a shared machine with more
// runnable threads than cores, wall time also counts the waits for a core.
struct clock_type {
  using time_point = double;
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  }
};

double seconds_since(double t0) { return clock_type::now() - t0; }

void check(int code, const tovrel_error &err) {
  if (code != TOVREL_OK) {
    std::fprintf(stderr, "failed: %s\n", err.message);
    std::exit(1);
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void per_push(const size_case &c, std::size_t pushes, const tovrel_bench::walkkind &walk) {
  const auto x = tovrel_bench::walk(walk, static_cast<int>(c.N + 2 * pushes));
  tovrel_error err;
  tovrel_stream *s;
  check(tovrel_stream_create(c.L, c.k, c.N, nullptr, &s, &err), err);
  auto t0 = clock_type::now();
  check(tovrel_stream_extend(s, x.data(), c.N, nullptr, &err), err);
  const double first = seconds_since(t0);
  tovrel_stream_stats before, after;
  tovrel_stream_stats_get(s, &before);
  std::vector<double> times(pushes);
  for (std::size_t i = 0; i < pushes; ++i) {
    t0 = clock_type::now();
    check(tovrel_stream_push(s, x[c.N + i], &err), err);
    times[i] = seconds_since(t0);
  }
  tovrel_stream_stats_get(s, &after);
  // Push and the last value of the leading group, per value.
  std::vector<std::size_t> group(c.k);
  for (std::size_t i = 0; i < c.k; ++i) group[i] = i;
  const std::size_t gsize = c.k;
  double last = 0.0;
  t0 = clock_type::now();
  for (std::size_t i = 0; i < pushes; ++i) {
    check(tovrel_stream_push(s, x[c.N + pushes + i], &err), err);
    check(tovrel_stream_last(s, group.data(), &gsize, 1, &last, &err), err);
  }
  const double with_last = seconds_since(t0) / static_cast<double>(pushes);
  // A fresh decomposition of the final trailing values.
  const double *w = x.data() + x.size() - c.N;
  tovrel_options o;
  tovrel_options_init(&o);
  o.rank = c.k;
  // Best of 5 (2 at the largest size) by each method: the faster is the anchor.
  double fresh = 1e300;
  int method = 0;
  for (int m : {TOVREL_METHOD_DENSE, TOVREL_METHOD_TRUNCATED}) {
    o.method = m;
    for (int r = 0; r < (c.N > 10000 ? 2 : 5); ++r) {
      tovrel::analysis::decomposition d;
      t0 = clock_type::now();
      try {
        tovrel::analysis::decompose(w, c.N, c.L, &o, d);
      } catch (const tovrel::analysis::error &e) {  // a method this build lacks
        break;
      }
      const double t = seconds_since(t0);
      if (t < fresh) fresh = t, method = d.method;
    }
  }
  double mean = 0.0;
  for (double t : times) mean += t;
  mean /= static_cast<double>(pushes);
  const double n = static_cast<double>(pushes);
  std::printf("| %zu | %zu | %zu | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %llu | %llu | %.3f (%s) | %.1f | %.3f |\n",
              c.N, c.L, c.k, mean * 1e6, percentile(times, 0.5) * 1e6, percentile(times, 0.99) * 1e6,
              *std::max_element(times.begin(), times.end()) * 1e6, with_last * 1e6,
              static_cast<double>(after.iterations - before.iterations) / n,
              static_cast<unsigned long long>(after.fallbacks - before.fallbacks),
              static_cast<unsigned long long>(after.recomputations - before.recomputations), fresh * 1e3,
              method == TOVREL_METHOD_DENSE ? "dense" : "truncated", fresh / mean, first * 1e3);
  std::fflush(stdout);
  tovrel_stream_destroy(s);
}

void soak(std::size_t pushes, std::size_t every, const tovrel_bench::walkkind &walk, const size_case &c) {
  const auto x = tovrel_bench::walk(walk, static_cast<int>(c.N + pushes));
  tovrel_error err;
  tovrel_stream *s;
  check(tovrel_stream_create(c.L, c.k, c.N, nullptr, &s, &err), err);
  check(tovrel_stream_extend(s, x.data(), c.N, nullptr, &err), err);
  std::vector<double> sigma(c.k), rec(c.N), ref(c.N);
  tovrel_options o;
  tovrel_options_init(&o);
  o.method = TOVREL_METHOD_DENSE;
  o.rank = c.k;
  double tenth_sigma = 0.0, tenth_rec = 0.0, all_sigma = 0.0, all_rec = 0.0;
  std::size_t groups = 0;
  const auto t0 = clock_type::now();
  std::printf("| pushes | largest sigma difference / sigma_0 | largest group difference / max|x| |\n|---|---|---|\n");
  for (std::size_t i = 1; i <= pushes; ++i) {
    check(tovrel_stream_push(s, x[c.N + i - 1], &err), err);
    if (i % every == 0) {
      const double *w = x.data() + i;
      tovrel::analysis::decomposition d;
      tovrel::analysis::decompose(w, c.N, c.L, &o, d);
      check(tovrel_stream_singular_values(s, sigma.data(), &err), err);
      for (std::size_t j = 0; j < c.k; ++j)
        tenth_sigma = std::max(tenth_sigma, std::abs(sigma[j] - d.sigma[j]) / d.sigma[0]);
      double maxabs = 0.0;
      for (std::size_t t = 0; t < c.N; ++t) maxabs = std::max(maxabs, std::abs(w[t]));
      std::vector<std::size_t> idx;
      for (std::size_t g = 1; g <= c.k; ++g) {
        idx.push_back(g - 1);
        if (g < c.k && d.sigma[g - 1] - d.sigma[g] < 0.05 * d.sigma[g - 1]) continue;
        if (g == c.k) continue;  // the gap after the last kept triple is not known here
        const std::size_t size = g;
        check(tovrel_stream_reconstruct(s, idx.data(), &size, 1, rec.data(), &err), err);
        tovrel::analysis::reconstruct_group(d, idx.data(), g, ref.data());
        for (std::size_t t = 0; t < c.N; ++t) tenth_rec = std::max(tenth_rec, std::abs(rec[t] - ref[t]) / maxabs);
        ++groups;
      }
    }
    if (i % (pushes / 10) == 0) {
      std::printf("| %zu | %.2e | %.2e |\n", i, tenth_sigma, tenth_rec);
      std::fflush(stdout);
      all_sigma = std::max(all_sigma, tenth_sigma);
      all_rec = std::max(all_rec, tenth_rec);
      tenth_sigma = tenth_rec = 0.0;
    }
  }
  tovrel_stream_stats st;
  tovrel_stream_stats_get(s, &st);
  std::printf("\n%zu pushes in %.1f s; %zu group comparisons; largest sigma difference %.2e sigma_0, largest group "
              "difference %.2e max|x|; %.2f iterations a push, %llu fallbacks, %llu recomputations\n",
              pushes, seconds_since(t0), groups, all_sigma, all_rec,
              static_cast<double>(st.iterations) / static_cast<double>(pushes),
              static_cast<unsigned long long>(st.fallbacks), static_cast<unsigned long long>(st.recomputations));
  tovrel_stream_destroy(s);
}

// Best of 5 runs of f repeated until it has taken 20 ms, in µs a call.
template <class F>
double best_us(F &&f) {
  double best = HUGE_VAL;
  for (int run = 0; run < 5; ++run) {
    std::size_t reps = 0;
    const double t0 = clock_type::now();
    double t = 0.0;
    do {
      f();
      ++reps;
      t = seconds_since(t0);
    } while (t < 0.02);
    best = std::min(best, 1e6 * t / static_cast<double>(reps));
  }
  return best;
}

int products() {
  namespace ta = tovrel::analysis;
  std::mt19937_64 g(11);
  std::normal_distribution<double> nd;
  std::printf("| L | pass, 1 vector µs | pass, 3 vectors µs | a vector in a pass of 3 | C's update a push | "
              "Toeplitz product µs | Toeplitz update a push µs | Mg |\n|---|---|---|---|---|---|---|---|\n");
  for (std::size_t L : {100, 256, 500, 1000, 2000}) {
    const std::size_t K = 10 * L, N = L + K - 1;
    std::vector<double> C(L * L), X(3 * L), Y(3 * L), a(L), b(L), w(N), P(8 * L);
    for (double &v : C) v = nd(g);
    for (double &v : X) v = nd(g);
    for (double &v : w) v = 1.1 + 0.01 * nd(g);
    for (std::size_t i = 0; i < L; ++i) a[i] = w[i], b[i] = w[K - 1 + i];
    for (double &v : P) v = nd(g);
    const double one = best_us([&] { ta::stream_kernels::product(C.data(), L, X.data(), L, Y.data(), 1); });
    const double three = best_us([&] { ta::stream_kernels::product(C.data(), L, X.data(), L, Y.data(), 3); });
    double update;
    if (L < 256) {
      update = best_us([&] { ta::stream_kernels::rank2_update_product(C.data(), L, a.data(), b.data(), X.data(), L, Y.data(), 0); });
    } else {
      update = best_us([&] {
                 ta::stream_kernels::symmetric_update(C.data(), L, P.data(), 8, 1.0);
                 ta::stream_kernels::symmetric_update(C.data(), L, P.data(), 8, -1.0);
               }) / 8.0;
    }
    ta::stream_state s;
    s.L = L, s.K = K, s.N = N;
    s.first.assign(L, 0.0L);
    s.row.assign(L, 0.0);
    const std::size_t Mg = ta::toeplitz_length(L);
    ta::real_fft rf(Mg);
    ta::complex_fft cf(Mg);
    ta::toeplitz_product tp(L, K, rf, cf);
    for (std::size_t d = 0; d < L; ++d) s.row[d] = s.first[d] = static_cast<double>(K) * 1.21;
    tp.set_window(w.data(), s.row.data());
    const double toep = best_us([&] { tp.apply(X.data(), Y.data()); });
    const double tupdate = best_us([&] {
      ta::stream_advance_first_row(s, a.data(), b.data());
      tp.set_window(w.data(), s.row.data());
    });
    std::printf("| %zu | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %zu |\n", L, one, three, three / 3, update, toep,
                tupdate, Mg);
  }
  std::printf("\nthe cost model (stream_toeplitz_products) changes routes at L =");
  for (std::size_t L = 3; L <= 5000; ++L)
    if (ta::stream_toeplitz_products(L, 10 * L) != ta::stream_toeplitz_products(L - 1, 10 * L))
      std::printf(" %zu (to %s)", L, ta::stream_toeplitz_products(L, 10 * L) ? "Toeplitz" : "triangle");
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // One thread: OpenBLAS (under the fresh dense decomposition) reads this
  // when it loads, so the program starts itself again with it set.
  const char *threads = std::getenv("OPENBLAS_NUM_THREADS");
  if (!threads || std::strcmp(threads, "1") != 0) {
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
  }
  std::size_t pushes = 0, soak_pushes = 0, every = 0;
  size_case custom{0, 0, 0};
  std::string sizes = "0,1,2";
  const tovrel_bench::walkkind *walk = &tovrel_bench::WALKS[0];
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    const char *next = a + 1 < argc ? argv[a + 1] : "";
    if (arg == "--pushes") pushes = std::strtoull(next, nullptr, 10), ++a;
    else if (arg == "--sizes") sizes = next, ++a;
    else if (arg == "--soak") soak_pushes = std::strtoull(next, nullptr, 10), ++a;
    else if (arg == "--check") every = std::strtoull(next, nullptr, 10), ++a;
    else if (arg == "--products") return products();
    else if (arg == "--size") {
      custom = {0, 0, 0};
      if (std::sscanf(next, "%zu,%zu,%zu", &custom.N, &custom.L, &custom.k) != 3) custom = {0, 0, 0};
      ++a;
    } else if (arg == "--route") {
      tovrel::analysis::stream_force_products(std::strcmp(next, "toeplitz") == 0 ? 1 : 0);
      ++a;
    }
    else if (arg == "--walk") walk = &tovrel_bench::WALKS[std::strcmp(next, "index") == 0 ? 1 : 0], ++a;
    else {
      std::fprintf(stderr, "usage: %s [--pushes P] [--sizes 0,1,2] [--walk fx|index] | --soak M [--check C] [--sizes S] | --products | --size N,L,k [--route triangle|toeplitz]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf("walk: %s; %s; one thread; times are thread processor time\n\n", walk->name,
              tovrel_bench::steadyheap());
  if (soak_pushes) {
    if (soak_pushes < 10) soak_pushes = 10;
    const char first = sizes.empty() ? '0' : sizes[0];
    soak(soak_pushes, every ? every : std::max<std::size_t>(1, soak_pushes / 1000), *walk,
         SIZES[first >= '0' && first <= '2' ? first - '0' : 0]);
    return 0;
  }
  std::printf("| N | L | k | push mean µs | median | p99 | max | push + last µs | iterations a push | fallbacks | "
              "recomputations | fresh ms | fresh / push | first window ms |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  if (custom.N) {
    per_push(custom, pushes ? pushes : 2000, *walk);
    return 0;
  }
  for (char ch : sizes) {
    if (ch < '0' || ch > '2') continue;
    const int i = ch - '0';
    per_push(SIZES[i], pushes ? pushes : (i == 2 ? 300 : 2000), *walk);
  }
  return 0;
}
