// Products with the trajectory matrix X (L x K, X[i][j] = x[i + j]) without
// forming it, and convolutions: by FFT where that is cheaper, directly for
// short lengths.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "fft.h"

namespace tovrel::analysis {

struct hankel_plan;  // the FFT of x and the scratch of the products

// How hankel::gram multiplies by the Gram matrix (see hankel.cpp): two
// Hankel products (X^T then X, or X then X^T), the Toeplitz-plus-low-rank
// form by transforms of about 2 min(L, K) values, or the explicit matrix;
// `cheapest` takes the cheapest by the cost model.
enum class gram_route { cheapest, pair, toeplitz, matrix };
// The explicit matrix is kept only up to this shorter side (8 p^2 bytes);
// beyond it `matrix` means `toeplitz`.
constexpr std::size_t GRAM_MATRIX_MAX = 512;

struct hankel {
  std::size_t n = 0, L = 0, K = 0;
  gram_route route = gram_route::pair;  // the one that gram() takes
  std::shared_ptr<hankel_plan> plan;
  hankel(const double *x, std::size_t n, std::size_t L, gram_route route = gram_route::cheapest);
  // y = X v for m vectors at once: v is K x m, y is L x m, column-major.
  void apply(const double *v, double *y, std::size_t m = 1) const;
  // y = X^T u for m vectors at once: u is L x m, y is K x m, column-major.
  void apply_t(const double *u, double *y, std::size_t m = 1) const;
  // Whether apply and apply_t make the products from the shorter side to the
  // longer two at a time (by complex transforms: hankel.cpp).
  bool paired_products() const;
  // y = G q for m vectors at once, G the Gram matrix of the shorter side
  // (X X^T when L <= K, X^T X otherwise): q and y are min(L, K) x m.
  void gram(const double *q, double *y, std::size_t m = 1) const;
};

// y = A v for the Gram matrix A (p x p) of a Hankel matrix whose shorter
// side is p and longer side q, A[i][j] = sum_{l<q} w[i+l] w[j+l] for the
// p + q - 1 values w, by its Toeplitz-plus-low-rank form A = T + L_a L_a^T -
// L_b L_b^T (hankel.cpp): 2 real and 2 complex transforms of Mg =
// toeplitz_length(p) values a product. (Nothing requires p <= q: the form
// holds for X X^T of any L x K Hankel matrix, p = L, q = K.) The transforms
// are the caller's, of length Mg, shared with whatever else it does with
// them (hankel_plan's pairs); everything else is allocated at construction,
// so that set_window and apply allocate nothing.
struct toeplitz_product {
  std::size_t p = 0, q = 0, Mg = 0, hg = 0;  // hg = Mg / 2 + 1
  toeplitz_product(std::size_t p, std::size_t q, real_fft &rf, complex_fft &cf);
  // The spectra of T's circulant (from A's first row c, p values) and of
  // the head and tail of w (p + q - 1 values): three real transforms.
  void set_window(const double *w, const double *c);
  // y = A v (p values each; v and y may not overlap).
  void apply(const double *v, double *y);

 private:
  real_fft *gfft;
  complex_fft *cfft;
  std::vector<double> ft, gbuf;            // F(t) (real: hg values), scratch of Mg
  std::vector<double> far, fai, fbr, fbi;  // F(a'), F(b'): real and imaginary parts
  std::vector<double> qr, qi;              // (F(a') - i F(b')) / Mg, all Mg values
  std::vector<cplx> gv;                    // scratch spectrum
};

// The transform length of toeplitz_product for order p: fft_fast_size(2p - 1).
std::size_t toeplitz_length(std::size_t p);

// The work of one product X v or X^T u for a series of n values and window
// L, in multiply-adds of a direct sum (the cheaper of the direct sums and the
// transforms that hankel picks).
double hankel_product_cost(std::size_t n, std::size_t L);

// The work of one product with the Gram matrix of the shorter side by the
// cheapest route, in the same units.
double gram_product_cost(std::size_t n, std::size_t L);

// The full linear convolution: out[t] = sum over i + j = t of a[i] b[j],
// na + nb - 1 values.
void convolve(const double *a, std::size_t na, const double *b, std::size_t nb, double *out);

}  // namespace tovrel::analysis
