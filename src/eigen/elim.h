// The fast shifted elimination: row by row (left-looking), a group of rows
// at a time (the register tile of the variant: six rows on x86-64, fewer
// where only eight vector registers exist), skipping the columns that are
// dead once their pivot has been used. Each element receives the updates of pivots 0, 1, 2, ... in
// that order with the same operands as the plain right-looking elimination,
// so every pivot and every element on and above the diagonal has the same
// bits, as long as no pivot is zero or NaN (the column exchange then needs
// the plain schedule, which the caller runs instead).
#pragma once

namespace tovrel {

// A pivot that compares equal to 0.0 (either sign) or is NaN: the one that
// makes the elimination exchange two columns.
inline bool zeropivot(double p) { return p == 0.0 || p != p; }

// Rows eliminated together, at most, by any variant.
constexpr int ELIMROWS = 8;

// Storage for one elimination of dimension n; np is n rounded up to a
// multiple of 8, every array 64-byte aligned.
struct elimspace {
  int n;
  int np;
  double *u;  // (n + ELIMROWS) x np: the eliminated rows (valid from the diagonal on)
  double *f;  // n x ELIMROWS: their multipliers, those of one pivot side by side
};

enum elimstatus { ELIM_DONE, ELIM_DECIDED, ELIM_ZEROPIVOT };

// What a count must tell: for each threshold k in ks (ascending), whether
// fewer than k pivots are negative. The elimination stops as soon as the
// pivots seen settle every threshold, or after the last pivot.
struct elimquery {
  const int *ks;
  int nks;
};

struct elimresult {
  elimstatus status;
  int negative;     // pivots seen that are not >= 0.0
  int nonnegative;  // pivots seen that are >= 0.0
};

// Eliminates rows of A - x I (A given by its row pointers) into s.u.
// A null query eliminates every row.
using elimfn = elimresult (*)(const double *const *a, double x, elimspace &s, const elimquery *q);

}  // namespace tovrel
