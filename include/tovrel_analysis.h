/*
 * tovrel analysis: Singular Spectrum Analysis at library precision.
 *
 * A series x of n values is embedded with a window of L values into the
 * L x K trajectory matrix X (X[i][j] = x[i + j], K = n - L + 1), and X is
 * decomposed into singular triples (sigma_i, U_i, V_i), largest first. From
 * them: reconstruction of any group of triples by diagonal averaging, the
 * w-correlation matrix, forecasting, gap filling, automatic grouping, and a
 * streaming decomposition that takes one new value at a time.
 *
 * This is a separate library (libtovrel_analysis) from the two bit-exact
 * exports of tovrel.h; nothing here changes them.
 *
 * Conventions
 *   Errors: every function that can fail returns a status code (TOVREL_OK or
 *   one of TOVREL_ERR_*). Its last argument is a `tovrel_error *` that may be
 *   null; when it is not, a failing call writes the code and a message of
 *   one line naming the cause (the argument and its value). On failure no
 *   output buffer is written and no handle changes.
 *   Threads: no global state. Distinct handles may be used on distinct
 *   threads at once; one handle is not to be used by two threads at once
 *   (const queries on one handle may run concurrently).
 *   Ownership: buffers passed in are owned by the caller and only read
 *   during the call. Pointers returned by handle queries are owned by the
 *   handle and valid until it is destroyed. Output buffers are the caller's,
 *   of the size stated at each function.
 *   Layout: matrices are column-major: column i of an m x k matrix starts at
 *   offset i * m. Several groups are passed as one flat index array with a
 *   size per group: group g is indices[start_g .. start_g + sizes[g]) where
 *   start_g is the sum of the sizes before it.
 *   Signs: each U_i is scaled to unit length with its entry of largest
 *   absolute value positive (the first such entry on a tie); V_i follows
 *   from X^T U_i = sigma_i V_i.
 */
#ifndef TOVREL_ANALYSIS_H
#define TOVREL_ANALYSIS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TOVREL_ANALYSIS_BUILDING)
#define TOVREL_ANALYSIS_API __declspec(dllexport)
#elif defined(TOVREL_ANALYSIS_STATIC)
#define TOVREL_ANALYSIS_API
#else
#define TOVREL_ANALYSIS_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TOVREL_ANALYSIS_API __attribute__((visibility("default")))
#else
#define TOVREL_ANALYSIS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes and messages ---------------------------------------- */

enum tovrel_status {
  TOVREL_OK = 0,
  TOVREL_ERR_ARGUMENT = 1,    /* a null pointer, a size or an index out of range */
  TOVREL_ERR_NONFINITE = 2,   /* a NaN or an infinity where finite values are needed */
  TOVREL_ERR_MEMORY = 3,      /* an allocation failed or a size overflows */
  TOVREL_ERR_CONVERGENCE = 4, /* an iteration did not reach its tolerance */
  TOVREL_ERR_UNDEFINED = 5,   /* the result is not defined for this input (e.g. a
                                 forecast whose recurrence has nu^2 = 1, the
                                 w-correlation of a zero component) */
  TOVREL_ERR_STATE = 6,       /* the handle cannot answer yet, or is not valid */
  TOVREL_ERR_CANCELLED = 7,   /* the progress callback asked to stop */
  TOVREL_ERR_INTERNAL = 8     /* a failure that is the library's fault */
};

#define TOVREL_MESSAGE_SIZE 256
typedef struct tovrel_error {
  int code;
  char message[TOVREL_MESSAGE_SIZE]; /* one line, NUL-terminated */
} tovrel_error;

/* A fixed text for a status code (never null; "unknown status" for others). */
TOVREL_ANALYSIS_API const char *tovrel_strerror(int code);

/* The library's version, "major.minor.patch". */
TOVREL_ANALYSIS_API const char *tovrel_analysis_version(void);

/* Progress: called now and then on long work with the fraction done in
 * [0, 1]; a non-zero return stops the work with TOVREL_ERR_CANCELLED. */
typedef int (*tovrel_progress_fn)(double fraction, void *user);

/* ---- Decomposition ----------------------------------------------------- */

enum tovrel_method {
  TOVREL_METHOD_AUTO = 0,      /* the cheaper of the two for these sizes */
  TOVREL_METHOD_DENSE = 1,     /* lag-covariance and a symmetric eigensolver */
  TOVREL_METHOD_TRUNCATED = 2  /* Krylov iteration on FFT Hankel products */
};

typedef struct tovrel_options {
  int method;           /* enum tovrel_method */
  size_t rank;          /* triples wanted: 0 = all min(L, K) (dense only);
                           otherwise 1 <= rank <= min(L, K) */
  double tolerance;     /* truncated method: residual target relative to
                           sigma_0; 0 = the default (1e-12) */
  size_t max_iterations;/* truncated method: restarts at most; 0 = default */
  tovrel_progress_fn progress; /* may be null */
  void *progress_user;
} tovrel_options;

/* Fills `options` with the defaults: AUTO, rank 0, default tolerance. */
TOVREL_ANALYSIS_API void tovrel_options_init(tovrel_options *options);

typedef struct tovrel_ssa tovrel_ssa;

/*
 * Decomposes x (n finite values) with window L, 2 <= L <= n - 1.
 *   options   may be null (the defaults).
 *   out       receives the new handle; set to null on failure.
 * The handle keeps a copy of x.
 */
TOVREL_ANALYSIS_API int tovrel_ssa_create(const double *x, size_t n, size_t window,
                                          const tovrel_options *options, tovrel_ssa **out,
                                          tovrel_error *err);
/* Releases the handle (null is allowed). */
TOVREL_ANALYSIS_API void tovrel_ssa_destroy(tovrel_ssa *ssa);

TOVREL_ANALYSIS_API size_t tovrel_ssa_length(const tovrel_ssa *ssa); /* n */
TOVREL_ANALYSIS_API size_t tovrel_ssa_window(const tovrel_ssa *ssa); /* L */
TOVREL_ANALYSIS_API size_t tovrel_ssa_rank(const tovrel_ssa *ssa);   /* triples held, r */
/* The method that ran (TOVREL_METHOD_DENSE or TOVREL_METHOD_TRUNCATED). */
TOVREL_ANALYSIS_API int tovrel_ssa_method(const tovrel_ssa *ssa);
/* The series the handle was made from (n values). */
TOVREL_ANALYSIS_API const double *tovrel_ssa_series(const tovrel_ssa *ssa);
/* sigma_0 >= sigma_1 >= ... (r values). Eigenvalues of X X^T are their squares. */
TOVREL_ANALYSIS_API const double *tovrel_ssa_singular_values(const tovrel_ssa *ssa);
/* U: L x r, column-major. */
TOVREL_ANALYSIS_API const double *tovrel_ssa_eigenvectors(const tovrel_ssa *ssa);
/* V: K x r, column-major. */
TOVREL_ANALYSIS_API const double *tovrel_ssa_factors(const tovrel_ssa *ssa);
/* ||X||_F^2, so that sigma_i^2 / ||X||_F^2 is triple i's share. */
TOVREL_ANALYSIS_API double tovrel_ssa_norm2(const tovrel_ssa *ssa);

/*
 * Reconstructs groups of triples by diagonal averaging.
 *   indices, sizes, ngroups: the groups (see Layout); every index < r;
 *                            a group may be empty (its series is all 0).
 *   out: ngroups * n doubles; group g's series at out + g * n.
 */
TOVREL_ANALYSIS_API int tovrel_ssa_reconstruct(const tovrel_ssa *ssa, const size_t *indices,
                                               const size_t *sizes, size_t ngroups, double *out,
                                               tovrel_error *err);

/*
 * The w-correlation matrix between groups (ngroups x ngroups, symmetric,
 * unit diagonal). indices == null and sizes == null: the elementary
 * components 0 .. r-1 (ngroups must then be r, or 0 meaning r).
 * A group whose reconstruction is zero gives TOVREL_ERR_UNDEFINED.
 */
TOVREL_ANALYSIS_API int tovrel_ssa_wcorr(const tovrel_ssa *ssa, const size_t *indices,
                                         const size_t *sizes, size_t ngroups, double *out,
                                         tovrel_error *err);

/* ---- Forecasting ------------------------------------------------------- */

enum tovrel_forecast_method {
  TOVREL_FORECAST_RECURRENT = 0, /* linear recurrence on the group's reconstruction */
  TOVREL_FORECAST_VECTOR = 1     /* continuation of the lagged vectors */
};

/*
 * Continues the reconstruction of one group (indices[0 .. count)) by
 * `steps` values (out: steps doubles, the values after x[n-1]).
 * nu^2 = sum of the squared last entries of the group's U_i must be below
 * 1 - 1e-9, else TOVREL_ERR_UNDEFINED.
 */
TOVREL_ANALYSIS_API int tovrel_ssa_forecast(const tovrel_ssa *ssa, const size_t *indices,
                                            size_t count, size_t steps, int method, double *out,
                                            tovrel_error *err);

typedef struct tovrel_interval_options {
  double level;        /* e.g. 0.95; 0 < level < 1 */
  size_t bootstrap;    /* resampled series; 0 = default (500) */
  uint64_t seed;       /* the same seed gives the same bounds */
  int prediction;      /* 0: confidence interval of the forecast;
                          1: prediction interval (adds resampled noise) */
  int threads;         /* 0 = all cores, 1 = this thread only */
  tovrel_progress_fn progress;
  void *progress_user;
} tovrel_interval_options;

TOVREL_ANALYSIS_API void tovrel_interval_options_init(tovrel_interval_options *options);

/*
 * Forecast with a bootstrap interval: forecast, lower, upper are each
 * `steps` doubles. The bootstrap resamples the residual x - reconstruction
 * in blocks of round(n^(1/3)) consecutive values (a moving block
 * bootstrap), decomposes each resampled series with this handle's window and
 * method, keeping the triples up to the group's largest index, and forecasts
 * the same group from it; the bounds are the (1 - level)/2 and
 * (1 + level)/2 quantiles of those forecasts. options may be null (the
 * defaults: level 0.95, 500 series, seed 1, all cores).
 */
TOVREL_ANALYSIS_API int tovrel_ssa_forecast_interval(const tovrel_ssa *ssa, const size_t *indices,
                                                     size_t count, size_t steps, int method,
                                                     const tovrel_interval_options *options,
                                                     double *forecast, double *lower,
                                                     double *upper, tovrel_error *err);

/* ---- Gap filling ------------------------------------------------------- */

typedef struct tovrel_gapfill_options {
  double tolerance;      /* stop when the largest change of a filled value,
                            relative to max|x|, is below this; 0 = 1e-9 */
  size_t max_iterations; /* 0 = default (1000) */
  size_t rank;           /* triples decomposed each iteration; 0 = 1 + the
                            largest group index */
  int method;            /* enum tovrel_method */
  tovrel_progress_fn progress;
  void *progress_user;
} tovrel_gapfill_options;

typedef struct tovrel_gapfill_info {
  size_t iterations;  /* iterations run */
  double change;      /* the last relative change */
  int converged;      /* 1 if change < tolerance */
  size_t missing;     /* values that were missing */
} tovrel_gapfill_info;

TOVREL_ANALYSIS_API void tovrel_gapfill_options_init(tovrel_gapfill_options *options);

/*
 * Fills the missing values (NaN) of x (n values; infinities are refused)
 * from the reconstruction of one group: out receives n values, the known
 * ones unchanged. Leading and trailing gaps are filled by forecasting
 * backward and forward. info may be null.
 */
TOVREL_ANALYSIS_API int tovrel_gapfill(const double *x, size_t n, size_t window,
                                       const size_t *indices, size_t count,
                                       const tovrel_gapfill_options *options, double *out,
                                       tovrel_gapfill_info *info, tovrel_error *err);

/* ---- Automatic grouping ------------------------------------------------ */

enum tovrel_grouping_method {
  TOVREL_GROUPS_FREQUENCY = 0, /* trend by low frequency, pairs by a common
                                  dominant frequency of their eigenvectors */
  TOVREL_GROUPS_WCORR = 1      /* clustering of the w-correlation matrix */
};

enum tovrel_group_kind {
  TOVREL_GROUP_TREND = 0,
  TOVREL_GROUP_HARMONIC = 1,
  TOVREL_GROUP_NOISE = 2,
  TOVREL_GROUP_OTHER = 3
};

/*
 * Groups the r triples. labels: r ints, the group of each triple;
 * kinds: r ints and periods: r doubles, for groups 0 .. *ngroups - 1
 * (a period in samples, or 0 for a group without one).
 */
TOVREL_ANALYSIS_API int tovrel_ssa_auto_groups(const tovrel_ssa *ssa, int method, int *labels,
                                               int *kinds, double *periods, size_t *ngroups,
                                               tovrel_error *err);

/* ---- Streaming --------------------------------------------------------- */

typedef struct tovrel_stream_options {
  double tolerance;        /* residual target relative to sigma_0; 0 = 1e-10 */
  size_t max_iterations;   /* per push before falling back to a fresh
                              decomposition; 0 = default */
  size_t recompute_every;  /* pushes between exact recomputations of the
                              lag-covariance; 0 = default */
} tovrel_stream_options;

typedef struct tovrel_stream_stats {
  uint64_t pushes;         /* values pushed since creation or reset */
  uint64_t iterations;     /* iterations run in all */
  uint64_t fallbacks;      /* fresh decompositions because an iteration did not converge */
  uint64_t recomputations; /* exact recomputations of the lag-covariance */
} tovrel_stream_stats;

typedef struct tovrel_stream tovrel_stream;

TOVREL_ANALYSIS_API void tovrel_stream_options_init(tovrel_stream_options *options);

/* A stream over the trailing `length` values: 2 <= window <= length - 1,
 * 1 <= rank <= min(window, length - window + 1). All memory is allocated here. */
TOVREL_ANALYSIS_API int tovrel_stream_create(size_t window, size_t rank, size_t length,
                                             const tovrel_stream_options *options,
                                             tovrel_stream **out, tovrel_error *err);
TOVREL_ANALYSIS_API void tovrel_stream_destroy(tovrel_stream *stream);
/* Forgets every value; the handle is as new. */
TOVREL_ANALYSIS_API int tovrel_stream_reset(tovrel_stream *stream, tovrel_error *err);
/* A non-finite value is refused and leaves the stream as it was. */
TOVREL_ANALYSIS_API int tovrel_stream_push(tovrel_stream *stream, double value, tovrel_error *err);
/* Pushes values in order; on a refused value, those before it stay pushed
 * and *pushed (may be null) says how many. */
TOVREL_ANALYSIS_API int tovrel_stream_extend(tovrel_stream *stream, const double *values, size_t n,
                                             size_t *pushed, tovrel_error *err);
/* Values seen since creation or reset. */
TOVREL_ANALYSIS_API uint64_t tovrel_stream_count(const tovrel_stream *stream);
TOVREL_ANALYSIS_API int tovrel_stream_stats_get(const tovrel_stream *stream, tovrel_stream_stats *stats);

/* The queries answer once `length` values have been seen (before that
 * TOVREL_ERR_STATE), about the trailing `length` values. */
/* out: rank doubles. */
TOVREL_ANALYSIS_API int tovrel_stream_singular_values(const tovrel_stream *stream, double *out,
                                                      tovrel_error *err);
/* out: window x rank, column-major. */
TOVREL_ANALYSIS_API int tovrel_stream_eigenvectors(const tovrel_stream *stream, double *out,
                                                   tovrel_error *err);
/* out: ngroups * length doubles (groups as in tovrel_ssa_reconstruct). */
TOVREL_ANALYSIS_API int tovrel_stream_reconstruct(const tovrel_stream *stream, const size_t *indices,
                                                  const size_t *sizes, size_t ngroups, double *out,
                                                  tovrel_error *err);
/* The last value of each group's reconstruction (out: ngroups doubles),
 * cheaper than a full reconstruction. */
TOVREL_ANALYSIS_API int tovrel_stream_last(const tovrel_stream *stream, const size_t *indices,
                                           const size_t *sizes, size_t ngroups, double *out,
                                           tovrel_error *err);
TOVREL_ANALYSIS_API int tovrel_stream_forecast(const tovrel_stream *stream, const size_t *indices,
                                               size_t count, size_t steps, int method, double *out,
                                               tovrel_error *err);

/* ---- The exact library's components ------------------------------------ */

/*
 * Components of x exactly as the exact library's ssapca gives them (tovrel.h),
 * several of one series in one pass: one lag-covariance, eigenvalue searches
 * that share their counts, one reconstruction per distinct eigenvalue.
 *   out: count * n doubles; component components[c]'s series at out + c * n,
 *        bit for bit what ssapca(x, n, window, components[c], ...) writes.
 * As in ssapca, a window above 200 is taken as 200 and a component above 19
 * as 19; a component at or above the window is computed as ssapca computes
 * it. TOVREL_ERR_ARGUMENT for n < 1, a window below 1 or (after its clamp)
 * above n, a negative component or count, and a null pointer. Non-finite
 * values are not refused: they flow into the result as they do in ssapca.
 * count = 0 writes nothing.
 */
TOVREL_ANALYSIS_API int tovrel_exact_components(const double *series, int n, int window,
                                                const int *components, int count, double *out,
                                                tovrel_error *err);
/* The same, telling `progress` (may be null) between its stages; a stop it
 * asks for is honoured before the first value is written
 * (TOVREL_ERR_CANCELLED). */
TOVREL_ANALYSIS_API int tovrel_exact_components_progress(const double *series, int n, int window,
                                                         const int *components, int count,
                                                         double *out, tovrel_progress_fn progress,
                                                         void *user, tovrel_error *err);

#ifdef __cplusplus
}
#endif

#endif
