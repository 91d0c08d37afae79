"""Singular Spectrum Analysis at library precision: tovrel.SSA decomposes a
series into singular triples of its trajectory matrix and reconstructs any
groups of them (the analysis library, libtovrel_analysis)."""

import ctypes
import operator

import numpy as np

from . import _analysis as _a

_METHODS = {"auto": 0, "dense": 1, "truncated": 2}
_METHOD_NAMES = {1: "dense", 2: "truncated"}

_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_void_p)


class _Options(ctypes.Structure):
    _fields_ = [("method", ctypes.c_int), ("rank", ctypes.c_size_t), ("tolerance", ctypes.c_double),
                ("max_iterations", ctypes.c_size_t), ("progress", _PROGRESS), ("progress_user", ctypes.c_void_p)]


@_a.binds
def _bind(lib):
    P, S, E = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(_a.Error)
    handle = ctypes.c_void_p
    lib.tovrel_options_init.argtypes = [ctypes.POINTER(_Options)]
    lib.tovrel_options_init.restype = None
    lib.tovrel_ssa_create.argtypes = [P, ctypes.c_size_t, ctypes.c_size_t, ctypes.POINTER(_Options),
                                      ctypes.POINTER(handle), E]
    lib.tovrel_ssa_create.restype = ctypes.c_int
    lib.tovrel_ssa_destroy.argtypes = [handle]
    lib.tovrel_ssa_destroy.restype = None
    for name in ("length", "window", "rank"):
        f = getattr(lib, f"tovrel_ssa_{name}")
        f.argtypes, f.restype = [handle], ctypes.c_size_t
    lib.tovrel_ssa_method.argtypes, lib.tovrel_ssa_method.restype = [handle], ctypes.c_int
    lib.tovrel_ssa_norm2.argtypes, lib.tovrel_ssa_norm2.restype = [handle], ctypes.c_double
    for name in ("singular_values", "eigenvectors", "factors"):
        f = getattr(lib, f"tovrel_ssa_{name}")
        f.argtypes, f.restype = [handle], P
    for name in ("reconstruct", "wcorr"):
        f = getattr(lib, f"tovrel_ssa_{name}")
        f.argtypes, f.restype = [handle, S, S, ctypes.c_size_t, P, E], ctypes.c_int


def _pandas_index(x):
    """The index of a pandas Series, or None for anything else."""
    try:
        import pandas as pd
    except ImportError:
        return None
    return x.index if isinstance(x, pd.Series) else None


def _series(x):
    a = np.asarray(x)
    if a.dtype.kind == "b":
        raise ValueError("the series must hold real numbers, not booleans")
    if a.dtype.kind not in "iuf":
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError):
            raise ValueError(f"the series must hold real numbers, not {a.dtype} values") from None
    if a.ndim != 1:
        raise ValueError(f"the series must be one-dimensional, not of shape {a.shape}")
    a = np.ascontiguousarray(a, dtype=np.float64)
    bad = np.flatnonzero(~np.isfinite(a))
    if bad.size:
        raise ValueError(f"the series holds {a[bad[0]]} at index {bad[0]}: every value must be finite")
    return a


def _whole(value, name):
    if isinstance(value, (bool, np.bool_)):
        raise ValueError(f"{name} must be a whole number, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be a whole number, not {value!r}") from None


class SSA:
    """The singular triples (sigma_i, U_i, V_i) of the L x K trajectory matrix
    of a series (L = window, K = n - L + 1), largest first.

        d = SSA(x, window=L, rank=None, method="auto")

    x: a one-dimensional sequence of n finite real numbers, or a pandas
    Series (then reconstructions come back as pandas objects on its index).
    window: 2 <= L <= n - 1. rank: None for all min(L, K) triples, or the
    number k of leading ones. method: "auto", "dense" or "truncated".
    Each U_i has its entry of largest absolute value positive; V_i follows
    from X^T U_i = sigma_i V_i. A triple at rounding level has sigma_i = 0.
    Bad input raises ValueError with the library's message.
    """

    def __init__(self, x, window, rank=None, method="auto"):
        self._index = _pandas_index(x)
        self._x = _series(x)
        n = self._x.size
        L = _whole(window, "window")
        if not 0 <= L < 2**63:  # the rest of the range is the library's to check
            raise ValueError(f"window {L} is out of range: it must be from 2 to n - 1 = {n - 1}")
        k = 0 if rank is None else _whole(rank, "rank")
        if rank is not None and not 1 <= k < 2**63:
            raise ValueError(f"rank must be None (all triples) or from 1 to min(L, K), not {rank}")
        if method not in _METHODS:
            raise ValueError(f"method must be one of {', '.join(_METHODS)}, not {method!r}")
        lib = _a.lib()
        options = _Options()
        lib.tovrel_options_init(ctypes.byref(options))
        options.method = _METHODS[method]
        options.rank = k
        err = _a.Error()
        handle = ctypes.c_void_p()
        _a.check(lib.tovrel_ssa_create(_a.doubles(self._x), self._x.size, L, ctypes.byref(options),
                                       ctypes.byref(handle), ctypes.byref(err)), err)
        self._lib, self._handle = lib, handle
        r = lib.tovrel_ssa_rank(handle)
        K = self._x.size - L + 1
        self.window, self.rank = L, r
        self.method = _METHOD_NAMES.get(lib.tovrel_ssa_method(handle), "unknown")
        self.norm2 = lib.tovrel_ssa_norm2(handle)
        self.singular_values = np.ctypeslib.as_array(lib.tovrel_ssa_singular_values(handle), (r,)).copy()
        self.eigenvectors = np.ctypeslib.as_array(lib.tovrel_ssa_eigenvectors(handle), (r, L)).T.copy()
        self.factors = np.ctypeslib.as_array(lib.tovrel_ssa_factors(handle), (r, K)).T.copy()

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle:
            self._lib.tovrel_ssa_destroy(handle)
            self._handle = None

    def __len__(self):
        return self._x.size

    def __repr__(self):
        return f"SSA(n={self._x.size}, window={self.window}, rank={self.rank}, method={self.method!r})"

    @property
    def eigenvalues(self):
        """sigma_i^2: the eigenvalues of X X^T."""
        return self.singular_values ** 2

    @property
    def contributions(self):
        """Each triple's share sigma_i^2 / ||X||_F^2 of the trajectory matrix."""
        if self.norm2 == 0.0:
            return np.zeros_like(self.singular_values)
        return self.singular_values ** 2 / self.norm2

    def reconstruct(self, groups):
        """The reconstruction of each group by diagonal averaging.

        groups: a list of groups (each a list of triple indices, or one index)
        gives an array of shape (len(groups), n); a dict name -> group gives a
        dict name -> array of n values. With a pandas Series in, the list gives
        a DataFrame (rows: the series' index, columns: the groups) and the dict
        gives pandas Series named by their group."""
        names, members = _a.named_groups(groups)
        indices, sizes = _a.flatten_groups(members, self.rank)
        n = self._x.size
        out = np.empty((len(members), n))
        if members:
            err = _a.Error()
            _a.check(self._lib.tovrel_ssa_reconstruct(self._handle, _a.sizes(indices), _a.sizes(sizes),
                                                      len(members), _a.doubles(out), ctypes.byref(err)), err)
        if self._index is not None:
            import pandas as pd
            if names is not None:
                return {k: pd.Series(row, index=self._index, name=k) for k, row in zip(names, out)}
            return pd.DataFrame(out.T, index=self._index)
        if names is not None:
            return dict(zip(names, out))
        return out

    def wcorr(self, groups=None):
        """The w-correlation matrix between groups (a list of groups or a dict
        name -> group; None: the elementary components 0 .. rank-1). A dict
        gives a pandas DataFrame labelled by the names. A group whose
        reconstruction is zero raises ValueError."""
        err = _a.Error()
        if groups is None:
            out = np.empty((self.rank, self.rank))
            _a.check(self._lib.tovrel_ssa_wcorr(self._handle, None, None, self.rank, _a.doubles(out),
                                                ctypes.byref(err)), err)
            return out
        names, members = _a.named_groups(groups)
        indices, sizes = _a.flatten_groups(members, self.rank)
        g = len(members)
        out = np.empty((g, g))
        if g:
            _a.check(self._lib.tovrel_ssa_wcorr(self._handle, _a.sizes(indices), _a.sizes(sizes), g,
                                                _a.doubles(out), ctypes.byref(err)), err)
        if names is not None:
            import pandas as pd
            return pd.DataFrame(out, index=names, columns=names)
        return out

    # Forecasting and grouping: see tovrel.forecasting.
    def forecast(self, group, steps, method="recurrent"):
        """The reconstruction of `group` continued by `steps` values ("recurrent" or "vector")."""
        from .forecasting import forecast
        return forecast(self, group, steps, method)

    def forecast_interval(self, group, steps, method="recurrent", level=0.95, bootstrap=500, seed=1,
                          prediction=False, threads=None):
        """(forecast, lower, upper): the forecast of `group` with a bootstrap interval."""
        from .forecasting import forecast_interval
        return forecast_interval(self, group, steps, method, level, bootstrap, seed, prediction, threads)

    def auto_groups(self, method="frequency"):
        """name -> indices: the trend, each harmonic ("period P"), others, and the noise."""
        from .forecasting import auto_groups
        return auto_groups(self, method)
