"""Pictures of a forecast and of the groups found: the series with its
forecast and interval band after it, and each group's reconstruction on a
panel of its own."""

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure


def _positions(values, x):
    return np.arange(len(values)) if x is None else np.asarray(x)


def forecast_figure(values, forecast, lower=None, upper=None, x=None, future_x=None, fit=None, level=None,
                    title="", value_name="value", tail=None, interval=""):
    """A Figure (Agg canvas): the series (optionally only its last `tail`
    values), the group's reconstruction `fit` over it if given, the forecast
    after it and, with lower and upper, the interval as a band.
    x / future_x: the positions of the series and of the forecast (default:
    0 .. n-1 and n .. n+steps-1). level and interval ("confidence" or
    "prediction") name the band in the legend."""
    values = np.asarray(values, dtype=float)
    forecast = np.asarray(forecast, dtype=float)
    x = _positions(values, x)
    if future_x is None:
        future_x = np.arange(values.size, values.size + forecast.size)
    start = 0 if tail is None else max(0, values.size - int(tail))
    fig = Figure(figsize=(10, 4.2), layout="constrained")
    FigureCanvasAgg(fig)
    ax = fig.subplots()
    ax.plot(x[start:], values[start:], color="0.55", linewidth=0.8, label=value_name)
    if fit is not None:
        ax.plot(x[start:], np.asarray(fit, dtype=float)[start:], color="C0", linewidth=1.2, label="reconstruction")
    if lower is not None and upper is not None:
        band = " ".join(w for w in (f"{level:.0%}" if level else "", interval, "interval") if w)
        ax.fill_between(future_x, np.asarray(lower, dtype=float), np.asarray(upper, dtype=float), color="C3",
                        alpha=0.25, linewidth=0, label=band)
    ax.plot(future_x, forecast, color="C3", linewidth=1.5, label="forecast")
    ax.axvline(x[-1], color="0.3", linewidth=0.6, linestyle=":")
    ax.set_title(title)
    ax.legend(loc="upper left", fontsize="small", frameon=False)
    return fig


def groups_figure(d, groups, x=None, title=""):
    """A Figure with one panel per group (a dict name -> indices, such as
    SSA.auto_groups gives): the reconstruction of each, labelled with its
    components and, for a harmonic, its period."""
    names = list(groups)
    recon = d.reconstruct({k: groups[k] for k in names})
    periods = getattr(groups, "periods", {})
    fig = Figure(figsize=(10, 1.2 + 1.6 * len(names)), layout="constrained")
    FigureCanvasAgg(fig)
    axes = np.atleast_1d(fig.subplots(len(names), 1, sharex=True))
    for ax, name in zip(axes, names):
        y = np.asarray(recon[name], dtype=float)
        ax.plot(_positions(y, x), y, linewidth=0.9)
        members = groups[name]
        label = f"{name}: components {', '.join(map(str, members[:12]))}{' ...' if len(members) > 12 else ''}"
        if periods.get(name):
            label += f" (period {periods[name]:.4g})"
        ax.set_title(label, fontsize="small", loc="left")
    if title:
        fig.suptitle(title)
    return fig
