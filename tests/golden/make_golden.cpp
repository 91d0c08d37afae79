// Writes the golden vectors: inputs and the reference's output bits for a
// selection of the generated cases, the bundled real series and calls outside
// the domain. Regenerate the committed file from the source tree with
//   cmake --build build/h1 --target make_golden
//   build/h1/tests/make_golden tests/golden/golden.txt
#include <cstdio>
#include <fstream>
#include <string>

#include "support/cases.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_golden <output file>\n");
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "# Golden vectors of tovrel, written by tests/golden/make_golden.cpp from the\n"
         "# literal reference (tests/reference). Regenerate with\n"
         "#   cmake --build build/h1 --target make_golden\n"
         "#   build/h1/tests/make_golden tests/golden/golden.txt\n"
         "#\n"
         "# Lines starting with '#' and blank lines are ignored. A case is three lines:\n"
         "#   ssapca <name> <n> <window> <component>\n"
         "#   fastsingular <name> <n> <window> <first> <last>\n"
         "#   in <h_0> ... <h_{n-1}>\n"
         "#   out <h_0> ... <h_{n-1}>\n"
         "# each h being the 16 lower-case hex digits of the IEEE-754 bits of a double,\n"
         "# fields separated by single spaces; n >= 1. Any NaN matches any NaN.\n";
  auto write = [&](const tt::call &c) {
    out << tt::header_line(c) << '\n'
        << tt::values_line("in", c.series) << '\n'
        << tt::values_line("out", tt::run(c, tt::reference())) << '\n';
  };
  int written = 0;
  // The first cases of every family, short series only.
  for (const tt::family &f : tt::families()) {
    const int wanted = f.count >= 300 ? 32 : 12;
    int taken = 0;
    out << "\n# family " << f.name << "\n";
    for (const tt::call &c : tt::generate(f)) {
      if (taken == wanted) break;
      if (c.n > 200 && taken >= 2) continue;
      write(c);
      ++taken;
    }
    written += taken;
  }
  out << "\n# the bundled series\n";
  for (const tt::call &c : tt::realcalls()) {
    // Keep the file small: every sunspot call; of co2, components 0 and 1 and
    // one range.
    const bool co2 = c.name.rfind("co2", 0) == 0;
    if (co2 && (c.kind == tt::op::ssapca ? c.a > 1 : (c.b != 4 || c.window != 52))) continue;
    write(c);
    ++written;
  }
  out << "\n# calls outside the domain\n";
  const std::vector<double> four = {1.5, -2.0, 3.25, 0.5};
  const struct {
    tt::op kind;
    int window, a, b;
  } outside[] = {{tt::op::ssapca, 0, 0, 0},       {tt::op::ssapca, -1, 0, 0},          {tt::op::ssapca, 5, 0, 0},
                 {tt::op::ssapca, 201, 0, 0},     {tt::op::ssapca, 2, -1, 0},          {tt::op::ssapca, 2, -2147483647 - 1, 0},
                 {tt::op::fastsingular, 0, 0, 1}, {tt::op::fastsingular, 7, 0, 2},     {tt::op::fastsingular, 2, -1, 3},
                 {tt::op::fastsingular, 2, -1, 0}, {tt::op::fastsingular, 2, -1, -1}, {tt::op::fastsingular, 2, 3, 25}};
  int k = 0;
  for (const auto &o : outside) {
    tt::call c;
    c.kind = o.kind;
    c.name = "outside-" + std::to_string(k++);
    c.n = 4;
    c.window = o.window;
    c.a = o.a;
    c.b = o.b;
    c.series = four;
    write(c);
    ++written;
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_golden: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%d cases written to %s\n", written, argv[1]);
  return 0;
}
