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
    assert r.stderr == f"tovrel: {CO2}: --skip-missing left out 59 rows without a number (the first at line 8)\n"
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
    "semicolon_decimal_comma": "year;x\n{rows}",
    "blanks_decimal_comma": "{rows}",
    "sep_line": "sep=,\r\nyear,x\r\n{rows}",
    "unnamed_first_column": '"x"\n{rows}',
}
SEPARATORS = {"comma": ",", "semicolon": ";", "tab": "\t", "blanks": "   ", "quoted_crlf": ",", "no_header": ",",
              "semicolon_decimal_comma": ";", "blanks_decimal_comma": " ", "sep_line": ",",
              "unnamed_first_column": " "}


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_reading_follows_the_tool(tmp_path, layout):
    x = make_series(20)
    eol = "\r\n" if "crlf" in layout or "sep" in layout else "\n"
    mark = (lambda v: repr(v).replace(".", ",")) if "decimal_comma" in layout else repr
    rows = "".join(f"{1900 + t}{SEPARATORS[layout]}{mark(v)}{eol}" for t, v in enumerate(x))
    path = tmp_path / "s.txt"
    path.write_bytes(LAYOUTS[layout].format(rows=rows).encode())
    s = read_series(path)
    assert same_bits(s.values, x)
    assert s.keys == [str(1900 + t) for t in range(20)]
    names = {"no_header": ("key", "value"), "blanks_decimal_comma": ("key", "value"),
             "unnamed_first_column": ("key", "x")}
    assert (s.key_name, s.value_name) == names.get(layout, ("year", "x"))


# (file contents, message): input the tool refuses is refused here too.
BAD_FILES = [
    ("year,value\n1871,1120,5\n1872,1160,25\n", "s.txt:2: 3 fields where the header has 2 (decimal commas"),
    ("t;x\n1;1.120,5\n2;1.160,25\n3;963\n", "s.txt:2: column 2 (x): '1.120,5' is not a number (decimal commas"),
    ("a;b\n1;1,234\n2;2,345\n", "s.txt:2: '1,234' may have a decimal comma or a thousands comma"),
    ("t,x\n1871,5\n1872,7\n1873\n1874,8\n", "s.txt:4: column 2 (x): no field: the line has 1 field"),
    ("1871,5\n1872,7\n1873,4\n187", "s.txt:4: column 2: no field: the line has 1 field"),
    ("\x7fELF\x02\x01\n1,2\n", "s.txt:1:1: binary data, not text (byte 0x7f; starts '\\x7fELF\\x02\\x01"),
    ("name,colour\nanne,red\nbob,blue\n", "s.txt: no numeric column (first row: name, colour)"),
    ("t\tx\n1\t1e400\n", "s.txt:2: column 2 (x): '1e400' is not a finite number"),
]


@pytest.mark.parametrize("text,message", BAD_FILES, ids=["decimal_commas_between_commas", "unreadable_numbers",
                                                         "thousands_or_decimal", "short_row", "truncated_last_line",
                                                         "binary", "no_numeric_column", "overflow"])
def test_reading_refuses_what_would_be_other_data(tmp_path, text, message):
    path = tmp_path / "s.txt"
    path.write_bytes(text.encode("latin-1"))
    with pytest.raises(ValueError) as e:
        read_series(path)
    assert str(e.value).startswith(str(tmp_path) + "/" + message.split(" (")[0]), str(e.value)
    assert message.split("s.txt", 1)[1] in str(e.value)
    assert str(e.value).isprintable()


def test_reading_a_directory_is_an_error(tmp_path):
    with pytest.raises(ValueError, match="cannot read .*: Is a directory"):
        read_series(tmp_path)


def test_reading_header_names_that_are_numbers(tmp_path):
    path = tmp_path / "years.csv"
    path.write_text("month,2019,2020\n1,5,6\n2,7,8\n3,4,9\n")
    assert read_series(path, "2019").values.tolist() == [5.0, 7.0, 4.0]
    assert (read_series(path).value_name, read_series(path).key_name) == ("2020", "month")
    grouped = tmp_path / "grouped.csv"
    grouped.write_text("a;b\n1;1,234\n2;2,345\n")
    assert read_series(grouped, decimal=",").values.tolist() == [1.234, 2.345]
    assert read_series(grouped, decimal=".").values.tolist() == [1234.0, 2345.0]
    german = tmp_path / "german.csv"
    german.write_text("a;b\n1;1.120,5\n2;1.160,25\n3;963\n")
    assert read_series(german, decimal=",").values.tolist() == [1120.5, 1160.25, 963.0]


@pytest.mark.parametrize("keys,first,how", [
    (["1995-01-01", "1995-01-08"], "1995-01-01", "YYYY-MM-DD"),
    (["19950101", "19950108"], "1995-01-01", "YYYYMMDD"),
    (["Jan-1-1995", "Feb-12-1995"], "1995-01-01", "Mon-DD-YYYY"),
    (["1-Jan-1995", "12-Feb-1995"], "1995-01-01", "DD-Mon-YYYY"),
    (["01.02.1995", "13.02.1995"], "1995-02-01", "DD.MM.YYYY"),
    (["02/13/1995", "02/14/1995"], "1995-02-13", "MM/DD/YYYY"),
    (["January 1, 1995", "March 3, 1995"], "1995-01-01", "Month DD, YYYY"),
    (["1995-01-01 06:30:00", "1995-01-01 07:00:00"], "1995-01-01T06:30:00", "YYYY-MM-DD hh:mm:ss"),
])
def test_time_axis_reads_the_usual_date_forms(keys, first, how):
    from tovrel.reading import describe_axis
    axis, said = describe_axis(keys)
    assert axis[0] == np.datetime64(first) and said == "dates, " + how


def test_plot_names_its_x_axis(tmp_path):
    path = tmp_path / "labels.csv"
    path.write_text("when,x\n" + "".join(f"w{t}a,{v!r}\n" for t, v in enumerate(make_series(40))))
    r = plot(path, "-w", 8, "-k", 2, "-o", tmp_path / "x.png")
    assert r.returncode == 0, r.stderr
    assert r.stderr == "tovrel: x axis: when (row number: keys such as 'w0a' are neither numbers nor dates)\n"
    fig = decomposition_figure(make_series(40), 8, 2, xlabel="when (dates, Mon-DD-YYYY)")
    assert fig.axes[-2].get_xlabel() == "when (dates, Mon-DD-YYYY)"


def test_reading_the_bundled_series():
    s = read_series(SUNSPOTS)
    assert (s.key_name, s.value_name, s.values.size) == ("YEAR", "SUNACTIVITY", 309)
    assert time_axis(s.keys)[0] == 1700.0
    c = read_series(CO2, skip_missing=True)
    assert (c.values.size, c.left_out) == (2225, 59)
    assert time_axis(c.keys)[0] == np.datetime64("1958-03-29")
