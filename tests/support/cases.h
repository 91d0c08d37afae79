// Generated test cases shared by the differential tests and the golden-vector
// generator: a fixed random generator, families of series and arguments,
// bitwise comparison and the text form of a case.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <random>
#include <string>
#include <vector>

namespace tt {

// ---- bits -------------------------------------------------------------------
uint64_t bits(double x);
double frombits(uint64_t b);
// Equal bits, or both NaN (sign and payload are not part of the contract).
bool samebits(double a, double b);
// 16 lower-case hex digits of the bits of x.
std::string hex(double x);

// ---- random generator ---------------------------------------------------------
// std::mt19937_64 (its output sequence is fixed by the C++ standard) from a
// fixed starting value. Doubles and integers are derived from its raw 64-bit
// output here, never through the standard distributions, whose results differ
// between standard libraries: every platform draws the same cases.
class rng {
 public:
  explicit rng(uint64_t start) : g_(start) {}
  uint64_t next() { return g_(); }
  double uniform();           // [0, 1): the upper 53 bits times 2^-53
  double symmetric();         // [-1, 1)
  int below(int m);           // 0 .. m-1 (m >= 1)
  int range(int lo, int hi);  // lo .. hi inclusive
  bool chance(int percent);   // true with about that probability

 private:
  std::mt19937_64 g_;
};

// ---- cases --------------------------------------------------------------------
enum class op { ssapca, fastsingular };

struct call {
  op kind = op::ssapca;
  std::string name;
  int n = 0;
  int window = 0;
  int a = 0;  // component (ssapca) or first (fastsingular)
  int b = 0;  // last (fastsingular)
  std::vector<double> series;
};

// How GoogleTest shows a call or an exports pair as a test parameter.
void PrintTo(const call &c, std::ostream *os);
struct exports;
void PrintTo(const exports &e, std::ostream *os);

// The three lines of the golden-vector format: the header, `in` and `out`.
std::string header_line(const call &c);
std::string values_line(const char *tag, const std::vector<double> &v);

// A pair of exports: the library's (support/library.h, bound to whichever
// build of the library the test links) or the reference's.
struct exports {
  const char *name;
  void (*ssapca)(const double *series, int n, int window, int component, double *out);
  void (*fastsingular)(const double *series, int n, int window, int first, int last, double *out);
};
extern const exports reference;

// Runs the case; out starts filled with a sentinel so that untouched values show.
std::vector<double> run(const call &c, const exports &e);
// A quiet NaN with a payload no export writes.
double sentinel();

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
