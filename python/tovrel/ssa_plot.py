"""Pictures of a tovrel.SSA decomposition: the scree plot of the singular
values, scatter plots of eigenvector pairs, the w-correlation heatmap and
the reconstructed groups. Each function returns a matplotlib Figure on an
Agg canvas (save it with fig.savefig(path))."""

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure


def _figure(width, height):
    fig = Figure(figsize=(width, height), layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def scree(d, count=None, title=""):
    """The singular values sigma_0 >= sigma_1 >= ... on a log scale (the
    first `count`, default all). Zero values, which a log scale cannot show,
    are left out."""
    s = d.singular_values[: d.rank if count is None else count]
    fig = _figure(8, 4)
    ax = fig.subplots()
    index = np.arange(s.size)
    shown = s > 0
    ax.plot(index[shown], s[shown], marker="o", markersize=3, linewidth=0.8, color="C0")
    ax.set_yscale("log")
    ax.set_xlabel("triple")
    ax.set_ylabel("singular value")
    ax.set_title(title or f"singular spectrum (window {d.window})")
    ax.grid(True, which="major", color="0.9", linewidth=0.6)
    return fig


def eigenvector_pairs(d, pairs=None, title=""):
    """Scatter plots of U_i against U_j for each pair (i, j): a harmonic shows
    as a regular polygon. Default: the consecutive pairs among the first ten
    triples, (0, 1), (1, 2), ..."""
    if pairs is None:
        pairs = [(i, i + 1) for i in range(min(9, d.rank - 1))]
    pairs = list(pairs)
    for i, j in pairs:
        for k in (i, j):
            if not 0 <= k < d.rank:
                raise ValueError(f"component {k} is out of range: the decomposition holds 0 to {d.rank - 1}")
    cols = min(3, max(1, len(pairs)))
    rows = max(1, -(-len(pairs) // cols))
    fig = _figure(3.2 * cols, 3.2 * rows)
    axes = np.atleast_1d(fig.subplots(rows, cols)).ravel()
    U = d.eigenvectors
    for ax, (i, j) in zip(axes, pairs):
        ax.plot(U[:, i], U[:, j], color="C0", linewidth=0.6, marker=".", markersize=3)
        ax.set_aspect("equal", adjustable="datalim")
        ax.set_xlabel(f"U{i}", fontsize="small")
        ax.set_ylabel(f"U{j}", fontsize="small")
        ax.tick_params(labelsize="x-small")
    for ax in axes[len(pairs):]:
        ax.set_visible(False)
    if title:
        fig.suptitle(title)
    return fig


def wcorr_heatmap(d, groups=None, title=""):
    """The w-correlation matrix as a heatmap of |rho| (white 0, black 1), for
    the elementary components (groups=None) or the given groups (a list of
    index lists, or a dict name -> indices whose names label the axes)."""
    w = d.wcorr(groups)
    if isinstance(groups, dict):
        labels = list(groups)
        w = np.asarray(w)
    elif groups is None:
        labels = [str(i) for i in range(d.rank)]
    else:
        labels = [",".join(map(str, g)) if not isinstance(g, (int, np.integer)) else str(g) for g in groups]
    size = min(12, 2 + 0.35 * len(labels))
    fig = _figure(size + 1, size)
    ax = fig.subplots()
    image = ax.imshow(np.abs(w), cmap="gray_r", vmin=0, vmax=1, interpolation="nearest")
    ticks = np.arange(len(labels))
    step = max(1, len(labels) // 30)
    ax.set_xticks(ticks[::step], labels[::step], rotation=90, fontsize="x-small")
    ax.set_yticks(ticks[::step], labels[::step], fontsize="x-small")
    ax.set_title(title or "w-correlations")
    fig.colorbar(image, ax=ax, shrink=0.8, label="|w-correlation|")
    return fig


def reconstructed_groups(d, groups, x=None, series=None, title=""):
    """The series (if given) and the reconstruction of each group, a panel
    each. groups: a list of index lists or a dict name -> indices; x: the
    time axis (default 0 .. n-1)."""
    rec = d.reconstruct(groups)
    if isinstance(rec, dict):
        names, rows = list(rec), [np.asarray(v) for v in rec.values()]
    else:
        rows = [np.asarray(r) for r in (rec.to_numpy().T if hasattr(rec, "to_numpy") else rec)]
        names = [",".join(map(str, g)) if not isinstance(g, (int, np.integer)) else str(g) for g in groups]
    n = len(d)
    x = np.arange(n) if x is None else x
    panels = len(rows) + (series is not None)
    fig = _figure(10, 1.2 + 1.6 * panels)
    axes = np.atleast_1d(fig.subplots(panels, 1, sharex=True))
    at = 0
    if series is not None:
        axes[0].plot(x, np.asarray(series, dtype=float), color="0.5", linewidth=0.8)
        axes[0].plot(x, np.sum(rows, axis=0), color="C3", linewidth=1.0)
        axes[0].set_ylabel("series", fontsize="small")
        at = 1
    for k, (ax, name, row) in enumerate(zip(axes[at:], names, rows)):
        ax.plot(x, row, color=f"C{k % 10}", linewidth=0.9)
        ax.set_ylabel(name, fontsize="small")
    axes[0].set_title(title or f"reconstruction (window {d.window})")
    return fig
