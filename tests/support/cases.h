// Generated test cases shared by the differential tests and the golden-vector
// generator: families of series and arguments, the comparison of two results
// with a report of the first mismatches, the text form of a case, the golden
// vectors and the bundled real series.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/support.h"

namespace tt {

// ---- cases --------------------------------------------------------------------
// The three lines of the golden-vector format: the header, `in` and `out`.
std::string header_line(const call &c);
std::string values_line(const char *tag, const std::vector<double> &v);

// "" when equal; otherwise the case in the golden format and the first
// differing values.
std::string compare(const call &c, const std::vector<double> &expected, const std::vector<double> &got);

// A family of generated cases: `count` cases drawn from `start`.
struct family {
  const char *name;
  uint64_t start;
  int count;
  int shards;  // how many test runs share the family's cases
  void (*make)(rng &r, call &c);
};
const std::vector<family> &families();
std::vector<call> generate(const family &f);

// ---- real series ---------------------------------------------------------------
// Column `column` (0-based) of a CSV file with one header line; rows whose
// field is empty are dropped.
std::vector<double> read_csv_column(const std::string &path, int column);
std::vector<double> sunspots();
std::vector<double> co2();

}  // namespace tt

namespace tt {

// ---- golden vectors --------------------------------------------------------------
// The cases of the committed file and the real-series cases, in the text
// format of tests/golden/golden.txt.
struct golden {
  call c;
  std::vector<double> out;
};
// Parses the file; on a malformed file, error is set to the line at fault.
std::vector<golden> read_golden(const std::string &path, std::string &error);

// Calls on the bundled series: sunspots with windows 12, 24, 50 and 200, co2
// with 52, 104 and 200, through both exports and several component arguments.
std::vector<call> realcalls();

}  // namespace tt
