// The literal reference of tovrel: the same arithmetic as the library, written
// straight from the loops that define it, with every workspace at its full
// fixed size and no shortcut of any kind. It is the oracle of the
// differential tests; keep it simple enough to check line by line.
//
// It shares no code with the library. Its results are defined bit for bit in
// the same way: every operation rounded to double, products rounded before
// they are added, sums from +0.0 in the stated order.
#ifndef TOVREL_REFERENCE_H
#define TOVREL_REFERENCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { REF_MAXWINDOW = 200, REF_MAXCOMP = 20 };

// A dense matrix held through a table of separately allocated rows.
typedef struct refmatrix {
  int32_t nrows;
  int32_t ncols;
  double **rowptr;
} refmatrix;

// r x c elements, left unset; r, c >= 0.
refmatrix *ref_create(int r, int c);
// Releases rows 0 .. nrows-1, then the table; a null pointer is skipped.
void ref_destroy(refmatrix *m);
// dst[i][j] = src[i][j] for i < dst->nrows, j < dst->ncols, as raw bytes.
void ref_copyfrom(refmatrix *dst, const refmatrix *src);

// The shifted forward elimination in place on w (the leading n x n block),
// with the zero-pivot column exchange through buffer (n doubles).
void ref_shiftelim(refmatrix *w, double x, int n, double *buffer);
// Pivots of the elimination of a - x I that are not >= 0.0, on a fresh
// 200 x 200 copy of a (a must have at least 200 x 200 elements).
double ref_negcount(const refmatrix *a, double x, int n);
// The bisection for the k-th smallest eigenvalue of a's leading n x n block.
double ref_eigenvalue(const refmatrix *a, int k, int n);
// One inverse-iteration step at lambda into v[0 .. n-1], unit length, last
// entry positive. n >= 1.
void ref_eigenvector(const refmatrix *a, double lambda, int n, double *v);
// The bisection's stopping integer of a width.
int32_t ref_stopinteger(double width);

// Fills the L x L block of cov (200 x 200) and the K x L block of traj
// (n x 200) from rev; returns K = n - L + 1.
int ref_embed(const double *rev, int n, int L, refmatrix *cov, refmatrix *traj);
// Row h of comps from traj, row h of vecs and elem as scratch.
void ref_reconstruct(int h, int n, int L, int K, const refmatrix *traj, const refmatrix *vecs,
                     refmatrix *elem, refmatrix *comps);

// The two exports, with the library's handling of calls outside the domain.
void ref_ssapca(const double *series, int n, int window, int component, double *out);
void ref_fastsingular(const double *series, int n, int window, int first, int last, double *out);

// How many zero-pivot column exchanges ref_shiftelim has made in this thread.
long ref_exchanges(void);

#ifdef __cplusplus
}
#endif

#endif
