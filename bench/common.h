// What every benchmark program shares: the price-like random walks it
// computes on, and a heap that stays put between calls.
//
// Each walk is made by std::mt19937_64 (its output is fixed by the C++
// standard, so every platform makes the same walk) from a fixed starting
// state, with uniform steps: step = scale * sqrt(3) * (2u - 1), u = the top 53
// bits of a draw divided by 2^53, so each step has standard deviation `scale`.
// A shorter walk is the start of a longer one.
#pragma once

#if defined(__GLIBC__) || defined(__linux__)
#include <malloc.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace tovrel_bench {

struct walkkind {
  const char *name;
  double start;
  double scale;
  std::uint64_t state;
};

// An exchange rate (from 1.1, steps of about 5e-4) and an index level (from
// 4000, steps of about 2).
constexpr walkkind WALKS[] = {
    {"fx", 1.1, 5e-4, 20240601u},
    {"index", 4000.0, 2.0, 20240602u},
};
constexpr int NWALKS = 2;

inline std::vector<double> walk(const walkkind &w, int n) {
  std::mt19937_64 gen(w.state);
  const double half = w.scale * std::sqrt(3.0);
  std::vector<double> v(static_cast<std::size_t>(n));
  double x = w.start;
  for (int t = 0; t < n; ++t) {
    v[static_cast<std::size_t>(t)] = x;
    const double u = static_cast<double>(gen() >> 11) * 0x1p-53;
    x += half * (2.0 * u - 1.0);
  }
  return v;
}

// Every call allocates its work storage afresh (about 330 KB at window 200).
// With glibc's default thresholds that block may be mapped, or trimmed off the
// top of the heap, and faulted in again on every call, depending on where the
// heap happens to end: 0.35 ms per elimination at window 200, more than the
// elimination itself. Keeping the heap makes the timings measure the
// arithmetic; TOVREL_BENCH_GLIBC_MALLOC=1 keeps glibc's defaults instead.
inline const char *steadyheap() {
#if !defined(__GLIBC__)
  return "the C runtime's allocator";  // mallopt is glibc's (a Windows host has none)
#else
  if (std::getenv("TOVREL_BENCH_GLIBC_MALLOC")) return "glibc malloc defaults";
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return "heap kept between calls (mmap threshold 32 MB, no trimming)";
#endif
}

}  // namespace tovrel_bench
