// The exact library's single components, several of one series in one pass,
// behind the analysis library's error reporting.
#include "error.h"
#include "export/components.h"
#include "tovrel.h"
#include "tovrel_analysis.h"

namespace tovrel::analysis {
namespace {

// Packs the caller's callback and its user pointer behind the one void pointer that relay
// receives.
struct progress_relay {
  tovrel_progress_fn fn;
  void *user;
};

// A callback result of 0 becomes true and any other result false. A fraction above 1, say 1.02, is
// passed on as 1; lower ones go through unchanged.
bool relay(double fraction, void *user) {
  const auto *r = static_cast<const progress_relay *>(user);
  return r->fn(fraction > 1.0 ? 1.0 : fraction, r->user) == 0;
}

// Reports every failure by throwing through fail, so it has to run inside guard.
void exact_components(const double *series, int n, int window, const int *components, int count, double *out,
                      tovrel_progress_fn progress, void *user) {
  if (count < 0) fail(TOVREL_ERR_ARGUMENT, "count must be 0 or more, not %d", count);
  if (n < 1) fail(TOVREL_ERR_ARGUMENT, "the series needs at least one value, not n = %d", n);
  // The capped window serves the checks and messages here; several_components is handed the window
  // as given.
  const int L = window > TOVREL_MAXWINDOW ? TOVREL_MAXWINDOW : window;
  if (L < 1) fail(TOVREL_ERR_ARGUMENT, "window must be at least 1, not %d", window);
  if (L > n) {
    if (window != L) fail(TOVREL_ERR_ARGUMENT, "window %d (taken as %d) is larger than the series (%d values)", window, L, n);
    fail(TOVREL_ERR_ARGUMENT, "window %d is larger than the series (%d values)", window, n);
  }
  if (!series) fail(TOVREL_ERR_ARGUMENT, "series is null");
  // With count 0, components and out may be null, but the series and window must already have
  // passed their checks.
  if (count == 0) return;
  if (!components) fail(TOVREL_ERR_ARGUMENT, "components is null with count %d", count);
  if (!out) fail(TOVREL_ERR_ARGUMENT, "out is null");
  // The whole list is checked before the computation starts, so a negative number at the end fails
  // before anything is computed.
  for (int c = 0; c < count; ++c)
    if (components[c] < 0) fail(TOVREL_ERR_ARGUMENT, "components[%d] is %d: component numbers start at 0", c, components[c]);
  // Lives on this stack frame, so the pointer to it is good only until this call ends.
  progress_relay r{progress, user};
  // relay calls fn without testing it, so it is passed only when there is a callback.
  switch (tovrel::several_components(series, n, window, components, count, out, progress ? relay : nullptr, &r)) {
    case components_status::done: return;
    case components_status::no_memory: fail(TOVREL_ERR_MEMORY, "out of memory for %d values with window %d", n, L);
    case components_status::stopped: fail(TOVREL_ERR_CANCELLED, "stopped by the progress callback");
  }
}

}  // namespace
}  // namespace tovrel::analysis

extern "C" {

// err may be null: the status is still returned, and only the message is lost.
TOVREL_ANALYSIS_API int tovrel_exact_components(const double *series, int n, int window, const int *components,
                                                int count, double *out, tovrel_error *err) {
  return tovrel::analysis::guard(err, [&] {
    tovrel::analysis::exact_components(series, n, window, components, count, out, nullptr, nullptr);
  });
}

TOVREL_ANALYSIS_API int tovrel_exact_components_progress(const double *series, int n, int window,
                                                         const int *components, int count, double *out,
                                                         tovrel_progress_fn progress, void *user,
                                                         tovrel_error *err) {
  return tovrel::analysis::guard(err, [&] {
    tovrel::analysis::exact_components(series, n, window, components, count, out, progress, user);
  });
}
}
