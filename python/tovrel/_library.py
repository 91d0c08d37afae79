"""Finding and loading the shared library, and its two entry points."""

import ctypes
import ctypes.util
import os
import struct
from pathlib import Path

_PACKAGE_DIR = Path(__file__).resolve().parent
_PATTERNS = ("libtovrel.so*", "libtovrel*.dylib", "tovrel.dll")


def _candidates():
    """Where the library may be, in the order they are tried."""
    for folder in (_PACKAGE_DIR, _PACKAGE_DIR.parent.parent / "build" / "native" / "src"):
        for pattern in _PATTERNS:
            yield from sorted(str(p) for p in folder.glob(pattern))
    found = ctypes.util.find_library("tovrel")
    if found:
        yield found


def _open(path):
    # 32-bit Windows: the entry points use the stdcall convention.
    if os.name == "nt" and struct.calcsize("P") == 4:
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path)


def _bind(lib):
    double_p = ctypes.POINTER(ctypes.c_double)
    c_int = ctypes.c_int
    lib.ssapca.argtypes = [double_p, c_int, c_int, c_int, double_p]
    lib.ssapca.restype = None
    lib.fastsingular.argtypes = [double_p, c_int, c_int, c_int, c_int, double_p]
    lib.fastsingular.restype = None
    return lib


_loaded = None


def library():
    """The loaded library: $TOVREL_LIBRARY if set, else the first one found
    beside the package, in the build tree (build/native/src) or on the
    system's library path."""
    global _loaded
    if _loaded is not None:
        return _loaded
    explicit = os.environ.get("TOVREL_LIBRARY")
    if explicit:
        try:
            _loaded = _bind(_open(explicit))
        except OSError as e:
            raise OSError(f"tovrel: cannot load TOVREL_LIBRARY={explicit}: {e}") from None
        return _loaded
    tried = []
    for path in _candidates():
        try:
            _loaded = _bind(_open(path))
            return _loaded
        except OSError as e:
            tried.append(f"{path} ({e})")
    raise OSError(
        "tovrel: the shared library was not found; build it (cmake --preset native && "
        "cmake --build --preset native) or set TOVREL_LIBRARY to its path"
        + ("; tried " + ", ".join(tried) if tried else "")
    )
