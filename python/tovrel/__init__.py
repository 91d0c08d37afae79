"""Singular Spectrum Analysis of a time series through the tovrel library.

The functions take any one-dimensional sequence of real numbers (list, tuple,
numpy array of any real dtype), convert it to contiguous float64 and return a
new float64 array; the library's results come back bit for bit. Arguments
outside the library's domain raise ValueError instead of giving NaN.

    ssapca(series, window, component=0)      one reconstructed component
    fastsingular(series, window, first, last) the sum of components first ... last-1
    components(series, window, components)   several components, one row each
    rolling(series, length, window, component) the last value of the component
                                             of each trailing stretch of length values

The window is clamped to at most MAXWINDOW (200), component numbers to at most
MAXCOMP - 1 (19) and `last` to at most MAXCOMP (20), as the library does.
Component 0 belongs to the largest eigenvalue of the lag-covariance matrix.
"""

import operator
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from ._library import library
from .ssa import SSA  # the analysis library: full SSA at library precision

__all__ = ["ssapca", "fastsingular", "components", "rolling", "default_window", "MAXWINDOW", "MAXCOMP"]
__version__ = "0.1.0"

MAXWINDOW = 200
MAXCOMP = 20
_INT_MAX = 2**31 - 1


def _as_series(series):
    a = np.asarray(series)
    if a.dtype.kind not in "biuf":
        # numpy would turn None into NaN; a missing value is the caller's to handle.
        if a.dtype.kind != "O" or any(v is None for v in a.flat):
            raise ValueError(f"series must hold real numbers, not {a.dtype} values")
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError):
            raise ValueError("series must hold real numbers") from None
    if a.ndim != 1:
        raise ValueError(f"series must be one-dimensional, not of shape {a.shape}")
    if a.size < 1:
        raise ValueError("series is empty")
    if a.size > _INT_MAX:
        raise ValueError(f"series has {a.size} values; the library takes at most {_INT_MAX}")
    return np.ascontiguousarray(a, dtype=np.float64)


def _int(value, name):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _window(window, n, what="the series"):
    """The window after the library's clamp, checked against the series."""
    L = min(_int(window, "window"), MAXWINDOW)
    if L < 1:
        raise ValueError(f"window must be at least 1, not {window}")
    if L > n:
        raise ValueError(f"window {L} is larger than {what} ({n} values)")
    return L


def _component(component):
    h = _int(component, "component")
    if h < 0:
        raise ValueError(f"component must be 0 or more, not {h}")
    return min(h, MAXCOMP - 1)


def _pointer(a):
    return a.ctypes.data_as(library().ssapca.argtypes[0])


def default_window(n):
    """The window the command-line tool and the plot use by default: half the
    series length, at most 200, at least 1."""
    return max(1, min(n // 2, MAXWINDOW))


def ssapca(series, window, component=0):
    """Component `component` (0: the largest eigenvalue) of the series,
    reconstructed: an array of the series' length."""
    x = _as_series(series)
    L = _window(window, x.size)
    h = _component(component)
    out = np.empty_like(x)
    library().ssapca(_pointer(x), x.size, L, h, _pointer(out))
    return out


def fastsingular(series, window, first=0, last=2):
    """The sum of the reconstructed components first ... last - 1 (taken in
    ascending order from +0.0); all +0.0 when first >= last."""
    x = _as_series(series)
    L = _window(window, x.size)
    first = _int(first, "first")
    last = min(_int(last, "last"), MAXCOMP)
    if first < 0 and first < last:
        raise ValueError(f"first must be 0 or more, not {first}")
    out = np.empty_like(x)
    if first >= last:  # an empty range, also for values beyond the library's int range
        first = last = 0
    library().fastsingular(_pointer(x), x.size, L, first, last, _pointer(out))
    return out


def components(series, window, components=range(4)):
    """Several reconstructed components as the rows of a 2-D array of shape
    (number of components, series length). `components` is an iterable of
    component numbers, or an int k for range(k)."""
    x = _as_series(series)
    L = _window(window, x.size)
    if isinstance(components, (int, np.integer)):
        components = range(components)
    hs = [_component(h) for h in components]
    out = np.empty((len(hs), x.size))
    for row, h in zip(out, hs):
        library().ssapca(_pointer(x), x.size, L, h, _pointer(row))
    return out


def rolling(series, length, window, component=0, threads=None):
    """For every end point t >= length - 1, component `component` of the
    `length` values that end at t, and its value at t: what a chart shows as
    each new value arrives. The first length - 1 entries are NaN. The calls
    run on `threads` threads (default: one per core); the result does not
    depend on their number."""
    x = _as_series(series)
    length = _int(length, "length")
    if not 1 <= length <= x.size:
        raise ValueError(f"length must be from 1 to the series length ({x.size}), not {length}")
    L = _window(window, length, "the length")
    h = _component(component)
    lib = library()
    result = np.full(x.size, np.nan)
    ends = range(length - 1, x.size)

    def last_values(chunk):
        out = np.empty(length)
        for t in chunk:
            stretch = x[t - length + 1 : t + 1]
            lib.ssapca(_pointer(stretch), length, L, h, _pointer(out))
            result[t] = out[-1]

    # The library call releases the interpreter lock, so threads run at once.
    workers = max(1, min(_int(threads, "threads") if threads else os.cpu_count() or 1, len(ends)))
    chunks = [ends[i::workers] for i in range(workers)]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(last_values, chunks))
    return result
