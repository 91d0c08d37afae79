// The two ways of diagonal_average() (core.h) to sum the antidiagonals of
// sum_c a_c b_c^T (a: L x r, b: K x r, column-major) into out (L + K - 1
// values): directly, in L K r multiply-adds, or by real transforms of a
// length nf >= L + K - 1, in 2 r + 1 transforms.
#pragma once

#include <cstddef>

namespace tovrel::analysis {

void antidiagonal_sums(const double *a, std::size_t L, const double *b, std::size_t K, std::size_t r,
                       bool by_fft, double *out);

// The sums s0 .. s0 + m - 1 of the same (s0 + m <= L + K - 1) into out (m
// values): directly, in one multiply-add per term and triple, or by transforms
// of a length nf >= max(s0 + m, L + K - 1 - s0, L, K) whose wrapped-around
// sums fall outside the span, whichever costs less by the rule below.
void antidiagonal_sums_span(const double *a, std::size_t L, const double *b, std::size_t K,
                            std::size_t r, std::size_t s0, std::size_t m, double *out);

// The choice of diagonal_average() for these sizes: by transforms when
// L K > 8 nf log2(nf), nf = fft_size(L + K - 1). Measured one thread
// (n, L, r; direct / transforms): (300, 64, 2) 0.012 / 0.026 ms,
// (1000, 50, 10) 0.16 / 0.26, (500, 100, 20) 0.31 / 0.28, (2000, 100, 10)
// 0.76 / 0.58, (1000, 200, 20) 1.3 / 0.52, (5000, 1000, 20) 21.5 / 1.7:
// the two cost the same near L K = 8 nf log2(nf).
bool diagonal_average_by_fft(std::size_t L, std::size_t K);

}  // namespace tovrel::analysis
