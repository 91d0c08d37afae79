"""Finding and loading the analysis library (libtovrel_analysis), its error
structure, and turning its status codes into Python exceptions."""

import ctypes
import ctypes.util
import os
from pathlib import Path

import numpy as np

_PACKAGE_DIR = Path(__file__).resolve().parent
_PATTERNS = ("libtovrel_analysis.so*", "libtovrel_analysis*.dylib", "tovrel_analysis.dll")

OK, ERR_ARGUMENT, ERR_NONFINITE, ERR_MEMORY, ERR_CONVERGENCE, ERR_UNDEFINED, ERR_STATE, \
    ERR_CANCELLED, ERR_INTERNAL = range(9)


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 256)]


def _folders():
    build = os.environ.get("TOVREL_BUILD")
    if build:
        yield Path(build) / "src" / "analysis"
    yield _PACKAGE_DIR
    yield _PACKAGE_DIR.parent.parent / "build" / "native" / "src" / "analysis"


def _candidates():
    for folder in _folders():
        for pattern in _PATTERNS:
            yield from sorted(str(p) for p in folder.glob(pattern))
    found = ctypes.util.find_library("tovrel_analysis")
    if found:
        yield found


_loaded = None
_binders = []


def binds(function):
    """Registers function(lib) to declare argument types; it runs once, when
    the library is loaded (each module binds the functions it uses)."""
    _binders.append(function)
    if _loaded is not None:
        function(_loaded)
    return function


def lib():
    """The loaded analysis library: $TOVREL_ANALYSIS_LIBRARY if set, else the
    first found in $TOVREL_BUILD, beside the package, in build/native or on
    the system's library path."""
    global _loaded
    if _loaded is not None:
        return _loaded
    explicit = os.environ.get("TOVREL_ANALYSIS_LIBRARY")
    paths = [explicit] if explicit else list(_candidates())
    errors = []
    for path in paths:
        try:
            loaded = ctypes.CDLL(path)
        except OSError as e:
            errors.append(f"{path}: {e}")
            continue
        loaded.tovrel_strerror.argtypes = [ctypes.c_int]
        loaded.tovrel_strerror.restype = ctypes.c_char_p
        for b in _binders:
            b(loaded)
        _loaded = loaded
        return loaded
    where = "; ".join(errors) if errors else "not found (set TOVREL_BUILD to a CMake build folder, e.g. build/native)"
    raise OSError(f"tovrel: cannot load the analysis library: {where}")


def check(code, err):
    """Raises the exception that matches a status code, with the library's message."""
    if code == OK:
        return
    message = err.message.decode("utf-8", "replace") or lib().tovrel_strerror(code).decode()
    if code in (ERR_ARGUMENT, ERR_NONFINITE, ERR_UNDEFINED):
        raise ValueError(message)
    if code == ERR_MEMORY:
        raise MemoryError(message)
    raise RuntimeError(message)


def doubles(a):
    """A pointer to the data of a C-contiguous float64 array."""
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def sizes(a):
    """A pointer to the data of a C-contiguous size_t array."""
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_size_t))


def named_groups(groups):
    """(names or None, list of groups) from a list of groups or a dict name ->
    group; a bare index stands for the group of that one index."""
    if isinstance(groups, dict):
        names, members = list(groups), list(groups.values())
    else:
        names, members = None, list(groups)
    members = [[g] if isinstance(g, (int, np.integer)) and not isinstance(g, (bool, np.bool_)) else g
               for g in members]
    return names, members


def flatten_groups(groups, rank):
    """Group lists as the C API takes them: (indices, sizes) as size_t arrays.
    Every index must be a whole number in [0, rank)."""
    flat, counts = [], []
    for g in groups:
        members = list(g)
        for i in members:
            if isinstance(i, (bool, np.bool_)) or not isinstance(i, (int, np.integer)):
                raise ValueError(f"a component index must be a whole number, not {i!r}")
            if not 0 <= i < rank:
                raise ValueError(f"component {i} is out of range: the decomposition holds 0 to {rank - 1}")
        flat.extend(int(i) for i in members)
        counts.append(len(members))
    return np.asarray(flat, dtype=np.uintp), np.asarray(counts, dtype=np.uintp)
