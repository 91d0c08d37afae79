"""tovrel.SSA against numpy's dense SVD of the explicit trajectory matrix,
its pandas behaviour, and its errors."""

from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from tovrel.ssa import SSA

DATA = Path(__file__).resolve().parents[2] / "data"
EPS = np.finfo(float).eps


def load(name):
    """The value column of a bundled file, without its missing values."""
    frame = pd.read_csv(DATA / name)
    return frame.iloc[:, -1].dropna().to_numpy(dtype=float)


def synthetic(n, noise, seed):
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    return 5 + 0.01 * t + 3 * np.sin(2 * np.pi * t / 12) + 1.5 * np.cos(2 * np.pi * t / 33) + noise * rng.standard_normal(n)


def trajectory(x, L):
    return np.lib.stride_tricks.sliding_window_view(x, L).T


def hankelize(Y):
    L, K = Y.shape
    flipped = Y[::-1]
    return np.array([flipped.diagonal(k).mean() for k in range(-(L - 1), K)])


CASES = [
    ("sunspots", lambda: load("sunspots.csv"), 24),
    ("sunspots_tall", lambda: load("sunspots.csv"), 250),
    ("co2", lambda: load("co2.csv"), 52),
    ("synthetic", lambda: synthetic(600, 0.2, 1), 120),
]


@pytest.fixture(params=CASES, ids=[c[0] for c in CASES])
def case(request):
    _, make, L = request.param
    x = make()
    U, s, Vt = np.linalg.svd(trajectory(x, L), full_matrices=False)
    return x, L, U, s, Vt.T


def bounds(x, L, s):
    """The eigenvalue bound of the method (lag-covariance rounding plus a
    backward-stable eigensolver, see tests/analysis/decompose_test.cpp)."""
    K = x.size - L + 1
    m, big = min(L, K), max(L, K)
    return 4 * (m + np.sqrt(big) + 3 * 64) * EPS * s[0] ** 2


def gap(s, a, b):
    lam = np.append(s ** 2, 0.0)
    g = np.inf
    if a > 0:
        g = min(g, lam[a - 1] - lam[a])
    if b < s.size:
        g = min(g, lam[b - 1] - lam[b])
    return g


def test_spectrum_matches_numpy(case):
    x, L, U, s, V = case
    d = SSA(x, window=L)
    dl = bounds(x, L, s)
    tol = np.minimum(dl / s, np.sqrt(dl)) + 8 * s.size * EPS * s[0]
    assert np.all(np.abs(d.singular_values - s) <= tol)
    np.testing.assert_allclose(d.eigenvalues, d.singular_values ** 2)
    assert d.contributions.sum() == pytest.approx(1.0, abs=1e-12)
    assert d.eigenvectors.shape == (L, s.size) and d.factors.shape == (x.size - L + 1, s.size)
    # Each vector equals numpy's up to sign where a gap separates it.
    for i in range(min(6, s.size)):
        if gap(s, i, i + 1) > 1e-3 * s[0] ** 2:
            sign = np.sign(U[:, i] @ d.eigenvectors[:, i])
            np.testing.assert_allclose(d.eigenvectors[:, i], sign * U[:, i], atol=1e-9)
            np.testing.assert_allclose(d.factors[:, i], sign * V[:, i], atol=1e-9)


def test_groups_match_numpy(case):
    """Groups of consecutive triples that a gap separates (pairs compared by
    their sum), and their w-correlations."""
    x, L, U, s, V = case
    d = SSA(x, window=L)
    dl, big = bounds(x, L, s), max(L, x.size - L + 1)
    groups, a = [], 0
    while a < min(8, s.size):
        b = a + 1 if gap(s, a, a + 1) * 1e-4 > dl else a + 2
        if b > s.size or gap(s, a, b) * 1e-4 <= dl:
            break
        groups.append(list(range(a, b)))
        a = b
    assert len(groups) >= 2
    got = d.reconstruct(groups)
    want = np.array([hankelize((U[:, g] * s[g]) @ V[:, g].T) for g in groups])
    mx = np.abs(x).max()
    for g, row_got, row_want in zip(groups, got, want):
        tol = 2 * dl / gap(s, g[0], g[-1] + 1) * np.sqrt(big) * mx + 64 * s.size * EPS * mx
        np.testing.assert_allclose(row_got, row_want, rtol=0, atol=tol)
    w = np.minimum.reduce([np.arange(1, x.size + 1), np.full(x.size, min(L, x.size - L + 1)), np.arange(x.size, 0, -1)])
    inner = (want * w) @ want.T
    rho = inner / np.sqrt(np.outer(np.diag(inner), np.diag(inner)))
    np.testing.assert_allclose(d.wcorr(groups), rho, atol=1e-6)
    whole = d.reconstruct([range(d.rank)])[0]
    np.testing.assert_allclose(whole, x, rtol=0, atol=64 * s.size * EPS * mx)


def test_leading_rank_and_shapes():
    x = load("sunspots.csv")
    full, part = SSA(x, 24), SSA(x, window=24, rank=5)
    assert part.rank == 5 and part.eigenvectors.shape == (24, 5) and part.factors.shape == (x.size - 23, 5)
    np.testing.assert_allclose(part.singular_values, full.singular_values[:5], rtol=1e-12)
    assert part.reconstruct([[0], [1, 2]]).shape == (2, x.size)
    assert part.wcorr().shape == (5, 5)


def test_pandas_in_pandas_out():
    index = pd.date_range("2000-01-01", periods=200, freq="D")
    x = pd.Series(synthetic(200, 0.1, 3), index=index, name="level")
    d = SSA(x, window=40)
    frame = d.reconstruct([[0], [1, 2]])
    assert isinstance(frame, pd.DataFrame) and frame.shape == (200, 2) and frame.index.equals(index)
    named = d.reconstruct({"trend": [0], "season": [1, 2]})
    assert set(named) == {"trend", "season"}
    assert isinstance(named["season"], pd.Series) and named["season"].index.equals(index)
    np.testing.assert_array_equal(named["season"].to_numpy(), frame[1].to_numpy())
    w = d.wcorr({"trend": [0], "season": [1, 2]})
    assert list(w.index) == ["trend", "season"] and w.loc["trend", "trend"] == 1.0
    plain = SSA(x.to_numpy(), window=40).reconstruct({"trend": [0]})
    assert isinstance(plain["trend"], np.ndarray)


def test_zero_component_wcorr_is_an_error():
    x = np.sin(2 * np.pi * np.arange(120) / 12)  # the trajectory matrix has rank 2
    d = SSA(x, window=24)
    assert np.all(d.singular_values[2:] == 0)
    np.testing.assert_allclose(d.reconstruct([[0, 1]])[0], x, atol=1e-12)
    with pytest.raises(ValueError, match="zero"):
        d.wcorr()


@pytest.mark.parametrize("x, kwargs, match", [
    ([1.0, np.nan, 2.0, 3.0, 4.0], {"window": 2}, "index 1"),
    ([1.0, 2.0, np.inf, 3.0, 4.0], {"window": 2}, "finite"),
    ([], {"window": 2}, "0 values"),
    ([1.0, 2.0], {"window": 2}, "at least 3"),
    ([[1.0, 2.0], [3.0, 4.0]], {"window": 2}, "one-dimensional"),
    ([True, False, True, True], {"window": 2}, "booleans"),
    (["a", "b", "c"], {"window": 2}, "real numbers"),
    (np.arange(10.0), {"window": True}, "whole number"),
    (np.arange(10.0), {"window": 2.5}, "whole number"),
    (np.arange(10.0), {"window": 10}, "window 10"),
    (np.arange(10.0), {"window": 1}, "window 1"),
    (np.arange(10.0), {"window": -3}, "window -3"),
    (np.arange(10.0), {"window": 2**64 + 4}, "out of range"),
    (np.arange(10.0), {"window": 4, "rank": 5}, "rank 5"),
    (np.arange(10.0), {"window": 4, "rank": 0}, "rank"),
    (np.arange(10.0), {"window": 4, "rank": 2.0}, "whole number"),
    (np.arange(10.0), {"window": 4, "method": "lanczos"}, "method"),
])
def test_bad_input(x, kwargs, match):
    with pytest.raises(ValueError, match=match):
        SSA(x, **kwargs)


@pytest.mark.parametrize("groups, match", [
    ([[0, 5]], "component 5"),
    ([[-1]], "component -1"),
    ([[True]], "whole number"),
    ([[1.5]], "whole number"),
    ({"a": [9]}, "out of range"),
])
def test_bad_groups(groups, match):
    d = SSA(np.random.default_rng(1).standard_normal(30), window=5)
    with pytest.raises(ValueError, match=match):
        d.reconstruct(groups)
    with pytest.raises(ValueError, match=match):
        d.wcorr(groups)


def test_plots():
    import io
    from tovrel.ssa_plot import eigenvector_pairs, reconstructed_groups, scree, wcorr_heatmap
    x = load("sunspots.csv")
    d = SSA(x, window=24)
    figs = {
        "scree": scree(d),
        "pairs": eigenvector_pairs(d, [(1, 2), (3, 4)]),
        "wcorr": wcorr_heatmap(d, {"trend": [0], "cycle": [1, 2], "rest": list(range(3, 24))}),
        "groups": reconstructed_groups(d, {"trend": [0], "cycle": [1, 2]}, series=x),
    }
    assert figs["scree"].axes[0].get_yscale() == "log"
    np.testing.assert_array_equal(figs["scree"].axes[0].lines[0].get_ydata(), d.singular_values)
    np.testing.assert_array_equal(figs["pairs"].axes[1].lines[0].get_xdata(), d.eigenvectors[:, 3])
    heat = figs["wcorr"].axes[0].images[0].get_array()
    np.testing.assert_array_equal(heat, np.abs(d.wcorr({"trend": [0], "cycle": [1, 2], "rest": list(range(3, 24))}).to_numpy()))
    np.testing.assert_array_equal(figs["groups"].axes[2].lines[0].get_ydata(), d.reconstruct([[1, 2]])[0])
    for fig in figs.values():
        buf = io.BytesIO()
        fig.savefig(buf, format="png")
        assert buf.getvalue()[:8] == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(ValueError, match="out of range"):
        eigenvector_pairs(d, [(0, 24)])
    # A rank-deficient decomposition: the zero singular values are left out.
    sine = SSA(np.sin(2 * np.pi * np.arange(120) / 12), window=24)
    assert scree(sine).axes[0].lines[0].get_ydata().size == 2
