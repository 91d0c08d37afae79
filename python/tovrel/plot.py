"""A picture of a decomposition: the series with the sum of its leading
components, each of those components on its own panel, and the share of
the series' sum of squares that each component carries."""

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from . import MAXCOMP, components, fastsingular


def share(component, series):
    """The part of the series' sum of squares that a reconstructed component
    carries: sum(component**2) / sum(series**2)."""
    return float(np.dot(component, component) / np.dot(series, series))


def decomposition_figure(values, window, k, x=None, title="", value_name="value", xlabel=""):
    """A Figure (Agg canvas) with k + 2 panels: the series and the sum of
    components 0 ... k-1, one panel per component, and a bar panel of their
    shares of the sum of squares. xlabel names the time axis (what x is)."""
    values = np.asarray(values, dtype=np.float64)
    if not 1 <= k <= min(window, MAXCOMP):
        raise ValueError(f"the number of components must be from 1 to {min(window, MAXCOMP)} "
                         f"(at most the window and {MAXCOMP}), not {k}")
    comps = components(values, window, range(k))
    total = fastsingular(values, window, 0, k)
    x = np.arange(values.size) if x is None else x
    shares = [share(c, values) for c in comps]

    fig = Figure(figsize=(10, 2.6 + 1.45 * (k + 1)), layout="constrained")
    FigureCanvasAgg(fig)
    axes = fig.subplots(k + 2, 1, gridspec_kw={"height_ratios": [2.2] + [1] * k + [1.5]})
    top = axes[0]
    top.plot(x, values, color="0.6", linewidth=0.9, label=value_name)
    top.plot(x, total, color="C3", linewidth=1.4,
             label=f"sum of components 0-{k - 1}" if k > 1 else "component 0")
    top.set_title(title or f"window {window}")
    top.legend(loc="upper left", fontsize="small", frameon=False)
    for h, (ax, c) in enumerate(zip(axes[1:-1], comps)):
        ax.sharex(top)
        ax.plot(x, c, color=f"C{h % 10}", linewidth=1.0)
        if np.nanmin(c) < 0.0 < np.nanmax(c):
            ax.axhline(0.0, color="0.85", linewidth=0.6, zorder=0)
        ax.set_ylabel(f"component {h}", fontsize="small")
    for ax in axes[:-2]:
        ax.tick_params(labelbottom=False)
    if xlabel:
        axes[-2].set_xlabel(xlabel, fontsize="small")

    bars = axes[-1]
    pos = np.arange(k)
    bars.bar(pos, [100 * s for s in shares], color=[f"C{h % 10}" for h in range(k)])
    bars.set_yscale("log")
    low, high = bars.get_ylim()
    bars.set_ylim(low, high * 4)  # room for the labels above the bars
    bars.set_xticks(pos, [str(h) for h in pos])
    bars.set_xlabel("component")
    bars.set_ylabel("% of sum of squares", fontsize="small")
    bars.set_title(f"share of the series' sum of squares (the sum of the {k}: "
                   f"{100 * share(total, values):.2f}%)", fontsize="medium")
    for p, s in zip(pos, shares):
        bars.annotate(f"{100 * s:.3g}%", (p, 100 * s), ha="center", va="bottom", fontsize="x-small",
                      xytext=(0, 2), textcoords="offset points")
    return fig
