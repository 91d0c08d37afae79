"""Reading a series from CSV or plain text, by the command-line tool's rules:
comma, semicolon, tab or blank separated (detected), an optional header row,
the last numeric column as the values unless one is named, the first column
as the key when it is not the value column."""

import csv
import re
from dataclasses import dataclass, field

import numpy as np

_SAMPLE = 50
_NUMBER = re.compile(r"^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")
_NON_FINITE = re.compile(r"^[+-]?(inf|infinity|nan)$", re.IGNORECASE)


@dataclass
class Series:
    source: str
    value_name: str
    key_name: str = ""  # empty: no key column
    keys: list = field(default_factory=list)  # the keys of the rows kept
    values: np.ndarray = None  # the values analysed
    left_out: int = 0  # rows without a value, left out with skip_missing


def _kind(text):
    if not text:
        return "empty"
    if _NUMBER.match(text):
        return "number" if np.isfinite(float(text)) else "not finite"
    return "not finite" if _NON_FINITE.match(text) else "not a number"


def _delimiter(lines):
    sample = lines[:_SAMPLE]
    for d in "\t;,":
        if sample and all(d in line for line in sample):
            return d
    return None


def _split(lines, delimiter):
    if delimiter is None:
        return [[f[1:-1] if len(f) >= 2 and f[0] == f[-1] == '"' else f for f in line.split()] for line in lines]
    return [[f.strip() for f in row] for row in csv.reader(lines, delimiter=delimiter)]


def _has_header(rows):
    first = rows[0]
    if any(f and _kind(f) in ("number", "not finite") for f in first):
        return False
    below = rows[1 : _SAMPLE + 1]
    if not below:
        return True
    for j, name in enumerate(first):
        numbers = sum(1 for r in below if j < len(r) and _kind(r[j]) in ("number", "not finite"))
        if name and 2 * numbers > len(below):
            return True
    return False


def read_series(path, column=None, skip_missing=False):
    """The series in the file at `path` ("-" for standard input)."""
    import sys

    if path == "-":
        source, text = "<stdin>", sys.stdin.read()
    else:
        source = str(path)
        try:
            with open(path, encoding="utf-8-sig", newline="") as f:
                text = f.read()
        except OSError as e:
            raise ValueError(f"cannot read {path}: {e.strerror}") from None
    lines, numbers = [], []
    for i, line in enumerate(text.splitlines(), start=1):
        if line.strip() and not line.strip().startswith("#"):
            lines.append(line)
            numbers.append(i)
    rows = _split(lines, _delimiter(lines))
    names = []
    if rows and _has_header(rows):
        names, rows, numbers = rows[0], rows[1:], numbers[1:]
    if not rows:
        raise ValueError(f"{source}: no data rows")
    ncols = max([len(names)] + [len(r) for r in rows])

    def label(j):
        return f"column {j + 1}" + (f" ({names[j]})" if j < len(names) and names[j] else "")

    def find(want, what):
        for same in (lambda a, b: a == b, lambda a, b: a.lower() == b.lower()):
            for j, name in enumerate(names):
                if same(name, want):
                    return j
        if want.isdigit() and 1 <= int(want) <= ncols:
            return int(want) - 1
        listing = ("columns: " + ", ".join(names)) if names else ("first row: " + ", ".join(rows[0]))
        raise ValueError(f"{source}: no {what} column '{want}' ({listing})")

    def numeric(j):
        kinds = [_kind(r[j]) for r in rows if j < len(r) and r[j]]
        count = kinds.count("number")
        return count > 0 and count >= len(kinds) - count

    if column is not None:
        vcol = find(str(column), "value")
    else:
        candidates = [j for j in reversed(range(ncols)) if numeric(j)]
        if not candidates:
            listing = ("columns: " + ", ".join(names)) if names else ("first row: " + ", ".join(rows[0]))
            raise ValueError(f"{source}: no numeric column ({listing})")
        vcol = candidates[0]
    haskey = ncols > 1 and vcol != 0
    name = names[vcol] if vcol < len(names) and names[vcol] else "value"
    s = Series(source=source, value_name=name, key_name=(names[0] if names and names[0] else "key") if haskey else "")
    values = []
    for row, line in zip(rows, numbers):
        text = row[vcol] if vcol < len(row) else ""
        kind = _kind(text)
        if kind == "number":
            values.append(float(text))
            if haskey:
                s.keys.append(row[0] if row else "")
            continue
        if skip_missing:
            s.left_out += 1
            continue
        what = {"empty": "empty field" if vcol < len(row) else "no field",
                "not finite": f"'{text}' is not a finite number"}.get(kind, f"'{text}' is not a number")
        raise ValueError(f"{source}:{line}: {label(vcol)}: {what} (--skip-missing leaves such rows out)")
    if not values:
        raise ValueError(f"{source}: {label(vcol)} holds no numbers")
    s.values = np.array(values)
    return s


def time_axis(keys):
    """The keys as plot positions: dates for YYYYMMDD or YYYY-MM-DD keys,
    numbers for numeric keys; None when they are neither."""
    if not keys:
        return None
    if all(re.fullmatch(r"\d{8}", k) for k in keys):
        try:
            return np.array([f"{k[:4]}-{k[4:6]}-{k[6:]}" for k in keys], dtype="datetime64[D]")
        except ValueError:
            pass
    if all(re.match(r"\d{4}-\d{2}-\d{2}", k) for k in keys):
        try:
            return np.array([k[:10] for k in keys], dtype="datetime64[D]")
        except ValueError:
            pass
    if all(_kind(k) == "number" for k in keys):
        return np.array([float(k) for k in keys])
    return None
