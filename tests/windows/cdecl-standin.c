/*
 * A stand-in for tovrel.dll with the same export table but the C calling
 * convention, for a control test: the host must see that these functions
 * leave their arguments on the stack.
 */
#include <math.h>

void fastsingular(const double *series, int n, int window, int first, int last, double *out) {
  (void)series, (void)window, (void)first, (void)last;
  for (int t = 0; out && t < n; ++t) out[t] = NAN;
}

void ssapca(const double *series, int n, int window, int component, double *out) {
  (void)series, (void)window, (void)component;
  for (int t = 0; out && t < n; ++t) out[t] = NAN;
}
