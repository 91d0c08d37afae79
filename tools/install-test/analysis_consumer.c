/* A C program outside this project that uses the installed analysis library:
 * reads numbers from standard input, decomposes them with the window given
 * as its first argument, and checks each singular value against the
 * spectrum table (as `tovrel decompose` writes it) named by its second
 * argument, to rounding (the library's results are exact to rounding, not to
 * the bit, from one process to another). Prints the number it checked. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <tovrel_analysis.h>

int main(int argc, char **argv) {
  static double x[4096];
  size_t n = 0, i;
  while (n < 4096 && scanf("%lf", &x[n]) == 1) ++n;
  tovrel_ssa *ssa = NULL;
  tovrel_error err;
  if (argc < 3) {
    fprintf(stderr, "usage: analysis_consumer WINDOW SPECTRUM.csv < series\n");
    return 2;
  }
  if (tovrel_ssa_create(x, n, (size_t)atoi(argv[1]), NULL, &ssa, &err) != TOVREL_OK) {
    fprintf(stderr, "analysis_consumer: %s\n", err.message);
    return 1;
  }
  FILE *table = fopen(argv[2], "r");
  char line[512];
  if (!table || !fgets(line, sizeof line, table)) return 1; /* the header */
  const double *sigma = tovrel_ssa_singular_values(ssa);
  for (i = 0; i < tovrel_ssa_rank(ssa); ++i) {
    size_t k;
    double s;
    if (!fgets(line, sizeof line, table) || sscanf(line, "%zu,%lf", &k, &s) != 2 || k != i || fabs(s - sigma[i]) > 64 * 2.2e-16 * sigma[0]) {
      fprintf(stderr, "analysis_consumer: triple %zu: %.17g, the table says: %s", i, sigma[i], line);
      return 1;
    }
  }
  fclose(table);
  printf("%zu\n", i);
  tovrel_ssa_destroy(ssa);
  return 0;
}
