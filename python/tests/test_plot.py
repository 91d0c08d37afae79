"""The picture and the file reading behind python3 -m tovrel plot."""

import os
import struct
import subprocess
import sys

import numpy as np
import pytest
from conftest import REPO, make_series, same_bits

from tovrel.plot import decomposition_figure, share
from tovrel.reading import read_series, time_axis

SUNSPOTS = REPO / "data" / "sunspots.csv"
CO2 = REPO / "data" / "co2.csv"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def plot(*args):
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    return subprocess.run([sys.executable, "-m", "tovrel", "plot", *map(str, args)], env=env,
                          capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("k", [1, 3, 6])
def test_figure_has_the_panels_asked_for(direct, k):
    x = make_series(150)
    fig = decomposition_figure(x, 20, k)
    axes = fig.axes
    assert len(axes) == k + 2
    series_line, sum_line = axes[0].get_lines()
    assert same_bits(series_line.get_ydata(), x)
    assert same_bits(sum_line.get_ydata(), direct.fastsingular(x, 20, 0, k))
    for h in range(k):
        assert same_bits(axes[1 + h].get_lines()[0].get_ydata(), direct.ssapca(x, 20, h))
    bars = axes[-1].patches
    assert len(bars) == k
    for h, bar in enumerate(bars):
        c = direct.ssapca(x, 20, h)
        assert bar.get_height() == pytest.approx(100 * np.dot(c, c) / np.dot(x, x))


def test_share_of_the_whole_series_is_one():
    x = make_series(30)
    assert share(x, x) == 1.0


def test_too_many_components_is_refused():
    with pytest.raises(ValueError, match="from 1 to 5"):
        decomposition_figure(make_series(40), 5, 6)


def test_command_writes_a_png_that_grows_with_the_panels(tmp_path):
    small, large = tmp_path / "two.png", tmp_path / "five.png"
    for path, k in ((small, 2), (large, 5)):
        r = plot(SUNSPOTS, "--window", 24, "--components", k, "-o", path)
        assert r.returncode == 0, r.stderr
        assert r.stdout.strip() == str(path)
    (w2, h2), (w5, h5) = png_size(small), png_size(large)
    assert w2 == w5 == 1000
    assert h5 - h2 == pytest.approx(3 * 145, abs=2)  # one band per extra component


def test_command_reports_missing_values_and_skips_them(tmp_path):
    r = plot(CO2, "-w", 104, "-o", tmp_path / "co2.png")
    assert r.returncode == 1
    assert r.stderr == f"tovrel: {CO2}:8: column 2 (co2): empty field (--skip-missing leaves such rows out)\n"
    r = plot(CO2, "-w", 104, "-k", 3, "--skip-missing", "-o", tmp_path / "co2.png")
    assert r.returncode == 0, r.stderr
    assert "left out 59 rows" in r.stderr
    png_size(tmp_path / "co2.png")


def test_command_refuses_windows_out_of_range(tmp_path):
    short = tmp_path / "short.csv"
    short.write_text("1\n2\n4\n3\n5\n4\n")
    r = plot(short, "-w", 10, "-o", tmp_path / "x.png")
    assert (r.returncode, r.stderr) == (1, "tovrel: window 10 is larger than the series (6 values)\n")
    r = plot(SUNSPOTS, "-w", 400, "-o", tmp_path / "x.png")
    assert r.returncode == 2
    assert "400 is out of range: 1 to 200" in r.stderr
    assert not (tmp_path / "x.png").exists()


LAYOUTS = {
    "comma": "year,x\n{rows}",
    "semicolon": "year;x\n{rows}",
    "tab": "year\tx\n{rows}",
    "blanks": "  year   x\n{rows}",
    "quoted_crlf": '"year","x"\r\n{rows}',
    "no_header": "{rows}",
}
SEPARATORS = {"comma": ",", "semicolon": ";", "tab": "\t", "blanks": "   ", "quoted_crlf": ",", "no_header": ","}


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_reading_follows_the_tool(tmp_path, layout):
    x = make_series(20)
    eol = "\r\n" if "crlf" in layout else "\n"
    rows = "".join(f"{1900 + t}{SEPARATORS[layout]}{v!r}{eol}" for t, v in enumerate(x))
    path = tmp_path / "s.txt"
    path.write_bytes(LAYOUTS[layout].format(rows=rows).encode())
    s = read_series(path)
    assert same_bits(s.values, x)
    assert s.keys == [str(1900 + t) for t in range(20)]
    assert (s.key_name, s.value_name) == (("key", "value") if layout == "no_header" else ("year", "x"))


def test_reading_the_bundled_series():
    s = read_series(SUNSPOTS)
    assert (s.key_name, s.value_name, s.values.size) == ("YEAR", "SUNACTIVITY", 309)
    assert time_axis(s.keys)[0] == 1700.0
    c = read_series(CO2, skip_missing=True)
    assert (c.values.size, c.left_out) == (2225, 59)
    assert time_axis(c.keys)[0] == np.datetime64("1958-03-29")
