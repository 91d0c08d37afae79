// The streaming decomposition: the leading singular triples of the
// trajectory matrix of the trailing `N` values of a series, kept current as
// values arrive, one at a time.
//
// State: the trailing values (a ring stored twice over, so that the window is
// always one contiguous run), the lag-covariance C = X X^T (L x L), and m =
// rank + guards tracked orthonormal vectors Q (L x m) with W = C Q and their
// Ritz values theta (the eigenvalues of C, sigma^2).
//
// A push: the lagged vector a = x[t-N .. t-N+L) leaves the trajectory and b
// = x[t-L+1 .. t] enters, so C changes by b b^T - a a^T (O(L^2); only C's
// upper triangle is kept current, and from L = 256 on the pairs wait in
// batches of 8 that C gains at once, the products with C adding the
// pending ones in) and W by b (b^T Q) - a (a^T Q) (O(L m)). The tracked space then moves within
// span(Q, a, b) to first order, and beyond that within the block Krylov space
// of C from the parts of a and b (and of the worst guard's residual)
// orthogonal to Q: as many blocks as the last pushes needed, then
// Rayleigh-Ritz steps, each followed by one more block and the worst
// residual, until every one of the leading `rank` residuals meets its
// target (|C u - theta u| <= tolerance sigma_0 sigma, i.e. the triple's
// |X v - sigma u| <= tolerance sigma_0).
// The guards (tracked, not required to converge) catch eigenvalues that rise
// from below into the leading set. C is recomputed from the values every
// `recompute_every` pushes, so rounding does not accumulate, and a push whose
// iteration does not converge falls back to a fresh dense decomposition.
// For long windows (from L of about 230, by the measured costs of the two
// routes: stream_toeplitz_products) C is not kept: its first row moves by
// the push in O(L), and every product with C goes through its Toeplitz form
// (toeplitz_product, hankel.h) instead of a pass over C's triangle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hankel.h"
#include "tovrel_analysis.h"

namespace tovrel::analysis {

struct stream_state {
  // Sizes: window L, leading triples k, trailing length N, K = N - L + 1,
  // m = k + guards tracked vectors, smax the largest basis, emax the
  // expansion vectors added per Davidson step.
  std::size_t L = 0, k = 0, N = 0, K = 0, m = 0, smax = 0, emax = 0;
  double tolerance = 0.0, floor_factor = 0.0, value_limit = 0.0;
  std::size_t max_iterations = 0, recompute_every = 0;

  tovrel_stream_stats stats{};
  std::uint64_t seen = 0;           // values pushed since creation or reset
  bool ready = false;               // Q, W, theta describe the trailing N values
  std::size_t since_recompute = 0;  // pushes since C was last computed from the values
  long double sumsq = 0.0L;         // the window's sum of squares, moved each push (stream.cpp)
  long double moved = 0.0L;         // sum of |a|^2 + |b|^2 over the pushes since C was computed (stream.cpp)
  std::size_t blocks = 1;           // Krylov blocks before the first Rayleigh-Ritz step
  std::size_t quiet = 0;            // pushes in a row that took one step
  std::size_t steps = 0;            // Rayleigh-Ritz steps of the last iteration

  std::vector<double> ring;       // 2N: value t at t % N and t % N + N
  std::vector<double> C;          // L x L: the upper triangle current, the lower as last computed
  std::vector<double> basis[2];   // L x smax each; basis[cur] columns 0..m-1 are Q
  std::vector<double> image[2];   // L x smax each: C times the basis
  int cur = 0;
  std::vector<double> theta;      // m Ritz values, non-increasing
  std::vector<double> residual;   // m residual norms of the last iteration
  std::vector<double> previous;   // L x m: Q before the push (to match clusters)
  std::vector<double> R;          // L x m residual vectors
  std::vector<double> H, A, Z;    // smax x smax: projected matrix, its copy, its eigenvectors
  std::vector<double> values, scratch, diag, tau, work;
  std::vector<double> block;      // L x 4: scratch of the block Gram-Schmidt
  std::vector<double> reduced;    // smax x smax: Q of the projected matrix's tridiagonal form
  std::vector<double> pairs;      // scratch of the projected problem's m leading pairs (its rotations)
  std::vector<std::size_t> order;
  std::vector<double> leaving;    // L: the lagged vector that leaves
  std::vector<double> qa, qb;     // m: Q^T a, Q^T b
  // Pairs (a, b) whose b b^T - a a^T C has not gained yet (large windows):
  // L x pending_max each, the first `pending` columns in use, and scratch
  // for the products with them (followed by m x 3 for the new directions'
  // projections on Q).
  std::size_t pending = 0, pending_max = 0;
  std::vector<double> pending_a, pending_b, pending_t;
  // Long windows: C is not kept, and every product with it goes through its
  // Toeplitz-plus-low-rank form (toeplitz_product, hankel.h) from its first
  // row c[d] = C[0][d], which a push moves in O(L) (kept in long double
  // between recomputations, `first`; in double for the spectra, `row`),
  // and the window's head and tail. A recomputation takes c from the values
  // by one correlation of transforms of `corr_length` >= N values.
  bool toeplitz = false;
  std::vector<long double> first;
  std::vector<double> row;
  std::unique_ptr<real_fft> rfft, corr_fft;
  std::unique_ptr<complex_fft> cfft;
  std::unique_ptr<toeplitz_product> tp;
  std::vector<double> corr_buf;   // corr_length values
  std::vector<cplx> corr_w, corr_u;  // corr_length / 2 + 1 each
};

// Whether a stream of window L and K = N - L + 1 columns multiplies by C
// through its Toeplitz form (by the measured costs of the two routes:
// stream.cpp).
bool stream_toeplitz_products(std::size_t L, std::size_t K);

// C's first row from the values of the window w (N = L + K - 1 of them) by
// one correlation of transforms: c[d] = sum_{l<K} w[l] w[d + l], d < L
// (s.first and s.row, both set).
void stream_first_row(stream_state &s, const double *w);

// The first row after a push: a, the lagged vector that leaves, and b, the
// one that enters (L values each): c[d] += b[0] b[d] - a[0] a[d].
void stream_advance_first_row(stream_state &s, const double *a, const double *b);

// For the tests: streams created after stream_force_products(1) multiply by
// C through its Toeplitz form, after (0) by C's triangle, after (-1) by the
// cheaper (the default).
void stream_force_products(int route);

// The trace of the lag-covariance with the pending pairs (the squared
// Frobenius norm of the trajectory matrix).
double stream_trace(const stream_state &s);

// The trailing N values, oldest first (when seen >= N).
const double *stream_window(const stream_state &s);

// The state of a live handle that has seen N values; throws
// error(TOVREL_ERR_ARGUMENT) for null, error(TOVREL_ERR_STATE) otherwise.
const stream_state &stream_ready_state(const tovrel_stream *h);

}  // namespace tovrel::analysis

struct tovrel_stream {
  std::uint64_t magic;  // first, so that a freed handle loses it at once
  tovrel::analysis::stream_state s;
};
