// Real transforms of a length M = 2 N, N = 2^a 3^b 5^c, written here because
// the packaged permissive FFTs do not do this fast enough (measured in
// bench/README.md: Eigen's FFT module, the only one packaged for double
// precision under a permissive licence, took 3 to 4 times numpy's time at
// 2^17 .. 2^20 values).
//
// A real transform of M values is a complex one of N = M / 2 values
// z[k] = x[2k] + i x[2k+1], then a pass that separates the spectra of the
// even and odd values, E and O, and joins them: X[k] = E[k] + W^k O[k],
// W = e^{-2 pi i / M}.
//
// The complex transform is Stockham's autosort, passes of radix 4 (as many as
// the twos allow), then 2, 3 and 5, out of place between two buffers, no bit
// reversal, with the real and imaginary parts in separate arrays so that each
// pass is unit-stride arithmetic on four doubles at a time. Twiddle factors
// are tabulated per pass.
//
// Each such pass reads and writes the whole array, so beyond the caches the
// passes are bound by memory. From N = SPLIT_FROM up the transform is four
// steps instead (Bailey's): with N = R C and n = C n1 + n2, k = k1 + R k2,
//   X[k1 + R k2] = sum_n2 W_C^(n2 k2) W_N^(n2 k1) sum_n1 W_R^(n1 k1) x[C n1 + n2],
// (1) the transforms of length R down the columns, B columns at a time (a
// block that stays in the cache; the B columns are B interleaved transforms,
// which are the same Stockham passes at a stride B times larger), times the
// twiddles W_N^(n2 k1), written back in place; (2) the transforms of length C
// along the rows, G rows at a time, written transposed to their place k1 +
// R k2. Two passes over memory instead of one per radix. R and C are near
// sqrt(N); the last block of columns is narrower when B does not divide C,
// and the last group of rows when G does not divide R.
#include "fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "error.h"
#include "vec4.h"

namespace tovrel::analysis {

namespace {

// Four steps from N = 2^21 complex values (2^22 real ones): measured with
// `tovrel_bench_analysis fft`, one thread, the passes over the whole array
// were as fast up to 2^22 real values and 20 % slower at 2^23.
constexpr std::size_t SPLIT_FROM = std::size_t{1} << 21;

// The lengths of the complex transform: 2^a 3^b 5^c.
bool takes_half(std::size_t N) {
  if (N == 0) return false;
  for (std::size_t r : {2, 3, 5})
    while (N % r == 0) N /= r;
  return N == 1;
}

}  // namespace

// Of the lengths taken, those with N a multiple of 4 (or N = 2): their first
// pass is of radix 4, after which every pass runs at a stride of 4 or more,
// on full vectors (measured, one thread: 4500 values, N = 2 times odd, took
// about as long as 8192, and 4608 a little more than half that).
std::size_t fft_size(std::size_t at_least) {
  std::size_t N = std::max<std::size_t>((at_least + 1) / 2, 2);
  if (N > 2) N = (N + 3) / 4 * 4;
  while (!takes_half(N)) N += 4;
  return 2 * N;
}

namespace {
std::atomic<std::size_t> split_from{SPLIT_FROM};
// fft_time was fitted up to 24000 values, where a transform's arrays (about
// 0.5 MB) still fit in the core's own cache; beyond, memory decides: at
// n = 10^6, L = 10^5 the longer lengths it picked (204800 for 200000 and the
// blocks' likewise) took the truncated method from 0.36 to 0.44 s.
constexpr std::size_t FAST_LENGTHS_UP_TO = 24576;
// fft_time's lengths past the core's cache (fft.h): beyond 65536 values, a
// real transform's complex arrays (two pairs of 32768 values) are past its
// 512 KB.
constexpr std::size_t BEYOND_CACHE_FROM = 65536;
}  // namespace

double fft_time(std::size_t M) {
  std::size_t N = M / 2, twos = 0, threes = 0, fives = 0;
  while (N > 1 && N % 2 == 0) N /= 2, ++twos;
  while (N > 1 && N % 3 == 0) N /= 3, ++threes;
  while (N > 1 && N % 5 == 0) N /= 5, ++fives;
  // Per pass: radix 4, 2, 3, 5; in the core's cache and beyond it (fft.h).
  const bool beyond = M > BEYOND_CACHE_FROM;
  const double r4 = beyond ? 0.64 : 0.44, r2 = beyond ? 0.49 : 0.48, r3 = beyond ? 0.55 : 0.45,
               r5 = beyond ? 0.65 : 0.64;
  const double passes = r4 * static_cast<double>(twos / 2) + r2 * static_cast<double>(twos % 2) +
                        r3 * static_cast<double>(threes) + r5 * static_cast<double>(fives);
  return static_cast<double>(M / 2) * (passes + 1.03);
}

std::size_t fft_fast_size(std::size_t at_least) {
  std::size_t best = fft_size(at_least);
  const std::size_t from = best, top = std::min(2 * std::max<std::size_t>(at_least, 2), FAST_LENGTHS_UP_TO);
  double best_time = fft_time(best);
  // The lengths M = 8 2^a 3^b 5^c (N a multiple of 4) from fft_size's up,
  // made directly: a search by fft_size from each to the next took 6 % of
  // the truncated method's time at n = 1000 (the cost models ask often).
  for (std::size_t f5 = 8; f5 <= top; f5 *= 5)
    for (std::size_t f3 = f5; f3 <= top; f3 *= 3)
      for (std::size_t M = f3; M <= top; M *= 2) {
        if (M <= from) continue;
        const double t = fft_time(M);
        if (t < best_time || (t == best_time && M < best)) best = M, best_time = t;
      }
  return best;
}

namespace {

#if defined(__GNUC__)
#define TOVREL_INLINE inline __attribute__((always_inline))
#define TOVREL_RESTRICT __restrict__
#define TOVREL_IVDEP _Pragma("GCC ivdep")
#else
#define TOVREL_IVDEP
#define TOVREL_INLINE inline
#define TOVREL_RESTRICT
#endif

constexpr double TWO_PI = 6.283185307179586476925286766559;
constexpr std::size_t B = 8;        // columns per block of step (1)
constexpr std::size_t G = 8;        // rows per group of step (2)

// One pass of radix r of a transform of n values at stride s (Stockham's
// autosort, decimation in frequency): for p < m = n / r and q < s,
//   y[q + s (r p + k)] = w^(k p) sum_j x[q + s (p + j m)] e^{-2 pi i j k / r},
// k < r, w = e^{-2 pi i / n}; the next pass is of length m at stride r s.
// The radices are 4 (as many as the twos allow), then 2, 3 and 5.
struct stage {
  std::size_t n;
  unsigned r;
  std::vector<double> w;  // 2 (r - 1) rows of m: w^p, w^2p, ..., real and imaginary
  // The first pass of radix 4: w with the p of each full group of four in
  // the order p, p + 2, p + 1, p + 3 (that of the pairs split within the
  // 128-bit halves, pass_body's PAIRS).
  std::vector<double> w_lanes;
};

// The passes of a complex transform of length n.
struct stockham {
  std::size_t n = 0;
  std::vector<stage> stages;
};

// W_n^e for e < n by its angle.
void unit_root(std::size_t e, std::size_t n, double &c, double &s) {
  const double a = -TWO_PI * static_cast<double>(e) / static_cast<double>(n);
  c = std::cos(a);
  s = std::sin(a);
}

// W_n^e for e < count (count <= n): by the angle for e <= n / 8 and, n a
// multiple of 8, the rest by the circle's symmetries, W^(n/4 - f) = (-s, -c),
// W^(n/4 + f) = (s, -c), W^(n/2 + f) = (-c, -s) for W^f = (c, s): an eighth
// of the cosines and sines (a transform's tables took a third of the time
// of making a hankel at n = 10^4, L = 2500, most of it in them). The values
// from the angle are those of unit_root(e, n); the others agree with it to
// within an ulp or so.
void unit_roots(std::size_t n, std::size_t count, std::vector<double> &c, std::vector<double> &s) {
  c.resize(count);
  s.resize(count);
  if (n % 8 != 0) {
    for (std::size_t e = 0; e < count; ++e) unit_root(e, n, c[e], s[e]);
    return;
  }
  // (Each value from one of a smaller index, so the first count stand alone.)
  const std::size_t q = n / 4, h = n / 2;
  std::size_t e = 0;
  for (; e < count && 8 * e <= n; ++e) unit_root(e, n, c[e], s[e]);
  for (; e < count && e <= q; ++e) c[e] = -s[q - e], s[e] = -c[q - e];
  for (; e < count && e <= h; ++e) c[e] = s[e - q], s[e] = -c[e - q];
  for (; e < count; ++e) c[e] = -c[e - h], s[e] = -s[e - h];
}

// lanes: with the first pass's w_lanes (the real transforms' forward first
// pass reads its pairs in that order; the complex transform has no use for it).
stockham make_stockham(std::size_t N, bool lanes = true) {
  stockham st;
  st.n = N;
  std::vector<unsigned> radices;
  std::size_t n = N;
  while (n % 4 == 0) radices.push_back(4), n /= 4;
  for (unsigned r : {2u, 3u, 5u})
    while (n % r == 0) radices.push_back(r), n /= r;
  // W_n^e = W_N^(e N / n) for each pass's length n.
  std::vector<double> rc, rs;
  unit_roots(N, N, rc, rs);
  n = N;
  for (unsigned r : radices) {
    const std::size_t m = n / r;
    stage ps{n, r, std::vector<double>(2 * (r - 1) * m), {}};
    for (std::size_t p = 0; p < m; ++p)
      for (std::size_t j = 1; j < r; ++j) {
        const std::size_t e = (j * p) % n * (N / n);
        ps.w[(2 * (j - 1)) * m + p] = rc[e];
        ps.w[(2 * (j - 1) + 1) * m + p] = rs[e];
      }
    if (lanes && n == N && r == 4) {
      ps.w_lanes = ps.w;
      for (std::size_t row = 0; row < 2 * (r - 1); ++row)
        for (std::size_t p = 0; p + 4 <= m; p += 4) std::swap(ps.w_lanes[row * m + p + 1], ps.w_lanes[row * m + p + 2]);
    }
    st.stages.push_back(std::move(ps));
    n = m;
  }
  return st;
}

#ifdef TOVREL_VEC4
using vec4::ld;
using vec4::ld_pairs;
using vec4::reversed;
using vec4::splat;
using vec4::st;
using vec4::st_pairs;
using vec4::v4;
// Rows a..d of a 4 x 4 block to its columns.
TOVREL_INLINE void transpose4(v4 &a, v4 &b, v4 &c, v4 &d) {
  const v4 t0 = TOVREL_SHUFFLE(a, b, 0, 4, 2, 6), t1 = TOVREL_SHUFFLE(a, b, 1, 5, 3, 7);
  const v4 t2 = TOVREL_SHUFFLE(c, d, 0, 4, 2, 6), t3 = TOVREL_SHUFFLE(c, d, 1, 5, 3, 7);
  a = TOVREL_SHUFFLE(t0, t2, 0, 1, 4, 5);
  b = TOVREL_SHUFFLE(t1, t3, 0, 1, 4, 5);
  c = TOVREL_SHUFFLE(t0, t2, 2, 3, 6, 7);
  d = TOVREL_SHUFFLE(t1, t3, 2, 3, 6, 7);
}
#define TOVREL_FFT_VECTOR 1
#endif

// The transform of R values in place (re[j], im[j]), on scalars or on four
// lanes at once.
template <unsigned R, class T>
TOVREL_INLINE void dft_small(T *re, T *im) {
  if constexpr (R == 2) {
    const T ar = re[0], ai = im[0];
    re[0] = ar + re[1];
    im[0] = ai + im[1];
    re[1] = ar - re[1];
    im[1] = ai - im[1];
  } else if constexpr (R == 3) {
    // y1,2 = a - (b + c) / 2 -+ i (sqrt 3 / 2) (b - c)
    const T h = T{} + 0.86602540378443864676;
    const T sr = re[1] + re[2], si = im[1] + im[2], dr = re[1] - re[2], di = im[1] - im[2];
    const T mr = re[0] - 0.5 * sr, mi = im[0] - 0.5 * si;
    re[0] += sr;
    im[0] += si;
    re[1] = mr + h * di;
    im[1] = mi - h * dr;
    re[2] = mr - h * di;
    im[2] = mi + h * dr;
  } else if constexpr (R == 4) {
    const T apcr = re[0] + re[2], apci = im[0] + im[2], amcr = re[0] - re[2], amci = im[0] - im[2];
    const T bpdr = re[1] + re[3], bpdi = im[1] + im[3], bmdr = re[1] - re[3], bmdi = im[1] - im[3];
    re[0] = apcr + bpdr;
    im[0] = apci + bpdi;
    re[1] = amcr + bmdi;  // (a - c) - i (b - d)
    im[1] = amci - bmdr;
    re[2] = apcr - bpdr;
    im[2] = apci - bpdi;
    re[3] = amcr - bmdi;  // (a - c) + i (b - d)
    im[3] = amci + bmdr;
  } else {
    static_assert(R == 5, "radix 2, 3, 4 or 5");
    // With t1 = b + e, t2 = c + d, t3 = b - e, t4 = c - d:
    //   y1,4 = a + c1 t1 + c2 t2 -+ i (s1 t3 + s2 t4),
    //   y2,3 = a + c2 t1 + c1 t2 -+ i (s2 t3 - s1 t4),
    // c_j = cos(2 pi j / 5), s_j = sin(2 pi j / 5).
    const T c1 = T{} + 0.30901699437494742410, c2 = T{} - 0.80901699437494742410;
    const T s1 = T{} + 0.95105651629515357212, s2 = T{} + 0.58778525229247312917;
    const T t1r = re[1] + re[4], t1i = im[1] + im[4], t2r = re[2] + re[3], t2i = im[2] + im[3];
    const T t3r = re[1] - re[4], t3i = im[1] - im[4], t4r = re[2] - re[3], t4i = im[2] - im[3];
    const T m1r = re[0] + c1 * t1r + c2 * t2r, m1i = im[0] + c1 * t1i + c2 * t2i;
    const T m2r = re[0] + c2 * t1r + c1 * t2r, m2i = im[0] + c2 * t1i + c1 * t2i;
    const T n1r = s1 * t3r + s2 * t4r, n1i = s1 * t3i + s2 * t4i;
    const T n2r = s2 * t3r - s1 * t4r, n2i = s2 * t3i - s1 * t4i;
    re[0] += t1r + t2r;
    im[0] += t1i + t2i;
    re[1] = m1r + n1i;
    im[1] = m1i - n1r;
    re[4] = m1r - n1i;
    im[4] = m1i + n1r;
    re[2] = m2r + n2i;
    im[2] = m2i - n2r;
    re[3] = m2r - n2i;
    im[3] = m2i + n2r;
  }
}

// dft_small<4> of a, b, 0, 0 (a first pass whose input's second half is
// zero): y0 = a + b, y1 = a - i b, y2 = a - b, y3 = a + i b.
template <class T>
TOVREL_INLINE void dft4_half(T *re, T *im) {
  const T ar = re[0], ai = im[0], br = re[1], bi = im[1];
  re[0] = ar + br;
  im[0] = ai + bi;
  re[1] = ar + bi;
  im[1] = ai - br;
  re[2] = ar - br;
  im[2] = ai - bi;
  re[3] = ar - bi;
  im[3] = ai + br;
}

// v[k] *= w_k, k = 1 .. R - 1 (the twiddles of one butterfly).
template <unsigned R, class T>
TOVREL_INLINE void twiddle(T *re, T *im, const T *wr, const T *wi) {
  for (unsigned k = 1; k < R; ++k) {
    const T r = re[k], i = im[k];
    re[k] = wr[k] * r - wi[k] * i;
    im[k] = wr[k] * i + wi[k] * r;
  }
}

// PAIRS: the first pass (s = 1) reading x[t] = xr[2t] + i xr[2t + 1] (the
// real input of a forward transform, two values a complex one). HALF: the
// first pass (radix 4) of an input whose second half is zero: the inputs
// x[p + j m], j = 2, 3, are not read, and the butterflies are dft4_half.
// PRODUCT (the first pass, radix 4): the input is x[t] = conj(H[t]) (xr[t] +
// i xi[t]) for the Hermitian H whose first n/2 + 1 values are interleaved in
// H: conj(H[t]) for t < n/2 (the inputs j = 0, 1), H[n - t] for t >= n/2
// (j = 2, 3: the lanes reversed), multiplied in as they are read.
template <unsigned R, bool PAIRS = false, bool HALF = false, bool PRODUCT = false>
TOVREL_INLINE void pass_body(const stage &ps, std::size_t s, const double *TOVREL_RESTRICT xr,
                             const double *TOVREL_RESTRICT xi, double *TOVREL_RESTRICT yr, double *TOVREL_RESTRICT yi,
                             const double *TOVREL_RESTRICT H = nullptr) {
  static_assert(!HALF || R == 4, "the half-zero first pass is of radix 4");
  static_assert(!PRODUCT || (R == 4 && !PAIRS && !HALF), "the product's first pass is of radix 4, whole");
  const std::size_t m = ps.n / R;
  const double *TOVREL_RESTRICT W = ps.w.data();
  if (s == 1) {
    // The first pass: one butterfly per p, so four values of p go in the
    // lanes, and (radix 4) the four outputs of each are transposed into place.
    std::size_t p = 0;
#ifdef TOVREL_FFT_VECTOR
    if constexpr (R == 4)
      for (; p + 4 <= m; p += 4) {
        // PAIRS: the values split within the 128-bit halves only, so that
        // the lanes hold p, p + 2, p + 1, p + 3 (the twiddles of w_lanes,
        // the outputs stored to match).
        const double *TOVREL_RESTRICT Wp = PAIRS ? ps.w_lanes.data() : W;
        v4 re[4], im[4], wr[4], wi[4];
        for (unsigned j = 0; j < (HALF ? 2 : 4); ++j) {
          if constexpr (PAIRS) {
            const v4 a = ld(xr + 2 * (p + j * m)), b = ld(xr + 2 * (p + j * m) + 4);
            re[j] = TOVREL_SHUFFLE(a, b, 0, 4, 2, 6);
            im[j] = TOVREL_SHUFFLE(a, b, 1, 5, 3, 7);
          } else {
            re[j] = ld(xr + p + j * m);
            im[j] = ld(xi + p + j * m);
          }
          if constexpr (PRODUCT) {
            const std::size_t t = p + j * m;
            v4 hr, hi;
            const v4 zr = re[j], zi = im[j];
            if (j < 2) {
              ld_pairs(H + 2 * t, hr, hi);
              re[j] = hr * zr + hi * zi;
              im[j] = hr * zi - hi * zr;
            } else {
              ld_pairs<true>(H + 2 * (ps.n - t - 3), hr, hi);
              re[j] = hr * zr - hi * zi;
              im[j] = hr * zi + hi * zr;
            }
          }
        }
        for (unsigned k = 1; k < 4; ++k) {
          wr[k] = ld(Wp + (2 * (k - 1)) * m + p);
          wi[k] = ld(Wp + (2 * (k - 1) + 1) * m + p);
        }
        if constexpr (HALF)
          dft4_half(re, im);
        else
          dft_small<4>(re, im);
        twiddle<4>(re, im, wr, wi);
        transpose4(re[0], re[1], re[2], re[3]);
        transpose4(im[0], im[1], im[2], im[3]);
        for (unsigned j = 0; j < 4; ++j) {
          const unsigned at = PAIRS && (j == 1 || j == 2) ? 3 - j : j;
          st(yr + 4 * p + 4 * at, re[j]);
          st(yi + 4 * p + 4 * at, im[j]);
        }
      }
#endif
    for (; p < m; ++p) {
      double re[R], im[R], wr[R], wi[R];
      for (unsigned j = 0; j < R; ++j) {
        if (HALF && j >= 2) {
          re[j] = im[j] = 0.0;
          continue;
        }
        re[j] = PAIRS ? xr[2 * (p + j * m)] : xr[p + j * m];
        im[j] = PAIRS ? xr[2 * (p + j * m) + 1] : xi[p + j * m];
        if constexpr (PRODUCT) {
          const std::size_t t = p + j * m, u = 2 * t < ps.n ? t : ps.n - t;
          const double hr = H[2 * u], hi = 2 * t < ps.n ? -H[2 * u + 1] : H[2 * u + 1];
          const double zr = re[j], zi = im[j];
          re[j] = hr * zr - hi * zi;
          im[j] = hr * zi + hi * zr;
        }
      }
      for (unsigned k = 1; k < R; ++k) {
        wr[k] = W[(2 * (k - 1)) * m + p];
        wi[k] = W[(2 * (k - 1) + 1) * m + p];
      }
      dft_small<R>(re, im);
      twiddle<R>(re, im, wr, wi);
      for (unsigned k = 0; k < R; ++k) {
        yr[R * p + k] = re[k];
        yi[R * p + k] = im[k];
      }
    }
    return;
  }
  const std::size_t j_step = s * m;
#ifdef TOVREL_FFT_VECTOR
  if (s == 4) {
    // One vector a butterfly (the second pass after one of radix 4): the
    // twiddles broadcast straight from the table, none kept for a loop over q.
    for (std::size_t p = 0; p < m; ++p) {
      v4 re[R], im[R], vr[R], vi[R];
      for (unsigned j = 0; j < R; ++j) {
        re[j] = ld(xr + 4 * p + j * j_step);
        im[j] = ld(xi + 4 * p + j * j_step);
      }
      for (unsigned k = 1; k < R; ++k) {
        vr[k] = splat(W[(2 * (k - 1)) * m + p]);
        vi[k] = splat(W[(2 * (k - 1) + 1) * m + p]);
      }
      dft_small<R>(re, im);
      twiddle<R>(re, im, vr, vi);
      for (unsigned k = 0; k < R; ++k) {
        st(yr + 4 * (R * p + k), re[k]);
        st(yi + 4 * (R * p + k), im[k]);
      }
    }
    return;
  }
#endif
  for (std::size_t p = 0; p < m; ++p) {
    double wr[R], wi[R];
    for (unsigned k = 1; k < R; ++k) {
      wr[k] = W[(2 * (k - 1)) * m + p];
      wi[k] = W[(2 * (k - 1) + 1) * m + p];
    }
    const double *a_r = xr + s * p, *a_i = xi + s * p;
    double *y_r = yr + s * R * p, *y_i = yi + s * R * p;
    std::size_t q = 0;
#ifdef TOVREL_FFT_VECTOR
    v4 vr[R], vi[R];
    for (unsigned k = 1; k < R; ++k) {
      vr[k] = splat(wr[k]);
      vi[k] = splat(wi[k]);
    }
    for (; q + 4 <= s; q += 4) {
      v4 re[R], im[R];
      for (unsigned j = 0; j < R; ++j) {
        re[j] = ld(a_r + j * j_step + q);
        im[j] = ld(a_i + j * j_step + q);
      }
      dft_small<R>(re, im);
      if (p != 0) twiddle<R>(re, im, vr, vi);
      for (unsigned k = 0; k < R; ++k) {
        st(y_r + k * s + q, re[k]);
        st(y_i + k * s + q, im[k]);
      }
    }
#endif
    for (; q < s; ++q) {
      double re[R], im[R];
      for (unsigned j = 0; j < R; ++j) {
        re[j] = a_r[j * j_step + q];
        im[j] = a_i[j * j_step + q];
      }
      dft_small<R>(re, im);
      twiddle<R>(re, im, wr, wi);
      for (unsigned k = 0; k < R; ++k) {
        y_r[k * s + q] = re[k];
        y_i[k * s + q] = im[k];
      }
    }
  }
}

// The transforms of s0 interleaved sequences x[b + s0 t], b < s0, t < n,
// between x and y; true when the result ended in y. With pairs (s0 = 1), the
// first pass reads its input there, as pass_body's PAIRS, instead of x.
// half (s0 = 1, the first pass of radix 4): the input's second half is
// zero, as pass_body's HALF. product (s0 = 1, the first pass of radix 4):
// the first pass reads its input from (zr, zi) times conj(H), as pass_body's
// PRODUCT, instead of from x.
TOVREL_INLINE bool run_body(const stockham &st, std::size_t s0, double *xr, double *xi, double *yr, double *yi,
                            const double *pairs = nullptr, bool half = false, const double *product = nullptr,
                            const double *zr = nullptr, const double *zi = nullptr) {
  bool in_y = false;
  std::size_t s = s0;
  for (const stage &ps : st.stages) {
    if (product) {
      pass_body<4, false, false, true>(ps, 1, zr, zi, yr, yi, product);
      product = nullptr;
    } else if (half) {
      if (pairs)
        pass_body<4, true, true>(ps, 1, pairs, nullptr, yr, yi);
      else
        pass_body<4, false, true>(ps, 1, xr, xi, yr, yi);
      pairs = nullptr;
      half = false;
    } else if (pairs) {
      switch (ps.r) {
        case 2: pass_body<2, true>(ps, 1, pairs, nullptr, yr, yi); break;
        case 3: pass_body<3, true>(ps, 1, pairs, nullptr, yr, yi); break;
        case 4: pass_body<4, true>(ps, 1, pairs, nullptr, yr, yi); break;
        default: pass_body<5, true>(ps, 1, pairs, nullptr, yr, yi); break;
      }
      pairs = nullptr;
    } else
      switch (ps.r) {
        case 2: pass_body<2>(ps, s, xr, xi, yr, yi); break;
        case 3: pass_body<3>(ps, s, xr, xi, yr, yi); break;
        case 4: pass_body<4>(ps, s, xr, xi, yr, yi); break;
        default: pass_body<5>(ps, s, xr, xi, yr, yi); break;
      }
    std::swap(xr, yr);
    std::swap(xi, yi);
    in_y = !in_y;
    s *= ps.r;
  }
  return in_y;
}

std::atomic<bool> force_generic{false};

// Doubles from a 64-byte boundary.
struct aligned {
  std::vector<double> v;
  double *p = nullptr;
  // skew: 64-byte lines past the boundary, so that buffers of the same size
  // do not all start at the same offset in a page (loads that look like
  // they depend on stores 4 KB away stall).
  void resize(std::size_t n, std::size_t skew) {
    v.assign(n + 8 * (skew + 1), 0.0);
    const auto a = reinterpret_cast<std::uintptr_t>(v.data());
    p = v.data() + ((64 - a % 64) % 64) / sizeof(double) + 8 * skew;
  }
};

}  // namespace

struct real_fft_impl {
  std::size_t M = 0, N = 0;
  bool split = false;
  std::size_t R = 0, C = 0;     // N = R C when split
  stockham whole, col, row;     // length N; when split, R and C
  std::vector<double> lr, li;   // W_N^(b k1), k1 < R, b < B, at [k1 B + b]
  unsigned h = 0;               // W_N^e = hi[e >> h] lo[e & (2^h - 1)]
  std::vector<double> hr, hi, lor, loi;
  std::vector<double> wr, wi;   // W^k, k = 0 .. N / 2
  // (ar, ai): the input of the complex transform, rows of C values P apart
  // (P = C + 8 when split, against cache conflicts between rows); the
  // others: the output and the scratch of the passes.
  std::size_t P = 0;
  aligned ar, ai, br, bi, tr, ti, ur, ui;
  // half_first: the first pass skips a zero second half (whole, radix 4);
  // otherwise such an input, and an inverse's output cut short when split,
  // go through pad (M values, zero from N on).
  bool half_first = false;
  std::vector<double> pad;
  void (*forward_fn)(real_fft_impl &, const double *, cplx *, bool) = nullptr;
  void (*inverse_fn)(real_fft_impl &, const cplx *, double *, std::size_t) = nullptr;

  explicit real_fft_impl(std::size_t M_);
};

namespace {

// Step (1) of the four: the columns of (ar, ai), rows P apart, in place.
// The columns c .. c + bw - 1 (bw = WIDTH when WIDTH is not 0: the full
// blocks, with the loops over the block's columns of a fixed length).
template <std::size_t WIDTH>
TOVREL_INLINE void column_block(real_fft_impl &f, std::size_t c, std::size_t width) {
  const std::size_t bw = WIDTH ? WIDTH : width;
  const std::size_t R = f.R, P = f.P;
  double *TOVREL_RESTRICT ar = f.ar.p, *TOVREL_RESTRICT ai = f.ai.p;
  double *tr = f.tr.p, *ti = f.ti.p, *ur = f.ur.p, *ui = f.ui.p;
  const std::size_t mask = (std::size_t{1} << f.h) - 1;
  for (std::size_t n1 = 0; n1 < R; ++n1)
    for (std::size_t b = 0; b < bw; ++b) {
      tr[n1 * bw + b] = ar[n1 * P + c + b];
      ti[n1 * bw + b] = ai[n1 * P + c + b];
    }
  const bool in_u = run_body(f.col, bw, tr, ti, ur, ui);
  const double *TOVREL_RESTRICT sr = in_u ? ur : tr, *TOVREL_RESTRICT si = in_u ? ui : ti;
  const double *TOVREL_RESTRICT lr = f.lr.data(), *TOVREL_RESTRICT li = f.li.data();
  for (std::size_t k1 = 0; k1 < R; ++k1) {
    const std::size_t e = c * k1, e1 = e >> f.h, e0 = e & mask;
    const double gr = f.hr[e1] * f.lor[e0] - f.hi[e1] * f.loi[e0];
    const double gi = f.hr[e1] * f.loi[e0] + f.hi[e1] * f.lor[e0];
    double *TOVREL_RESTRICT dr = ar + k1 * P + c, *TOVREL_RESTRICT di = ai + k1 * P + c;
    for (std::size_t b = 0; b < bw; ++b) {
      const double wr = gr * lr[k1 * B + b] - gi * li[k1 * B + b];
      const double wi = gr * li[k1 * B + b] + gi * lr[k1 * B + b];
      const double vr = sr[k1 * bw + b], vi = si[k1 * bw + b];
      dr[b] = vr * wr - vi * wi;
      di[b] = vr * wi + vi * wr;
    }
  }
}

TOVREL_INLINE void columns_body(real_fft_impl &f) {
  std::size_t c = 0;
  for (; c + B <= f.C; c += B) column_block<B>(f, c, B);
  if (c < f.C) column_block<0>(f, c, f.C - c);
}

// Step (2) for the rows k0 .. k0 + gw - 1 (gw = WIDTH when not 0).
template <std::size_t WIDTH>
TOVREL_INLINE void row_group(real_fft_impl &f, std::size_t k0, std::size_t width, double *out, double scale) {
  const std::size_t gw = WIDTH ? WIDTH : width;
  const std::size_t R = f.R, C = f.C, P = f.P;
  double *ar = f.ar.p, *ai = f.ai.p;
  double *TOVREL_RESTRICT br = f.br.p, *TOVREL_RESTRICT bi = f.bi.p;
  const double *res_r[G], *res_i[G];
  for (std::size_t g = 0; g < gw; ++g) {
    double *xr = ar + (k0 + g) * P, *xi = ai + (k0 + g) * P;
    double *yr = f.tr.p + g * C, *yi = f.ti.p + g * C;
    const bool in_y = run_body(f.row, 1, xr, xi, yr, yi);
    res_r[g] = in_y ? yr : xr;
    res_i[g] = in_y ? yi : xi;
  }
  if (out) {
    for (std::size_t k2 = 0; k2 < C; ++k2) {
      double *TOVREL_RESTRICT o = out + 2 * (k0 + R * k2);
      for (std::size_t g = 0; g < gw; ++g) {
        o[2 * g] = res_r[g][k2] * scale;
        o[2 * g + 1] = -res_i[g][k2] * scale;
      }
    }
  } else {
    for (std::size_t k2 = 0; k2 < C; ++k2)
      for (std::size_t g = 0; g < gw; ++g) {
        br[k0 + g + R * k2] = res_r[g][k2];
        bi[k0 + g + R * k2] = res_i[g][k2];
      }
  }
}

// Step (2): the rows of (ar, ai), written to their place k1 + R k2: into
// (br, bi), or, when out is given, as out[2k] = scale Re, out[2k+1] =
// -scale Im (the end of an inverse transform).
TOVREL_INLINE void rows_body(real_fft_impl &f, double *out, double scale) {
  std::size_t k0 = 0;
  for (; k0 + G <= f.R; k0 += G) row_group<G>(f, k0, G, out, scale);
  if (k0 < f.R) row_group<0>(f, k0, f.R - k0, out, scale);
}

TOVREL_INLINE void forward_body(real_fft_impl &f, const double *in, cplx *out, bool half) {
  const std::size_t N = f.N;
  if (half && !f.half_first) {
    if (f.pad.size() != f.M) f.pad.assign(f.M, 0.0);
    std::copy(in, in + N, f.pad.begin());
    in = f.pad.data();
    half = false;
  }
  const double *zr, *zi;
  if (f.split) {
    double *TOVREL_RESTRICT ar = f.ar.p, *TOVREL_RESTRICT ai = f.ai.p;
    for (std::size_t r = 0; r < N / f.C; ++r)
      for (std::size_t k = 0; k < f.C; ++k) {
        ar[r * f.P + k] = in[2 * (r * f.C + k)];
        ai[r * f.P + k] = in[2 * (r * f.C + k) + 1];
      }
    columns_body(f);
    rows_body(f, nullptr, 1.0);
    zr = f.br.p;
    zi = f.bi.p;
  } else {
    double *ar = f.ar.p, *ai = f.ai.p;
    const bool in_b = run_body(f.whole, 1, ar, ai, f.br.p, f.bi.p, in, half);
    zr = in_b ? f.br.p : ar;
    zi = in_b ? f.bi.p : ai;
  }
  // E = (Z[k] + conj Z[N-k]) / 2, O = (Z[k] - conj Z[N-k]) / (2 i),
  // X[k] = E + W^k O and X[N-k] = conj E + W^(N-k) conj O, W^(N-k) = -conj W^k.
  double *TOVREL_RESTRICT o = reinterpret_cast<double *>(out);
  o[0] = zr[0] + zi[0];
  o[1] = 0.0;
  o[2 * N] = zr[0] - zi[0];
  o[2 * N + 1] = 0.0;
  const double *TOVREL_RESTRICT wr = f.wr.data(), *TOVREL_RESTRICT wi = f.wi.data();
  if (N % 2 == 0) {
    o[N] = zr[N / 2];  // X[N/2] = E - i O, both real there
    o[N + 1] = -zi[N / 2];
  }
  std::size_t k = 1;
#ifdef TOVREL_FFT_VECTOR
  // Four k at once, and their partners N - k (the lanes reversed).
  for (; 2 * (k + 3) < N; k += 4) {
    const std::size_t j = N - k - 3;
    const v4 akr = ld(zr + k), aki = ld(zi + k), ajr = reversed(ld(zr + j)), aji = reversed(ld(zi + j));
    const v4 er = 0.5 * (akr + ajr), ei = 0.5 * (aki - aji);
    const v4 or_ = 0.5 * (aki + aji), oi = -0.5 * (akr - ajr);
    const v4 c = ld(wr + k), s = ld(wi + k);
    const v4 pr = c * or_ - s * oi, pi = c * oi + s * or_;
    st_pairs(o + 2 * k, er + pr, ei + pi);
    st_pairs<true>(o + 2 * j, er - pr, pi - ei);
  }
#endif
  for (; 2 * k < N; ++k) {
    const std::size_t j = N - k;
    const double er = 0.5 * (zr[k] + zr[j]), ei = 0.5 * (zi[k] - zi[j]);
    const double or_ = 0.5 * (zi[k] + zi[j]), oi = -0.5 * (zr[k] - zr[j]);
    const double c = wr[k], s = wi[k];
    const double pr = c * or_ - s * oi, pi = c * oi + s * or_;
    o[2 * k] = er + pr;
    o[2 * k + 1] = ei + pi;
    o[2 * j] = er - pr;
    o[2 * j + 1] = pi - ei;
  }
}

// The first pass of an inverse transform, into (ar, ai) (rows of C values P
// apart): Z[k] = E[k] + i O[k], E = (X[k] + conj X[N-k]) / 2,
// O = (X[k] - conj X[N-k]) W^-k / 2, conjugated, for a forward transform.
// By pairs k, N - k: E[N-k] = conj E[k] and O[N-k] = conj O[k], so that a
// pair takes one twiddle and no branch (measured, `tovrel_bench_analysis
// fft`: a forward and an inverse transform together 5 to 10 % faster from
// 1024 to 15360 values than with one k at a time).
template <bool SPLIT>
TOVREL_INLINE void inverse_prepare(real_fft_impl &f, const cplx *in) {
  const std::size_t N = f.N, C = f.C, P = f.P;
  double *TOVREL_RESTRICT ar = f.ar.p, *TOVREL_RESTRICT ai = f.ai.p;
  const double *TOVREL_RESTRICT x = reinterpret_cast<const double *>(in);
  const double *TOVREL_RESTRICT wr = f.wr.data(), *TOVREL_RESTRICT wi = f.wi.data();
  const auto at = [&](std::size_t k) { return SPLIT ? k / C * P + k % C : k; };
  // k = 0 (X[N] its partner) and, N even, k = N / 2 (its own).
  ar[0] = 0.5 * (x[0] + x[2 * N]) - 0.5 * (x[1] + x[2 * N + 1]);
  ai[0] = -(0.5 * (x[1] - x[2 * N + 1]) + 0.5 * (x[0] - x[2 * N]));
  if (N % 2 == 0) {
    const std::size_t k = N / 2;
    const double di = x[2 * k + 1];
    ar[at(k)] = x[2 * k] - di * wr[k];
    ai[at(k)] = -di * wi[k];
  }
  std::size_t k = 1;
#ifdef TOVREL_FFT_VECTOR
  // Four k at once, and their partners N - k (the lanes reversed).
  if constexpr (!SPLIT)
    for (; 2 * (k + 3) < N; k += 4) {
      const std::size_t j = N - k - 3;
      v4 xkr, xki, xjr, xji;
      ld_pairs(x + 2 * k, xkr, xki);
      ld_pairs<true>(x + 2 * j, xjr, xji);
      const v4 er = 0.5 * (xkr + xjr), ei = 0.5 * (xki - xji);
      const v4 dr = 0.5 * (xkr - xjr), di = 0.5 * (xki + xji);
      const v4 c = ld(wr + k), s = ld(wi + k);
      const v4 or_ = dr * c + di * s, oi = di * c - dr * s;
      st(ar + k, er - oi);
      st(ai + k, -(ei + or_));
      st(ar + j, reversed(er + oi));
      st(ai + j, reversed(ei - or_));
    }
#endif
  TOVREL_IVDEP
  for (; k < (N + 1) / 2; ++k) {
    const std::size_t j = N - k;
    const double er = 0.5 * (x[2 * k] + x[2 * j]), ei = 0.5 * (x[2 * k + 1] - x[2 * j + 1]);
    const double dr = 0.5 * (x[2 * k] - x[2 * j]), di = 0.5 * (x[2 * k + 1] + x[2 * j + 1]);
    const double c = wr[k], s = wi[k];
    const double or_ = dr * c + di * s, oi = di * c - dr * s;  // times conj(W^k)
    ar[at(k)] = er - oi;
    ai[at(k)] = -(ei + or_);
    ar[at(j)] = er + oi;
    ai[at(j)] = ei - or_;
  }
}

// The first count values of the output (count <= M).
TOVREL_INLINE void inverse_body(real_fft_impl &f, const cplx *in, double *out, std::size_t count) {
  const std::size_t N = f.N;
  if (f.split) inverse_prepare<true>(f, in);
  else inverse_prepare<false>(f, in);
  const double scale = 1.0 / static_cast<double>(N);
  if (f.split) {
    columns_body(f);
    if (count == f.M) return rows_body(f, out, scale);
    if (f.pad.size() != f.M) f.pad.assign(f.M, 0.0);
    rows_body(f, f.pad.data(), scale);
    std::copy(f.pad.begin(), f.pad.begin() + static_cast<std::ptrdiff_t>(count), out);
    std::fill(f.pad.begin() + static_cast<std::ptrdiff_t>(N), f.pad.end(), 0.0);
    return;
  }
  const bool in_b = run_body(f.whole, 1, f.ar.p, f.ai.p, f.br.p, f.bi.p);
  const double *TOVREL_RESTRICT zr = in_b ? f.br.p : f.ar.p, *TOVREL_RESTRICT zi = in_b ? f.bi.p : f.ai.p;
  std::size_t k = 0;
#ifdef TOVREL_FFT_VECTOR
  for (; 2 * k + 8 <= count; k += 4) st_pairs(out + 2 * k, ld(zr + k) * scale, ld(zi + k) * -scale);
#endif
  for (; 2 * k + 2 <= count; ++k) {
    out[2 * k] = zr[k] * scale;
    out[2 * k + 1] = -zi[k] * scale;
  }
  if (2 * k < count) out[2 * k] = zr[k] * scale;
}

void forward_generic(real_fft_impl &f, const double *in, cplx *out, bool half) { forward_body(f, in, out, half); }
void inverse_generic(real_fft_impl &f, const cplx *in, double *out, std::size_t count) {
  inverse_body(f, in, out, count);
}

// The whole transform compiled a second time on x86-64 Linux and macOS for
// AVX2 and FMA (fft.cpp alone is built with -ffp-contract=fast), taken when
// the processor has both (twice as many doubles per instruction, a multiply
// and an add in one). Not on Windows, where GCC does not align the stack for
// AVX spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define TOVREL_FFT_AVX2 1
__attribute__((target("avx2,fma"))) void forward_avx2(real_fft_impl &f, const double *in, cplx *out, bool half) {
  forward_body(f, in, out, half);
}
__attribute__((target("avx2,fma"))) void inverse_avx2(real_fft_impl &f, const cplx *in, double *out,
                                                      std::size_t count) {
  inverse_body(f, in, out, count);
}
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return yes;
}
#else
bool has_avx2() { return false; }
#endif


}  // namespace

void fft_force_generic(bool on) { force_generic.store(on); }

bool fft_uses_avx2() { return has_avx2() && !force_generic.load(); }

void fft_split_from(std::size_t n) { split_from.store(n ? n : SPLIT_FROM); }

real_fft_impl::real_fft_impl(std::size_t M_) : M(M_), N(M_ / 2) {
  split = N >= split_from.load();
  if (split) {
    // R and C near sqrt(N): the prime factors, the largest first, each to
    // the smaller of the two.
    R = C = 1;
    std::size_t rest = N;
    for (std::size_t r : {5, 3, 2})
      while (rest % r == 0) {
        (R < C ? R : C) *= r;
        rest /= r;
      }
    unsigned lg = 0;
    while ((std::size_t{1} << lg) < N) ++lg;
    col = make_stockham(R);
    row = make_stockham(C);
    lr.resize(R * B);
    li.resize(R * B);
    for (std::size_t k1 = 0; k1 < R; ++k1)
      for (std::size_t b = 0; b < B; ++b) unit_root(k1 * b, N, lr[k1 * B + b], li[k1 * B + b]);
    h = (lg + 1) / 2;
    const std::size_t nh = ((N - 1) >> h) + 1;
    hr.resize(nh);
    hi.resize(nh);
    for (std::size_t i = 0; i < nh; ++i) unit_root(i << h, N, hr[i], hi[i]);
    lor.resize(std::size_t{1} << h);
    loi.resize(std::size_t{1} << h);
    for (std::size_t j = 0; j < (std::size_t{1} << h); ++j) unit_root(j, N, lor[j], loi[j]);
    P = C + 8;
    const std::size_t scratch = std::max(R * B, G * C);
    tr.resize(scratch, 9);
    ti.resize(scratch, 11);
    ur.resize(R * B, 13);
    ui.resize(R * B, 15);
  } else {
    whole = make_stockham(N);
    C = P = N;
    half_first = whole.stages.front().r == 4;
  }
  unit_roots(M, N / 2 + 1, wr, wi);
  ar.resize(N / C * P, 0);
  ai.resize(N / C * P, 2);
  br.resize(N, 5);
  bi.resize(N, 7);
  forward_fn = forward_generic;
  inverse_fn = inverse_generic;
#ifdef TOVREL_FFT_AVX2
  if (fft_uses_avx2()) {
    forward_fn = forward_avx2;
    inverse_fn = inverse_avx2;
  }
#endif
}

real_fft::real_fft(std::size_t n_) : n(n_) {
  if (n < 4 || n % 2 != 0 || !takes_half(n / 2)) fail(TOVREL_ERR_INTERNAL, "no real transform of length %zu", n);
  impl = std::make_unique<real_fft_impl>(n);
}
real_fft::~real_fft() = default;
real_fft::real_fft(real_fft &&) noexcept = default;
real_fft &real_fft::operator=(real_fft &&) noexcept = default;

void real_fft::forward(const double *in, cplx *out) { impl->forward_fn(*impl, in, out, false); }

void real_fft::forward_half(const double *in, cplx *out) { impl->forward_fn(*impl, in, out, true); }

void real_fft::inverse(const cplx *in, double *out, std::size_t count) {
  impl->inverse_fn(*impl, in, out, std::min(count, n));
}

// The complex transform: the same passes (Stockham's, of the whole length).
struct complex_fft_impl {
  std::size_t n = 0;
  stockham whole;
  aligned ar, ai, br, bi, cr, ci;  // (cr, ci): forward_conj_product's third buffer, made when first needed
  bool half_first = false;
  void (*forward_fn)(complex_fft_impl &, bool, const double *&, const double *&, const double *, const double *,
                     const double *) = nullptr;
};

namespace {

// h (with zr, zi): the input is conj(h) (zr + i zi) (complex_fft::
// forward_conj_product), formed by the first pass (of radix 4: n is a
// multiple of 4).
TOVREL_INLINE void complex_body(complex_fft_impl &f, bool half, const double *&re, const double *&im,
                                const double *h, const double *zr, const double *zi) {
  if (half && !f.half_first) {
    std::fill(f.ar.p + f.n / 2, f.ar.p + f.n, 0.0);
    std::fill(f.ai.p + f.n / 2, f.ai.p + f.n, 0.0);
    half = false;
  }
  // z in (ar, ai): the passes go between (br, bi) and (cr, ci), and z stays.
  double *xr = f.ar.p, *xi = f.ai.p;
  if (h && zr == f.ar.p) {
    if (f.cr.v.empty()) f.cr.resize(f.n, 9), f.ci.resize(f.n, 11);
    xr = f.cr.p, xi = f.ci.p;
  }
  const bool in_b = run_body(f.whole, 1, xr, xi, f.br.p, f.bi.p, nullptr, half, h, zr, zi);
  re = in_b ? f.br.p : xr;
  im = in_b ? f.bi.p : xi;
}

void complex_generic(complex_fft_impl &f, bool half, const double *&re, const double *&im, const double *h,
                     const double *zr, const double *zi) {
  complex_body(f, half, re, im, h, zr, zi);
}
#ifdef TOVREL_FFT_AVX2
__attribute__((target("avx2,fma"))) void complex_avx2(complex_fft_impl &f, bool half, const double *&re,
                                                      const double *&im, const double *h, const double *zr,
                                                      const double *zi) {
  complex_body(f, half, re, im, h, zr, zi);
}
#endif

}  // namespace

complex_fft::complex_fft(std::size_t n_) : n(n_) {
  if (n < 4 || n % 4 != 0 || !takes_half(n)) fail(TOVREL_ERR_INTERNAL, "no complex transform of length %zu", n);
  impl = std::make_unique<complex_fft_impl>();
  complex_fft_impl &f = *impl;
  f.n = n;
  f.whole = make_stockham(n, false);
  f.half_first = f.whole.stages.front().r == 4;
  f.ar.resize(n, 0);
  f.ai.resize(n, 2);
  f.br.resize(n, 5);
  f.bi.resize(n, 7);
  f.forward_fn = complex_generic;
#ifdef TOVREL_FFT_AVX2
  if (fft_uses_avx2()) f.forward_fn = complex_avx2;
#endif
}
complex_fft::~complex_fft() = default;
complex_fft::complex_fft(complex_fft &&) noexcept = default;
complex_fft &complex_fft::operator=(complex_fft &&) noexcept = default;
double *complex_fft::re() { return impl->ar.p; }
double *complex_fft::im() { return impl->ai.p; }
void complex_fft::forward(bool half, const double *&out_re, const double *&out_im) {
  impl->forward_fn(*impl, half, out_re, out_im, nullptr, nullptr, nullptr);
}
void complex_fft::forward_conj_product(const cplx *h, const double *zr, const double *zi, const double *&out_re,
                                       const double *&out_im) {
  impl->forward_fn(*impl, false, out_re, out_im, reinterpret_cast<const double *>(h), zr, zi);
}

}  // namespace tovrel::analysis
