#!/usr/bin/python3
"""A textbook SSA in numpy, timed on the workloads of tovrel_compare.

    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/numpy_ssa.py DIR [--quick]

DIR is where tovrel_compare --data DIR left timings.csv (the workloads and the
library's times), the series (<id>-<walk>.series.f64) and the library's outputs
(<id>-<walk>.lib.f64), all raw little-endian doubles. tovrel_compare runs this
script itself, with one BLAS thread and with OPENBLAS_CORETYPE and
OPENBLAS_L2_SIZE unset so that OpenBLAS picks its own kernel.

Per call: embed (the trajectory matrix X, built as a contiguous copy so
that BLAS takes the products: on the strided view numpy's matmul falls back to
its own loops, 30 times slower), the lag-covariance X^T X, every
eigenpair by numpy.linalg.eigh, and for each wanted component the principal
component X u and the diagonal average of u pc^T, formed as the convolution of
u with pc divided by the anti-diagonal lengths (the same sums as averaging the
elementary matrix, without storing it). Prints numpy's time per workload, the
library's, the ratio library / numpy and how far the two outputs are apart
(relative to the largest magnitude of numpy's output; the library stops its
eigenvalue search once the bracket is narrower than 1.0, so they agree only to
that precision).
"""

import csv
import os
import sys
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def ssa(x, window, components):
    """The sum of the given components of x (one component: that one)."""
    n = x.shape[0]
    lags = n - window + 1
    traj = np.ascontiguousarray(sliding_window_view(x, window))  # lags x window
    cov = traj.T @ traj
    _, vecs = np.linalg.eigh(cov)  # ascending eigenvalues
    counts = np.convolve(np.ones(window), np.ones(lags))
    out = np.zeros(n)
    for h in components:
        u = vecs[:, window - 1 - h]
        pc = traj @ u
        out += np.convolve(u, pc) / counts
    return out


def workload(row, series):
    """The whole workload once, as tovrel_compare runs it; its outputs."""
    n, window, a, b = (int(row[k]) for k in ("n", "window", "a", "b"))
    if row["kind"] == "ssapca":
        return ssa(series, window, [a])
    if row["kind"] == "fastsingular":
        return ssa(series, window, range(a, min(b, 20)))
    calls = int(row["calls"])
    return np.concatenate([ssa(series[c + 1 : c + 1 + n], window, [a]) for c in range(calls)])


def timed(fn, reps, sample_s):
    """Median per-run seconds over reps samples of about sample_s each."""
    t0 = time.perf_counter()
    fn()
    one = time.perf_counter() - t0
    inner = max(1, int(np.ceil(sample_s / max(one, 1e-7))))
    samples = []
    for _ in range(reps):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn()
        samples.append((time.perf_counter() - t0) / inner)
    return float(np.median(samples))


def blasinfo():
    try:
        import threadpoolctl
    except ImportError:
        return "threadpoolctl not installed: BLAS kernel unknown"
    infos = threadpoolctl.threadpool_info()
    return "; ".join(
        "%s %s, %s kernel, %s thread(s)"
        % (i.get("internal_api"), i.get("version"), i.get("architecture"), i.get("num_threads"))
        for i in infos
    ) or "no BLAS seen by threadpoolctl"


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__)
        return 2
    data = args[0]
    quick = "--quick" in argv
    reps, sample_s = (3, 0.005) if quick else (7, 0.02)
    ssa(np.linspace(1.0, 2.0, 300), 50, [0])  # loads the BLAS before it is asked about
    print("numpy %s; %s; OPENBLAS_NUM_THREADS=%s" % (np.__version__, blasinfo(), os.environ.get("OPENBLAS_NUM_THREADS")))
    print("%-2s %-13s %-6s %11s %11s %10s %-6s %10s" % ("id", "kind", "walk", "numpy ms", "lib ms", "lib/numpy", "faster", "rel. diff"))
    with open(os.path.join(data, "timings.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    for row in rows:
        stem = os.path.join(data, "%s-%s" % (row["id"], row["walk"]))
        series = np.fromfile(stem + ".series.f64", dtype="<f8")
        libout = np.fromfile(stem + ".lib.f64", dtype="<f8")
        out = workload(row, series)
        diff = np.max(np.abs(out - libout)) / np.max(np.abs(out))
        numpy_ms = 1e3 * timed(lambda: workload(row, series), reps, sample_s)
        lib_ms = float(row["lib_ms"])
        ratio = lib_ms / numpy_ms
        print(
            "%-2s %-13s %-6s %11.3f %11.3f %10.3f %-6s %10.2e"
            % (row["id"], row["kind"], row["walk"], numpy_ms, lib_ms, ratio, "yes" if ratio < 1 else "NO", diff)
        )
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
