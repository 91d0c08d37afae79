/*
 * A host linked against tovrel.dll at build time, through the import library
 * and tovrel.h, as a C program for 32-bit Windows would use it: the loader
 * must resolve both imports by their plain names, the header's stdcall
 * declarations must match the DLL, and the imported addresses must be the
 * exports that GetProcAddress finds.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tovrel.h"

static int failures;

static uint64_t bits(double x) {
  uint64_t u;
  memcpy(&u, &x, sizeof u);
  return u;
}

/* With window 1 and component 0 the output is the series itself (a negative
 * zero comes back as +0.0). */
static void check_identity(const char *what, const double *series, const double *out, int n) {
  for (int t = 0; t < n; ++t) {
    const double want = series[t] == 0.0 ? 0.0 : series[t];
    if (bits(out[t]) != bits(want)) {
      printf("FAIL: %s: out[%d] = %016llx, expected %016llx\n", what, t, (unsigned long long)bits(out[t]),
             (unsigned long long)bits(want));
      ++failures;
    }
  }
}

int main(void) {
  HMODULE module = GetModuleHandleA("tovrel.dll");
  if (!module) {
    printf("FAIL: tovrel.dll is not loaded\n");
    return 1;
  }
  if ((void *)ssapca != (void *)GetProcAddress(module, "ssapca")) {
    printf("FAIL: the imported ssapca is not the export\n");
    ++failures;
  }
  if ((void *)fastsingular != (void *)GetProcAddress(module, "fastsingular")) {
    printf("FAIL: the imported fastsingular is not the export\n");
    ++failures;
  }

  enum { N = 7 };
  const double series[N] = {3.25, -1.0, 0.0, -0.0, 1e-3, 7.5, 42.0};
  double out[N];
  ssapca(series, N, 1, 0, out);
  check_identity("ssapca(window 1, component 0)", series, out, N);
  fastsingular(series, N, 1, 0, 1, out);
  check_identity("fastsingular(window 1, first 0, last 1)", series, out, N);
  /* n = 1 is inside the domain. */
  ssapca(series, 1, 1, 0, out);
  check_identity("ssapca(n 1)", series, out, 1);

  printf("linked host: %d failures\n", failures);
  return failures ? 1 : 0;
}
