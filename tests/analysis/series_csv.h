// Test inputs shared by the analysis tests: the bundled real series and
// seeded random ones.
#pragma once

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tovrel_test {

// Column `col` of a CSV file under data/ (the header line and empty fields
// skipped: co2.csv has 2225 values in 2284 rows).
inline std::vector<double> csv_column(const std::string &name, int col) {
  std::ifstream in(std::string(TOVREL_DATA_DIR) + "/" + name);
  std::vector<double> out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string field;
    for (int c = 0; c <= col && std::getline(fields, field, ','); ++c)
      if (c == col) out.push_back(std::strtod(field.c_str(), nullptr));
  }
  return out;
}

inline std::vector<double> sunspots() { return csv_column("sunspots.csv", 1); }
inline std::vector<double> co2() { return csv_column("co2.csv", 1); }

// n values uniform in [-1, 1).
inline std::vector<double> uniform(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto &e : v) e = d(gen);
  return v;
}

// A named series of n values: "uniform" (uniform noise), "walk" (a random
// walk near 100), "sines" (two harmonics of close amplitude and a little
// noise), "sine" (one harmonic: trajectory matrices of rank 2), "constant",
// "level" (1e4 plus the uniform noise: a large mean over small steps, where
// sums of products cancel most), "levelwalk" (1e4 plus a walk of steps in
// [-1, 1)), or the first n values of "sunspots" or "co2".
inline std::vector<double> series(const std::string &name, std::size_t n) {
  std::vector<double> x;
  if (name == "sunspots") x = sunspots();
  else if (name == "co2") x = co2();
  else {
    x = uniform(n, 17);
    for (std::size_t t = 0; t < n; ++t) {
      const double tt = static_cast<double>(t);
      if (name == "walk") x[t] = (t ? x[t - 1] : 100.0) + x[t];
      else if (name == "sines") x[t] = 3 * std::sin(tt * 0.21) + 2.9 * std::cos(tt * 0.05 + 1) + 0.1 * x[t];
      else if (name == "sine") x[t] = std::sin(tt * 0.3);
      else if (name == "constant") x[t] = 2.5;
      else if (name == "level") x[t] = 1e4 + x[t];
      else if (name == "levelwalk") x[t] = (t ? x[t - 1] : 1e4) + x[t];
    }
  }
  if (x.size() > n) x.resize(n);
  return x;
}

// A case of the parameterised tests: a named series, its length, a window
// and a count (of vectors, or of triples).
struct series_case {
  const char *name;
  std::size_t n, L, m;
};

inline void PrintTo(const series_case &c, std::ostream *os) {
  *os << c.name << " n " << c.n << " L " << c.L << " m " << c.m;
}

inline std::string case_name(const series_case &c) {
  return std::string(c.name) + "_" + std::to_string(c.n) + "_" + std::to_string(c.L) + "_" +
         std::to_string(c.m);
}

}  // namespace tovrel_test
