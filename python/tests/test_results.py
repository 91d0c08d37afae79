"""The package's results are the library's, bit for bit."""

import numpy as np
import pytest
from conftest import REPO, make_series, same_bits

import tovrel
from tovrel.reading import read_series

# (n, window): the window at 1, at n, on either side of (n + 1) / 2, above
# the clamp at 200.
SHAPES = [(1, 1), (12, 4), (50, 1), (50, 25), (50, 26), (50, 50), (309, 24), (260, 250)]


@pytest.mark.parametrize("n,window", SHAPES)
def test_ssapca(direct, n, window):
    x = make_series(n, n)
    for h in (0, 1, 2, 5, 19, 25):
        assert same_bits(tovrel.ssapca(x, window, h), direct.ssapca(x, window, h)), h


@pytest.mark.parametrize("n,window", SHAPES)
def test_fastsingular(direct, n, window):
    x = make_series(n, n)
    for first, last in [(0, 1), (0, 3), (2, 5), (3, 3), (5, -3), (0, 25), (21, 30), (-4, -9)]:
        got = tovrel.fastsingular(x, window, first, last)
        assert same_bits(got, direct.fastsingular(x, window, first, last)), (first, last)


def test_components_are_rows_of_single_components(direct):
    x = make_series(120)
    got = tovrel.components(x, 30, [4, 0, 2])
    assert got.shape == (3, 120)
    for row, h in zip(got, [4, 0, 2]):
        assert same_bits(row, direct.ssapca(x, 30, h))
    leading = np.vstack([direct.ssapca(x, 30, h) for h in range(4)])
    assert same_bits(tovrel.components(x, 30, 2), leading[:2])  # an int k is range(k)
    assert same_bits(tovrel.components(x, 30), leading)  # the default: range(4)
    assert tovrel.components(x, 30, []).shape == (0, 120)


@pytest.mark.parametrize("one_pass", [True, False], ids=["one_pass", "one_call_each"])
def test_components_equal_single_calls_over_generated_series(direct, monkeypatch, one_pass):
    if one_pass:
        assert tovrel._one_pass() is not None, "the analysis library was not found (set TOVREL_ANALYSIS_LIBRARY)"
    else:
        monkeypatch.setattr(tovrel, "_one_pass", lambda: None)
    rng = np.random.default_rng(77)
    for trial in range(40):
        n = int(rng.integers(1, 140))
        window = int(rng.integers(1, min(n, 50) + 1))
        hs = [int(h) for h in rng.integers(0, 24, size=int(rng.integers(0, 7)))]
        x = [np.cumsum(rng.normal(size=n)), np.arange(1.0, n + 1), rng.integers(-3, 4, n) * 1.0][trial % 3]
        got = tovrel.components(x, window, hs)
        for row, h in zip(got, hs):
            assert same_bits(row, direct.ssapca(x, window, h)), (trial, n, window, h)


@pytest.mark.parametrize("threads", [1, 3, None])
def test_rolling_is_the_last_value_of_each_trailing_stretch(direct, threads):
    x = make_series(130)
    length, window, h = 40, 12, 1
    want = np.full(x.size, np.nan)
    for t in range(length - 1, x.size):
        want[t] = direct.ssapca(x[t - length + 1 : t + 1], window, h)[-1]
    got = tovrel.rolling(x, length, window, h, threads=threads)
    assert np.isnan(got[: length - 1]).all()
    assert same_bits(got, want)


@pytest.mark.parametrize(
    "convert",
    [list, tuple, lambda a: a.astype(np.float32).astype(np.float64), lambda a: np.repeat(a, 2)[::2],
     lambda a: a.reshape(1, -1)[0]],
    ids=["list", "tuple", "float32-exact", "strided", "view"],
)
def test_any_one_dimensional_sequence(direct, convert):
    x = np.round(make_series(40) * 64) / 64  # exact in float32 too
    given = convert(x)
    before = np.array(given, dtype=np.float64)
    assert same_bits(tovrel.ssapca(given, 10, 1), direct.ssapca(x, 10, 1))
    assert same_bits(np.array(given, dtype=np.float64), before)  # the input is left alone


def test_integer_series(direct):
    x = np.arange(1, 13)
    assert same_bits(tovrel.ssapca(x, 4, 2), direct.ssapca(x.astype(float), 4, 2))
    assert same_bits(tovrel.ssapca(list(range(1, 13)), 4, 2), direct.ssapca(x.astype(float), 4, 2))


@pytest.mark.parametrize("name,column,skip,window", [("sunspots.csv", None, False, 24), ("co2.csv", "co2", True, 104)])
def test_bundled_series(direct, name, column, skip, window):
    s = read_series(REPO / "data" / name, column, skip)
    for h in range(4):
        assert same_bits(tovrel.ssapca(s.values, window, h), direct.ssapca(s.values, window, h))
    assert same_bits(tovrel.fastsingular(s.values, window, 0, 3), direct.fastsingular(s.values, window, 0, 3))


def test_rolling_progress_counts_every_end_point(direct, capsys):
    x = make_series(90)
    seen = []
    got = tovrel.rolling(x, 30, 8, 0, threads=2, progress=lambda done, total: seen.append((done, total)))
    assert seen == sorted(seen) and seen[-1] == (61, 61) and len(seen) > 2
    assert same_bits(got, tovrel.rolling(x, 30, 8, 0, threads=1))
    tovrel.rolling(x, 30, 8, 0, progress=True)
    bar = capsys.readouterr().err
    assert bar.startswith("\rrolling [") and bar.endswith("100% 61/61\n")


def test_pandas_in_pandas_out(direct):
    pandas = pytest.importorskip("pandas")
    x = make_series(60)
    index = pandas.date_range("2001-01-01", periods=60, freq="W")
    s = pandas.Series(x, index=index, name="level")
    one = tovrel.ssapca(s, 12, 1)
    assert isinstance(one, pandas.Series) and one.index.equals(index) and one.name == "component_1"
    assert same_bits(one.to_numpy(), direct.ssapca(x, 12, 1))
    band = tovrel.fastsingular(s, 12, 0, 3)
    assert band.index.equals(index) and band.name == "sum_0-2"
    assert same_bits(band.to_numpy(), direct.fastsingular(x, 12, 0, 3))
    table = tovrel.components(s, 12, [0, 2])
    assert isinstance(table, pandas.DataFrame) and table.index.equals(index)
    assert list(table.columns) == ["component_0", "component_2"]
    assert same_bits(table["component_2"].to_numpy(), direct.ssapca(x, 12, 2))
    live = tovrel.rolling(s, 20, 5)
    assert live.index.equals(index) and np.isnan(live.iloc[:19]).all()
    assert isinstance(tovrel.ssapca(x, 12, 1), np.ndarray)  # numpy stays numpy
