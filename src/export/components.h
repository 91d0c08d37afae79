// Several single components of one series in one pass: one embedding, one
// set of eigenvalue searches that share their counts, and one reconstruction
// per distinct eigenvalue. Each component comes out with the same bits as
// ssapca gives for it alone.
#pragma once

namespace tovrel {

// Told the fraction of the work done (0 to 1) between the stages; returning
// false asks to stop, which is honoured before the first value is written.
using stage_fn = bool (*)(double fraction, void *user);

enum class components_status { done, no_memory, stopped };

// Writes component components[c] (clamped to at most MAXCOMP - 1, as ssapca
// does) of the series to out + c * n, for c = 0 ... count - 1. The caller
// keeps ssapca's domain: series and out hold n values each (out count * n),
// n >= 1, 1 <= L <= n for the window after its clamp, every component >= 0,
// 0 <= count. Runs under the default floating-point environment and gives
// the caller's back, as the exports do. `stage` may be null.
components_status several_components(const double *series, int n, int window, const int *components, int count,
                                     double *out, stage_fn stage, void *user);

}  // namespace tovrel
