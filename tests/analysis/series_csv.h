// Test inputs shared by the analysis tests: the bundled real series and
// seeded random ones.
#pragma once

#include <cstdlib>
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

}  // namespace tovrel_test
