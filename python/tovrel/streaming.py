"""Streaming SSA: tovrel.StreamingSSA takes one new value at a time and keeps
the decomposition of the trailing `length` values current (the analysis
library's tovrel_stream_* functions)."""

import ctypes

import numpy as np

from . import _analysis as _a
from .ssa import _whole

_FORECAST_METHODS = {"recurrent": 0, "vector": 1}


class _Options(ctypes.Structure):
    _fields_ = [("tolerance", ctypes.c_double), ("max_iterations", ctypes.c_size_t),
                ("recompute_every", ctypes.c_size_t)]


class _Stats(ctypes.Structure):
    _fields_ = [("pushes", ctypes.c_uint64), ("iterations", ctypes.c_uint64), ("fallbacks", ctypes.c_uint64),
                ("recomputations", ctypes.c_uint64)]


@_a.binds
def _bind(lib):
    P, S, E = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(_a.Error)
    handle = ctypes.c_void_p
    lib.tovrel_stream_options_init.argtypes, lib.tovrel_stream_options_init.restype = [ctypes.POINTER(_Options)], None
    lib.tovrel_stream_create.argtypes = [ctypes.c_size_t, ctypes.c_size_t, ctypes.c_size_t, ctypes.POINTER(_Options),
                                         ctypes.POINTER(handle), E]
    lib.tovrel_stream_destroy.argtypes, lib.tovrel_stream_destroy.restype = [handle], None
    lib.tovrel_stream_reset.argtypes = [handle, E]
    lib.tovrel_stream_push.argtypes = [handle, ctypes.c_double, E]
    lib.tovrel_stream_extend.argtypes = [handle, P, ctypes.c_size_t, S, E]
    lib.tovrel_stream_count.argtypes, lib.tovrel_stream_count.restype = [handle], ctypes.c_uint64
    lib.tovrel_stream_stats_get.argtypes = [handle, ctypes.POINTER(_Stats)]
    lib.tovrel_stream_singular_values.argtypes = [handle, P, E]
    lib.tovrel_stream_eigenvectors.argtypes = [handle, P, E]
    lib.tovrel_stream_reconstruct.argtypes = [handle, S, S, ctypes.c_size_t, P, E]
    lib.tovrel_stream_last.argtypes = [handle, S, S, ctypes.c_size_t, P, E]
    lib.tovrel_stream_forecast.argtypes = [handle, S, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int, P, E]
    for name in ("create", "reset", "push", "extend", "stats_get", "singular_values", "eigenvectors", "reconstruct",
                 "last", "forecast"):
        getattr(lib, f"tovrel_stream_{name}").restype = ctypes.c_int


def _size(value, name):
    v = _whole(value, name)
    if not 0 <= v < 2**63:  # the rest of the range is the library's to check
        raise ValueError(f"{name} {v} is out of range")
    return v


class StreamingSSA:
    """The leading singular triples of the trajectory matrix of the trailing
    `length` values of a series, kept current as values arrive.

        s = StreamingSSA(window=L, rank=k, length=N)
        s.push(value); s.extend(values)
        s.singular_values, s.eigenvectors, s.reconstruct(groups), s.last(groups),
        s.forecast(group, steps)

    2 <= L <= N - 1 and 1 <= k <= min(L, N - L + 1). The queries answer once
    N values have been seen (before that they raise RuntimeError), about the
    trailing N values, with the conventions of tovrel.SSA: sigma largest
    first, each U_i with its entry of largest absolute value positive.
    len(s) is the number of values seen. A value that is not finite raises
    ValueError and leaves the stream as it was.

    tolerance: the residual target of each triple, |X v - sigma u| relative
    to sigma_0 (None: 1e-10); recompute_every: pushes between exact
    recomputations of the lag-covariance (None: the library's default).
    """

    def __init__(self, window, rank, length, tolerance=None, recompute_every=None):
        L, k, N = _size(window, "window"), _size(rank, "rank"), _size(length, "length")
        lib = _a.lib()
        options = _Options()
        lib.tovrel_stream_options_init(ctypes.byref(options))
        if tolerance is not None:
            options.tolerance = float(tolerance)
        if recompute_every is not None:
            options.recompute_every = _size(recompute_every, "recompute_every")
            if options.recompute_every == 0:
                raise ValueError("recompute_every must be at least 1")
        err = _a.Error()
        handle = ctypes.c_void_p()
        _a.check(lib.tovrel_stream_create(L, k, N, ctypes.byref(options), ctypes.byref(handle), ctypes.byref(err)), err)
        self._lib, self._handle = lib, handle
        self.window, self.rank, self.length = L, k, N

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle:
            self._lib.tovrel_stream_destroy(handle)
            self._handle = None

    def __len__(self):
        return int(self._lib.tovrel_stream_count(self._handle))

    def __repr__(self):
        return f"StreamingSSA(window={self.window}, rank={self.rank}, length={self.length}, seen={len(self)})"

    def _call(self, name, *args):
        err = _a.Error()
        _a.check(getattr(self._lib, f"tovrel_stream_{name}")(self._handle, *args, ctypes.byref(err)), err)

    def push(self, value):
        """Takes one value (a real number)."""
        try:
            v = float(value)
        except (TypeError, ValueError):
            raise ValueError(f"a pushed value must be a real number, not {value!r}") from None
        self._call("push", v)

    def extend(self, values):
        """Takes the values in order. On a value that is not finite it raises
        ValueError; the values before it stay pushed."""
        a = np.asarray(values)
        if a.dtype.kind == "b" or (a.dtype.kind not in "iuf" and a.size):
            raise ValueError(f"the values must be real numbers, not {a.dtype} values")
        a = np.ascontiguousarray(a, dtype=np.float64).reshape(-1)
        pushed = ctypes.c_size_t(0)
        self._call("extend", _a.doubles(a), a.size, ctypes.byref(pushed))

    def reset(self):
        """Forgets every value."""
        self._call("reset")

    @property
    def stats(self):
        """Counts since creation or reset: pushes, iterations, fallbacks (fresh
        decompositions when the iteration did not converge), recomputations."""
        s = _Stats()
        _a.check(self._lib.tovrel_stream_stats_get(self._handle, ctypes.byref(s)), _a.Error())
        return {name: int(getattr(s, name)) for name, _ in _Stats._fields_}

    @property
    def singular_values(self):
        out = np.empty(self.rank)
        self._call("singular_values", _a.doubles(out))
        return out

    @property
    def eigenvalues(self):
        return self.singular_values ** 2

    @property
    def eigenvectors(self):
        """U: an array of shape (window, rank)."""
        out = np.empty((self.rank, self.window))
        self._call("eigenvectors", _a.doubles(out))
        return out.T.copy()

    def _flat(self, groups):
        names, members = _a.named_groups(groups)
        indices, sizes = _a.flatten_groups(members, self.rank)
        return names, len(members), indices, sizes

    def reconstruct(self, groups):
        """The reconstruction of each group over the trailing `length` values:
        a list of groups gives an array of shape (len(groups), length), a dict
        name -> group a dict name -> array."""
        names, g, indices, sizes = self._flat(groups)
        out = np.empty((g, self.length))
        self._call("reconstruct", _a.sizes(indices), _a.sizes(sizes), g, _a.doubles(out))
        return dict(zip(names, out)) if names is not None else out

    def last(self, groups):
        """The last value of each group's reconstruction (cheaper than
        reconstruct): an array of len(groups) values, or a dict."""
        names, g, indices, sizes = self._flat(groups)
        out = np.empty(g)
        self._call("last", _a.sizes(indices), _a.sizes(sizes), g, _a.doubles(out))
        return dict(zip(names, out)) if names is not None else out

    def forecast(self, group, steps, method="recurrent"):
        """The `steps` values that continue the reconstruction of one group
        (a list of indices, or one index), by the recurrent or the vector
        method."""
        if method not in _FORECAST_METHODS:
            raise ValueError(f"method must be one of {', '.join(_FORECAST_METHODS)}, not {method!r}")
        _, g, indices, _ = self._flat([group])
        steps = _size(steps, "steps")
        out = np.empty(steps)
        self._call("forecast", _a.sizes(indices), indices.size, steps, _FORECAST_METHODS[method], _a.doubles(out))
        return out
