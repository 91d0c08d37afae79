"""Singular Spectrum Analysis of a time series through the tovrel library.

The functions take any one-dimensional sequence of finite real numbers (list,
tuple, numpy array of any real dtype, pandas Series), convert it to
contiguous float64 and return a new float64 array; the library's results come
back bit for bit. A pandas Series gives a pandas Series (a DataFrame from
components(), one column per component) on the same index. Arguments outside
the library's domain raise ValueError (TypeError for a wrong type) instead of
giving NaN: an empty series, NaN or infinite values, masked values, a series
whose decomposition is undefined (all zeros, values too large to square).

    ssapca(series, window, component=0)      one reconstructed component
    fastsingular(series, window, first, last) the sum of components first ... last-1
    components(series, window, components)   several components, one row each
    rolling(series, length, window, component) the last value of the component
                                             of each trailing stretch of length values

The window is clamped to at most MAXWINDOW (200), component numbers to at most
MAXCOMP - 1 (19) and `last` to at most MAXCOMP (20), as the library does.
Component 0 belongs to the largest eigenvalue of the lag-covariance matrix.
"""

import ctypes
import operator
import os
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _analysis
from ._library import library
from ._version import __version__
from .ssa import SSA  # the analysis library: full SSA at library precision
from .streaming import StreamingSSA  # one value at a time, the trailing values kept decomposed
from .forecasting import gapfill  # missing values filled from a group of components

__all__ = ["ssapca", "fastsingular", "components", "rolling", "default_window", "MAXWINDOW", "MAXCOMP"]

MAXWINDOW = 200
MAXCOMP = 20
_INT_MAX = 2**31 - 1


def _pandas_index(series):
    """The index of a pandas Series, or None for anything else."""
    if type(series).__module__.split(".")[0] == "pandas" and getattr(series, "ndim", 0) == 1:
        return series.index
    return None


def _as_series(series):
    if isinstance(series, np.ma.MaskedArray):
        masked = int(np.ma.count_masked(series))
        if masked:
            raise ValueError(f"series has {masked} masked values: fill them (series.filled(...)) or leave them out")
        series = series.data
    if _pandas_index(series) is not None:
        series = series.to_numpy()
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
    x = np.ascontiguousarray(a, dtype=np.float64)
    bad = ~np.isfinite(x)
    if bad.any():
        first = int(np.argmax(bad))
        nans = int(np.isnan(x).sum())
        raise ValueError(f"series holds {nans} NaN and {int(bad.sum()) - nans} infinite values "
                         f"(the first at index {first}): fill or remove them first")
    return x


def _int(value, name):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _window(window, n, what="the series"):
    """The window after the library's clamp, checked against the series."""
    given = _int(window, "window")
    L = min(given, MAXWINDOW)
    if L < 1:
        raise ValueError(f"window must be at least 1, not {given}")
    if L > n:
        taken = f" (taken as {L})" if given != L else ""
        raise ValueError(f"window {given}{taken} is larger than {what} ({n} values)")
    return L


def _component(component):
    h = _int(component, "component")
    if h < 0:
        raise ValueError(f"component must be 0 or more, not {h}")
    return min(h, MAXCOMP - 1)


def _pointer(a):
    return a.ctypes.data_as(library().ssapca.argtypes[0])


def _defined(out, x, what):
    """out, unless the library gave NaN for this finite series."""
    if np.isnan(out).any():
        if not x.any():
            raise ValueError(f"{what}: the series is all zeros, which has no decomposition with a window above 1")
        big = float(np.abs(x).max())
        if big > 1e150:
            raise ValueError(f"{what}: the values are too large to square (the largest magnitude is {big:.3g})")
        raise ValueError(f"{what} is undefined (NaN) for this series")
    return out


def _like(out, index, name):
    """out as a pandas Series on the input's index when the input was one."""
    if index is None:
        return out
    import pandas

    return pandas.Series(out, index=index, name=name)


def default_window(n):
    """The window the command-line tool and the plot use by default: half the
    series length, at most 200, at least 1."""
    return max(1, min(n // 2, MAXWINDOW))


def ssapca(series, window, component=0):
    """Component `component` (0: the largest eigenvalue) of the series,
    reconstructed: an array of the series' length."""
    index = _pandas_index(series)
    x = _as_series(series)
    L = _window(window, x.size)
    h = _component(component)
    out = np.empty_like(x)
    library().ssapca(_pointer(x), x.size, L, h, _pointer(out))
    return _like(_defined(out, x, f"component {h}"), index, f"component_{h}")


def fastsingular(series, window, first=0, last=2):
    """The sum of the reconstructed components first ... last - 1 (taken in
    ascending order from +0.0); all +0.0 when first >= last."""
    index = _pandas_index(series)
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
    return _like(_defined(out, x, f"the sum of components {first} to {last - 1}"), index, f"sum_{first}-{last - 1}")


@_analysis.binds
def _bind_components(lib):
    double_p, c_int = ctypes.POINTER(ctypes.c_double), ctypes.c_int
    try:
        f = lib.tovrel_exact_components
    except AttributeError:  # an analysis library older than this package
        return
    f.argtypes = [double_p, c_int, c_int, ctypes.POINTER(c_int), c_int, double_p, ctypes.POINTER(_analysis.Error)]
    f.restype = c_int


_no_analysis = False


def _one_pass():
    """The analysis library's several-components call, or None without it."""
    global _no_analysis
    if not _no_analysis:
        try:
            return _analysis.lib().tovrel_exact_components
        except (OSError, AttributeError):
            _no_analysis = True
    return None


def components(series, window, components=range(4)):
    """Several reconstructed components as the rows of a 2-D array of shape
    (number of components, series length), each the same as ssapca() gives.
    `components` is an iterable of component numbers, or an int k for
    range(k). They are computed in one pass (one lag-covariance, shared
    eigenvalue searches) through the analysis library, or one call each
    where it is not available. A pandas Series gives a DataFrame with one
    column per component."""
    index = _pandas_index(series)
    x = _as_series(series)
    L = _window(window, x.size)
    if isinstance(components, (int, np.integer)) and not isinstance(components, (bool, np.bool_)):
        components = range(components)
    hs = [_component(h) for h in components]
    out = np.empty((len(hs), x.size))
    call = _one_pass() if hs else None
    if call is not None:
        err = _analysis.Error()
        wanted = np.asarray(hs, dtype=np.intc)
        code = call(_analysis.doubles(x), x.size, L, wanted.ctypes.data_as(ctypes.POINTER(ctypes.c_int)), len(hs),
                    _analysis.doubles(out), ctypes.byref(err))
        _analysis.check(code, err)
    else:
        for row, h in zip(out, hs):
            library().ssapca(_pointer(x), x.size, L, h, _pointer(row))
    for row, h in zip(out, hs):
        _defined(row, x, f"component {h}")
    if index is None:
        return out
    import pandas

    return pandas.DataFrame(out.T, index=index, columns=[f"component_{h}" for h in hs])


def _text_bar(done, total):
    width = 40
    filled = width * done // total if total else width
    sys.stderr.write(f"\rrolling [{'#' * filled}{' ' * (width - filled)}] {100 * done // max(total, 1):3d}% "
                     f"{done}/{total}" + ("\n" if done == total else ""))
    sys.stderr.flush()


def rolling(series, length, window, component=0, threads=None, progress=None):
    """For every end point t >= length - 1, component `component` of the
    `length` values that end at t, and its value at t: what a chart shows as
    each new value arrives. The first length - 1 entries are NaN, and an end
    point whose stretch has no decomposition (all zeros, say) is NaN too,
    with a RuntimeWarning. The calls run on `threads` threads (None: one per
    core; otherwise 1 or more); the result does not depend on their number.
    progress: None, True for a text bar on standard error, or a function
    called as progress(done, total) with the end points done so far."""
    index = _pandas_index(series)
    x = _as_series(series)
    length = _int(length, "length")
    if not 1 <= length <= x.size:
        raise ValueError(f"length must be from 1 to the series length ({x.size}), not {length}")
    L = _window(window, length, "the length")
    h = _component(component)
    if threads is not None and _int(threads, "threads") < 1:
        raise ValueError(f"threads must be 1 or more (or None for one per core), not {threads}")
    if progress is True:
        progress = _text_bar
    elif progress is not None and progress is not False and not callable(progress):
        raise TypeError(f"progress must be None, True or a function, not {type(progress).__name__}")
    lib = library()
    result = np.full(x.size, np.nan)
    ends = range(length - 1, x.size)

    def last_values(chunk):
        out = np.empty(length)
        for t in chunk:
            stretch = x[t - length + 1 : t + 1]
            lib.ssapca(_pointer(stretch), length, L, h, _pointer(out))
            result[t] = out[-1]
        return len(chunk)

    # The library call releases the interpreter lock, so threads run at once.
    workers = max(1, min(threads or os.cpu_count() or 1, len(ends)))
    # Pieces small enough for the progress to move, large enough to cost nothing.
    step = max(1, min(len(ends) // (8 * workers), 2000)) if progress else max(1, -(-len(ends) // workers))
    chunks = [ends[i : i + step] for i in range(0, len(ends), step)]
    done = 0
    with ThreadPoolExecutor(max_workers=workers) as pool:
        for count in pool.map(last_values, chunks):
            done += count
            if progress:
                progress(done, len(ends))
    undefined = np.isnan(result[length - 1 :])
    if undefined.any():
        warnings.warn(f"{int(undefined.sum())} end points have no decomposition (NaN), the first at index "
                      f"{length - 1 + int(np.argmax(undefined))}: a stretch without variation, such as all zeros",
                      RuntimeWarning, stacklevel=2)
    return _like(result, index, f"rolling_component_{h}")
