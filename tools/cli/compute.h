// Calls of the library for the tool: whole-series results and the rolling
// decomposition, spread over a pool of threads (the library starts none).
#ifndef TOVREL_TOOLS_COMPUTE_H
#define TOVREL_TOOLS_COMPUTE_H

#include <string>
#include <vector>

namespace tovrel_cli {

// One result column: component `first` alone (ssapca) when `sum` is false,
// otherwise the sum of components first ... last (fastsingular).
struct request {
  bool sum = false;
  int first = 0;
  int last = 0;  // inclusive
  std::string name;
};

// Every request on the whole series: one vector of series.size() values each.
// Several single components are computed in one pass when the analysis
// library is built in (threads are then not used), otherwise one call each
// on `threads` threads. A progress bar goes to standard error when
// `progress` is set. Throws failure when the library refuses the call.
std::vector<std::vector<double>> run_whole(const std::vector<double> &series, int window,
                                           const std::vector<request> &requests, int threads, bool progress);

// For every end point t >= length - 1, the request on the `length` values
// ending at t, and its last value; the first length - 1 entries are NaN.
// A progress bar goes to standard error when `progress` is set.
std::vector<double> run_rolling(const std::vector<double> &series, int length, int window, const request &r,
                                int threads, bool progress);

// The number of threads to use when the user asks for `wanted` (0: all cores).
int thread_count(int wanted);

}  // namespace tovrel_cli

#endif
