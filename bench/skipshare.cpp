// The share of bisection steps that the library settles without an
// elimination, per workload of tovrel_compare and walk. Linked against the
// test build of the library, which counts the steps; it times nothing.
#include <cstdio>
#include <vector>

#include "common.h"
#include "tovrel.h"

extern "C" long tovrel_bisection_steps(void);
extern "C" long tovrel_known_steps(void);

namespace {

struct workload {
  const char *id;
  const char *what;
  int n, window, first, last;  // last < 0: ssapca of component `first`
  int calls;  // more than 1: rolling, call c on values c + 1 .. c + n of a walk of n + calls
};

constexpr workload WORKLOADS[] = {
    {"a", "ssapca n=500 L=50 c=0", 500, 50, 0, -1, 1},
    {"b", "ssapca n=1000 L=200 c=0", 1000, 200, 0, -1, 1},
    {"c", "fastsingular n=1000 L=200 0..20", 1000, 200, 0, 20, 1},
    {"d", "ssapca n=5000 L=200 c=3", 5000, 200, 3, -1, 1},
    {"e", "rolling 200 x ssapca n=1000 L=100 c=0", 1000, 100, 0, -1, 200},
};

}  // namespace

int main() {
  std::printf("id workload                               walk      steps  settled  share\n");
  for (const workload &w : WORKLOADS)
    for (const tovrel_bench::walkkind &k : tovrel_bench::WALKS) {
      const int rolling = w.calls > 1;
      const std::vector<double> series = tovrel_bench::walk(k, w.n + (rolling ? w.calls : 0));
      std::vector<double> out(static_cast<std::size_t>(w.n));
      const long s0 = tovrel_bisection_steps(), k0 = tovrel_known_steps();
      for (int c = 0; c < w.calls; ++c) {
        const double *x = series.data() + c + rolling;
        if (w.last < 0)
          ssapca(x, w.n, w.window, w.first, out.data());
        else
          fastsingular(x, w.n, w.window, w.first, w.last, out.data());
      }
      const long steps = tovrel_bisection_steps() - s0, settled = tovrel_known_steps() - k0;
      std::printf("%-2s %-38s %-6s %8ld %8ld  %5.1f %%\n", w.id, w.what, k.name, steps, settled,
                  steps ? 100.0 * static_cast<double>(settled) / static_cast<double>(steps) : 0.0);
    }
  return 0;
}
