import ctypes
import os
import sys
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))


def library_path():
    path = os.environ.get("TOVREL_LIBRARY")
    if not path:
        pytest.exit("set TOVREL_LIBRARY to the shared library under test (ctest does)", returncode=2)
    return path


class Direct:
    """The library's two entry points called through ctypes here, without the
    package, on float64 buffers."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        p, i = ctypes.POINTER(ctypes.c_double), ctypes.c_int
        self.lib.ssapca.argtypes = [p, i, i, i, p]
        self.lib.fastsingular.argtypes = [p, i, i, i, i, p]
        self.p = p

    def ssapca(self, x, window, component):
        x = np.array(x, dtype=np.float64)
        out = np.empty_like(x)
        self.lib.ssapca(x.ctypes.data_as(self.p), x.size, window, component, out.ctypes.data_as(self.p))
        return out

    def fastsingular(self, x, window, first, last):
        x = np.array(x, dtype=np.float64)
        out = np.empty_like(x)
        self.lib.fastsingular(x.ctypes.data_as(self.p), x.size, window, first, last, out.ctypes.data_as(self.p))
        return out


@pytest.fixture(scope="session")
def direct():
    return Direct(library_path())


def same_bits(a, b):
    """Equal bit for bit, any NaN matching any NaN."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return False
    nan = np.isnan(a)
    return bool(np.array_equal(nan, np.isnan(b)) and np.array_equal(a[~nan].view(np.uint64), b[~nan].view(np.uint64)))


def make_series(n, which=0):
    """A trend, two cycles and noise; the same values on every run."""
    rng = np.random.default_rng(1000 + which)
    t = np.arange(n)
    return 40 + 0.3 * t + 12 * np.sin(2 * np.pi * t / 11) + 4 * np.cos(2 * np.pi * t / 4.5) + rng.normal(0, 1, n)
