"""Forecasting, bootstrap intervals, gap filling and automatic grouping on
the analysis library: the functions behind SSA.forecast,
SSA.forecast_interval and SSA.auto_groups, and tovrel.gapfill."""

import ctypes
import os

import numpy as np

from . import _analysis as _a

_FORECAST = {"recurrent": 0, "vector": 1}
_GROUPING = {"frequency": 0, "wcorr": 1}
_KINDS = {0: "trend", 1: "harmonic", 2: "noise", 3: "other"}
_DECOMPOSITION = {"auto": 0, "dense": 1, "truncated": 2}
_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_void_p)


class _IntervalOptions(ctypes.Structure):
    _fields_ = [("level", ctypes.c_double), ("bootstrap", ctypes.c_size_t), ("seed", ctypes.c_uint64),
                ("prediction", ctypes.c_int), ("threads", ctypes.c_int), ("progress", _PROGRESS),
                ("progress_user", ctypes.c_void_p)]


class _GapfillOptions(ctypes.Structure):
    _fields_ = [("tolerance", ctypes.c_double), ("max_iterations", ctypes.c_size_t), ("rank", ctypes.c_size_t),
                ("method", ctypes.c_int), ("progress", _PROGRESS), ("progress_user", ctypes.c_void_p)]


class _GapfillInfo(ctypes.Structure):
    _fields_ = [("iterations", ctypes.c_size_t), ("change", ctypes.c_double), ("converged", ctypes.c_int),
                ("missing", ctypes.c_size_t)]


@_a.binds
def _bind(lib):
    P, S, E, I = (ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(_a.Error),
                  ctypes.POINTER(ctypes.c_int))
    h = ctypes.c_void_p
    lib.tovrel_ssa_forecast.argtypes = [h, S, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int, P, E]
    lib.tovrel_ssa_forecast.restype = ctypes.c_int
    lib.tovrel_interval_options_init.argtypes = [ctypes.POINTER(_IntervalOptions)]
    lib.tovrel_interval_options_init.restype = None
    lib.tovrel_ssa_forecast_interval.argtypes = [h, S, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int,
                                                 ctypes.POINTER(_IntervalOptions), P, P, P, E]
    lib.tovrel_ssa_forecast_interval.restype = ctypes.c_int
    lib.tovrel_gapfill_options_init.argtypes = [ctypes.POINTER(_GapfillOptions)]
    lib.tovrel_gapfill_options_init.restype = None
    lib.tovrel_gapfill.argtypes = [P, ctypes.c_size_t, ctypes.c_size_t, S, ctypes.c_size_t,
                                   ctypes.POINTER(_GapfillOptions), P, ctypes.POINTER(_GapfillInfo), E]
    lib.tovrel_gapfill.restype = ctypes.c_int
    lib.tovrel_ssa_auto_groups.argtypes = [h, ctypes.c_int, I, I, P, S, E]
    lib.tovrel_ssa_auto_groups.restype = ctypes.c_int


def _choice(value, table, name):
    if value not in table:
        raise ValueError(f"{name} must be one of {', '.join(map(repr, table))}, not {value!r}")
    return table[value]


def _count(value, name, low=0):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name} must be a whole number, not {value!r}")
    if not low <= value < 2**63:
        raise ValueError(f"{name} must be a whole number of at least {low}, not {value}")
    return int(value)


def _group(group, rank):
    """One group (an index or an iterable of them) as a size_t array."""
    if isinstance(group, (int, np.integer)) and not isinstance(group, (bool, np.bool_)):
        group = [group]
    indices, _ = _a.flatten_groups([group], rank)
    if indices.size == 0:
        raise ValueError("the group is empty: name at least one component")
    return indices


def _future_index(index, steps):
    """The index of the values after a pandas index: dates continue at its
    frequency, whole numbers continue by their last step; else None."""
    import pandas as pd
    if isinstance(index, pd.DatetimeIndex) and len(index) >= 3:
        freq = index.freq or pd.infer_freq(index)
        if freq is not None:
            return pd.date_range(index[-1], periods=steps + 1, freq=freq)[1:]
    if len(index) >= 2 and np.issubdtype(index.dtype, np.integer):
        step = index[-1] - index[-2]
        return pd.Index(index[-1] + step * np.arange(1, steps + 1))
    return None


def _out(d, values, name=None):
    if d._index is None:
        return values
    import pandas as pd
    return pd.Series(values, index=_future_index(d._index, values.size), name=name)


def forecast(d, group, steps, method="recurrent"):
    """The values after the series of the reconstruction of `group` (an index
    or a list of indices), `steps` of them, by the recurrence of the group's
    eigenvectors ("recurrent") or by continuing its lagged vectors
    ("vector"). A pandas Series in gives a Series on the continued index."""
    m = _choice(method, _FORECAST, "method")
    steps = _count(steps, "steps")
    idx = _group(group, d.rank)
    out = np.empty(steps)
    err = _a.Error()
    _a.check(d._lib.tovrel_ssa_forecast(d._handle, _a.sizes(idx), idx.size, steps, m, _a.doubles(out),
                                        ctypes.byref(err)), err)
    return _out(d, out, "forecast")


def forecast_interval(d, group, steps, method="recurrent", level=0.95, bootstrap=500, seed=1,
                      prediction=False, threads=None):
    """The forecast of `group` with a bootstrap interval: (forecast, lower,
    upper), each of `steps` values (pandas Series for a pandas input).

    The residual of the group's reconstruction is resampled in blocks of
    about n^(1/3) values, each resampled series is decomposed with the same
    window and method and the group forecast again; the bounds are the
    (1 - level)/2 and (1 + level)/2 quantiles of those forecasts. With
    prediction=True they also carry resampled noise: an interval for the
    future values themselves rather than for the signal. The same seed
    gives the same bounds on any number of threads (None: all cores)."""
    m = _choice(method, _FORECAST, "method")
    steps = _count(steps, "steps")
    idx = _group(group, d.rank)
    o = _IntervalOptions()
    d._lib.tovrel_interval_options_init(ctypes.byref(o))
    try:
        o.level = float(level)
    except (TypeError, ValueError):
        raise ValueError(f"level must be a number between 0 and 1, not {level!r}") from None
    o.bootstrap = _count(bootstrap, "bootstrap", 2)
    o.seed = _count(seed, "seed") % 2**64
    o.prediction = 1 if prediction else 0
    o.threads = 0 if threads is None else min(_count(threads, "threads", 1), 2**31 - 1)
    f, lo, hi = np.empty(steps), np.empty(steps), np.empty(steps)
    err = _a.Error()
    _a.check(d._lib.tovrel_ssa_forecast_interval(d._handle, _a.sizes(idx), idx.size, steps, m, ctypes.byref(o),
                                                 _a.doubles(f), _a.doubles(lo), _a.doubles(hi),
                                                 ctypes.byref(err)), err)
    return _out(d, f, "forecast"), _out(d, lo, "lower"), _out(d, hi, "upper")


class Groups(dict):
    """name -> component indices, as found by auto_groups; `kinds` and
    `periods` give each name's kind ("trend", "harmonic", "other", "noise")
    and period in samples (None where it has none)."""

    def __init__(self):
        super().__init__()
        self.kinds, self.periods = {}, {}


def auto_groups(d, method="frequency"):
    """Groups the triples: "trend" (the slowly varying ones), one
    "period P" per harmonic (a pair whose eigenvectors share a dominant
    frequency; P in samples), "other k" for signal triples of neither kind,
    and "noise" for those below the noise level. method: "frequency", or
    "wcorr" for clusters of the w-correlation matrix named by the same tests."""
    m = _choice(method, _GROUPING, "method")
    r = d.rank
    labels, kinds = np.empty(r, dtype=np.intc), np.empty(r, dtype=np.intc)
    periods, count = np.empty(r), ctypes.c_size_t()
    err = _a.Error()
    _a.check(d._lib.tovrel_ssa_auto_groups(d._handle, m, labels.ctypes.data_as(ctypes.POINTER(ctypes.c_int)),
                                           kinds.ctypes.data_as(ctypes.POINTER(ctypes.c_int)), _a.doubles(periods),
                                           ctypes.byref(count), ctypes.byref(err)), err)
    out, others = Groups(), 0
    for g in range(count.value):
        kind = _KINDS.get(int(kinds[g]), "other")
        if kind == "harmonic":
            name = f"period {periods[g]:.4g}"
            while name in out:
                name += "'"
        elif kind == "other":
            others += 1
            name = f"other {others}"
        else:
            name = kind
        out[name] = [int(i) for i in np.flatnonzero(labels == g)]
        out.kinds[name] = kind
        out.periods[name] = float(periods[g]) if kind == "harmonic" else None
    return out


def _missing_series(x):
    """The series as float64 with NaN for missing values (None, pandas NA)."""
    try:
        import pandas as pd
        if isinstance(x, pd.Series):
            return x.index, pd.to_numeric(x, errors="raise").to_numpy(dtype=np.float64, na_value=np.nan)
    except ImportError:
        pass
    a = np.asarray(x)
    if a.dtype.kind == "O":
        a = np.array([np.nan if v is None else v for v in a.ravel()], dtype=object).reshape(a.shape)
    if a.dtype.kind == "b":
        raise ValueError("the series must hold real numbers, not booleans")
    try:
        a = np.asarray(a, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"the series must hold real numbers, not {a.dtype} values") from None
    if a.ndim != 1:
        raise ValueError(f"the series must be one-dimensional, not of shape {a.shape}")
    return None, np.ascontiguousarray(a)


def gapfill(x, window, group, tolerance=1e-9, max_iterations=1000, rank=None, method="auto",
            return_info=False):
    """The series with its missing values (NaN, None, pandas NA) filled from
    the reconstruction of `group` (an index or a list of indices), known
    values unchanged. Iterative: the gaps start as straight lines, then the
    series is decomposed with `window` (keeping `rank` triples; None: up to
    the group's largest index) and the gaps take the group's reconstruction
    until no filled value changes by more than `tolerance` times max|x|.
    Missing values before the first and after the last known one are
    forecast backward and forward. With return_info=True, gives (filled,
    info) with info a dict: iterations, change, converged, missing.
    A pandas Series in gives a Series on its index."""
    index, a = _missing_series(x)
    L = _count(window, "window")
    if isinstance(group, (int, np.integer)) and not isinstance(group, (bool, np.bool_)):
        group = [group]
    idx, _ = _a.flatten_groups([group], 2**63)
    lib = _a.lib()
    o = _GapfillOptions()
    lib.tovrel_gapfill_options_init(ctypes.byref(o))
    try:
        o.tolerance = float(tolerance)
    except (TypeError, ValueError):
        raise ValueError(f"tolerance must be a number, not {tolerance!r}") from None
    o.max_iterations = _count(max_iterations, "max_iterations", 1)
    o.rank = 0 if rank is None else _count(rank, "rank", 1)
    o.method = _choice(method, _DECOMPOSITION, "method")
    out, info, err = np.empty_like(a), _GapfillInfo(), _a.Error()
    _a.check(lib.tovrel_gapfill(_a.doubles(a), a.size, L, _a.sizes(idx), idx.size, ctypes.byref(o),
                                _a.doubles(out), ctypes.byref(info), ctypes.byref(err)), err)
    if index is not None:
        import pandas as pd
        out = pd.Series(out, index=index, name=getattr(x, "name", None))
    if return_info:
        return out, {"iterations": info.iterations, "change": info.change, "converged": bool(info.converged),
                     "missing": info.missing}
    return out
