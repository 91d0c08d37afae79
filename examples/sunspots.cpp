// Decomposes the yearly sunspot numbers with a window of 24 years and prints
// the series beside its three leading components and their sum.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovrel.h"

// Loads year and value pairs from a CSV, given as the first argument or found in the data
// directory, then calls the library once per component and once more for the sum, and writes CSV
// to stdout.
int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : TOVREL_DATA_DIR "/sunspots.csv";
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) {
    std::fprintf(stderr, "%s: cannot open\n", path.c_str());
    return 1;
  }
  std::vector<int> years;
  std::vector<double> values;
  char line[256];
  std::fgets(line, sizeof line, f);  // header
  int year;
  double value;
  // A row that does not yield both fields is skipped whole, so years[t] and values[t] stay paired.
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "%d,%lf", &year, &value) == 2) {
      years.push_back(year);
      values.push_back(value);
    }
  std::fclose(f);

  // With 1 to 23 rows the window exceeds n, and the library fills its outputs with NaN.
  const int n = static_cast<int>(values.size()), window = 24, shown = 3;
  std::vector<std::vector<double>> comps(shown, std::vector<double>(n));
  for (int h = 0; h < shown; ++h) ssapca(values.data(), n, window, h, comps[h].data());
  std::vector<double> sum(n);
  // The upper bound is exclusive: 0 and 3 add components 0, 1 and 2.
  fastsingular(values.data(), n, window, 0, shown, sum.data());

  std::printf("year,sunspots,component0,component1,component2,sum0to2\n");
  for (int t = 0; t < n; ++t)
    std::printf("%d,%g,%.6f,%.6f,%.6f,%.6f\n", years[t], values[t], comps[0][t], comps[1][t], comps[2][t], sum[t]);
  return 0;
}
