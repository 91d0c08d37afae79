"""python3 -m tovrel plot FILE [--window W] [--components K] [-o PNG]"""

import argparse
import sys
from pathlib import Path

from . import MAXWINDOW, default_window


def _window(text):
    # The library would take a larger window as 200; the picture says what it used.
    w = int(text)
    if not 1 <= w <= MAXWINDOW:
        raise argparse.ArgumentTypeError(f"{w} is out of range: 1 to {MAXWINDOW}")
    return w


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m tovrel", description="Singular Spectrum Analysis of a time series.")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    plot = sub.add_parser(
        "plot",
        help="draw the series, its leading components and their shares to a PNG",
        description="Draws the series with the sum of its leading components, each component on its own "
        "panel, and a panel with each component's share of the series' sum of squares. The file is "
        "read as the command-line tool reads it (CSV or plain text, header detected, the last numeric "
        "column, the first column as the time axis).",
    )
    plot.add_argument("file", metavar="FILE", help="the series ('-' for standard input)")
    plot.add_argument("-w", "--window", type=_window, help="window length, 1 to 200 "
                      "(default: half the series length, at most 200)")
    plot.add_argument("-k", "--components", type=int, default=4, metavar="K",
                      help="the number of leading components drawn (default: 4)")
    plot.add_argument("-o", "--output", metavar="PNG", help="the picture (default: FILE's name with .png, here)")
    plot.add_argument("--column", metavar="NAME|N", help="the value column (default: the last numeric column)")
    plot.add_argument("--skip-missing", action="store_true",
                      help="leave rows whose value is empty or not a number out")
    plot.add_argument("--decimal", choices=[",", "."],
                      help="the decimal mark (default: detected, as the command-line tool does)")
    plot.add_argument("--title", help="the title (default: the file name and the window)")
    plot.add_argument("--dpi", type=int, default=100, help="resolution (default: 100)")
    return p


def main(argv=None):
    args = _parser().parse_args(argv)
    # Imported here so that --help works without the plotting packages.
    from .plot import decomposition_figure
    from .reading import describe_axis, read_series

    try:
        s = read_series(args.file, args.column, args.skip_missing, args.decimal)
        window = args.window if args.window is not None else default_window(s.values.size)
        name = Path(s.source).name
        x, how = describe_axis(s.keys)
        xlabel = f"{s.key_name} ({how})" if s.key_name else "row number"
        fig = decomposition_figure(s.values, window, args.components, x=x,
                                   title=args.title or f"{name}: {s.value_name}, window {window}",
                                   value_name=s.value_name, xlabel=xlabel)
        out = args.output or (Path(s.source).stem if args.file != "-" else "series") + ".png"
        fig.savefig(out, dpi=args.dpi)
    except ValueError as e:
        print(f"tovrel: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"tovrel: {e}", file=sys.stderr)
        return 1
    if s.left_out:
        print(f"tovrel: {s.source}: --skip-missing left out {s.left_out} {'row' if s.left_out == 1 else 'rows'} "
              f"without a number (the first at line {s.first_left_out})", file=sys.stderr)
    if x is None and s.key_name:
        print(f"tovrel: x axis: {xlabel}", file=sys.stderr)
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
