"""Calls the library would answer with NaN raise ValueError instead, and the
library is found where the package looks for it."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
from conftest import REPO, library_path

import tovrel

X = np.arange(1.0, 6.0)  # five values

# (call, message, the library call it stands for or None)
CASES = [
    (lambda: tovrel.ssapca([], 1), "series is empty", None),
    (lambda: tovrel.ssapca([[1.0, 2.0], [3.0, 4.0]], 1), "one-dimensional", None),
    (lambda: tovrel.ssapca(["a", "b"], 1), "real numbers", None),
    (lambda: tovrel.ssapca([1.0, None, 2.0], 1), "real numbers", None),
    (lambda: tovrel.ssapca(X, 0), "window must be at least 1", ("ssapca", 0, 0)),
    (lambda: tovrel.ssapca(X, -7), "window must be at least 1", ("ssapca", -7, 0)),
    (lambda: tovrel.ssapca(X, 6), "window 6 is larger than the series (5 values)", ("ssapca", 6, 0)),
    (lambda: tovrel.ssapca(X, 2, -1), "component must be 0 or more", ("ssapca", 2, -1)),
    (lambda: tovrel.fastsingular(X, 2, -1, 3), "first must be 0 or more", ("fastsingular", 2, -1, 3)),
    (lambda: tovrel.fastsingular(X, 9, 0, 1), "window 9 is larger", ("fastsingular", 9, 0, 1)),
    (lambda: tovrel.components(X, 2, [0, -2]), "component must be 0 or more", ("ssapca", 2, -2)),
    (lambda: tovrel.rolling(X, 0, 1), "length must be from 1 to the series length (5)", None),
    (lambda: tovrel.rolling(X, 6, 1), "length must be from 1", None),
    (lambda: tovrel.rolling(X, 4, 5), "window 5 is larger than the length (4 values)", ("ssapca", 5, 0, 4)),
    (lambda: tovrel.rolling(X, 4, 2, -3), "component must be 0 or more", ("ssapca", 2, -3, 4)),
    (lambda: tovrel.ssapca(X[:3], 10**6), "window 1000000 (taken as 200) is larger than the series (3 values)",
     ("ssapca", 10**6, 0, 3)),
    (lambda: tovrel.ssapca([1.0, np.nan, 2.0, 3.0], 2), "1 NaN and 0 infinite values (the first at index 1)",
     None),
    (lambda: tovrel.components([1.0, 2.0, np.inf, -np.inf], 2), "0 NaN and 2 infinite values (the first at index 2)",
     None),
    (lambda: tovrel.rolling([1.0, 2.0, 3.0, np.nan], 2, 1), "1 NaN", None),
    (lambda: tovrel.ssapca(np.ma.masked_array(X, mask=[0, 1, 0, 1, 0]), 2), "series has 2 masked values", None),
    (lambda: tovrel.ssapca(np.zeros(6), 3), "component 0: the series is all zeros", None),
    (lambda: tovrel.fastsingular(np.zeros(6), 2, 0, 2), "the series is all zeros", None),
    (lambda: tovrel.components(np.zeros(6), 2, [1]), "component 1: the series is all zeros", None),
    (lambda: tovrel.ssapca(np.arange(8) * 1e160, 3), "too large to square (the largest magnitude is 7e.160)", None),
    (lambda: tovrel.rolling(X, 3, 2, threads=-2), "threads must be 1 or more", None),
    (lambda: tovrel.rolling(X, 3, 2, threads=0), "threads must be 1 or more", None),
]


@pytest.mark.parametrize("call,message,c_call", CASES, ids=[c[1][:28] + str(i) for i, c in enumerate(CASES)])
def test_domain_errors(direct, call, message, c_call):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()
    if c_call:  # the library itself gives all NaN for the same arguments
        name, *args = c_call
        n = args.pop() if name == "ssapca" and len(args) == 3 else X.size
        out = getattr(direct, name)(X[:n], *args)
        assert np.isnan(out).all()


@pytest.mark.parametrize("call,message", [
    (lambda: tovrel.ssapca(X, 2.5), "window must be an integer, not float"),
    (lambda: tovrel.ssapca(X, True), "window must be an integer, not bool"),
    (lambda: tovrel.ssapca(X, 2, np.True_), "component must be an integer, not bool"),
    (lambda: tovrel.fastsingular(X, 2, False, 2), "first must be an integer, not bool"),
    (lambda: tovrel.rolling(X, 3, 2, threads=True), "threads must be an integer, not bool"),
    (lambda: tovrel.rolling(X, 3, 2, progress="yes"), "progress must be None, True or a function"),
], ids=["float_window", "bool_window", "bool_component", "bool_first", "bool_threads", "progress_text"])
def test_wrong_types(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_a_masked_array_without_masked_values_is_its_data(direct):
    x = np.ma.masked_array(np.arange(1.0, 9.0), mask=False)
    assert np.array_equal(tovrel.ssapca(x, 3, 1), direct.ssapca(x.data, 3, 1))


def test_rolling_warns_of_stretches_without_variation(direct):
    x = np.concatenate([np.zeros(6), np.arange(1.0, 7.0)])
    with pytest.warns(RuntimeWarning, match="3 end points have no decomposition .NaN., the first at index 3"):
        got = tovrel.rolling(x, 4, 2)
    assert np.isnan(got[3:6]).all() and not np.isnan(got[6:]).any()


def test_clamps_are_the_library_s(direct):
    x = np.sin(np.arange(500) / 7.0) + np.arange(500) / 100.0
    assert np.array_equal(tovrel.ssapca(x, 350, 0), tovrel.ssapca(x, 200, 0))
    assert np.array_equal(tovrel.ssapca(x, 2**40, 30), direct.ssapca(x, 200, 19))
    assert np.array_equal(tovrel.fastsingular(x, 50, 2**40, 3), np.zeros(500))
    assert np.array_equal(tovrel.fastsingular(x, 50, 0, 2**40), direct.fastsingular(x, 50, 0, 20))


def run_python(code, env):
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)


def test_bad_tovrel_library_is_reported():
    env = dict(os.environ, TOVREL_LIBRARY="/nonexistent/libtovrel.so", PYTHONPATH=str(REPO / "python"))
    r = run_python("import tovrel; tovrel.ssapca([1.0], 1)", env)
    assert r.returncode != 0
    assert "cannot load TOVREL_LIBRARY=/nonexistent/libtovrel.so" in r.stderr


def test_library_beside_the_package_is_found(tmp_path, direct):
    shutil.copytree(REPO / "python" / "tovrel", tmp_path / "tovrel")
    shutil.copy(library_path(), tmp_path / "tovrel" / "libtovrel.so")
    env = {k: v for k, v in os.environ.items() if k != "TOVREL_LIBRARY"}
    env["PYTHONPATH"] = str(tmp_path)
    code = "import tovrel, tovrel._library as l; print(tovrel.ssapca([3.0, 1.0, 2.0], 2, 0).tolist()); print(l.library()._name)"
    r = run_python(code, env)
    assert r.returncode == 0, r.stderr
    values, name = r.stdout.splitlines()
    assert values == str(direct.ssapca([3.0, 1.0, 2.0], 2, 0).tolist())
    assert name == str(tmp_path / "tovrel" / "libtovrel.so")
