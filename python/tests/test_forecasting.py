"""Forecasting, bootstrap intervals, gap filling and automatic grouping
through the Python package: forecasts against the formulas computed here
with numpy's dense SVD, and the behaviour of each function."""

from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import tovrel
from tovrel.forecasting import auto_groups, forecast, forecast_interval, gapfill
from tovrel.ssa import SSA

DATA = Path(__file__).resolve().parents[2] / "data"


def load(name):
    return pd.read_csv(DATA / name).iloc[:, -1].dropna().to_numpy(dtype=float)


def dense_forecast(x, L, group, steps, vector):
    """The forecasting formulas with numpy's SVD and explicit matrices."""
    K = x.size - L + 1
    X = np.lib.stride_tricks.sliding_window_view(x, L).T
    U = np.linalg.svd(X, full_matrices=False)[0][:, group]

    def hankelize(Y):
        at = np.add.outer(np.arange(Y.shape[0]), np.arange(Y.shape[1])).ravel()
        return np.bincount(at, Y.ravel()) / np.bincount(at)

    y = hankelize(U @ (U.T @ X))
    pi, Pn = U[-1], U[:-1]
    nu2 = pi @ pi
    R = Pn @ pi / (1 - nu2)
    if not vector:
        y = list(y)
        for _ in range(steps):
            y.append(R @ np.array(y[-(L - 1):]))
        return np.array(y[-steps:])
    Pi = Pn @ Pn.T + (1 - nu2) * np.outer(R, R)
    Z = np.empty((L, K + steps + L - 1))
    Z[:, :K] = np.lib.stride_tricks.sliding_window_view(y, L).T
    for j in range(K, Z.shape[1]):
        tail = Z[1:, j - 1]
        Z[:-1, j], Z[-1, j] = Pi @ tail, R @ tail
    return hankelize(Z)[x.size:x.size + steps]


@pytest.mark.parametrize("name,L,group", [("sunspots.csv", 24, [0, 1, 2]), ("sunspots.csv", 120, list(range(7))),
                                          ("co2.csv", 104, [0, 1, 2, 3]), ("co2.csv", 260, [0, 1, 2, 3, 4, 5])])
def test_forecast_matches_the_dense_formulas(name, L, group):
    x = load(name)
    d = SSA(x, window=L, rank=max(group) + 1)
    for method in ("recurrent", "vector"):
        got = d.forecast(group, 36, method=method)
        want = dense_forecast(x, L, group, 36, method == "vector")
        assert np.max(np.abs(got - want)) <= 1e-8 * np.max(np.abs(x)), method


def test_noiseless_signal_continues_exactly():
    t = np.arange(300)
    signal = lambda t: 1 + 0.002 * t ** 2 / 100 + np.sin(2 * np.pi * t / 11) + 0.5 * np.cos(2 * np.pi * t / 4.5)
    d = SSA(signal(t), window=80)
    future = signal(np.arange(300, 340))
    for method in ("recurrent", "vector"):
        f = forecast(d, range(7), 40, method=method)
        assert np.max(np.abs(f - future)) <= 1e-10 * np.max(np.abs(future))


def test_pandas_forecasts_continue_the_index():
    dates = pd.date_range("2000-01-01", periods=120, freq="MS")
    s = pd.Series(np.sin(np.arange(120) * 2 * np.pi / 12) + 3, index=dates)
    d = SSA(s, window=36, rank=3)
    f = d.forecast([0, 1, 2], 6)
    assert isinstance(f, pd.Series)
    assert list(f.index) == list(pd.date_range("2010-01-01", periods=6, freq="MS"))
    f, lo, hi = d.forecast_interval([0, 1, 2], 6, bootstrap=20)
    assert (lo.index == f.index).all() and (hi.index == f.index).all()
    ints = SSA(pd.Series(s.to_numpy(), index=np.arange(0, 240, 2)), window=36, rank=3)
    assert list(ints.forecast(0, 3).index) == [240, 242, 244]


def test_interval_is_repeatable_and_prediction_is_wider():
    rng = np.random.default_rng(5)
    t = np.arange(200)
    x = 2 + np.sin(2 * np.pi * t / 12) + 0.3 * rng.standard_normal(200)
    d = SSA(x, window=48, rank=3)
    f, lo, hi = d.forecast_interval([0, 1, 2], 12, bootstrap=40, seed=9, threads=1)
    f2, lo2, hi2 = d.forecast_interval([0, 1, 2], 12, bootstrap=40, seed=9, threads=3)
    # Equal to rounding (the dense decomposition's LAPACK rounds differently
    # from call to call with the alignment of its work arrays).
    assert np.max(np.abs(lo - lo2)) <= 1e-12 and np.max(np.abs(hi - hi2)) <= 1e-12
    assert np.array_equal(f, d.forecast([0, 1, 2], 12))
    _, lo3, _ = d.forecast_interval([0, 1, 2], 12, bootstrap=40, seed=10)
    assert np.max(np.abs(lo - lo3)) > 1e-6
    assert np.all(lo < hi)
    _, plo, phi = d.forecast_interval([0, 1, 2], 12, bootstrap=40, seed=9, prediction=True)
    assert np.all(phi - plo > hi - lo)


@pytest.mark.parametrize("holes", ["nan", "none", "pandas"])
def test_gapfill_gives_back_a_low_rank_signal(holes):
    t = np.arange(240, dtype=float)
    x = 3 + 0.02 * t + np.sin(2 * np.pi * t / 10)
    missing = np.zeros(240, bool)
    missing[[3, 50, 51, 52, 53, 54, 55, 120, 200, 238, 239]] = True
    if holes == "none":
        series = [None if m else v for v, m in zip(x, missing)]
    else:
        series = np.where(missing, np.nan, x)
        if holes == "pandas":
            series = pd.Series(series, index=np.arange(240) * 7, name="level").astype("Float64")
            series[missing] = pd.NA
    out, info = gapfill(series, 48, [0, 1, 2, 3], tolerance=1e-12, return_info=True)
    assert info["converged"] and info["missing"] == 11 and info["iterations"] >= 1
    assert np.max(np.abs(np.asarray(out, dtype=float) - x)) <= 1e-6 * np.max(np.abs(x))
    if holes == "pandas":
        assert isinstance(out, pd.Series) and out.name == "level" and (out.index == series.index).all()
    assert tovrel.gapfill is gapfill


def test_auto_groups_names_trend_and_harmonics():
    rng = np.random.default_rng(2)
    t = np.arange(400)
    x = 5 + 0.02 * t + 2 * np.sin(2 * np.pi * t / 12) + np.cos(2 * np.pi * t / 33 + 1) + 0.5 * rng.standard_normal(400)
    d = SSA(x, window=100)
    for method in ("frequency", "wcorr"):
        g = d.auto_groups(method=method)
        assert 0 in g["trend"] and g.kinds["trend"] == "trend"
        harmonics = sorted((g.periods[k], v) for k, v in g.items() if g.kinds[k] == "harmonic")
        assert [v for _, v in harmonics] == [[1, 2], [3, 4]]
        assert harmonics[0][0] == pytest.approx(12, rel=0.04) and harmonics[1][0] == pytest.approx(33, rel=0.04)
        assert g.kinds["noise"] == "noise" and g["noise"][-1] == d.rank - 1


@pytest.mark.parametrize("call,message", [
    (lambda d: d.forecast([], 3), "empty"),
    (lambda d: d.forecast([0, 9], 3), "out of range"),
    (lambda d: d.forecast([0], -1), "steps"),
    (lambda d: d.forecast([0], 3, method="linear"), "method"),
    (lambda d: d.forecast_interval([0], 3, level=1.5), "level"),
    (lambda d: d.forecast_interval([0], 3, bootstrap=1), "bootstrap"),
    (lambda d: d.auto_groups(method="kmeans"), "method"),
    (lambda d: gapfill([1.0, np.inf, 2.0, 3.0, 4.0], 2, [0]), "infinite"),
    (lambda d: gapfill([np.nan] * 6, 2, [0]), "missing"),
    (lambda d: gapfill(np.arange(10.0), 2, [0, 0]), "twice"),
    (lambda d: gapfill(np.arange(10.0), 10, [0]), "window"),
])
def test_bad_arguments_raise_value_error(call, message):
    d = SSA(np.sin(np.arange(50.0)), window=10, rank=4)
    with pytest.raises(ValueError, match=message):
        call(d)


def test_vertical_direction_is_refused():
    # One eigenvector: the last unit vector of the window (a lone spike at the end).
    x = np.zeros(20)
    x[-1] = 1.0
    d = SSA(x, window=5, rank=1)
    with pytest.raises(ValueError, match="nu\\^2"):
        d.forecast(0, 3)


def test_figures_draw_the_band_and_one_panel_per_group():
    from tovrel.forecast_plot import forecast_figure, groups_figure
    rng = np.random.default_rng(4)
    t = np.arange(300)
    x = 2 + 0.01 * t + np.sin(2 * np.pi * t / 12) + 0.2 * rng.standard_normal(300)
    d = SSA(x, window=60)
    f, lo, hi = d.forecast_interval([0, 1, 2], 24, bootstrap=20)
    fig = forecast_figure(x, f, lo, hi, level=0.95, interval="prediction", tail=100)
    ax = fig.axes[0]
    assert [c.get_label() for c in ax.collections] == ["95% prediction interval"]
    assert ax.lines[-2].get_xdata()[0] == 300  # the forecast starts after the series
    groups = d.auto_groups()
    fig = groups_figure(d, groups)
    assert len(fig.axes) == len(groups)
    assert any("period 12" in a.get_title(loc="left") for a in fig.axes)
