// Google Benchmark timings of the two exports and of each kernel behind them.
//
// Arguments: window (L), series length n where it matters, walk (0: the
// exchange-rate walk from 1.1, 1: the index walk from 4000; see common.h).
// Counters: FLOP/s is the arithmetic that the literal reference performs for the step
// (multiplications, additions, subtractions and divisions each count one),
// divided by the time; pairs/s counts the elimination's multiply-subtract
// pairs with the dead-column schedule, sum over i = 0 .. L-2 of (L-1-i)^2.
#include <benchmark/benchmark.h>

#include <vector>

#include "eigen/eigen.h"
#include "export/components.h"
#include "matrix/matrix.h"
#include "ssa/ssa.h"
#include "tovrel.h"
#include "common.h"

namespace {

using tovrel_bench::walk;
using tovrel_bench::WALKS;

constexpr int WINDOWS[] = {10, 50, 100, 200};
constexpr int LENGTHS[] = {500, 1000, 5000};
// The series length behind the matrices that the eigen-solver benchmarks use.
constexpr int SOLVER_N = 1000;

double deadpairs(int L) {
  double pairs = 0.0;
  for (int i = 0; i + 1 < L; ++i) pairs += static_cast<double>(L - 1 - i) * (L - 1 - i);
  return pairs;
}

void rate(benchmark::State &state, const char *name, double perop) {
  state.counters[name] = benchmark::Counter(perop, benchmark::Counter::kIsIterationInvariantRate);
}

// The reversed walk and its lag-covariance, as an export holds them.
struct embedded {
  int n, L, K;
  std::vector<double> rev;
  tovrel::matrix *cov;

  embedded(int n_, int L_, int w) : n(n_), L(L_), K(n_ - L_ + 1), rev(walk(WALKS[w], n_)) {
    std::vector<double> s = rev;
    for (int t = 0; t < n; ++t) rev[static_cast<std::size_t>(t)] = s[static_cast<std::size_t>(n - 1 - t)];
    cov = tovrel::matrix::create(tovrel::MAXWINDOW, tovrel::MAXWINDOW);
    tovrel::embed(rev.data(), n, L, *cov);
  }
  ~embedded() { tovrel::matrix::destroy(cov); }
  embedded(const embedded &) = delete;
  embedded &operator=(const embedded &) = delete;

  double maxsum() const {
    double m = 0.0;
    for (int i = 0; i < L; ++i) {
      double s = 0.0;
      for (int j = 0; j < L; ++j) s = s + cov->rowptr[i][j];
      if (!(m >= s)) m = s;
    }
    return m;
  }
};

void label(benchmark::State &state, int w) { state.SetLabel(WALKS[w].name); }

// ---- the exports ----

template <class Call>
void exportcall(benchmark::State &state, Call call) {
  const int L = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const int w = static_cast<int>(state.range(2));
  const std::vector<double> s = walk(WALKS[w], n);
  std::vector<double> out(static_cast<std::size_t>(n));
  for (auto _ : state) {
    call(s.data(), n, L, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  label(state, w);
}

void BM_ssapca(benchmark::State &state) {
  exportcall(state, [](const double *s, int n, int L, double *out) { ssapca(s, n, L, 0, out); });
}

void BM_fastsingular(benchmark::State &state) {
  exportcall(state, [](const double *s, int n, int L, double *out) { fastsingular(s, n, L, 0, 20, out); });
}

// Components 0 ... 19 of one series: one ssapca call each (the anchor), and
// the same bits in one pass (one lag-covariance, shared counts).
void BM_components_separate(benchmark::State &state) {
  std::vector<double> rows;
  exportcall(state, [&rows](const double *s, int n, int L, double *) {
    rows.resize(20 * static_cast<std::size_t>(n));
    for (int h = 0; h < 20; ++h) ssapca(s, n, L, h, rows.data() + static_cast<std::size_t>(h) * n);
  });
}

void BM_components_onepass(benchmark::State &state) {
  std::vector<double> rows;
  exportcall(state, [&rows](const double *s, int n, int L, double *) {
    static const int hs[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    rows.resize(20 * static_cast<std::size_t>(n));
    tovrel::several_components(s, n, L, hs, 20, rows.data(), nullptr, nullptr);
  });
}

// ---- the kernels ----

void BM_embed(benchmark::State &state) {
  const int L = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const int w = static_cast<int>(state.range(2));
  embedded e(n, L, w);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tovrel::embed(e.rev.data(), n, L, *e.cov));
    benchmark::ClobberMemory();
  }
  rate(state, "FLOP/s", 2.0 * L * L * e.K);
  label(state, w);
}

// A full elimination and the count of its negative pivots. Every pivot is
// eliminated whatever the shift (no early decision in negcount); "inside"
// shifts to the middle of the spectrum, "above" beyond the largest eigenvalue.
void negcountat(benchmark::State &state, bool above) {
  const int L = static_cast<int>(state.range(0)), w = static_cast<int>(state.range(1));
  embedded e(SOLVER_N, L, w);
  const double x = above ? 10.0 * e.maxsum() : tovrel::eigenvalue(*e.cov, (L + 1) / 2, L);
  for (auto _ : state) benchmark::DoNotOptimize(tovrel::negcount(*e.cov, x, L));
  rate(state, "pairs/s", deadpairs(L));
  rate(state, "FLOP/s", 2.0 * deadpairs(L));
  label(state, w);
}
void BM_negcount_inside(benchmark::State &state) { negcountat(state, false); }
void BM_negcount_above(benchmark::State &state) { negcountat(state, true); }

// The full elimination at the largest eigenvalue, then back substitution.
void BM_eigenvector(benchmark::State &state) {
  const int L = static_cast<int>(state.range(0)), w = static_cast<int>(state.range(1));
  embedded e(SOLVER_N, L, w);
  const double lambda = tovrel::eigenvalue(*e.cov, L, L);
  std::vector<double> v(static_cast<std::size_t>(L));
  for (auto _ : state) {
    tovrel::eigenvector(*e.cov, lambda, L, v.data());
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  rate(state, "pairs/s", deadpairs(L));
  rate(state, "FLOP/s", 2.0 * deadpairs(L));
  label(state, w);
}

// One whole bisection: the largest eigenvalue (component 0).
void BM_eigenvalue(benchmark::State &state) {
  const int L = static_cast<int>(state.range(0)), w = static_cast<int>(state.range(1));
  embedded e(SOLVER_N, L, w);
  for (auto _ : state) benchmark::DoNotOptimize(tovrel::eigenvalue(*e.cov, L, L));
  label(state, w);
}

// Projection (L*K multiply-adds), elementary matrix (L*K products) and
// diagonal averaging (L*K additions, n divisions) of component 0.
void BM_reconstruct(benchmark::State &state) {
  const int L = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const int w = static_cast<int>(state.range(2));
  embedded e(n, L, w);
  std::vector<double> u(static_cast<std::size_t>(L)), pc(static_cast<std::size_t>(e.K)),
      comp(static_cast<std::size_t>(n));
  tovrel::eigenvector(*e.cov, tovrel::eigenvalue(*e.cov, L, L), L, u.data());
  for (auto _ : state) {
    tovrel::reconstruct(e.rev.data(), n, L, e.K, u.data(), pc.data(), comp.data());
    benchmark::DoNotOptimize(comp.data());
    benchmark::ClobberMemory();
  }
  rate(state, "FLOP/s", 4.0 * L * e.K + n);
  label(state, w);
}

void serieslengths(benchmark::internal::Benchmark *b) {
  b->ArgNames({"window", "n", "walk"});
  for (int w = 0; w < tovrel_bench::NWALKS; ++w)
    for (int n : LENGTHS)
      for (int L : WINDOWS) b->Args({L, n, w});
}

void windowsonly(benchmark::internal::Benchmark *b) {
  b->ArgNames({"window", "walk"});
  for (int w = 0; w < tovrel_bench::NWALKS; ++w)
    for (int L : WINDOWS) b->Args({L, w});
}

}  // namespace

BENCHMARK(BM_ssapca)->Apply(serieslengths)->Unit(benchmark::kMillisecond);
// Twenty components each: few iterations are enough.
BENCHMARK(BM_fastsingular)->Apply(serieslengths)->Unit(benchmark::kMillisecond)->MinTime(0.1);
BENCHMARK(BM_components_separate)->Apply(serieslengths)->Unit(benchmark::kMillisecond)->MinTime(0.1);
BENCHMARK(BM_components_onepass)->Apply(serieslengths)->Unit(benchmark::kMillisecond)->MinTime(0.1);
BENCHMARK(BM_embed)->Apply(serieslengths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_negcount_inside)->Apply(windowsonly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_negcount_above)->Apply(windowsonly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_eigenvector)->Apply(windowsonly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_eigenvalue)->Apply(windowsonly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reconstruct)->Apply(serieslengths)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  benchmark::AddCustomContext("heap", tovrel_bench::steadyheap());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
