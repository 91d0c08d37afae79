// Hankel products and convolutions.
//
// X v and X^T u are correlations with x. With p = min(L, K) the shorter
// side and P = max(L, K) the longer, both products are done by blocks of B
// values of the longer side: block b covers [t0, t0 + B), t0 = b B, and its
// segment s_b = x[t0 .. t0 + B + p - 1) holds every value that the p x B
// slice of X (or X^T) at t0 uses. With transforms F of a length M >= B + p - 1
// nothing wraps around, and
//   short side to long (u of p values): y[t0 + tau] = IFFT(F(s_b) . conj(F(u)))[tau],
//   long side to short (w of P values): y[i] = IFFT(sum_b F(s_b) . conj(F(w_b)))[i],
// w_b = w[t0 .. t0 + B). F(s_b) is kept for every block (about 8 P M / B
// bytes); a product costs 1 + nb transforms of length M, nb = ceil(P / B).
// One block (M >= n) is the plain product by transforms of the whole series;
// more, shorter ones cost about as many values but stay in the cache, which
// makes them faster (measured: bench/README.md). M is chosen to minimise
// (1 + nb) fft_time(M), among the lengths of fft_fast_size (fft.h).
//
// Direct sums cost L K multiply-adds a product; the transforms about
// FFT_COST per value and level, (1 + nb) M log2(M) / 2 of them (measured:
// the crossover is where the two are equal within 20 %). The cheaper runs.
//
// The Gram matrix of the shorter side, A[i][j] = sum_{l<q} x[i+l] x[j+l]
// (i, j < p, q = max(L, K): X X^T when L <= K, X^T X otherwise), moves along
// its diagonals by one value in and one out:
//   A[i+1][j+1] = A[i][j] + a[i+1] a[j+1] - b[i+1] b[j+1],
//   a[t] = x[t + q - 1], b[t] = x[t - 1] (t >= 1),
// so A = T + L_a L_a^T - L_b L_b^T, T the symmetric Toeplitz matrix of the
// first row c[d] = A[0][d], L_a the strictly lower triangular Toeplitz
// matrix L_a[i][r] = a[i - r] (r < i), L_b likewise. With transforms F of a
// length Mg >= 2p - 1 (no wrap-around): T is the corner of the circulant of
// t = (c[0], c[1], .., c[p-1], 0 .., c[p-1], .., c[1]), whose spectrum F(t)
// is real; L_a^T v is the correlation IFFT(conj(F(a')) F(v)) on [0, p), a' =
// (0, a[1], .., a[p-1]), and L_a w the convolution IFFT(F(a') F(w)) on
// [0, p). A q therefore costs the transforms of Mg of F(v); the two
// correlations, cut to [0, p), and their spectra; one inverse of
// F(t) F(v) + F(a') F(r_a) - F(b') F(r_b): independent of n, instead of
// the 2 (1 + nb) of the two Hankel products. The two real correlations go
// as one complex sequence r_a + i r_b (toeplitz_product), so that they take
// one complex transform each way instead of two real ones: 2 real and 2
// complex transforms of Mg, where 6 real ones took about 1.2 times as long
// (tovrel_bench_analysis gram, bench/README.md). The first row c is one
// long-to-short product of x[0 .. q) (once). For small p the matrix itself,
// built by the recurrence above from c (p^2 values), is cheaper still.
//
// Rounding (the Toeplitz route). A transform of length Mg errs by about
// eps log2(Mg) times the norm of what it transforms, so the product errs by
// about eps log2(Mg) (||C_t|| + ||C_a'||^2 + ||C_b'||^2) ||q||, where the
// circulants' norms are the largest |F(t)|, |F(a')|, |F(b')|: ||C_t|| <=
// sum_{|d|<p} |c[d]|, ||C_a'|| <= sum |a'|. Together with the error of c
// (one Hankel product: eps log2 M ||x|| ||x[0 .. q)|| in each value, at
// most sum_j |q_j| times that in each value of T q) this is a few
// eps log2(Mg) sigma_0^2 for the series measured: for a series of one sign
// (x = mu + small, the price-like walks), sum |c[d]| ~ 2 p q mu^2 ~
// 2 sigma_0^2 and (sum |a'|)^2 ~ p^2 mu^2 = sigma_0^2 p / q; for noise the
// circulants' norms are near ||T|| ~ sigma_0^2. The two Hankel products err
// alike (their circulants have norms (sum over a block's segment)^2, also
// about sigma_0^2 for one-signed series), so the Lanczos tolerance floor of
// truncated.cpp (16 eps sigma_0^2 for the Gram residuals) holds for both.
// As one complex sequence the two correlations share their rounding: each
// errs by eps log2(Mg) (||C_a'|| + ||C_b'||) ||q|| rather than by its own
// circulant's norm alone, which at most doubles the low-rank part's term
// (||C_a'|| + ||C_b'||)^2 <= 2 (||C_a'||^2 + ||C_b'||^2).
// The explicit matrix runs the recurrence in long double from c, so its
// values err by what c does plus one rounding.
// Series far from zero (1e4 plus noise in [-1, 1), or plus a walk of such
// steps) do not make the structured routes worse than the pair: measured
// against long-double sums at p = 500 .. 4000, the largest error of a value
// of A q was below 2.5e-17 sigma_0^2 ||q|| for every route, the Toeplitz
// route within 4 times the pair route's, the explicit matrix within 10 times
// (its product sums p terms in double). So neither centres the series nor
// falls back to the pair: the Lanczos floor above is far from these errors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "error.h"
#include "fft.h"
#include "hankel.h"
#include "vec4.h"

namespace tovrel::analysis {

namespace {

// Multiply-adds of a direct sum worth one value-level of a transform.
constexpr double FFT_COST = 1.3;

// y[i] = sum_{j < nv} a[i + j] v[j], i < ny.
void correlate_direct(const double *a, const double *v, std::size_t nv, double *y,
                      std::size_t ny) {
  for (std::size_t i = 0; i < ny; ++i) {
    const double *ai = a + i;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t j = 0;
    for (; j + 4 <= nv; j += 4) {
      s0 += ai[j] * v[j];
      s1 += ai[j + 1] * v[j + 1];
      s2 += ai[j + 2] * v[j + 2];
      s3 += ai[j + 3] * v[j + 3];
    }
    for (; j < nv; ++j) s0 += ai[j] * v[j];
    y[i] = (s0 + s1) + (s2 + s3);
  }
}

#if defined(__GNUC__)
#define TOVREL_HANKEL_RESTRICT __restrict__
#define TOVREL_HANKEL_INLINE inline __attribute__((always_inline))
#else
#define TOVREL_HANKEL_RESTRICT
#define TOVREL_HANKEL_INLINE inline
#endif

// out[k] = f[k] conj(g[k]) and acc[k] += f[k] conj(g[k]), k < h, written
// out: std::complex's operator* checks for infinities and NaNs, which keeps
// the loops from vectorising.
void multiply_conj(const cplx *f, const cplx *g, cplx *out, std::size_t h) {
  const double *TOVREL_HANKEL_RESTRICT a = reinterpret_cast<const double *>(f);
  const double *TOVREL_HANKEL_RESTRICT b = reinterpret_cast<const double *>(g);
  double *TOVREL_HANKEL_RESTRICT o = reinterpret_cast<double *>(out);
  for (std::size_t k = 0; k < 2 * h; k += 2) {
    o[k] = a[k] * b[k] + a[k + 1] * b[k + 1];
    o[k + 1] = a[k + 1] * b[k] - a[k] * b[k + 1];
  }
}

void add_multiply_conj(const cplx *f, const cplx *g, cplx *acc, std::size_t h) {
  const double *TOVREL_HANKEL_RESTRICT a = reinterpret_cast<const double *>(f);
  const double *TOVREL_HANKEL_RESTRICT b = reinterpret_cast<const double *>(g);
  double *TOVREL_HANKEL_RESTRICT o = reinterpret_cast<double *>(acc);
  for (std::size_t k = 0; k < 2 * h; k += 2) {
    o[k] += a[k] * b[k] + a[k + 1] * b[k + 1];
    o[k + 1] += a[k + 1] * b[k] - a[k] * b[k + 1];
  }
}

std::size_t block_count(std::size_t P, std::size_t p, std::size_t M) {
  const std::size_t B = M - p + 1;
  return (P + B - 1) / B;
}

double transform_cost(std::size_t count, std::size_t M) {
  return static_cast<double>(count) * static_cast<double>(M) * std::log2(static_cast<double>(M));
}

// The cheapest block transform length by the transforms' model of their
// passes (fft_time): among M = fft_fast_size(c p), c = 2, 3, 4.5, ..., up to
// the length of the whole series, and the shortest lengths that cut the
// long side into nb = 1 .. 16 blocks (fft_fast_size(ceil(P / nb) + p - 1),
// not below 2 p; more blocks are lengths near 2 p, which the first list
// has): at n = 10^6, L = 10^5 that adds 400000 values, 3 blocks, where the
// first list's best was 300000, 5 blocks.
std::size_t block_length(std::size_t n, std::size_t p, std::size_t P) {
  std::size_t best = 0;
  double best_cost = 0;
  auto consider = [&](std::size_t M) {
    const double cost = static_cast<double>(1 + block_count(P, p, M)) * fft_time(M);
    if (best == 0 || cost < best_cost || (cost == best_cost && M < best)) {
      best = M;
      best_cost = cost;
    }
  };
  for (double c = 2;; c *= 1.5) {
    const std::size_t M = fft_fast_size(std::min(static_cast<std::size_t>(c * static_cast<double>(p)), n));
    consider(M);
    if (M >= n) break;
  }
  for (std::size_t nb = 1; nb <= 16 && (P + nb - 1) / nb >= p; ++nb) consider(fft_fast_size((P + nb - 1) / nb + p - 1));
  return best;
}

// y = G v for the p x p column-major G, four columns at a time (one pass
// over y for four of G's columns: 1.5 times faster than one at p = 200).
inline void product_body(const double *G, std::size_t p, const double *v, double *y) {
  std::fill(y, y + p, 0.0);
  std::size_t j = 0;
  for (; j + 4 <= p; j += 4) {
    const double v0 = v[j], v1 = v[j + 1], v2 = v[j + 2], v3 = v[j + 3];
    const double *g0 = G + j * p, *g1 = g0 + p, *g2 = g1 + p, *g3 = g2 + p;
    for (std::size_t i = 0; i < p; ++i) y[i] += (g0[i] * v0 + g1[i] * v1) + (g2[i] * v2 + g3[i] * v3);
  }
  for (; j < p; ++j) {
    const double vj = v[j], *g = G + j * p;
    for (std::size_t i = 0; i < p; ++i) y[i] += g[i] * vj;
  }
}

// Compiled twice on x86-64 outside Windows, as the transforms' passes are
// (fft.cpp): for the baseline and for AVX2, taken when the processor has
// it (measured: 1.7 times faster at p = 200).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("avx2"))) void product_avx2(const double *G, std::size_t p, const double *v, double *y) {
  product_body(G, p, v, y);
}
const bool product_has_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
void square_product(const double *G, std::size_t p, const double *v, double *y) {
  if (product_has_avx2) return product_avx2(G, p, v, y);
  product_body(G, p, v, y);
}
#else
void square_product(const double *G, std::size_t p, const double *v, double *y) { product_body(G, p, v, y); }
#endif

// The Toeplitz route's loop over the spectra between its second complex
// transform and its inverse (toeplitz_product::apply; the one before its
// first complex transform is that transform's first pass, forward_conj_product).
// F(a'), F(b') in separate real and imaginary parts, v the interleaved
// spectrum of the real transform, (er, ei) the complex transform's arrays
// of Mg values; k <= half = Mg / 2.
struct toeplitz_spectra {
  const double *ar, *ai, *br, *bi, *t;  // F(a'), F(b'), F(t): half + 1 values each
};

// v[k] = F(t)[k] v[k] + F(a')[k] F(r_a)[k] - F(b')[k] F(r_b)[k], from E =
// F(r_a) - i F(r_b): F(r_a)[k] = (E[k] + conj E[Mg-k]) / 2, F(r_b)[k] =
// i (E[k] - conj E[Mg-k]) / 2.
TOVREL_HANKEL_INLINE void combine_at(const toeplitz_spectra &z, const double *er, const double *ei, std::size_t Mg,
                                     std::size_t k, double *v) {
  const std::size_t j = k == 0 ? 0 : Mg - k, r = 2 * k, i = r + 1;
  const double rar = 0.5 * (er[k] + er[j]), rai = 0.5 * (ei[k] - ei[j]);
  const double rbr = -0.5 * (ei[k] + ei[j]), rbi = 0.5 * (er[k] - er[j]);
  const double vr = z.t[k] * v[r] + (z.ar[k] * rar - z.ai[k] * rai) - (z.br[k] * rbr - z.bi[k] * rbi);
  const double vi = z.t[k] * v[i] + (z.ar[k] * rai + z.ai[k] * rar) - (z.br[k] * rbi + z.bi[k] * rbr);
  v[r] = vr;
  v[i] = vi;
}

// Four k at a time (their partners Mg - k the lanes reversed), k = 1 ..
// half - 1; the rest one at a time.
TOVREL_HANKEL_INLINE void combine_body(const toeplitz_spectra &z, const double *er, const double *ei, std::size_t Mg,
                                       double *v) {
  const std::size_t half = Mg / 2;
  combine_at(z, er, ei, Mg, 0, v);
  std::size_t k = 1;
#ifdef TOVREL_VEC4
  for (; k + 4 <= half; k += 4) {
    const vec4::v4 ekr = vec4::ld(er + k), eki = vec4::ld(ei + k);
    const vec4::v4 ejr = vec4::reversed(vec4::ld(er + Mg - k - 3)), eji = vec4::reversed(vec4::ld(ei + Mg - k - 3));
    const vec4::v4 rar = 0.5 * (ekr + ejr), rai = 0.5 * (eki - eji);
    const vec4::v4 rbr = -0.5 * (eki + eji), rbi = 0.5 * (ekr - ejr);
    vec4::v4 xr, xi;
    vec4::ld_pairs(v + 2 * k, xr, xi);
    const vec4::v4 ar = vec4::ld(z.ar + k), ai = vec4::ld(z.ai + k), br = vec4::ld(z.br + k), bi = vec4::ld(z.bi + k),
                   t = vec4::ld(z.t + k);
    const vec4::v4 yr = t * xr + (ar * rar - ai * rai) - (br * rbr - bi * rbi);
    const vec4::v4 yi = t * xi + (ar * rai + ai * rar) - (br * rbi + bi * rbr);
    vec4::st_pairs(v + 2 * k, yr, yi);
  }
#endif
  for (; k <= half; ++k) combine_at(z, er, ei, Mg, k, v);
}

// Compiled twice as square_product is: for the baseline and for AVX2.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("avx2"))) void combine_avx2(const toeplitz_spectra &z, const double *er, const double *ei,
                                                  std::size_t Mg, double *v) {
  combine_body(z, er, ei, Mg, v);
}
void combine(const toeplitz_spectra &z, const double *er, const double *ei, std::size_t Mg, double *v) {
  if (fft_uses_avx2()) return combine_avx2(z, er, ei, Mg, v);
  combine_body(z, er, ei, Mg, v);
}
#else
void combine(const toeplitz_spectra &z, const double *er, const double *ei, std::size_t Mg, double *v) {
  combine_body(z, er, ei, Mg, v);
}
#endif

// The pairs of short-to-long products take the Toeplitz route's complex
// transforms up to this length (fft_fast_size's range, fft.cpp).
constexpr std::size_t PAIR_LENGTHS_UP_TO = 24576;

// A complex transform of length M by the passes' model: those of the real
// transform of 2 M (fft_time) without its pass between the real and the
// complex transform and copies (1.03 a complex value).
double complex_time(std::size_t M) { return fft_time(2 * M) - 1.03 * static_cast<double>(M); }

// The work of one Gram product by each route (multiply-adds of a direct
// sum), measured against the pair's (tovrel_bench_analysis gram, p = 50 ..
// 20000): the Toeplitz route's transforms and products ran 15 % faster per
// value and level than the pair's, and 0.68 of the pair's since its two
// cut correlations went into one complex sequence (TOEPLITZ_COST: the
// Toeplitz route's times 0.77 of what they were, median over the table of
// bench/README.md, the pair's 0.97), and a multiply-add of
// the explicit matrix (square_product) costs 0.25 of a direct sum's
// (MATRIX_COST); with these the cheaper route was the measured faster one
// wherever the two differed by more than 15 %, and the explicit matrix is
// taken up to p = 230 or so (290 before the complex sequence). Its AVX2
// build is twice as fast at p <= 300, but from p = 400 (1.3 MB) on it
// leaves the core's own cache, and its time varied between 0.95 and 1.8
// times the Toeplitz route's from run to run.
constexpr double TOEPLITZ_COST = 0.68;
constexpr double MATRIX_COST = 0.25;

double toeplitz_gram_cost(std::size_t p) {
  const std::size_t Mg = fft_fast_size(2 * p - 1);
  return TOEPLITZ_COST * (FFT_COST / 2 * transform_cost(6, Mg) + 4.0 * static_cast<double>(Mg));
}

double matrix_gram_cost(std::size_t p) {
  return p <= GRAM_MATRIX_MAX ? MATRIX_COST * static_cast<double>(p) * static_cast<double>(p) : HUGE_VAL;
}

gram_route cheapest_gram(std::size_t n, std::size_t L) {
  const std::size_t K = n - L + 1, p = std::min(L, K);
  const double pair = 2 * hankel_product_cost(n, L), toep = toeplitz_gram_cost(p), mat = matrix_gram_cost(p);
  if (mat <= toep && mat <= pair) return gram_route::matrix;
  return toep < pair ? gram_route::toeplitz : gram_route::pair;
}

}  // namespace

struct hankel_plan {
  std::vector<double> x;
  std::size_t p = 0, P = 0;
  bool by_fft = false;
  std::size_t M = 0, B = 0, nb = 0, h = 0;  // block length, values, count; M / 2 + 1
  real_fft fft{4};
  std::vector<cplx> fs, fu, spectrum;  // fs: nb spectra of h values
  std::vector<double> buf, scratch;

  // The Gram matrix A = T + L_a L_a^T - L_b L_b^T (header of this file).
  std::size_t Mg = 0, hg = 0;     // its transform length, Mg / 2 + 1
  real_fft gfft{4};
  complex_fft cfft{4};                     // of length Mg: the two cut correlations
  std::unique_ptr<toeplitz_product> toeplitz;  // its spectra (toeplitz_product)
  std::vector<double> G;          // the explicit matrix (p x p), small p

  // c[d] = A[0][d] = sum_{l<q} x[l] x[d + l], d < p: the long-to-short
  // product of x[0 .. P).
  std::vector<double> first_row() {
    std::vector<double> c(p);
    long_to_short(x.data(), c.data());
    return c;
  }

  void prepare_toeplitz() {
    const std::vector<double> c = first_row();
    Mg = toeplitz_length(p);
    hg = Mg / 2 + 1;
    gfft = real_fft(Mg);
    cfft = complex_fft(Mg);
    toeplitz = std::make_unique<toeplitz_product>(p, P, gfft, cfft);
    toeplitz->set_window(x.data(), c.data());
  }

  void prepare_matrix() {
    const std::vector<double> c = first_row();
    const std::size_t q = P;
    G.assign(p * p, 0.0);
    // Down each diagonal d = i - j from A[d][0] = c[d], in long double.
    for (std::size_t d = 0; d < p; ++d) {
      long double acc = c[d];
      G[d] = static_cast<double>(acc);  // (i, j) = (d, 0), column-major
      for (std::size_t j = 1; j + d < p; ++j) {
        const std::size_t i = j + d;
        acc += static_cast<long double>(x[i + q - 1]) * x[j + q - 1] - static_cast<long double>(x[i - 1]) * x[j - 1];
        G[j * p + i] = G[i * p + j] = static_cast<double>(acc);
      }
      G[d * p] = G[d];
    }
  }

  // y = A v by the explicit matrix (square_product).
  void matrix_gram(const double *v, double *y) const { square_product(G.data(), p, v, y); }

  void prepare() {
    M = block_length(x.size(), p, P);
    B = M - p + 1;
    nb = block_count(P, p, M);
    h = M / 2 + 1;
    fft = real_fft(M);
    fs.resize(nb * h);
    fu.resize(h);
    spectrum.resize(h);
    buf.resize(M);
    for (std::size_t b = 0; b < nb; ++b) {
      const std::size_t t0 = b * B, len = std::min(B, P - t0) + p - 1;
      std::fill(buf.begin(), buf.end(), 0.0);
      std::copy(x.begin() + static_cast<std::ptrdiff_t>(t0), x.begin() + static_cast<std::ptrdiff_t>(t0 + len),
                buf.begin());
      fft.forward(buf.data(), fs.data() + b * h);
    }
  }

  // Two short-to-long products at once (short_to_long_pair): with z = u1 +
  // i u2 and Z = F(z) by a complex transform of length M2,
  //   y1[t0 + t] + i y2[t0 + t] = F(conj(F(s_b)) Z)[t] / M2, t < B2,
  // as sum_i s_b[i + t] u[i] = (1 / M2) sum_k conj(F(s_b)[k]) F(u)[k]
  // e^{-2 pi i k t / M2} and both sides are linear in u. A pair costs
  // 1 + nb2 complex transforms instead of 2 (1 + nb) real ones. The
  // transforms are the Toeplitz route's (M2 = Mg, their tables made once),
  // taken where the passes' model finds them cheaper than the single
  // products (as at n = 10^4, L = 2500: 4 complex transforms of 5120 values
  // for a pair instead of 4 real ones of 10240), up to the lengths the model
  // was fitted on (beyond, memory decides: fft.h). Each of u1, u2 goes in
  // scaled to unit norm and its product comes out scaled back, so that the
  // rounding of each product stays relative to its own vector's norm (the
  // transforms err by eps log2(M2) times the norm of z).
  bool pairs = false;
  std::size_t M2 = 0, B2 = 0, nb2 = 0, h2 = 0;
  std::vector<cplx> f2;             // nb2 spectra F(s_b) / M2 (h2 values each)
  std::vector<double> zr, zi;       // Z

  void prepare_pairs() {
    if (Mg == 0 || Mg > PAIR_LENGTHS_UP_TO) return;
    const double single = 2.0 * static_cast<double>(1 + nb) * fft_time(M);
    const double paired = static_cast<double>(1 + block_count(P, p, Mg)) * complex_time(Mg);
    pairs = paired < single;
    if (!pairs) return;
    M2 = Mg;
    B2 = M2 - p + 1;
    nb2 = block_count(P, p, M2);
    h2 = M2 / 2 + 1;
    std::vector<double> seg(M2);
    std::vector<cplx> spectrum_b(h2);
    f2.resize(nb2 * h2);
    zr.resize(M2);
    zi.resize(M2);
    const double scale = 1.0 / static_cast<double>(M2);
    for (std::size_t b = 0; b < nb2; ++b) {
      const std::size_t t0 = b * B2, len = std::min(B2, P - t0) + p - 1;
      std::fill(seg.begin(), seg.end(), 0.0);
      std::copy(x.begin() + static_cast<std::ptrdiff_t>(t0), x.begin() + static_cast<std::ptrdiff_t>(t0 + len),
                seg.begin());
      gfft.forward(seg.data(), spectrum_b.data());
      for (std::size_t k = 0; k < h2; ++k) f2[b * h2 + k] = scale * spectrum_b[k];
    }
  }

  // y1, y2 (P values each) from u1, u2 (p values each).
  void short_to_long_pair(const double *u1, const double *u2, double *y1, double *y2) {
    const std::size_t half = M2 / 2;
    complex_fft &cf = cfft;
    double *ir = cf.re(), *ii = cf.im();
    // (Four sums of squares each, side by side: one chain of additions took
    // four cycles a value.)
    double a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= p; i += 4)
      for (std::size_t l = 0; l < 4; ++l) a[l] += u1[i + l] * u1[i + l], b[l] += u2[i + l] * u2[i + l];
    double n1 = (a[0] + a[1]) + (a[2] + a[3]), n2 = (b[0] + b[1]) + (b[2] + b[3]);
    for (; i < p; ++i) n1 += u1[i] * u1[i], n2 += u2[i] * u2[i];
    // (A zero vector goes in as zeros and its product out as zeros. Times
    // 1 / norm, within an ulp of each quotient: the divisions, one at a time
    // in the baseline build, were a fifth of the pairs' own loops.)
    n1 = std::sqrt(n1);
    n2 = std::sqrt(n2);
    const double d1 = n1 > 0 ? 1.0 / n1 : 1.0, d2 = n2 > 0 ? 1.0 / n2 : 1.0;
    for (i = 0; i < p; ++i) ir[i] = u1[i] * d1, ii[i] = u2[i] * d2;
    const bool zero_half = p <= half;
    std::fill(ir + p, ir + (zero_half ? half : M2), 0.0);
    std::fill(ii + p, ii + (zero_half ? half : M2), 0.0);
    const double *Zr, *Zi;
    cf.forward(zero_half, Zr, Zi);
    // Z kept where the transform left it when that is in re() and im()
    // (forward_conj_product keeps them), else copied aside.
    if (Zr != cf.re()) {
      std::copy(Zr, Zr + M2, zr.begin());
      std::copy(Zi, Zi + M2, zi.begin());
      Zr = zr.data();
      Zi = zi.data();
    }
    for (std::size_t b = 0; b < nb2; ++b) {
      // conj(F(s_b)) Z, formed by the transform's first pass.
      const double *dr, *di;
      cf.forward_conj_product(f2.data() + b * h2, Zr, Zi, dr, di);
      const std::size_t t0 = b * B2, len = std::min(B2, P - t0);
      for (std::size_t t = 0; t < len; ++t) y1[t0 + t] = dr[t] * n1, y2[t0 + t] = di[t] * n2;
    }
  }

  // y (P values) from u (p values).
  void short_to_long(const double *u, double *y) {
    if (!by_fft) return correlate_direct(x.data(), u, p, y, P);
    // (u's transform skips the zero second half when u fits in the first.)
    std::fill(buf.begin(), buf.end(), 0.0);
    std::copy(u, u + p, buf.begin());
    if (p <= M / 2)
      fft.forward_half(buf.data(), fu.data());
    else
      fft.forward(buf.data(), fu.data());
    for (std::size_t b = 0; b < nb; ++b) {
      const cplx *f = fs.data() + b * h;
      multiply_conj(f, fu.data(), spectrum.data(), h);
      const std::size_t t0 = b * B;
      fft.inverse(spectrum.data(), y + t0, std::min(B, P - t0));
    }
  }

  // y (p values) from w (P values).
  void long_to_short(const double *w, double *y) {
    if (!by_fft) return correlate_direct(x.data(), w, P, y, p);
    std::fill(fu.begin(), fu.end(), cplx(0.0, 0.0));
    for (std::size_t b = 0; b < nb; ++b) {
      const std::size_t t0 = b * B, Bb = std::min(B, P - t0);
      std::copy(w + t0, w + t0 + Bb, buf.begin());
      std::fill(buf.begin() + static_cast<std::ptrdiff_t>(Bb), buf.end(), 0.0);
      if (Bb <= M / 2)
        fft.forward_half(buf.data(), spectrum.data());
      else
        fft.forward(buf.data(), spectrum.data());
      const cplx *f = fs.data() + b * h;
      add_multiply_conj(f, spectrum.data(), fu.data(), h);
    }
    fft.inverse(fu.data(), y, p);
  }
};

toeplitz_product::toeplitz_product(std::size_t p_, std::size_t q_, real_fft &rf, complex_fft &cf)
    : p(p_), q(q_), Mg(toeplitz_length(p_)), hg(Mg / 2 + 1), gfft(&rf), cfft(&cf) {
  if (rf.n != Mg || cf.n != Mg) fail(TOVREL_ERR_ARGUMENT, "transforms of %zu and %zu values for order %zu", rf.n, cf.n, p);
  ft.resize(hg);
  gbuf.assign(Mg, 0.0);
  far.resize(hg);
  fai.resize(hg);
  fbr.resize(hg);
  fbi.resize(hg);
  qr.resize(Mg);
  qi.resize(Mg);
  gv.resize(hg);
}

std::size_t toeplitz_length(std::size_t p) { return fft_fast_size(2 * p - 1); }

void toeplitz_product::set_window(const double *x, const double *c) {
  std::fill(gbuf.begin(), gbuf.end(), 0.0);
  gbuf[0] = c[0];
  for (std::size_t d = 1; d < p; ++d) gbuf[d] = gbuf[Mg - d] = c[d];
  gfft->forward(gbuf.data(), gv.data());
  for (std::size_t k = 0; k < hg; ++k) ft[k] = gv[k].real();
  // a'[s] = x[s + q - 1], b'[s] = x[s - 1], s = 1 .. p-1; a'[0] = b'[0] = 0.
  std::fill(gbuf.begin(), gbuf.end(), 0.0);
  for (std::size_t t = 1; t < p; ++t) gbuf[t] = x[t + q - 1];
  gfft->forward(gbuf.data(), gv.data());
  for (std::size_t k = 0; k < hg; ++k) far[k] = gv[k].real(), fai[k] = gv[k].imag();
  for (std::size_t t = 1; t < p; ++t) gbuf[t] = x[t - 1];
  gfft->forward(gbuf.data(), gv.data());
  for (std::size_t k = 0; k < hg; ++k) fbr[k] = gv[k].real(), fbi[k] = gv[k].imag();
  // Q = (F(a') - i F(b')) / Mg over the whole length (F(a'), F(b')
  // Hermitian: F[Mg - k] = conj F[k]).
  const double s = 1.0 / static_cast<double>(Mg);
  for (std::size_t k = 0; k < hg; ++k) {
    qr[k] = s * (far[k] + fbi[k]);
    qi[k] = s * (fai[k] - fbr[k]);
    if (k > 0 && 2 * k < Mg) {
      qr[Mg - k] = s * (far[k] - fbi[k]);
      qi[Mg - k] = -s * (fai[k] + fbr[k]);
    }
  }
}

// y = A v (p values) by the Toeplitz-plus-low-rank form, the two cut
// correlations r_a = L_a'^T v, r_b = L_b'^T v as one complex sequence
// (header of this file). With GA = conj(F(a')) F(v), GB = conj(F(b')) F(v)
// (Hermitian) and G = GA + i GB over the whole length Mg, IFFT(G) = r_a +
// i r_b before the cut, and IFFT(G) = conj(F(conj(G))) / Mg; so the
// complex transform of conj(G) / Mg = conj(F(v)) Q, Q = (F(a') - i F(b')) /
// Mg (set_window: all Mg values), formed by that transform's first pass as
// it reads F(v) (complex_fft::forward_conj_product: no loop over the
// spectra of its own), is D = r_a - i r_b, cut to [0, p),
// and that of the cut D is E = F(r_a) - i F(r_b), whence, by conjugate
// symmetry, F(r_a)[k] = (E[k] + conj E[Mg-k]) / 2 and F(r_b)[k] =
// i (E[k] - conj E[Mg-k]) / 2. (The complex products written out, as in
// multiply_conj.)
void toeplitz_product::apply(const double *v, double *y) {
  const std::size_t half = Mg / 2;  // p <= half, as Mg >= 2 p - 1
  std::copy(v, v + p, gbuf.begin());
  std::fill(gbuf.begin() + static_cast<std::ptrdiff_t>(p), gbuf.begin() + static_cast<std::ptrdiff_t>(half), 0.0);
  gfft->forward_half(gbuf.data(), gv.data());
  const toeplitz_spectra z{far.data(), fai.data(), fbr.data(), fbi.data(), ft.data()};
  const double *dr, *di;
  cfft->forward_conj_product(gv.data(), qr.data(), qi.data(), dr, di);
  {
    double *cr = cfft->re(), *ci = cfft->im();
    if (dr != cr) {
      std::copy(dr, dr + p, cr);
      std::copy(di, di + p, ci);
    }
    std::fill(cr + p, cr + half, 0.0);
    std::fill(ci + p, ci + half, 0.0);
  }
  const double *er, *ei;
  cfft->forward(true, er, ei);
  combine(z, er, ei, Mg, reinterpret_cast<double *>(gv.data()));
  gfft->inverse(gv.data(), y, p);
}


hankel::hankel(const double *x_, std::size_t n_, std::size_t L_, gram_route route_) : n(n_), L(L_) {
  if (L < 1 || L > n) fail(TOVREL_ERR_ARGUMENT, "window %zu is not within 1 .. %zu", L, n);
  K = n - L + 1;
  plan = std::make_shared<hankel_plan>();
  hankel_plan &q = *plan;
  q.x.assign(x_, x_ + n);
  q.p = std::min(L, K);
  q.P = std::max(L, K);
  q.by_fft = static_cast<double>(L) * static_cast<double>(K) > hankel_product_cost(n, L);
  if (q.by_fft) q.prepare();
  route = route_ == gram_route::cheapest ? cheapest_gram(n, L) : route_;
  if (route == gram_route::matrix && q.p > GRAM_MATRIX_MAX) route = gram_route::toeplitz;
  if (route == gram_route::toeplitz) q.prepare_toeplitz();
  if (route == gram_route::matrix) q.prepare_matrix();
  if (q.by_fft) q.prepare_pairs();
}

double gram_product_cost(std::size_t n, std::size_t L) {
  const std::size_t K = n - L + 1, p = std::min(L, K);
  return std::min({2 * hankel_product_cost(n, L), toeplitz_gram_cost(p), matrix_gram_cost(p)});
}

double hankel_product_cost(std::size_t n, std::size_t L) {
  const std::size_t K = n - L + 1, p = std::min(L, K), P = std::max(L, K), M = block_length(n, p, P);
  const double fft = FFT_COST / 2 * transform_cost(1 + block_count(P, p, M), M);
  return std::min(fft, static_cast<double>(L) * static_cast<double>(K));
}

void hankel::apply(const double *v, double *y, std::size_t m) const {
  std::size_t c = 0;
  if (L > K && plan->pairs)
    for (; c + 2 <= m; c += 2) plan->short_to_long_pair(v + c * K, v + (c + 1) * K, y + c * L, y + (c + 1) * L);
  for (; c < m; ++c) {
    if (L <= K) plan->long_to_short(v + c * K, y + c * L);
    else plan->short_to_long(v + c * K, y + c * L);
  }
}

void hankel::apply_t(const double *u, double *y, std::size_t m) const {
  std::size_t c = 0;
  if (L <= K && plan->pairs)
    for (; c + 2 <= m; c += 2) plan->short_to_long_pair(u + c * L, u + (c + 1) * L, y + c * K, y + (c + 1) * K);
  for (; c < m; ++c) {
    if (L <= K) plan->short_to_long(u + c * L, y + c * K);
    else plan->long_to_short(u + c * L, y + c * K);
  }
}

bool hankel::paired_products() const { return plan->pairs; }

void hankel::gram(const double *q, double *y, std::size_t m) const {
  const std::size_t p = plan->p;
  if (route == gram_route::toeplitz) {
    for (std::size_t c = 0; c < m; ++c) plan->toeplitz->apply(q + c * p, y + c * p);
    return;
  }
  if (route == gram_route::matrix) {
    for (std::size_t c = 0; c < m; ++c) plan->matrix_gram(q + c * p, y + c * p);
    return;
  }
  plan->scratch.resize(plan->P);
  for (std::size_t c = 0; c < m; ++c) {
    plan->short_to_long(q + c * p, plan->scratch.data());
    plan->long_to_short(plan->scratch.data(), y + c * p);
  }
}

void convolve(const double *a, std::size_t na, const double *b, std::size_t nb, double *out) {
  if (na == 0 || nb == 0) return;
  const std::size_t nout = na + nb - 1, nf = fft_size(nout);
  if (static_cast<double>(na) * static_cast<double>(nb) <= 1.5 * FFT_COST * transform_cost(1, nf)) {
    std::fill(out, out + nout, 0.0);
    for (std::size_t i = 0; i < na; ++i)
      for (std::size_t j = 0; j < nb; ++j) out[i + j] += a[i] * b[j];
    return;
  }
  real_fft fft(nf);
  std::vector<double> buf(nf, 0.0);
  std::vector<cplx> fa(nf / 2 + 1), fb(nf / 2 + 1);
  std::copy(a, a + na, buf.begin());
  fft.forward(buf.data(), fa.data());
  std::fill(buf.begin(), buf.end(), 0.0);
  std::copy(b, b + nb, buf.begin());
  fft.forward(buf.data(), fb.data());
  for (std::size_t k = 0; k < fa.size(); ++k) fa[k] *= fb[k];
  fft.inverse(fa.data(), buf.data());
  std::copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(nout), out);
}

}  // namespace tovrel::analysis
