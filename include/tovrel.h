/*
 * tovrel: Singular Spectrum Analysis of a time series.
 *
 * The library embeds a series with a window of L values, finds eigenpairs of
 * the L x L lag-covariance matrix (largest first) and rebuilds the series from
 * them by projection and diagonal averaging. Results are defined bit for bit:
 * the same inputs give the same output bits on every platform.
 *
 * Calls are self-contained and reentrant: no global state, no threads, no
 * locks; calls on different threads may run at once as long as they do not
 * share an `out` buffer, nor write a buffer that another call reads. Each call
 * saves the caller's floating-point environment, computes in the default one
 * (round to nearest, no traps, no flush-to-zero) and restores it on return.
 *
 * Errors: there is no error channel. A call outside the domain stated below,
 * or one whose workspace cannot be allocated, never reads or writes out of
 * bounds and never crashes: when `out` is not null and n >= 1, all n values
 * of `out` are set to a quiet NaN; otherwise nothing is touched. Buffers
 * shorter than n values cannot be detected and are the caller's fault.
 */
#ifndef TOVREL_H
#define TOVREL_H

/* Calling convention: stdcall on 32-bit Windows (the called function removes
 * its arguments: 20 bytes for ssapca, 24 for fastsingular), the platform's
 * default everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define TOVREL_CALL __stdcall
#else
#define TOVREL_CALL
#endif

#if defined(_WIN32)
#if defined(TOVREL_BUILDING)
#define TOVREL_API __declspec(dllexport)
#elif defined(TOVREL_STATIC)
#define TOVREL_API
#else
#define TOVREL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TOVREL_API __attribute__((visibility("default")))
#else
#define TOVREL_API
#endif

/* The largest window; a larger `window` is taken as this. */
#define TOVREL_MAXWINDOW 200
/* The number of components: component numbers run from 0 to 19. */
#define TOVREL_MAXCOMP 20

#ifdef __cplusplus
extern "C" {
#endif

/*
 * ssapca: one reconstructed component of a series.
 *
 *   series     n doubles, read only, in time order (series[0] is the oldest).
 *   n          number of values in `series` and in `out`; n >= 1.
 *   window     window length; a value above 200 is taken as 200 (giving L).
 *              Domain: 1 <= L <= n.
 *   component  component number, 0 for the largest eigenvalue; a value above
 *              19 is taken as 19. Domain: component >= 0. A component at or
 *              above L is computed all the same, but means little.
 *   out        n doubles, written, in the order of `series`: out[t] belongs to
 *              series[t]. May be the same buffer as `series`.
 *
 * Out of the domain (n < 1, a null pointer, L < 1 or L > n, component < 0):
 * `out` is set to NaN when it is not null and n >= 1.
 */
TOVREL_API void TOVREL_CALL ssapca(const double *series, int n, int window,
                                   int component, double *out);

/*
 * fastsingular: the sum of components first ... c of a series, c being
 * (last after its clamp) - 1.
 *
 *   series     n doubles, read only, in time order.
 *   n          number of values in `series` and in `out`; n >= 1.
 *   window     window length; a value above 200 is taken as 200 (giving L).
 *              Domain: 1 <= L <= n.
 *   first      first component summed, from 0. Not clamped.
 *   last       one past the last component summed; a value above 20 is taken
 *              as 20. Any value: when first >= last (after the clamp), every
 *              value of `out` is +0.0.
 *   out        n doubles, written, in the order of `series`: out[t] is the sum
 *              of the components at series[t], taken in ascending order from
 *              +0.0. May be the same buffer as `series`.
 *
 * Out of the domain (n < 1, a null pointer, L < 1 or L > n, first < 0 while
 * first <= c): `out` is set to NaN when it is not null and n >= 1.
 */
TOVREL_API void TOVREL_CALL fastsingular(const double *series, int n,
                                         int window, int first, int last,
                                         double *out);

#ifdef __cplusplus
}
#endif

#endif /* TOVREL_H */
