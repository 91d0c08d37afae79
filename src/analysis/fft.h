// Real discrete Fourier transforms of one length, the layer under the Hankel
// products and the convolutions.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace tovrel::analysis {

using cplx = std::complex<double>;

// The smallest length >= at_least of the form 2 N, N = 2 or N = 4 2^a 3^b 5^c:
// the fastest of the lengths the transform takes (it takes every 2 N,
// N = 2^a 3^b 5^c).
std::size_t fft_size(std::size_t at_least);

// The time of a transform of length M (a value of fft_size) by a model of its
// passes, in nanoseconds of one thread of the machine it was fitted on (only
// the ratios between lengths matter): per complex value of N = M / 2,
// 0.44 for each pass of radix 4, 0.48 of radix 2, 0.45 of radix 3, 0.64 of
// radix 5, and 1.03 for the rest (the pass between the real and the complex
// transform, the copies). Fitted to `tovrel_bench_analysis fft-lengths`
// (every length from 1000 to 24000 values: within 3 % rms, 11 % at worst).
// Since the real split and the first passes were made faster, the transforms
// take about 0.8 of these times; a fit to the faster ones (0.47 radix 4, 0.41
// radix 2, 0.47 radix 3, 0.66 radix 5, 0.11 the rest: 2.5 % rms, 9 % at
// worst, against 3.9 % and 14 % for these scaled by 0.8) picks lengths whose
// measured times, summed over every at_least from 1000 to 12000, differ from
// those of these picks by 0.01 %, so these were kept. Beyond 65536 values,
// where the arrays leave the core's cache and each pass goes to memory, a
// pass costs about as much whatever its radix: 0.64 radix 4, 0.49 radix 2,
// 0.55 radix 3, 0.65 radix 5 (the rest as above; fitted to every length
// from 30000 to 1.1 million, forward of a zero second half and inverse:
// 11 % rms, where the in-cache costs were 17 % off, the lengths of many
// twos the most: 327680 took 1.27 times its time by them, 300000 1.06).
// (From 24576 instead, the pairs of products, whose complex transforms of
// up to 24576 values are costed as real ones of twice that, were refused
// at p = 7000 .. 12000 where they are 10-24 % faster.)
double fft_time(std::size_t M);

// Of the lengths from fft_size(at_least) up to twice at_least, the one of
// least fft_time (the smaller on a tie), among those up to 24576 values (the
// range the model was fitted on, where the arrays stay in the core's own
// cache; above it, fft_size(at_least)): 2048 values instead of 2000
// (measured 3.0-3.4 us against 3.8-4.1), 5120 instead of 5000.
std::size_t fft_fast_size(std::size_t at_least);

// For the tests: the transforms made after fft_force_generic(true) take the
// generic passes even where the processor has AVX2; false restores the
// choice by processor. fft_uses_avx2() says which ones a transform made now
// would take.
void fft_force_generic(bool on);
bool fft_uses_avx2();
// For the tests: the transforms made after fft_split_from(n) take four
// steps (columns, then rows) from n complex values up, that is from 2 n real
// ones; 0 restores the default (2^21 complex values).
void fft_split_from(std::size_t n);

struct real_fft_impl;

// A real transform of length n (a value of fft_size; others are refused).
// Not for use by two threads at once: each caller keeps its own.
struct real_fft {
  std::size_t n = 0;
  explicit real_fft(std::size_t n);
  ~real_fft();
  real_fft(real_fft &&) noexcept;
  real_fft &operator=(real_fft &&) noexcept;
  // out[k] = sum_t in[t] e^{-2 pi i k t / n}, k = 0 .. n/2 (n/2 + 1 values).
  void forward(const double *in, cplx *out);
  // The same for an input whose second half is zero: in[t] for t < n/2 only
  // are read (the first pass of radix 4 then skips the half of its
  // arithmetic that the zeros would take).
  void forward_half(const double *in, cplx *out);
  // out[t] = (1/n) sum_k in[k] e^{2 pi i k t / n} over the full Hermitian
  // spectrum whose first n/2 + 1 values are in: out[t] for t < count (count
  // <= n; n values by default), the rest not written.
  void inverse(const cplx *in, double *out, std::size_t count);
  void inverse(const cplx *in, double *out) { inverse(in, out, n); }

 private:
  std::unique_ptr<real_fft_impl> impl;
};

struct complex_fft_impl;

// A complex transform of length n (n = 4 2^a 3^b 5^c; others are refused) on
// separate real and imaginary parts: X[k] = sum_t x[t] e^{-2 pi i k t / n}.
// The input is written to re() and im() (n values each), and forward gives
// where the result is: buffers of the object, valid until the next call;
// the input is overwritten. half: the input's second half (t >= n/2) is
// taken as zero and not read. Not for use by two threads at once.
struct complex_fft {
  std::size_t n = 0;
  explicit complex_fft(std::size_t n);
  ~complex_fft();
  complex_fft(complex_fft &&) noexcept;
  complex_fft &operator=(complex_fft &&) noexcept;
  double *re();
  double *im();
  void forward(bool half, const double *&out_re, const double *&out_im);
  // The transform of x[t] = conj(h[t]) (zr[t] + i zi[t]), t < n, for the
  // Hermitian h (h[n - t] = conj(h[t])) whose first n/2 + 1 values are
  // given: the product is formed as the first pass reads its input, with
  // no pass of its own. (zr, zi) may be re() and im(), which then keep
  // them (the passes go through a third pair of arrays: a transform of the
  // same z by another h needs no copy of it); the result as forward's.
  void forward_conj_product(const cplx *h, const double *zr, const double *zi, const double *&out_re,
                            const double *&out_im);

 private:
  std::unique_ptr<complex_fft_impl> impl;
};

}  // namespace tovrel::analysis
