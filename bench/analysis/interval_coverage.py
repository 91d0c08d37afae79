"""Coverage of the bootstrap intervals on simulated series, measured by hand
(minutes; not a test): the share of confidence intervals that hold the true
signal, and of prediction intervals that hold the next observed values.

    TOVREL_BUILD=build/native /usr/bin/python3 bench/analysis/interval_coverage.py [replicates]
"""

import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
from tovrel.ssa import SSA  # noqa: E402

LEVEL, STEPS, BOOTSTRAP = 0.95, 12, 200


def white(rng, n, sd):
    return sd * rng.standard_normal(n)


def ar1(rng, n, sd, phi=0.5):
    e = np.empty(n)
    e[0] = rng.standard_normal() * sd
    for t in range(1, n):
        e[t] = phi * e[t - 1] + np.sqrt(1 - phi * phi) * sd * rng.standard_normal()
    return e


CASES = [
    # name, n, L, signal(t), group, noise
    ("level + sine, white noise", 200, 48, lambda t: 10 + 2 * np.sin(2 * np.pi * t / 12), [0, 1, 2], white),
    ("level + sine, n = 400", 400, 96, lambda t: 10 + 2 * np.sin(2 * np.pi * t / 12), [0, 1, 2], white),
    ("two sines, white noise", 300, 60,
     lambda t: 3 * np.sin(2 * np.pi * t / 12) + 1.5 * np.cos(2 * np.pi * t / 30), [0, 1, 2, 3], white),
    ("level + sine, AR(1) 0.5 noise", 300, 60, lambda t: 10 + 2 * np.sin(2 * np.pi * t / 12), [0, 1, 2], ar1),
]


def run(replicates):
    print(f"level {LEVEL}, {STEPS} steps, {BOOTSTRAP} bootstrap series, {replicates} simulated series per case")
    print(f"{'case':32} {'method':9} {'confidence':>10} {'prediction':>10}   by step 1 / 6 / 12 (prediction)")
    for name, n, L, signal, group, noise in CASES:
        t = np.arange(n + STEPS)
        for method in ("recurrent", "vector"):
            rng = np.random.default_rng(12345)
            hit_c = np.zeros(STEPS)
            hit_p = np.zeros(STEPS)
            for r in range(replicates):
                e = noise(rng, n + STEPS, 1.0)
                s = signal(t)
                x = s[:n] + e[:n]
                d = SSA(x, window=L, rank=max(group) + 1)
                _, lo, hi = d.forecast_interval(group, STEPS, method=method, level=LEVEL, bootstrap=BOOTSTRAP, seed=r)
                _, plo, phi = d.forecast_interval(group, STEPS, method=method, level=LEVEL, bootstrap=BOOTSTRAP,
                                                  seed=r, prediction=True)
                future, observed = s[n:], s[n:] + e[n:]
                hit_c += (lo <= future) & (future <= hi)
                hit_p += (plo <= observed) & (observed <= phi)
            c, p = hit_c / replicates, hit_p / replicates
            print(f"{name:32} {method:9} {c.mean():10.3f} {p.mean():10.3f}   "
                  f"c {c[0]:.2f}/{c[5]:.2f}/{c[-1]:.2f}  p {p[0]:.2f}/{p[5]:.2f}/{p[-1]:.2f}", flush=True)


if __name__ == "__main__":
    start = time.perf_counter()
    run(int(sys.argv[1]) if len(sys.argv) > 1 else 300)
    print(f"{time.perf_counter() - start:.0f} s")
