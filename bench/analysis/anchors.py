#!/usr/bin/python3
"""The anchors of the analysis benchmark, and the table that compares them.

    anchors.py run DIR SIZE dense|svds     one anchor on one size, in its own process
    anchors.py report DIR                  the table: times, peak memory, accuracy
    anchors.py fft                         numpy's and scipy's real FFT, 2^11 .. 2^21 values

DIR is where tovrel_bench_analysis left the series (s<SIZE>.x.f64) and its
triples (s<SIZE>.<method>.{sigma,U,V}.f64) and tovrel.csv. bench/analysis/run.sh
runs everything in one go, with one BLAS thread.

The anchors, both in numpy/scipy:
  dense  numpy.linalg.svd of the explicit L x K trajectory matrix (thin);
  svds   scipy.sparse.linalg.svds (ARPACK, tol=0: machine precision) on a
         LinearOperator whose products X v and X^T u are correlations by
         scipy.fft on the whole series, F(x) made once: Lanczos on Hankel
         products by FFT, the algorithm of the usual truncated SSA.
Each is timed computing the k triples the library computes, and writes
anchor-<name>-s<SIZE>.npz (sigma, U, V: k + 1 triples, so that the gap after
the last one is known; svds's from one more run off the clock) and a line of
anchors.csv (best time of its runs, peak RSS of the process, the BLAS kernel
that threadpoolctl reports).

Accuracy, against numpy's dense SVD where it ran, else against svds (said so):
  sigma   max_i |sigma_i - sigma_i,ref| / sigma_0,ref over the leading k;
  recon   the leading k cut into groups at every gap sigma_i - sigma_i+1 >=
          1e-2 sigma_i of the reference (a group that ends at k without such
          a gap after it is dropped): max over groups and t of the difference
          of their reconstructions, over max|x|. A group holds whole clusters
          of near-equal values, so near-degenerate pairs count by their sum;
  wcorr   max difference of the w-correlation matrices of those groups.
"""

import csv
import os
import resource
import sys
import time

import numpy as np

SIZES = [(1000, 200, 20), (10000, 2500, 50), (100000, 1000, 20), (1000000, 100000, 10)]
# numpy's dense SVD where the explicit matrix fits (8 L K bytes, three copies
# at most): not at n = 1e6, L = 1e5 (720 GB).
DENSE_SIZES = (0, 1, 2)
REPS = {0: 7, 1: 2, 2: 1, 3: 1}  # numpy's dense SVD (18 s and 60 s a run at sizes 1 and 2)
# svds: best of several runs, as the library's rows are (best of 20, 20, 20
# and 5: run.sh). The first svds call of a process pays one-time costs: 0.81 s
# at n = 1e5 where the next calls took 0.32 and 0.31 s, 2.24 s at n = 1e6
# against 2.13 and 2.10 s; a best of one run was that first call.
SVDS_REPS = {0: 20, 1: 5, 2: 3, 3: 3}
GAP = 1e-2  # relative to sigma_i


def load(path):
    return np.fromfile(path, dtype="<f8")


def hankel_operator(x, L):
    import scipy.fft as sf
    from scipy.sparse.linalg import LinearOperator

    n = x.shape[0]
    K = n - L + 1
    nf = sf.next_fast_len(n, real=True)
    fx = sf.rfft(x, nf)

    def corr(v, m):  # first m values of sum_j x[i + j] v[j]
        return sf.irfft(fx * np.conj(sf.rfft(v, nf)), nf)[:m]

    def matvec(v):
        return corr(np.ravel(v), L)

    def rmatvec(u):
        return corr(np.ravel(u), K)

    return LinearOperator((L, K), matvec=matvec, rmatvec=rmatvec, dtype=np.float64)


def run(d, size, name):
    from threadpoolctl import threadpool_info

    n, L, k = SIZES[size]
    x = load(os.path.join(d, "s%d.x.f64" % size))
    assert x.shape[0] == n
    best = float("inf")
    reps = REPS[size] if name == "dense" else SVDS_REPS[size]
    # The imports before the clock starts.
    import scipy.fft  # noqa: F401 (hankel_operator's)
    from numpy.lib.stride_tricks import sliding_window_view
    from scipy.sparse.linalg import svds

    def run_svds(triples):
        op = hankel_operator(x, L)
        return svds(op, k=triples, tol=0, v0=np.ones(min(L, n - L + 1)), solver="arpack")

    for _ in range(reps):
        t0 = time.perf_counter()
        if name == "dense":
            X = np.ascontiguousarray(sliding_window_view(x, L).T)  # L x K
            U, s, Vt = np.linalg.svd(X, full_matrices=False)
            s, U, V = s[: k + 1], U[:, : k + 1], Vt[: k + 1].T
            del X, Vt
        else:
            run_svds(k)
        best = min(best, time.perf_counter() - t0)
    if name == "svds":
        # The k triples that the library computes are what is timed; the
        # saved triples are k + 1 (the gap after the last), from one more
        # run off the clock (at n = 1e5, k + 1 triples took 0.30 s against
        # 0.25 s for k).
        U, s, Vt = run_svds(k + 1)
        order = np.argsort(s)[::-1]
        s, U, V = s[order], U[:, order], Vt[order].T
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    np.savez(os.path.join(d, "anchor-%s-s%d.npz" % (name, size)), sigma=s, U=U, V=V)
    blas = [
        "%s %s %s" % (i.get("internal_api"), i.get("version"), i.get("architecture"))
        for i in threadpool_info()
        if i.get("user_api") == "blas"
    ]
    with open(os.path.join(d, "anchors.csv"), "a", newline="") as f:
        csv.writer(f).writerow([size, name, "%.6f" % best, reps, "%.1f" % rss, "; ".join(blas)])
    print("size %d  %-6s best of %d: %.4f s  peak RSS %.1f MB  (%s)" % (size, name, reps, best, rss, "; ".join(blas)))


def reconstruct(s, U, V, idx, n):
    from scipy.signal import fftconvolve

    L, K = U.shape[0], V.shape[0]
    out = np.zeros(n)
    for i in idx:
        out += fftconvolve(U[:, i], s[i] * V[:, i]) if n > 4096 else np.convolve(U[:, i], s[i] * V[:, i])
    t = np.arange(n)
    return out / np.minimum(np.minimum(t + 1, min(L, K)), n - t)


def wcorr(series, L):
    n = series.shape[1]
    K = n - L + 1
    t = np.arange(n)
    w = np.minimum(np.minimum(t + 1, min(L, K)), n - t).astype(float)
    g = (series * w) @ series.T
    dg = np.sqrt(np.diag(g))
    return g / np.outer(dg, dg)


def groups_of(ref, k):
    groups, start = [], 0
    for i in range(k):
        if ref[i] - ref[i + 1] >= GAP * ref[i]:
            groups.append(list(range(start, i + 1)))
            start = i + 1
    return groups


def accuracy(d, size, method, ref_name):
    n, L, k = SIZES[size]
    base = os.path.join(d, "s%d.%s" % (size, method))
    K = n - L + 1
    s = load(base + ".sigma.f64")
    U = load(base + ".U.f64").reshape(k, L).T
    V = load(base + ".V.f64").reshape(k, K).T
    ref = np.load(os.path.join(d, "anchor-%s-s%d.npz" % (ref_name, size)))
    rs, rU, rV = ref["sigma"], ref["U"], ref["V"]
    x = load(os.path.join(d, "s%d.x.f64" % size))
    xmax = np.max(np.abs(x))
    ds = np.max(np.abs(s - rs[:k])) / rs[0]
    groups = groups_of(rs, k)
    if not groups:
        return ds, float("nan"), float("nan"), 0
    a = np.array([reconstruct(s, U, V, g, n) for g in groups])
    b = np.array([reconstruct(rs, rU, rV, g, n) for g in groups])
    dr = np.max(np.abs(a - b)) / xmax
    dw = np.max(np.abs(wcorr(a, L) - wcorr(b, L))) if len(groups) > 1 else 0.0
    return ds, dr, dw, len(groups)


def report(d):
    rows = list(csv.reader(open(os.path.join(d, "tovrel.csv"))))
    anchors = list(csv.reader(open(os.path.join(d, "anchors.csv"))))
    print("| n | L | k | method | time s | peak RSS MB | vs faster anchor | sigma err / sigma_0 | recon err / max|x| | wcorr err | groups | reference |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for size, (n, L, k) in enumerate(SIZES):
        an = {r[1]: r for r in anchors if int(r[0]) == size}
        ref_name = "dense" if "dense" in an else "svds"
        fastest = min(float(r[2]) for r in an.values()) if an else float("nan")
        for name, r in sorted(an.items()):
            acc = ""
            if name != ref_name:
                ds, dr, dw, ng = accuracy_anchor(d, size, name, ref_name)
                acc = "%.1e | %.1e | %.1e | %d | numpy dense" % (ds, dr, dw, ng)
            else:
                acc = "(reference) | | | |"
            print("| %d | %d | %d | %s | %.4f | %.1f | | %s |" % (n, L, k, "numpy dense" if name == "dense" else "scipy svds+FFT", float(r[2]), float(r[4]), acc))
        for r in rows:
            if int(r[0]) != size:
                continue
            method, ran, t, rss = r[4], r[5], float(r[6]), float(r[8])
            ds, dr, dw, ng = accuracy(d, size, method, ref_name)
            print("| %d | %d | %d | tovrel %s (%s) | %.4f | %.1f | %.1fx | %.1e | %.1e | %.1e | %d | %s |" % (
                n, L, k, method, ran, t, rss, fastest / t, ds, dr, dw, ng,
                "numpy dense" if ref_name == "dense" else "scipy svds (dense skipped)"))
    kernels = sorted({r[5] for r in anchors})
    print("\nBLAS seen by numpy: " + " | ".join(kernels))


def accuracy_anchor(d, size, name, ref_name):
    """The accuracy of one anchor against the other (svds against numpy dense)."""
    n, L, k = SIZES[size]
    a = np.load(os.path.join(d, "anchor-%s-s%d.npz" % (name, size)))
    base = os.path.join(d, "s%d.anchor-%s" % (size, name))
    for key, arr in (("sigma", a["sigma"][:k]), ("U", a["U"][:, :k].T), ("V", a["V"][:, :k].T)):
        np.ascontiguousarray(arr).tofile("%s.%s.f64" % (base, key))
    return accuracy(d, size, "anchor-" + name, ref_name)


def fft():
    import scipy.fft as sf

    print("%10s %12s %12s" % ("length", "numpy us", "scipy us"))
    for lg in range(11, 22):
        n = 1 << lg
        x = np.random.default_rng(1).random(n)
        reps = max(2, (1 << 22) // n)
        out = []
        for mod in (np.fft, sf):
            best = float("inf")
            for _ in range(5):
                t0 = time.perf_counter()
                for _ in range(reps):
                    mod.irfft(mod.rfft(x), n)
                best = min(best, time.perf_counter() - t0)
            out.append(best / reps / 2 * 1e6)
        print("%10d %12.1f %12.1f" % (n, out[0], out[1]))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        run(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 3 and sys.argv[1] == "report":
        report(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "fft":
        fft()
    else:
        sys.exit(__doc__)
