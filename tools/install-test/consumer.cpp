// Reads numbers, one a line, from standard input; prints component
// `component` of them for window `window`, one value a line, as the shortest
// text that reads back to the same double.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <tovrel.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer WINDOW COMPONENT < values\n");
    return 2;
  }
  const int window = std::atoi(argv[1]), component = std::atoi(argv[2]);
  std::vector<double> x;
  for (double v; std::cin >> v;) x.push_back(v);
  std::vector<double> out(x.size());
  ssapca(x.data(), static_cast<int>(x.size()), window, component, out.data());
  for (double v : out) {
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, v).ptr = '\0';
    std::puts(std::isnan(v) ? "nan" : buf);
  }
  return 0;
}
