// tovrel.dll against the literal reference built as a 32-bit DLL, in one
// Windows process (run under wine by bench/windows/run.sh): the workloads a-e
// of tovrel_compare (bench/README.md) on the same random walks.
//
//   tovrel_dll_compare.exe REFDLL LABEL=DLL... [--quick] [--only a,b,...]
//
// REFDLL is tovrel_reference.dll (tests/reference, compiled with SSE2
// arithmetic like the library); each LABEL=DLL a build of the library's two
// exports: run.sh gives sse2= the test DLL that always runs the generic (SSE2)
// kernels and dll= tovrel.dll, which takes the widest variant the processor
// runs. All of them alternate (ref, sse2, dll, ref, ...) 7 times each (3 with
// --quick); a sample of a short workload repeats it until it lasts about
// 20 ms (5 ms) and divides. The table shows the medians, each DLL's ratio to
// the reference, and whether every sample's outputs have the reference's bits
// (a NaN matches any NaN).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "dispatch/cpu.h"

namespace {

using clk = std::chrono::steady_clock;
using tovrel_bench::WALKS;

typedef void(__stdcall *ssapca_fn)(const double *, int, int, int, double *);
typedef void(__stdcall *fastsingular_fn)(const double *, int, int, int, int, double *);
typedef void (*ref_ssapca_fn)(const double *, int, int, int, double *);
typedef void (*ref_fastsingular_fn)(const double *, int, int, int, int, double *);

// One implementation of the two exports; the reference's are cdecl.
struct impl {
  const char *name;
  ssapca_fn ssa;
  fastsingular_fn fast;
  ref_ssapca_fn refssa;
  ref_fastsingular_fn reffast;
  void ssapca(const double *s, int n, int w, int c, double *out) const {
    refssa ? refssa(s, n, w, c, out) : ssa(s, n, w, c, out);
  }
  void fastsingular(const double *s, int n, int w, int f, int l, double *out) const {
    reffast ? reffast(s, n, w, f, l, out) : fast(s, n, w, f, l, out);
  }
};

FARPROC resolve(HMODULE m, const char *name, const char *path) {
  FARPROC p = m ? GetProcAddress(m, name) : nullptr;
  if (!p) std::fprintf(stderr, "%s: cannot resolve %s\n", path, name);
  return p;
}

bool load(const char *path, bool reference, impl &f) {
  HMODULE m = LoadLibraryA(path);
  if (!m) {
    std::fprintf(stderr, "LoadLibrary(%s): error %lu\n", path, static_cast<unsigned long>(GetLastError()));
    return false;
  }
  f = impl{};
  if (reference) {
    f.refssa = reinterpret_cast<ref_ssapca_fn>(reinterpret_cast<void (*)()>(resolve(m, "ref_ssapca", path)));
    f.reffast = reinterpret_cast<ref_fastsingular_fn>(reinterpret_cast<void (*)()>(resolve(m, "ref_fastsingular", path)));
    return f.refssa && f.reffast;
  }
  f.ssa = reinterpret_cast<ssapca_fn>(reinterpret_cast<void (*)()>(resolve(m, "ssapca", path)));
  f.fast = reinterpret_cast<fastsingular_fn>(reinterpret_cast<void (*)()>(resolve(m, "fastsingular", path)));
  return f.ssa && f.fast;
}

enum kind { SSAPCA, FASTSINGULAR, ROLLING };
struct workload {
  char id;
  const char *what;
  kind k;
  int n, window, a, b;
  double goal;  // 0: none stated for the DLL
};
constexpr int ROLLCALLS = 200;
// The workloads of tovrel_compare; the goals for the DLL are issue 15's.
const workload WORKLOADS[] = {
    {'a', "ssapca n=500 L=50 c=0", SSAPCA, 500, 50, 0, 0, 0},
    {'b', "ssapca n=1000 L=200 c=0", SSAPCA, 1000, 200, 0, 0, 20},
    {'c', "fastsingular n=1000 L=200 0..20", FASTSINGULAR, 1000, 200, 0, 20, 0},
    {'d', "ssapca n=5000 L=200 c=3", SSAPCA, 5000, 200, 3, 0, 0},
    {'e', "rolling 200 x ssapca n=1000 L=100 c=0", ROLLING, 1000, 100, 0, 0, 20},
};

void runonce(const workload &w, const impl &f, const double *s, double *out) {
  switch (w.k) {
    case SSAPCA: f.ssapca(s, w.n, w.window, w.a, out); break;
    case FASTSINGULAR: f.fastsingular(s, w.n, w.window, w.a, w.b, out); break;
    case ROLLING:
      for (int c = 0; c < ROLLCALLS; ++c) f.ssapca(s + c + 1, w.n, w.window, w.a, out + static_cast<std::size_t>(c) * w.n);
      break;
  }
}

bool samebits(const std::vector<double> &x, const std::vector<double> &y) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::memcmp(&x[i], &y[i], sizeof(double)) != 0) return false;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Per-call mean of `inner` runs, in ms.
double sample(const workload &w, const impl &f, const double *s, double *out, int inner) {
  const clk::time_point t0 = clk::now();
  for (int i = 0; i < inner; ++i) runonce(w, f, s, out);
  return std::chrono::duration<double, std::milli>(clk::now() - t0).count() / inner;
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = false;
  std::string only;
  std::vector<impl> f(1);
  std::vector<std::string> labels{"ref"};
  if (argc < 3 || !load(argv[1], true, f[0])) {
    std::fprintf(stderr, "usage: %s REFDLL LABEL=DLL... [--quick] [--only a,b,...]\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const char *eq = std::strchr(argv[i], '=');
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (eq && argv[i][0] != '-') {
      f.emplace_back();
      if (!load(eq + 1, false, f.back())) return 1;
      labels.emplace_back(argv[i], static_cast<std::size_t>(eq - argv[i]));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const std::size_t m = f.size();
  const int reps = quick ? 3 : 7;
  const double target = quick ? 5.0 : 20.0;
  std::printf("32-bit Windows process; tovrel.dll takes the %s kernels on this processor; %s\n",
              tovrel::cpu_features().avx2 ? "avx2" : "generic", tovrel_bench::steadyheap());
  std::printf("%-2s %-38s %-6s", "id", "workload", "walk");
  for (std::size_t i = 0; i < m; ++i) std::printf(" %10s", (labels[i] + " ms").c_str());
  for (std::size_t i = 1; i < m; ++i) std::printf(" %8s", (labels[i] + " x").c_str());
  std::printf(" %6s %-5s\n", "goal", "bits");
  int failures = 0;
  for (const workload &w : WORKLOADS) {
    if (!only.empty() && only.find(w.id) == std::string::npos) continue;
    for (int k = 0; k < tovrel_bench::NWALKS; ++k) {
      const std::vector<double> s = tovrel_bench::walk(WALKS[k], w.k == ROLLING ? w.n + ROLLCALLS : w.n);
      const std::size_t outn = static_cast<std::size_t>(w.k == ROLLING ? w.n * ROLLCALLS : w.n);
      std::vector<std::vector<double>> out(m), t(m);
      std::vector<int> inner(m);
      for (std::size_t i = 0; i < m; ++i) {
        out[i].assign(outn, 0.0);
        const double one = sample(w, f[i], s.data(), out[i].data(), 1);
        inner[i] = one >= target ? 1 : static_cast<int>(std::ceil(target / std::max(one, 1e-4)));
      }
      bool same = true;
      for (int r = 0; r <= reps; ++r)
        for (std::size_t i = 0; i < m; ++i) {
          if (r > 0) t[i].push_back(sample(w, f[i], s.data(), out[i].data(), inner[i]));
          same = same && samebits(out[0], out[i]);
        }
      std::printf("%-2c %-38s %-6s", w.id, w.what, WALKS[k].name);
      for (std::size_t i = 0; i < m; ++i) std::printf(" %10.3f", median(t[i]));
      for (std::size_t i = 1; i < m; ++i) std::printf(" %7.1fx", median(t[0]) / median(t[i]));
      char goal[16] = "-";
      if (w.goal > 0) std::snprintf(goal, sizeof goal, "%.0fx", w.goal);
      std::printf(" %6s %-5s\n", goal, same ? "same" : "DIFF");
      std::fflush(stdout);
      failures += !same;
    }
  }
  return failures ? 1 : 0;
}
