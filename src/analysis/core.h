// The decomposition and what is computed from it, shared by every part of
// the analysis library (forecasting, gap filling, grouping, streaming).
// Functions throw tovrel::analysis::error (see error.h).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "tovrel_analysis.h"

namespace tovrel::analysis {

// Blocks of at least LARGE_BYTES: on Linux aligned to 2 MB with huge pages
// advised (madvise), so that the kernel maps them in 2 MB pages instead of
// 4 KB ones, elsewhere operator new's. Throws std::bad_alloc.
constexpr std::size_t LARGE_BYTES = std::size_t{4} << 20;
void *allocate_large(std::size_t bytes);
void free_large(void *p) noexcept;

// An allocator whose resize() leaves new doubles uninitialised (value
// construction without arguments is default construction): for the singular
// vectors, which every method writes in full after sizing them (zeroing the
// long side first was 1 % of the truncated method's time at n = 10^4,
// L = 2500, k = 50). Large blocks by allocate_large: at n = 10^6, L = 10^5,
// k = 10 the long side V (72 MB) took 17800 faults of 4 KB pages a
// decomposition, a tenth of its time.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = uninitialised_allocator<U>;
  };
  uninitialised_allocator() = default;
  template <class U>
  uninitialised_allocator(const uninitialised_allocator<U> &) noexcept {}
  T *allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) >= LARGE_BYTES) return static_cast<T *>(allocate_large(n * sizeof(T)));
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T *p, std::size_t n) noexcept {
    if (n * sizeof(T) >= LARGE_BYTES) return free_large(p);
    std::allocator<T>::deallocate(p, n);
  }
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... A>
  void construct(U *p, A &&...a) {
    ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
  }
};
using vectors = std::vector<double, uninitialised_allocator<double>>;

struct decomposition {
  std::size_t n = 0, L = 0, K = 0, rank = 0;
  int method = TOVREL_METHOD_DENSE;  // the method that ran
  std::vector<double> x;             // the series, n values
  std::vector<double> sigma;         // rank values, non-increasing
  vectors U;                         // L x rank, column-major, unit columns
  vectors V;                         // K x rank, column-major, unit columns
  double norm2 = 0.0;                // ||X||_F^2
};

// Checks the arguments (finite values, 2 <= L <= n - 1, rank) and decomposes.
// options may be null.
void decompose(const double *x, std::size_t n, std::size_t L, const tovrel_options *options,
               decomposition &out);

// The diagonal average of sum_i a_i b_i^T, a: L x r and b: K x r, both
// column-major: out receives L + K - 1 values.
void diagonal_average(const double *a, std::size_t L, const double *b, std::size_t K,
                      std::size_t r, double *out);

// The first value of largest magnitude among a[0 .. len) (0 when all are 0):
// the entry whose sign fixes a singular vector's sign.
double dominant(const double *a, std::size_t len);

// The reconstruction of one group (indices < d.rank): n values.
void reconstruct_group(const decomposition &d, const std::size_t *indices, std::size_t count,
                       double *out);

// The w-correlation weights min(t + 1, L, K, n - t), n values.
std::vector<double> wcorr_weights(std::size_t n, std::size_t L);

// Checks groups passed as in the C API (indices, sizes, ngroups; see Layout
// in tovrel_analysis.h): null arrays only when ngroups is 0, every index
// below rank, no overflowing total. Gives the number of indices.
std::size_t check_groups(const std::size_t *indices, const std::size_t *sizes, std::size_t ngroups,
                         std::size_t rank);

// The w-correlation matrix of checked groups (ngroups x ngroups, column-major)
// into out; a group whose reconstruction is zero is TOVREL_ERR_UNDEFINED.
void wcorr_matrix(const decomposition &d, const std::size_t *indices, const std::size_t *sizes,
                  std::size_t ngroups, double *out);

// Calls progress(fraction, user) if progress is not null; throws
// error(TOVREL_ERR_CANCELLED) when it asks to stop.
void report_progress(tovrel_progress_fn progress, void *user, double fraction);

}  // namespace tovrel::analysis

struct tovrel_ssa {
  tovrel::analysis::decomposition d;
};
