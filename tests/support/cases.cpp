#include "support/cases.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>


namespace tt {

std::string header_line(const call &c) {
  std::ostringstream s;
  if (c.kind == op::ssapca)
    s << "ssapca " << c.name << ' ' << c.n << ' ' << c.window << ' ' << c.a;
  else
    s << "fastsingular " << c.name << ' ' << c.n << ' ' << c.window << ' ' << c.a << ' ' << c.b;
  return s.str();
}

std::string values_line(const char *tag, const std::vector<double> &v) {
  std::string s = tag;
  s.reserve(s.size() + 17 * v.size());
  for (double x : v) s += ' ' + hex(x);
  return s;
}

std::string compare(const call &c, const std::vector<double> &expected, const std::vector<double> &got) {
  if (expected.size() != got.size()) return "lengths differ";
  std::ostringstream s;
  int shown = 0, differing = 0;
  for (std::size_t t = 0; t < got.size(); ++t) {
    if (matches(expected[t], got[t])) continue;
    ++differing;
    if (shown++ < 4)
      s << "  out[" << t << "]: expected " << hex(expected[t]) << " (" << expected[t] << "), got " << hex(got[t])
        << " (" << got[t] << ")\n";
  }
  if (!differing) return "";
  std::ostringstream m;
  m << differing << " of " << got.size() << " values differ\n"
    << header_line(c) << '\n'
    << values_line("in", c.series) << '\n'
    << s.str();
  return m.str();
}

// ---- series -----------------------------------------------------------------------

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> noise(rng &r, int n, double scale, bool positive) {
  std::vector<double> v(n);
  for (double &x : v) x = scale * (positive ? r.uniform() : r.symmetric());
  return v;
}

// A price-like random walk: from x0, steps uniform in [-step, step).
std::vector<double> walk(rng &r, int n, double x0, double step) {
  std::vector<double> v(n);
  double x = x0;
  for (double &y : v) {
    y = x;
    x = x + step * r.symmetric();
  }
  return v;
}

// A trend plus a repeating pattern of p random values plus noise.
std::vector<double> seasonal(rng &r, int n) {
  const int p = r.range(2, 13);
  std::vector<double> pattern(p);
  for (double &x : pattern) x = 10.0 * r.symmetric();
  const double slope = r.symmetric();
  std::vector<double> v(n);
  for (int t = 0; t < n; ++t) v[t] = 100.0 + slope * t + pattern[t % p] + r.symmetric();
  return v;
}

const double scales[] = {1e-6, 1.0, 1e3, 1e6};

std::vector<double> scaled(rng &r, int n) {
  return noise(r, n, scales[r.below(4)], r.chance(50));
}

std::vector<double> price(rng &r, int n) { return r.chance(50) ? walk(r, n, 1.1, 5e-4) : walk(r, n, 4000.0, 2.0); }

// Small integers: ramps, values in -3 .. 3, runs of repeated values and
// constants. Their lag-covariances are integer matrices whose shifted
// eliminations meet exact zero pivots at integer midpoints.
std::vector<double> integers(rng &r, int n) {
  std::vector<double> v(n);
  switch (r.below(5)) {
    case 0: {
      const int start = r.range(-3, 3), step = r.range(1, 2);
      for (int t = 0; t < n; ++t) v[t] = start + step * t;
      break;
    }
    case 1:
      for (double &x : v) x = r.range(-3, 3);
      break;
    case 2: {
      int t = 0;
      while (t < n) {
        const double value = r.range(-2, 5);
        for (int len = r.range(1, 6); len > 0 && t < n; --len) v[t++] = value;
      }
      break;
    }
    case 3:
      std::fill(v.begin(), v.end(), static_cast<double>(r.range(1, 4)));
      break;
    default:
      for (double &x : v) x = r.range(0, 1);
      break;
  }
  return v;
}

// Zeros of both signs, alone or around a few values.
std::vector<double> zeros(rng &r, int n) {
  std::vector<double> v(n, 0.0);
  switch (r.below(4)) {
    case 0:
      break;
    case 1:
      std::fill(v.begin(), v.end(), -0.0);
      break;
    case 2:
      for (double &x : v) x = r.chance(50) ? -0.0 : 0.0;
      break;
    default:
      for (int k = r.range(1, 2); k > 0; --k) v[r.below(n)] = r.range(-3, 3);
      for (double &x : v)
        if (x == 0.0 && r.chance(30)) x = -0.0;
      break;
  }
  return v;
}

// A finite series with NaNs and infinities put in, or values so large that
// their products overflow.
std::vector<double> nonfinite(rng &r, int n) {
  std::vector<double> v = r.chance(50) ? noise(r, n, 1.0, false) : integers(r, n);
  if (r.chance(25)) {
    for (double &x : v)
      if (r.chance(30)) x = (r.chance(50) ? 1e200 : -1e200) * r.uniform();
    return v;
  }
  const double specials[] = {nan, inf, -inf, -nan};
  for (int k = r.range(1, 3); k > 0; --k) v[r.below(n)] = specials[r.below(4)];
  return v;
}

// Values whose products are subnormal or underflow to zero, and subnormals.
std::vector<double> tiny(rng &r, int n) {
  std::vector<double> v = noise(r, n, r.chance(50) ? 1e-160 : 1e-310, r.chance(50));
  if (r.chance(30)) v[r.below(n)] = 1.0;
  return v;
}

std::vector<double> anyfinite(rng &r, int n) {
  switch (r.below(5)) {
    case 0: return scaled(r, n);
    case 1: return price(r, n);
    case 2: return seasonal(r, n);
    case 3: return integers(r, n);
    default: return noise(r, n, 1.0, false);
  }
}

// ---- arguments ----------------------------------------------------------------------

// A window for a series of n values: mostly 1 .. min(n, most), some edges.
int window(rng &r, int n, int most) {
  const int top = std::min(n, most);
  switch (r.below(12)) {
    case 0: return 1;
    case 1: return top;
    case 2: return std::min(top, (n + 1) / 2);  // L = K when n is odd
    case 3: return std::min(top, std::max(1, n / 2 + 1));
    default: return r.range(1, top);
  }
}

// A window outside 1 .. n after the clamp, now and then.
int maybe_outside(rng &r, int n, int w) {
  if (!r.chance(4)) return w;
  const int choices[] = {0, -1, INT_MIN, n + 1};
  const int x = choices[r.below(4)];
  return (x == n + 1 && n >= 200) ? 0 : x;
}

int clamped(int w) { return w > 200 ? 200 : w; }

int component(rng &r, int L) {
  switch (r.below(12)) {
    case 0: return L <= 19 ? r.range(L, 19) : r.below(20);  // at or above L
    case 1: return r.chance(50) ? r.range(20, 1000) : INT_MAX;  // clamped to 19
    case 2: return r.chance(80) ? -r.range(1, 3) : INT_MIN;  // outside the domain
    case 3: return std::min(19, L - 1);
    default: return r.below(std::min(L, 20));
  }
}

// first and last for fastsingular: mostly short meaningful ranges, and every
// kind of edge.
void range(rng &r, int L, int &first, int &last) {
  const int top = std::min(L, 20);
  switch (r.below(14)) {
    case 0:  // empty: first at or above last
      first = r.range(0, 20);
      last = first - r.range(0, 3);
      return;
    case 1:  // empty: negative last
      first = r.range(0, 3);
      last = r.chance(80) ? -r.range(1, 5) : INT_MIN;
      return;
    case 2:  // empty: first at or above 20
      first = r.chance(80) ? r.range(20, 30) : INT_MAX;
      last = r.chance(50) ? r.range(0, 40) : INT_MAX;
      return;
    case 3:  // last clamped to 20
      first = r.range(std::max(0, top - 3), 19);
      last = r.chance(80) ? r.range(21, 100) : INT_MAX;
      return;
    case 4:  // negative first with first <= c: outside the domain
      first = r.chance(80) ? -r.range(1, 3) : INT_MIN;
      last = r.range(first + 1 > 1 ? first + 1 : 1, 5);
      return;
    case 5:  // negative first above c: an empty range
      last = -r.range(1, 4);
      first = last + r.range(0, 2);
      return;
    case 6:  // the leading components
      first = 0;
      last = r.range(1, top);
      return;
    case 7:  // reaching past L
      first = r.range(0, top - 1);
      last = std::min(20, L + r.range(1, 3));
      return;
    default:  // a short band
      first = r.below(top);
      last = std::min(20, first + r.range(1, 3));
      return;
  }
}

void arguments(rng &r, call &c, int most) {
  c.window = window(r, c.n, most);
  const int L = clamped(c.window);
  if (r.chance(50)) {
    c.kind = op::ssapca;
    c.a = component(r, L);
    c.b = 0;
  } else {
    c.kind = op::fastsingular;
    range(r, L, c.a, c.b);
  }
  c.window = maybe_outside(r, c.n, c.window);
}

// ---- families -------------------------------------------------------------------------

// n from lo to hi, a series of the given kind, a window up to most and any
// arguments.
void plain(rng &r, call &c, int lo, int hi, std::vector<double> (*series)(rng &, int), int most) {
  c.n = r.range(lo, hi);
  c.series = series(r, c.n);
  arguments(r, c, most);
}

void tinyfamily(rng &r, call &c) {
  c.n = r.range(1, 10);
  c.series = anyfinite(r, c.n);
  arguments(r, c, 10);
  if (r.chance(10)) c.window = r.range(-1, c.n + 1);
}

void smallfamily(rng &r, call &c) { plain(r, c, 11, 64, anyfinite, 64); }

void scalefamily(rng &r, call &c) { plain(r, c, 5, 120, scaled, 40); }

void pricefamily(rng &r, call &c) { plain(r, c, 20, 600, price, 100); }

// A repeating pattern of small integers that sums to zero, e.g. 1, -1 or
// 2, -1, -1: with a window that is a multiple of the period every row sum of
// the lag-covariance is 0, the eigenvalue search returns exactly 0.0, and the
// elimination of the singular matrix meets exact zero pivots.
std::vector<double> zerosum(rng &r, int n, int period) {
  std::vector<double> pattern(period);
  double sum = 0.0;
  for (int k = 0; k + 1 < period; ++k) sum += pattern[k] = r.range(-3, 3);
  pattern[period - 1] = -sum;
  std::vector<double> v(n);
  for (int t = 0; t < n; ++t) v[t] = pattern[t % period];
  return v;
}

void integerfamily(rng &r, call &c) {
  c.n = r.range(2, 80);
  if (r.chance(40)) {
    const int period = r.range(2, std::min(5, c.n));
    c.series = zerosum(r, c.n, period);
    arguments(r, c, 40);
    if (r.chance(75)) c.window = period * r.range(1, std::min(c.n, 40) / period);
  } else {
    c.series = integers(r, c.n);
    arguments(r, c, 40);
  }
}

void zerofamily(rng &r, call &c) { plain(r, c, 1, 40, zeros, 40); }

void nonfinitefamily(rng &r, call &c) { plain(r, c, 1, 50, nonfinite, 50); }

void tinyvaluefamily(rng &r, call &c) { plain(r, c, 2, 40, tiny, 40); }

void rangefamily(rng &r, call &c) {
  c.n = r.range(5, 60);
  c.series = anyfinite(r, c.n);
  c.kind = op::fastsingular;
  c.window = window(r, c.n, 40);
  range(r, clamped(c.window), c.a, c.b);
  c.window = maybe_outside(r, c.n, c.window);
}

// Longer series with windows from 60 up to the largest.
void mediumfamily(rng &r, call &c) {
  c.n = r.range(100, 400);
  c.series = anyfinite(r, c.n);
  c.window = r.range(60, std::min(c.n, 200));
  if (r.chance(60)) {
    c.kind = op::ssapca;
    c.a = component(r, c.window);
  } else {
    c.kind = op::fastsingular;
    c.a = r.below(20);
    c.b = c.a + r.range(1, 3);
  }
}

// Long series with windows at and beyond the largest one. The reference takes
// about a tenth of a second per component at window 200, so these are few.
void widefamily(rng &r, call &c) {
  c.n = r.range(200, 600);
  c.series = r.chance(50) ? price(r, c.n) : anyfinite(r, c.n);
  const int windows[] = {150, 199, 200, 201, 250, 350, INT_MAX};
  c.window = windows[r.below(7)];
  if (c.window == 150 || c.window == 199) c.window = std::min(c.window, c.n);
  if (r.chance(60)) {
    c.kind = op::ssapca;
    c.a = r.chance(70) ? r.below(20) : r.range(20, 40);
  } else {
    c.kind = op::fastsingular;
    c.a = r.below(19);
    c.b = c.a + r.range(1, 2);
  }
}

}  // namespace

// The starting values of the generator are fixed: changing one changes the
// family's cases (and, through make_golden, the golden vectors).
const std::vector<family> &families() {
  static const std::vector<family> all = {
      {"tiny", 0x746f7672656c0001ULL, 1600, 2, tinyfamily},
      {"small", 0x746f7672656c0002ULL, 3000, 4, smallfamily},
      {"scales", 0x746f7672656c0003ULL, 1500, 4, scalefamily},
      {"prices", 0x746f7672656c0004ULL, 700, 4, pricefamily},
      {"integers", 0x746f7672656c0005ULL, 2000, 4, integerfamily},
      {"zeros", 0x746f7672656c0006ULL, 600, 1, zerofamily},
      {"nonfinite", 0x746f7672656c0007ULL, 1000, 1, nonfinitefamily},
      {"tinyvalues", 0x746f7672656c0008ULL, 600, 1, tinyvaluefamily},
      {"ranges", 0x746f7672656c0009ULL, 1200, 3, rangefamily},
      {"medium", 0x746f7672656c000bULL, 160, 4, mediumfamily},
      {"wide", 0x746f7672656c000aULL, 40, 8, widefamily},
  };
  return all;
}

std::vector<call> generate(const family &f) {
  rng r(f.start);
  // Under a sanitizer (the sanitizer presets set TOVREL_SANITIZER) a quarter
  // of each family is enough to look for memory and thread faults; the plain
  // builds run every case.
  const int count = std::getenv("TOVREL_SANITIZER") ? (f.count + 3) / 4 : f.count;
  std::vector<call> cases(count);
  for (int i = 0; i < count; ++i) {
    f.make(r, cases[i]);
    cases[i].name = std::string(f.name) + "-" + std::to_string(i);
  }
  return cases;
}

// ---- real series ----------------------------------------------------------------------

std::vector<double> read_csv_column(const std::string &path, int column) {
  std::ifstream in(path);
  std::vector<double> v;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
    // A missing or empty field (a trailing comma gives none) drops the row.
    if (static_cast<int>(fields.size()) <= column || fields[column].empty()) continue;
    v.push_back(std::strtod(fields[column].c_str(), nullptr));
  }
  return v;
}

std::vector<double> sunspots() { return read_csv_column(TOVREL_DATA_DIR "/sunspots.csv", 1); }
std::vector<double> co2() { return read_csv_column(TOVREL_DATA_DIR "/co2.csv", 1); }

}  // namespace tt

namespace tt {

namespace {

bool parsehex(const std::string &word, double &x) {
  if (word.size() != 16) return false;
  uint64_t b = 0;
  for (char ch : word) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else
      return false;
    b = (b << 4) | static_cast<uint64_t>(d);
  }
  x = frombits(b);
  return true;
}

bool parsevalues(const std::string &line, const char *tag, int n, std::vector<double> &v) {
  std::istringstream words(line);
  std::string word;
  if (!(words >> word) || word != tag) return false;
  v.clear();
  while (words >> word) {
    double x;
    if (!parsehex(word, x)) return false;
    v.push_back(x);
  }
  return static_cast<int>(v.size()) == n;
}

}  // namespace

std::vector<golden> read_golden(const std::string &path, std::string &error) {
  std::ifstream in(path);
  std::vector<golden> cases;
  if (!in) {
    error = "cannot open " + path;
    return cases;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    if (i + 2 >= lines.size()) {
      error = "a case without its in and out lines: " + lines[i];
      return cases;
    }
    golden g;
    std::istringstream head(lines[i]);
    std::string kind;
    head >> kind >> g.c.name >> g.c.n >> g.c.window >> g.c.a;
    g.c.kind = kind == "fastsingular" ? op::fastsingular : op::ssapca;
    if (g.c.kind == op::fastsingular) head >> g.c.b;
    if (!head || (kind != "ssapca" && kind != "fastsingular") || g.c.n < 1 ||
        !parsevalues(lines[i + 1], "in", g.c.n, g.c.series) || !parsevalues(lines[i + 2], "out", g.c.n, g.out)) {
      error = "malformed case: " + lines[i];
      return cases;
    }
    cases.push_back(std::move(g));
  }
  return cases;
}

std::vector<call> realcalls() {
  struct source {
    const char *name;
    std::vector<double> (*values)();
    std::vector<int> windows;
  };
  const source sources[] = {{"sunspots", sunspots, {12, 24, 50, 200}}, {"co2", co2, {52, 104, 200}}};
  // component or {first, last}; the last ones clamp.
  const int singles[] = {0, 1, 5, 25};
  const int ranges[][2] = {{0, 1}, {0, 4}, {2, 12}, {0, 25}};
  std::vector<call> calls;
  for (const source &s : sources) {
    const std::vector<double> values = s.values();
    for (int w : s.windows) {
      call c;
      c.n = static_cast<int>(values.size());
      c.window = w;
      c.series = values;
      for (int a : singles) {
        c.kind = op::ssapca;
        c.a = a;
        c.b = 0;
        c.name = std::string(s.name) + "-w" + std::to_string(w) + "-c" + std::to_string(a);
        calls.push_back(c);
      }
      for (const auto &r : ranges) {
        c.kind = op::fastsingular;
        c.a = r[0];
        c.b = r[1];
        c.name = std::string(s.name) + "-w" + std::to_string(w) + "-r" + std::to_string(r[0]) + "-" +
                 std::to_string(r[1]);
        calls.push_back(c);
      }
    }
  }
  return calls;
}

}  // namespace tt
