#!/usr/bin/python3
"""Gram products to convergence: single-vector and block-2 Lanczos.

An experiment for the truncated method (src/analysis/truncated.cpp): how many
products with the Gram matrix A = X X^T of the trajectory matrix X (L x K,
L <= K) do Lanczos with full reorthogonalisation and one vector a step, and
block Lanczos with two vectors a step, need before the leading k Ritz pairs
of one cycle (no restart) all pass the library's test:

    ||A y_i - theta_i y_i|| <= tol sigma_0 max(sigma_i, floor sigma_0),
    sigma_i = sqrt(theta_i), tol = 1e-12, floor = 16 eps / tol.

The residual of a pair is beta |s_{b,i}| (one vector a step) or
||B_j s_{last two rows, i}|| (two a step, B_j the 2 x 2 factor of the next
block). The pairs are those of the projected matrix's band as it stands
(tridiagonal, or block tridiagonal: half-width 2), the coefficients the full
reorthogonalisation adds off the band left out, as the library does in its
first cycle. Both iterations orthogonalise as the library does: the
recurrence first (w -= q_{j-1} beta_{j-1}, then w -= q_j alpha_j), then
classical Gram-Schmidt against the whole basis with the DGKS second pass
when the first left less than 1/sqrt(2) of the norm (column by column for
the block). The block's new pair of vectors by a QR factorisation after it.

The test runs at every step (the first basis size where all k pass is the
count), and for the single-vector iteration also at the sizes where the
library's run tests (bench/README.md: 62, 74, 80, 87, 92 at n = 10^4), to
compare with the library's counts there.

The products are by FFT correlations of the whole series (X^T u and X v),
as scipy.sparse.linalg.svds's operator in anchors.py; the series are the
benchmark's index walk (bench/common.h, std::mt19937_64 reproduced below)
and the bundled data (data/). The start vector is the library's
(random_column of truncated.cpp: std::mt19937_64 seeded 0x55a7e5c0ffee,
uniform on [-1, 1), libstdc++'s generate_canonical: one draw / 2^64), the
block's second vector the next p draws, orthogonalised against the first.

Prints a table of the counts (the quick run: the first two sizes only),
then those of five other starts at n = 10^4.

Usage: /usr/bin/python3 bench/analysis/block_lanczos_counts.py [--quick]
"""
import csv
import math
import os
import sys

import numpy as np
import scipy.fft
import scipy.linalg

EPS = np.finfo(float).eps
TOL = 1e-12
FLOOR = 16 * EPS / TOL
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "data")


class MT19937_64:
    """std::mt19937_64 (its output is fixed by the C++ standard)."""

    N, M = 312, 156
    MASK = (1 << 64) - 1

    def __init__(self, seed):
        mt = [seed & self.MASK]
        for i in range(1, self.N):
            mt.append((6364136223846793005 * (mt[-1] ^ (mt[-1] >> 62)) + i) & self.MASK)
        self.mt, self.i = mt, self.N

    def _twist(self):
        mt, N, M = self.mt, self.N, self.M
        up, low = 0xFFFFFFFF80000000, 0x7FFFFFFF
        for i in range(N):
            x = (mt[i] & up) | (mt[(i + 1) % N] & low)
            xa = x >> 1
            if x & 1:
                xa ^= 0xB5026F5AA96619E9
            mt[i] = mt[(i + M) % N] ^ xa
        self.i = 0

    def __call__(self):
        if self.i >= self.N:
            self._twist()
        y = self.mt[self.i]
        self.i += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y & self.MASK


def walk(n, start=4000.0, scale=2.0, state=20240602):
    """The benchmark's index walk (bench/common.h, WALKS[1])."""
    g = MT19937_64(state)
    half = scale * math.sqrt(3.0)
    v = np.empty(n)
    x = start
    for t in range(n):
        v[t] = x
        u = float(g() >> 11) * 2.0**-53
        x += half * (2.0 * u - 1.0)
    return v


def uniform_columns(p, c, seed=0x55A7E5C0FFEE):
    """c columns of p draws on [-1, 1), as random_column of truncated.cpp."""
    g = MT19937_64(seed)
    Q = np.empty((p, c))
    for j in range(c):
        for i in range(p):
            u = float(g()) / 2.0**64
            if u >= 1.0:
                u = math.nextafter(1.0, 0.0)
            Q[i, j] = u * 2.0 - 1.0
    return Q


class Gram:
    """y = X X^T q for the L x K trajectory matrix of x, by FFT."""

    def __init__(self, x, L):
        self.n, self.L, self.K = len(x), L, len(x) - L + 1
        self.N = scipy.fft.next_fast_len(self.n, real=True)
        self.fx = scipy.fft.rfft(x, self.N)
        self.products = 0

    def corr(self, y, m):
        # r[s] = sum_j y[j] x[j + s], s = 0 .. m-1 (columns of y at once).
        fy = scipy.fft.rfft(y, self.N, axis=0)
        return scipy.fft.irfft(np.conj(fy) * self.fx[:, None], self.N, axis=0)[:m]

    def __call__(self, Q):
        Q = Q.reshape(self.L, -1)
        self.products += Q.shape[1]
        return self.corr(self.corr(Q, self.K), self.L)


def converged_count(T, res_rows, B, k):
    """How many of the leading k Ritz pairs of T pass the test: res_rows are
    T's last rows (1 or 2), B the coupling to the next vector(s)."""
    theta, S = np.linalg.eigh(T)
    theta, S = theta[::-1], S[:, ::-1]
    sigma0 = math.sqrt(max(theta[0], 0.0))
    r = np.linalg.norm(B @ S[-res_rows:, :k], axis=0)
    sig = np.sqrt(np.maximum(theta[:k], 0.0))
    return int(np.sum(r <= TOL * sigma0 * np.maximum(sig, FLOOR * sigma0)))


def dgks(Qb, w):
    """Classical Gram-Schmidt of w against Qb's columns with the DGKS
    correction; the coefficients and the norm after."""
    before = np.linalg.norm(w)
    hsum = np.zeros(Qb.shape[1])
    for _ in range(2):
        h = Qb.T @ w
        w -= Qb @ h
        hsum += h
        beta = np.linalg.norm(w)
        if beta >= before / math.sqrt(2):
            break
        before = beta
    return w, hsum, beta


def single(A, p, k, m, q0, at=()):
    """Lanczos, one vector a step: (first size where all k pass, the counts
    at the sizes `at`)."""
    Q = np.zeros((p, m + 1))
    Q[:, 0] = q0
    alpha, beta, off = np.zeros(m), np.zeros(m), np.zeros(m)
    found, counts = None, {}
    for j in range(m):
        w = A(Q[:, j])[:, 0]
        if j > 0:
            w -= beta[j - 1] * Q[:, j - 1]
        a = Q[:, j] @ w
        w -= a * Q[:, j]
        w, h, b = dgks(Q[:, : j + 1], w)
        alpha[j], beta[j] = a + h[j], b
        if j > 0:  # the library's H(j, j-1): beta_{j-1} and the pass's share
            off[j - 1] = beta[j - 1] + h[j - 1]
        Q[:, j + 1] = w / b
        size = j + 1
        if size >= k + 2 or size == m:
            T = np.diag(alpha[:size]) + np.diag(off[: size - 1], 1) + np.diag(off[: size - 1], -1)
            c = converged_count(T, 1, np.array([[b]]), k)
            if size in at:
                counts[size] = c
            if c == k and found is None:
                found = size
                if all(s <= size for s in at):
                    break
    return found, counts


def block2(A, p, k, m, Q0):
    """Block Lanczos, two vectors a step: the first size (products) where
    all k pass."""
    Q = np.zeros((p, m + 2))
    Q[:, :2] = Q0
    T = np.zeros((m + 2, m + 2))
    Bprev = None
    for j in range(0, m, 2):
        W = A(Q[:, j : j + 2])
        if j > 0:
            W -= Q[:, j - 2 : j] @ Bprev.T
        Aj = Q[:, j : j + 2].T @ W
        W -= Q[:, j : j + 2] @ Aj
        for c in range(2):  # the pass, column by column with DGKS
            W[:, c], h, _ = dgks(Q[:, : j + 2], W[:, c])
            Aj[:, c] += h[j : j + 2]
        Aj = (Aj + Aj.T) / 2
        Qn, B = np.linalg.qr(W)
        # A second pass of the new pair against the basis (the QR's rounding)
        Qn -= Q[:, : j + 2] @ (Q[:, : j + 2].T @ Qn)
        Qn, R2 = np.linalg.qr(Qn)
        B = R2 @ B
        Q[:, j + 2 : j + 4] = Qn
        T[j : j + 2, j : j + 2] = Aj
        T[j + 2 : j + 4, j : j + 2] = B
        T[j : j + 2, j + 2 : j + 4] = B.T
        Bprev = B
        size = j + 2
        if size >= k + 2:
            c = converged_count(T[:size, :size], 2, B, k)
            if c == k:
                return size
    return None


def counts(x, L, k, seed=0x55A7E5C0FFEE, at=()):
    """Both counts from one start (the block's first vector the single's)."""
    p = min(L, len(x) - L + 1)
    m = min(p, 4 * k + 40)  # room enough for one cycle to converge
    A = Gram(x, L)
    Q0 = uniform_columns(p, 2, seed)
    q0 = Q0[:, 0] / np.linalg.norm(Q0[:, 0])
    q1 = Q0[:, 1] - q0 * (q0 @ Q0[:, 1])
    q1 -= q0 * (q0 @ q1)
    q1 /= np.linalg.norm(q1)
    s, at_counts = single(A, p, k, m, q0, at)
    b = block2(A, p, k, m, np.column_stack([q0, q1]))
    return s, b, at_counts


def case(name, x, L, k, at=()):
    s, b, counts_at = counts(x, L, k, at=at)
    atc = ", ".join(f"{c} at {s_}" for s_, c in sorted(counts_at.items()))
    return f"| {name} | {len(x)} | {L} | {k} | {s} | {b} | {atc} |"


def co2():
    v = []
    with open(os.path.join(DATA, "co2.csv")) as f:
        for row in csv.DictReader(f):
            v.append(float(row["co2"]) if row["co2"] else np.nan)
    v = np.array(v)
    bad = np.isnan(v)  # the missing weeks, linearly between their neighbours
    v[bad] = np.interp(np.flatnonzero(bad), np.flatnonzero(~bad), v[~bad])
    return v


def sunspots():
    with open(os.path.join(DATA, "sunspots.csv")) as f:
        return np.array([float(r["SUNACTIVITY"]) for r in csv.DictReader(f)])


def main():
    quick = "--quick" in sys.argv
    print("| series | n | L | k | single-vector | block-2 | single-vector: converged at the library's tests |")
    print("|---|---|---|---|---|---|---|")
    print(case("walk, size 0", walk(1000), 200, 20), flush=True)
    print(case("walk, size 1", walk(10000), 2500, 50, at=(62, 74, 80, 87, 92)), flush=True)
    if quick:
        return
    print(case("walk, size 2", walk(100000), 1000, 20), flush=True)
    c, s = co2(), sunspots()
    for L in (500, 1000):
        print(case("co2 (gaps interpolated)", c, L, 50), flush=True)
    print(case("sunspots", s, 150, 50), flush=True)
    print(case("sunspots", s, 100, 20), flush=True)
    print()
    print("Other starts (seeds of the same generator), the walk at size 1:")
    x = walk(10000)
    for seed in range(1, 6):
        one, two, _ = counts(x, 2500, 50, seed=seed)
        print(f"  seed {seed}: single-vector {one}, block-2 {two}", flush=True)


if __name__ == "__main__":
    main()
