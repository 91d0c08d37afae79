"""Reading a series from CSV or plain text, by the command-line tool's rules:
comma, semicolon, tab or blank separated (detected, or named by a first line
"sep=X"), an optional header row told by the whole first rows, a decimal
comma detected where it is unambiguous, the last numeric column as the values
unless one is named, the first column as the key when it is not the value
column. Input that would be read as other data is refused with the file,
line and cause: binary data, rows with more fields than the header, a value
column whose numbers do not read."""

import csv
import re
from dataclasses import dataclass, field
from datetime import datetime

import numpy as np

_SAMPLE = 50
_NUMBER = re.compile(r"^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")
_NON_FINITE = re.compile(r"^[+-]?(inf|infinity|nan)$", re.IGNORECASE)
_COMMA_NUMBER = re.compile(r"^[+-]?(\d*),(\d*)([eE][+-]?\d+)?$")
_NUMBERISH = re.compile(r"^[+-]?[\d.,' ]*\d[\d.,' ]*([eE][+-]?[\d.,' ]*)?%?$")
_MISSING = {"na", "n/a", "null", "none", "-", "?", "."}
_BINARY = re.compile(r"[\x00-\x08\x0e-\x1f\x7f]")


@dataclass
class Series:
    source: str
    value_name: str
    key_name: str = ""  # empty: no key column
    keys: list = field(default_factory=list)  # the keys of the rows kept
    values: np.ndarray = None  # the values analysed
    left_out: int = 0  # rows without a value, left out with skip_missing
    first_left_out: int = 0  # the line of the first of them


def excerpt(text, most=40):
    """At most `most` characters, control characters escaped: safe in a message."""
    out = "".join(c if c.isprintable() else f"\\x{ord(c):02x}" if ord(c) < 256 else f"\\u{ord(c):04x}"
                  for c in text[:most])
    return out + ("..." if len(text) > most else "")


_GROUPED = {".": re.compile(r"^[+-]?\d{1,3}(,\d{3})+(\.\d*)?$"), ",": re.compile(r"^[+-]?\d{1,3}(\.\d{3})+(,\d*)?$")}


def _plain(text, decimal):
    """The number as Python reads it: thousands groups (1,234.5 or 1.234,5
    with a decimal comma) joined, the decimal mark a point; None when a
    group mark is out of place."""
    group = "." if decimal == "," else ","
    if group in text:
        if not _GROUPED[decimal].match(text):
            return None
        text = text.replace(group, "")
    return text.replace(",", ".") if decimal == "," else text


def _kind(text, decimal="."):
    if not text:
        return "empty"
    plain = _plain(text, decimal)
    if plain is None:
        return "not a number"
    if _NUMBER.match(plain):
        return "number" if np.isfinite(float(plain)) else "not finite"
    return "not finite" if _NON_FINITE.match(plain) else "not a number"


def _number(text, decimal):
    return float(_plain(text, decimal))


def _outside_quotes(line):
    """The line with its double-quoted parts blanked out."""
    return re.sub(r'"[^"]*"?', lambda m: " " * len(m.group()), line)


def _delimiters(line, d, decimal):
    plain = _outside_quotes(line)
    if d == "," and decimal == ",":
        plain = re.sub(r"(?<=\d),(?=\d)", "", plain)
    return plain.count(d)


def _blanks_with_decimal_commas(line):
    plain = _outside_quotes(line).strip()
    return not re.search(r",(?!(?<=\d,)\d)", plain) and re.search(r"\s", plain) is not None


def _delimiter(lines, decimal):
    """The first of tab, semicolon and comma that more than half of the
    sampled lines hold; otherwise None (runs of blanks)."""
    sample = lines[:_SAMPLE]
    for d in "\t;,":
        holding = sum(1 for line in sample if _delimiters(line, d, decimal))
        commas = sum(1 for line in sample if d == "," and decimal != "." and _blanks_with_decimal_commas(line))
        if 2 * holding > len(sample) and not 2 * commas > len(sample):
            return d
    return None


def _split(lines, delimiter):
    if delimiter is None:
        return [[f[1:-1] if len(f) >= 2 and f[0] == f[-1] == '"' else f for f in line.split()] for line in lines]
    return [[f.strip() for f in row] for row in csv.reader(lines, delimiter=delimiter)]


def _decimal(rows, numbers, delimiter, source):
    """',' when fields such as 1120,5 appear and none such as 1120.5; refused
    when each could be a thousands grouping (1,234)."""
    if delimiter == ",":
        return "."
    commas, groupings, dots, example = 0, 0, 0, None
    for i, row in enumerate(rows[: 20 * _SAMPLE]):
        for f in row:
            m = _COMMA_NUMBER.match(f)
            if m and (m.group(1) or m.group(2)):
                commas += 1
                example = example or (numbers[i], f)
                groupings += len(m.group(2)) == 3 and not m.group(3) and 1 <= len(m.group(1)) <= 3
            elif "." in f and _kind(f) == "number":
                dots += 1
    if not commas or dots:
        return "."
    if groupings == commas:
        raise ValueError(f"{source}:{example[0]}: '{excerpt(example[1])}' may have a decimal comma or a thousands "
                         "comma: say --decimal , (1,234 is 1.234) or --decimal . (1,234 is 1234)")
    return ","


def _shape(f, decimal):
    if not f:
        return "missing"
    if _kind(f, decimal) in ("number", "not finite"):
        return "number"
    if f.lower() in _MISSING:
        return "missing"
    return "coded" if any(c.isdigit() for c in f) else "word"


def _has_header(rows, decimal):
    """A field of the first row that is not a number and differs in shape
    from most fields below it makes the row a header."""
    first = rows[0]
    if len(rows) == 1:
        return not any(_shape(f, decimal) == "number" for f in first)
    below = rows[1 : _SAMPLE + 1]
    for j, name in enumerate(first):
        head = _shape(name, decimal)
        if head in ("number", "missing"):
            continue
        shapes = [_shape(r[j], decimal) for r in below if j < len(r)]
        shapes = [s for s in shapes if s != "missing"]
        if any(2 * shapes.count(s) > len(shapes) for s in ("number", "word", "coded") if s != head):
            return True
    return False


def _used(row):
    k = len(row)
    while k and not row[k - 1]:
        k -= 1
    return k


def _check_widths(rows, numbers, names, delimiter, source):
    if names:
        expected, against = len(names), "the header has"
    else:
        counts = [_used(r) for r in rows[:_SAMPLE]]
        expected, against = max(set(counts), key=lambda k: (counts.count(k), -k)), "most rows have"
    for row, line in zip(rows, numbers):
        if _used(row) > expected:
            why = "a delimiter inside a field? put the field in double quotes" if delimiter != "," else \
                "decimal commas? one column of such numbers reads with --decimal ," if expected == 1 else \
                "decimal commas in a comma-separated file? put such numbers in quotes, or separate the fields with ';'"
            raise ValueError(f"{source}:{line}: {_used(row)} fields where {against} {expected} ({why})")


def _text(path):
    import sys

    if path == "-":
        return "<stdin>", sys.stdin.read()
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ValueError(f"cannot read {path}: {e.strerror}") from None
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        raise ValueError(f"{path}: UTF-16 text; save it as UTF-8 (iconv -f UTF-16 -t UTF-8 converts it)")
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError:
        text = data.decode("latin-1")  # every byte is a character: the binary test below still applies
    return str(path), text


def read_series(path, column=None, skip_missing=False, decimal=None):
    """The series in the file at `path` ("-" for standard input). decimal:
    None (detected), "." or ","."""
    if decimal not in (None, ".", ","):
        raise ValueError(f"decimal is ',' or '.', not {decimal!r}")
    source, text = _text(path)
    bad = _BINARY.search(text)
    if bad:
        line = text.count("\n", 0, bad.start()) + 1
        col = bad.start() - (text.rfind("\n", 0, bad.start()) + 1) + 1
        raise ValueError(f"{source}:{line}:{col}: binary data, not text (byte 0x{ord(bad.group()):02x}; starts "
                         f"'{excerpt(text[:12])}')")
    lines, numbers, forced = [], [], None
    for i, line in enumerate(text.splitlines(), start=1):
        content = line.strip()
        if not content or content.startswith("#"):
            continue
        sep = re.fullmatch(r'"?sep=(.)"?', content, re.IGNORECASE)
        if not lines and forced is None and sep:
            forced = sep.group(1)
            continue
        lines.append(line)
        numbers.append(i)
    delimiter = forced if forced is not None else _delimiter(lines, decimal)
    if delimiter == " ":
        delimiter = None
    rows = _split(lines, delimiter)
    decimal = decimal or _decimal(rows, numbers, delimiter, source)
    names = []
    if rows and _has_header(rows, decimal):
        names, rows, numbers = rows[0], rows[1:], numbers[1:]
        if rows and delimiter != "," and all(_used(r) == len(names) + 1 for r in rows[:_SAMPLE]):
            names = [""] + names  # no name for the first column, as R writes row names
    if not rows:
        raise ValueError(f"{source}: no data rows")
    _check_widths(rows, numbers, names, delimiter, source)
    ncols = max([len(names)] + [len(r) for r in rows])

    def label(j):
        return f"column {j + 1}" + (f" ({excerpt(names[j])})" if j < len(names) and names[j] else "")

    def listing():
        shown = names if names else rows[0]
        more = f", ... ({len(shown)} in all)" if len(shown) > 12 else ""
        return ("columns: " if names else "first row: ") + ", ".join(excerpt(n) for n in shown[:12]) + more

    def find(want, what):
        for same in (lambda a, b: a == b, lambda a, b: a.lower() == b.lower()):
            for j, name in enumerate(names):
                if same(name, want):
                    return j
        if want.isdigit() and 1 <= int(want) <= ncols:
            return int(want) - 1
        raise ValueError(f"{source}: no {what} column '{excerpt(want)}' ({listing()})")

    def numeric(j):
        kinds = [_kind(r[j], decimal) for r in rows if j < len(r) and r[j]]
        count = kinds.count("number") + kinds.count("not finite")
        return count > 0 and count >= len(kinds) - count

    def unreadable(j):
        present = [(r[j], line) for r, line in zip(rows, numbers) if j < len(r) and r[j]]
        like = [(f, line) for f, line in present if _NUMBERISH.match(f)]
        if 2 * len(like) > len(present):
            return next(((f, line) for f, line in like if _kind(f, decimal) != "number"), None)
        return None

    if column is not None:
        vcol = find(str(column), "value")
    else:
        vcol = None
        for j in reversed(range(ncols)):
            if numeric(j):
                vcol = j
                break
            bad = unreadable(j)
            if bad:
                hint = "decimal commas? say --decimal ," if "," in bad[0] and decimal != "," else \
                    "--column chooses the value column"
                raise ValueError(f"{source}:{bad[1]}: {label(j)}: '{excerpt(bad[0])}' is not a number ({hint})")
        if vcol is None:
            raise ValueError(f"{source}: no numeric column ({listing()})")
    haskey = ncols > 1 and vcol != 0
    name = names[vcol] if vcol < len(names) and names[vcol] else "value"
    s = Series(source=source, value_name=name, key_name=(names[0] if names and names[0] else "key") if haskey else "")
    values = []
    for row, line in zip(rows, numbers):
        text = row[vcol] if vcol < len(row) else ""
        kind = _kind(text, decimal)
        if kind == "number":
            values.append(_number(text, decimal))
            if haskey:
                s.keys.append(row[0] if row else "")
            continue
        if skip_missing:
            s.left_out += 1
            s.first_left_out = s.first_left_out or line
            continue
        fields = f"{len(row)} field" + ("" if len(row) == 1 else "s")
        what = {"empty": "empty field" if vcol < len(row) else f"no field: the line has {fields}",
                "not finite": f"'{excerpt(text)}' is not a finite number"}.get(kind,
                                                                           f"'{excerpt(text)}' is not a number")
        raise ValueError(f"{source}:{line}: {label(vcol)}: {what} (--skip-missing leaves such rows out)")
    if not values:
        raise ValueError(f"{source}: {label(vcol)} holds no numbers")
    s.values = np.array(values)
    return s


# Date forms tried for the time axis, in order; a form is used when every key reads.
_DATE_FORMATS = [
    "%Y-%m-%d", "%Y/%m/%d", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m",
    "%d.%m.%Y", "%d/%m/%Y", "%m/%d/%Y", "%b-%d-%Y", "%d-%b-%Y", "%b %d %Y", "%d %b %Y", "%b %d, %Y",
    "%B %d %Y", "%d %B %Y", "%B %d, %Y", "%b-%Y", "%b %Y", "%Y %b",
]


_READABLE = {"%Y": "YYYY", "%m": "MM", "%d": "DD", "%b": "Mon", "%B": "Month", "%H": "hh", "%M": "mm", "%S": "ss"}


def _dates(keys, forms):
    """The keys as datetime64 when every one reads in one of the date forms,
    and the form; (None, None) otherwise."""
    for form in forms:
        try:
            moments = [datetime.strptime(k.strip(), form) for k in keys]
        except ValueError:
            continue
        unit = "s" if any(m.hour or m.minute or m.second for m in moments) else "D"
        readable = form
        for code, words in _READABLE.items():
            readable = readable.replace(code, words)
        return np.array([m.isoformat() for m in moments], dtype=f"datetime64[{unit}]"), readable
    return None, None


def time_axis(keys):
    """The keys as plot positions: dates in any of the usual forms (1995-01-01,
    19950101, 01.01.1995, Jan-1-1995, 1 Jan 1995, ...), numbers for numeric
    keys; None when they are neither."""
    return describe_axis(keys)[0]


def describe_axis(keys):
    """(positions, how they were read): the time axis, or None, and a few
    words on it for the axis label, such as "dates, Mon-DD-YYYY"."""
    if not keys:
        return None, "row number"
    if all(re.fullmatch(r"\d{8}", k) for k in keys):
        axis, form = _dates(keys, ["%Y%m%d"])
        if axis is not None:
            return axis, "dates, " + form
    if all(_kind(k) == "number" for k in keys):
        return np.array([float(k) for k in keys]), "numbers"
    axis, form = _dates(keys, _DATE_FORMATS)
    if axis is not None:
        return axis, "dates, " + form
    return None, f"row number: keys such as '{excerpt(keys[0], 20)}' are neither numbers nor dates"
