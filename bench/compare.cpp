// The library against its literal reference, in one process, on price-like
// random walks (common.h): speed per workload, identical output bits, the peak
// heap of one long call, and the elimination kernel's share of the core's
// multiply + subtract peak. Then, unless told otherwise, the same workloads in
// a textbook numpy SSA (numpy_ssa.py), for the ratio library / numpy.
//
//   tovrel_compare [--quick] [--only a,b,...] [--no-numpy] [--data DIR]
//
// Times are medians over repetitions that alternate reference and library
// (ref, lib, ref, lib, ...); a sample of a short workload repeats it until the
// sample lasts about 20 ms (5 ms with --quick) and divides. Every sample's
// outputs are compared bit for bit (a NaN matches any NaN).
//
// The targets (the ratios of a-e, the heap of m, the kernel share of k) come
// from the project's issue 6 ("Speed"); they are reported, never asserted.
#include <immintrin.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eigen/eigen.h"
#include "matrix/matrix.h"
#include "reference.h"
#include "ssa/ssa.h"
#include "tovrel.h"
#include "common.h"

// ---- peak heap: every allocation of the process passes through here ----
//
// The counter runs only around one measured call, so the caller's buffers
// (allocated before) do not count. Sizes are the allocator's usable sizes.

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
bool counting = false;
long long heapnow = 0, heappeak = 0;

inline void *noted(void *p) {
  if (counting && p) {
    heapnow += static_cast<long long>(malloc_usable_size(p));
    if (heapnow > heappeak) heappeak = heapnow;
  }
  return p;
}
inline void forget(void *p) {
  if (counting && p) heapnow -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void *malloc(size_t n) { return noted(__libc_malloc(n)); }
void *calloc(size_t n, size_t s) { return noted(__libc_calloc(n, s)); }
void *realloc(void *p, size_t n) {
  forget(p);
  return noted(__libc_realloc(p, n));
}
void free(void *p) {
  forget(p);
  __libc_free(p);
}
void *memalign(size_t a, size_t n) { return noted(__libc_memalign(a, n)); }
void *aligned_alloc(size_t a, size_t n) { return noted(__libc_memalign(a, n)); }
int posix_memalign(void **out, size_t a, size_t n) {
  void *p = noted(__libc_memalign(a, n));
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

namespace {

using tovrel_bench::walk;
using tovrel_bench::WALKS;
using clk = std::chrono::steady_clock;

double msince(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct options {
  bool quick = false;
  bool numpy = true;
  std::string only;  // workload letters; empty: all
  std::string data;  // where the series and timings go for numpy
  int reps() const { return quick ? 3 : 7; }
  double samplems() const { return quick ? 5.0 : 20.0; }
  bool wants(char id) const { return only.empty() || only.find(id) != std::string::npos; }
};

// ---- the workloads ----

enum kind { SSAPCA, FASTSINGULAR, ROLLING };

struct workload {
  char id;
  const char *what;
  kind k;
  int n, window;
  int a, b;  // component, or first and last
  double target;  // reference time / library time, at least
};

// Rolling: 200 calls whose series end at values 1001 ... 1200 of a walk of
// 1200, each on the trailing 1000 values.
constexpr int ROLLCALLS = 200;

const workload WORKLOADS[] = {
    {'a', "ssapca n=500 L=50 c=0", SSAPCA, 500, 50, 0, 0, 15},
    {'b', "ssapca n=1000 L=200 c=0", SSAPCA, 1000, 200, 0, 0, 25},
    {'c', "fastsingular n=1000 L=200 0..20", FASTSINGULAR, 1000, 200, 0, 20, 100},
    {'d', "ssapca n=5000 L=200 c=3", SSAPCA, 5000, 200, 3, 0, 25},
    {'e', "rolling 200 x ssapca n=1000 L=100 c=0", ROLLING, 1000, 100, 0, 0, 20},
};

int serieslength(const workload &w) { return w.k == ROLLING ? w.n + ROLLCALLS : w.n; }
int outlength(const workload &w) { return w.k == ROLLING ? w.n * ROLLCALLS : w.n; }

struct impl {
  void (*ssa)(const double *, int, int, int, double *);
  void (*fast)(const double *, int, int, int, int, double *);
};
const impl LIB{ssapca, fastsingular};
const impl REF{ref_ssapca, ref_fastsingular};

void runonce(const workload &w, const impl &f, const double *s, double *out) {
  switch (w.k) {
    case SSAPCA: f.ssa(s, w.n, w.window, w.a, out); break;
    case FASTSINGULAR: f.fast(s, w.n, w.window, w.a, w.b, out); break;
    case ROLLING:
      for (int c = 0; c < ROLLCALLS; ++c) f.ssa(s + c + 1, w.n, w.window, w.a, out + static_cast<std::size_t>(c) * w.n);
      break;
  }
}

// Index of the first value whose bits differ (NaN matches NaN), or -1.
long firstdiff(const std::vector<double> &x, const std::vector<double> &y) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i]) && std::isnan(y[i])) continue;
    if (std::memcmp(&x[i], &y[i], sizeof(double)) != 0) return static_cast<long>(i);
  }
  return -1;
}

// The arithmetic that the literal reference (tests/reference) performs (each
// multiplication, addition, subtraction, division and square root counts
// one), so that the reference's rate is a true rate and the library's says
// how much it saves.
double countflops(int L) { return L + 0.5 * (L - 1.0) * L * (1.0 + 2.0 * L); }
double vectorflops(int L) { return countflops(L) + (L - 1.0) * (L + 4.0) + L + 1.0; }

// Bisection steps of one eigenvalue search, by the bisection's stopping rule
// (the library's counts have the reference's bits, so its decisions match).
int bisectsteps(const tovrel::matrix &cov, int k, int L) {
  double maxsum = 0.0;
  for (int i = 0; i < L; ++i) {
    double s = 0.0;
    for (int j = 0; j < L; ++j) s = s + cov.rowptr[i][j];
    if (!(maxsum >= s)) maxsum = s;
  }
  double lo = 0.0, hi = 10.0 * maxsum;
  const double tol = maxsum / 1e7;
  int steps = 0;
  for (;;) {
    const int32_t t = tovrel::stopinteger(hi - lo);
    if (t == INT32_MIN || !(static_cast<double>(t < 0 ? -t : t) > tol)) break;
    const double mid = (lo + hi) / 2.0;
    if (mid == lo || mid == hi) break;
    if (tovrel::negcount(cov, mid, L) < k)
      lo = mid;
    else
      hi = mid;
    ++steps;
  }
  return steps;
}

double callflops(const double *series, int n, int L, int first, int last, bool summed) {
  const int K = n - L + 1;
  std::vector<double> rev(series, series + n);
  std::reverse(rev.begin(), rev.end());
  tovrel::matrix *cov = tovrel::matrix::create(tovrel::MAXWINDOW, tovrel::MAXWINDOW);
  tovrel::embed(rev.data(), n, L, *cov);
  double flops = 2.0 * L * L * K;
  for (int h = first; h < last; ++h)
    flops += static_cast<double>(L) * L + bisectsteps(*cov, L - h, L) * countflops(L) + vectorflops(L) +
             4.0 * L * K + n + (summed ? n : 0);
  tovrel::matrix::destroy(cov);
  return flops;
}

double workloadflops(const workload &w, const std::vector<double> &s) {
  switch (w.k) {
    case SSAPCA: return callflops(s.data(), w.n, w.window, w.a, w.a + 1, false);
    case FASTSINGULAR: return callflops(s.data(), w.n, w.window, w.a, w.b, true);
    case ROLLING: {
      double f = 0.0;
      for (int c = 0; c < ROLLCALLS; ++c) f += callflops(s.data() + c + 1, w.n, w.window, w.a, w.a + 1, false);
      return f;
    }
  }
  return 0.0;
}

struct timing {
  double refms, libms;
  long diff;  // first differing output value, -1 when every bit agrees
};

// Repetitions of `inner` calls, timed; the per-call mean of each.
double sample(const workload &w, const impl &f, const double *s, double *out, int inner) {
  const clk::time_point t0 = clk::now();
  for (int i = 0; i < inner; ++i) runonce(w, f, s, out);
  return msince(t0) / inner;
}

int innercount(double onems, double target) {
  return onems >= target ? 1 : static_cast<int>(std::ceil(target / std::max(onems, 1e-4)));
}

timing measure(const workload &w, const std::vector<double> &s, const options &o, std::vector<double> &libout) {
  std::vector<double> refout(static_cast<std::size_t>(outlength(w)));
  libout.assign(refout.size(), 0.0);
  // The first calls warm the caches and fix how often a sample repeats.
  const int refinner = innercount(sample(w, REF, s.data(), refout.data(), 1), o.samplems());
  const int libinner = innercount(sample(w, LIB, s.data(), libout.data(), 1), o.samplems());
  timing t{0.0, 0.0, firstdiff(refout, libout)};
  std::vector<double> r, l;
  for (int rep = 0; rep < o.reps(); ++rep) {
    r.push_back(sample(w, REF, s.data(), refout.data(), refinner));
    l.push_back(sample(w, LIB, s.data(), libout.data(), libinner));
    const long d = firstdiff(refout, libout);
    if (t.diff < 0) t.diff = d;
  }
  t.refms = median(r);
  t.libms = median(l);
  return t;
}

void writefile(const std::string &path, const double *v, std::size_t count) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(v, sizeof(double), count, f) != count) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  if (f) std::fclose(f);
}

const char *bits(long diff) {
  static char text[32];
  if (diff < 0) return "same";
  std::snprintf(text, sizeof text, "DIFF@%ld", diff);
  return text;
}

void printheader() {
  std::printf("%-2s %-38s %-6s %11s %11s %8s %8s %-4s %-10s %9s %9s\n", "id", "workload", "walk", "ref ms",
              "lib ms", "ratio", "target", "met", "bits", "ref GF/s", "lib GF/s");
}

// Returns the number of failures (target missed or bits differing).
int runworkloads(const options &o, FILE *csv) {
  int failures = 0;
  for (const workload &w : WORKLOADS) {
    if (!o.wants(w.id)) continue;
    for (int k = 0; k < tovrel_bench::NWALKS; ++k) {
      const std::vector<double> s = walk(WALKS[k], serieslength(w));
      std::vector<double> libout;
      const timing t = measure(w, s, o, libout);
      const double flops = workloadflops(w, s);
      const double ratio = t.refms / t.libms;
      const bool met = ratio >= w.target && t.diff < 0;
      failures += !met;
      std::printf("%-2c %-38s %-6s %11.3f %11.3f %7.1fx %7.0fx %-4s %-10s %9.2f %9.2f\n", w.id, w.what,
                  WALKS[k].name, t.refms, t.libms, ratio, w.target, met ? "yes" : "no", bits(t.diff),
                  flops / t.refms * 1e-6, flops / t.libms * 1e-6);
      std::fflush(stdout);
      if (csv) {
        const std::string stem = o.data + "/" + w.id + "-" + WALKS[k].name;
        writefile(stem + ".series.f64", s.data(), s.size());
        writefile(stem + ".lib.f64", libout.data(), libout.size());
        std::fprintf(csv, "%c,%s,%s,%d,%d,%d,%d,%d,%d,%.6f,%.6f\n", w.id, WALKS[k].name,
                     w.k == SSAPCA ? "ssapca" : w.k == FASTSINGULAR ? "fastsingular" : "rolling", w.n, w.window,
                     w.a, w.b, w.k == ROLLING ? ROLLCALLS : 1, serieslength(w), t.refms, t.libms);
      }
    }
  }
  return failures;
}

// ---- m: peak heap of one call ----

long long peakof(const impl &f, const std::vector<double> &s, double *out, int L, double *ms) {
  heapnow = heappeak = 0;
  counting = true;
  const clk::time_point t0 = clk::now();
  f.ssa(s.data(), static_cast<int>(s.size()), L, 0, out);
  *ms = msince(t0);
  counting = false;
  return heappeak;
}

int runmemory() {
  constexpr int N = 100000, L = 200;
  constexpr double TARGETMB = 40.0;
  const std::vector<double> s = walk(WALKS[0], N);
  std::vector<double> libout(N), refout(N);
  double libms, refms;
  const double libmb = peakof(LIB, s, libout.data(), L, &libms) / 1048576.0;
  const double refmb = peakof(REF, s, refout.data(), L, &refms) / 1048576.0;
  const long diff = firstdiff(refout, libout);
  const bool met = libmb <= TARGETMB && diff < 0;
  std::printf("\nm  peak heap of one ssapca call, n=%d L=%d c=0 (walk %s), besides the caller's buffers\n", N, L,
              WALKS[0].name);
  std::printf("   reference %.1f MB (%.0f ms), library %.2f MB (%.0f ms): %.0fx less, target <= %.0f MB: %s, bits %s\n",
              refmb, refms, libmb, libms, refmb / libmb, TARGETMB, met ? "met" : "not met", bits(diff));
  return !met;
}

// ---- k: the elimination kernel against the core's peak ----

double deadpairs(int L) {
  double pairs = 0.0;
  for (int i = 0; i + 1 < L; ++i) pairs += static_cast<double>(L - 1 - i) * (L - 1 - i);
  return pairs;
}

// C independent chains, each a multiply feeding a subtract, per lane and
// iteration: one multiply-subtract pair per lane. Returns the pairs per
// second and a value that keeps the loop alive.
template <int C>
__attribute__((target("avx2"))) double peakavx2(long iters, double *sink) {
  __m256d p[C], a[C];
  const __m256d c = _mm256_set1_pd(1.0 - 0x1p-40);
  for (int k = 0; k < C; ++k) {
    p[k] = _mm256_set1_pd(1.0 + k * 0x1p-10);
    a[k] = _mm256_setzero_pd();
  }
  const clk::time_point t0 = clk::now();
  for (long it = 0; it < iters; ++it)
    for (int k = 0; k < C; ++k) {
      p[k] = _mm256_mul_pd(p[k], c);
      a[k] = _mm256_sub_pd(a[k], p[k]);
    }
  const double ms = msince(t0);
  __m256d t = a[0];
  for (int k = 1; k < C; ++k) t = _mm256_add_pd(t, a[k]);
  double lanes[4];
  _mm256_storeu_pd(lanes, t);
  *sink += lanes[0] + lanes[3];
  return 4.0 * C * iters / (ms * 1e-3);
}

template <int C>
double peaksse2(long iters, double *sink) {
  __m128d p[C], a[C];
  const __m128d c = _mm_set1_pd(1.0 - 0x1p-40);
  for (int k = 0; k < C; ++k) {
    p[k] = _mm_set1_pd(1.0 + k * 0x1p-10);
    a[k] = _mm_setzero_pd();
  }
  const clk::time_point t0 = clk::now();
  for (long it = 0; it < iters; ++it)
    for (int k = 0; k < C; ++k) {
      p[k] = _mm_mul_pd(p[k], c);
      a[k] = _mm_sub_pd(a[k], p[k]);
    }
  const double ms = msince(t0);
  __m128d t = a[0];
  for (int k = 1; k < C; ++k) t = _mm_add_pd(t, a[k]);
  double lanes[2];
  _mm_storeu_pd(lanes, t);
  *sink += lanes[0] + lanes[1];
  return 2.0 * C * iters / (ms * 1e-3);
}

// The best over 4 to 7 chains (7 multiply and 7 subtract chains fill 15 of
// the 16 vector registers), each the best of a few runs.
double peakpairs(const options &o, const char **isa, int *chains) {
  double sink = 0.0, best = 0.0;
  const long iters = o.quick ? 20000000 : 50000000;
  const bool avx2 = __builtin_cpu_supports("avx2");
  *isa = avx2 ? "AVX2" : "SSE2";
  using fn = double (*)(long, double *);
  const fn variants[] = {avx2 ? peakavx2<4> : peaksse2<4>, avx2 ? peakavx2<5> : peaksse2<5>,
                         avx2 ? peakavx2<6> : peaksse2<6>, avx2 ? peakavx2<7> : peaksse2<7>};
  for (int rep = 0; rep < 3; ++rep)
    for (int v = 0; v < 4; ++v) {
      const double r = variants[v](iters, &sink);
      if (r > best) {
        best = r;
        *chains = v + 4;
      }
    }
  if (sink == 42.0) std::printf(" ");  // keeps the chains' results alive
  return best;
}

// The median per-call time of op, in samples of about 20 ms.
template <class Op>
double permedian(const options &o, Op op) {
  const clk::time_point t0 = clk::now();
  op();
  const int inner = innercount(msince(t0), o.samplems());
  std::vector<double> v;
  for (int rep = 0; rep < o.reps(); ++rep) {
    const clk::time_point t1 = clk::now();
    for (int i = 0; i < inner; ++i) op();
    v.push_back(msince(t1) / inner);
  }
  return median(v);
}

int runkernel(const options &o) {
  constexpr int L = 200, N = 1000;
  constexpr double TARGET = 0.5;
  const char *isa;
  int chains = 0;
  const double peak = peakpairs(o, &isa, &chains);
  const double pairs = deadpairs(L);
  std::printf("\nk  elimination at L=%d (%.0f multiply-subtract pairs, dead-column schedule), covariance of n=%d\n", L,
              pairs, N);
  std::printf("   core peak without FMA: %.2f Gpairs/s (%s mul + sub, %d chains each)\n", peak * 1e-9, isa, chains);
  int failures = 0;
  for (int k = 0; k < tovrel_bench::NWALKS; ++k) {
    std::vector<double> rev = walk(WALKS[k], N);
    std::reverse(rev.begin(), rev.end());
    tovrel::matrix *cov = tovrel::matrix::create(tovrel::MAXWINDOW, tovrel::MAXWINDOW);
    refmatrix *rcov = ref_create(REF_MAXWINDOW, REF_MAXWINDOW);
    tovrel::embed(rev.data(), N, L, *cov);
    for (int i = 0; i < L; ++i) std::memcpy(rcov->rowptr[i], cov->rowptr[i], L * sizeof(double));
    double maxsum = 0.0;
    for (int i = 0; i < L; ++i) {
      double s = 0.0;
      for (int j = 0; j < L; ++j) s = s + cov->rowptr[i][j];
      maxsum = std::max(maxsum, s);
    }
    const double above = 10.0 * maxsum, lambda = tovrel::eigenvalue(*cov, L, L);
    std::vector<double> v(L);
    double sink = 0.0;
    struct row {
      const char *what;
      double ms;
      bool target;  // measured against the target
    } rows[] = {
        {"library negcount, shift above the spectrum",
         permedian(o, [&] { sink += tovrel::negcount(*cov, above, L); }), true},
        {"library eigenvector at the largest eigenvalue",
         permedian(o, [&] { tovrel::eigenvector(*cov, lambda, L, v.data()); sink += v[0]; }), true},
        {"reference negcount (full rows, for scale)", permedian(o, [&] { sink += ref_negcount(rcov, above, L); }),
         false},
    };
    for (const row &r : rows) {
      // The reference updates whole rows: L(L-1)/2 * L pairs.
      const double p = r.target ? pairs : 0.5 * (L - 1.0) * L * L;
      const double rate = p / (r.ms * 1e-3);
      const bool met = rate >= TARGET * peak;
      if (r.target) failures += !met;
      const char *verdict = !r.target ? "" : met ? "  target >= 50%: met" : "  target >= 50%: not met";
      std::printf("   %-6s %-48s %8.3f ms %6.2f Gpairs/s %5.1f%% of peak%s\n", WALKS[k].name, r.what, r.ms,
                  rate * 1e-9, 100.0 * rate / peak, verdict);
    }
    if (sink == 42.0) std::printf(" ");
    ref_destroy(rcov);
    tovrel::matrix::destroy(cov);
  }
  return failures;
}

// ---- numpy ----

int runnumpy(const options &o) {
  const std::string cmd = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                          std::string(TOVREL_NUMPY_SCRIPT) + "' '" + o.data + "'" + (o.quick ? " --quick" : "");
  std::printf("\n%s\n", cmd.c_str());
  std::fflush(stdout);
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

bool parse(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick")
      o.quick = true;
    else if (a == "--no-numpy")
      o.numpy = false;
    else if (a == "--only" && i + 1 < argc)
      o.only = argv[++i];
    else if (a == "--data" && i + 1 < argc)
      o.data = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--only a,b,c,d,e,m,k] [--no-numpy] [--data DIR]\n"
                   "  --data DIR  keep the series, library outputs and timings there (default: a fresh\n"
                   "              directory under /tmp) for numpy_ssa.py\n",
                   argv[0]);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse(argc, argv, o)) return 2;
  const char *heap = tovrel_bench::steadyheap();
  bool anyworkload = false;
  for (const workload &w : WORKLOADS) anyworkload = anyworkload || o.wants(w.id);
  const bool numpy = o.numpy && anyworkload;
  FILE *csv = nullptr;
  if (numpy) {
    if (o.data.empty()) {
      char tmpl[] = "/tmp/tovrel-compare-XXXXXX";
      if (!mkdtemp(tmpl)) return std::perror("mkdtemp"), 1;
      o.data = tmpl;
    } else {
      std::system(("mkdir -p '" + o.data + "'").c_str());
    }
    csv = std::fopen((o.data + "/timings.csv").c_str(), "w");
    if (!csv) return std::perror("timings.csv"), 1;
    std::fprintf(csv, "id,walk,kind,n,window,a,b,calls,length,ref_ms,lib_ms\n");
  }

  std::printf("tovrel against its literal reference (%s; medians of %d alternating repetitions)\n",
              o.quick ? "quick" : "full", o.reps());
  std::printf("walks: fx from 1.1, steps of sd 5e-4; index from 4000, steps of sd 2 (mt19937_64, fixed states)\n");
  std::printf("GF/s: the literal reference's arithmetic per second; for the library an effective rate\n");
  std::printf("targets: the project's issue 6 (ratios against the reference, heap, kernel share of peak)\n");
  std::printf("allocator: %s\n\n", heap);
  int failures = 0;
  if (anyworkload) {
    printheader();
    failures += runworkloads(o, csv);
  }
  if (csv) std::fclose(csv);
  if (o.wants('m')) failures += runmemory();
  if (o.wants('k')) failures += runkernel(o);
  if (numpy && runnumpy(o) != 0) std::printf("numpy comparison failed\n");
  std::printf("\n%s\n", failures ? "some targets not met" : "every target met");
  return 0;
}
