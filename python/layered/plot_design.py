"""Figures of design checks: damage by season and load level, and the distribution of life.

Each function takes a result of :mod:`layered.design` and returns a matplotlib ``Figure``
(built without pyplot, so it works under the Agg backend and never opens a window).
"""
from __future__ import annotations

import numpy as np
from matplotlib import colormaps
from matplotlib.figure import Figure

__all__ = ["damage_bars", "life_distribution"]


def damage_bars(result, checks=None, by: str = "load") -> Figure:
    """Stacked bars of the first year's damage per season, one panel per check.

    Each panel is titled with its check in words ("horizontal tensile strain, bottom of the
    asphalt (layer 1)") and its yearly damage; the governing check's panel is framed and says so,
    and the figure's title gives the design life.

    Parameters
    ----------
    result : layered.design.DesignResult
    checks : str or list of str, optional
        Check names as in ``result.totals.index`` (default: all).
    by : "load" or "axle"
        What the stacks are: each (axle type, load level), coloured by load level, or each axle type.

    Returns
    -------
    matplotlib.figure.Figure
    """
    frame = result.frame
    names = list(result.totals.index) if checks is None else ([checks] if isinstance(checks, str) else list(checks))
    unknown = [c for c in names if c not in set(frame["check"])]
    if unknown:
        raise ValueError(f"unknown check(s) {unknown}; the result has {list(result.totals.index)}")
    if by not in ("load", "axle"):
        raise ValueError(f"by must be 'load' or 'axle', got {by!r}")
    seasons = list(dict.fromkeys(frame["season"]))
    words = getattr(result, "words", None) or {}
    governing = getattr(result, "governing", None)
    fig = Figure(figsize=(4.6 * len(names) + 1.8, 4.4), layout="constrained")
    axes = fig.subplots(1, len(names), squeeze=False)[0]
    for ax, name in zip(axes, names):
        f = frame[frame["check"] == name]
        if by == "load":
            stacks = list(dict.fromkeys(zip(f["axle"], f["load"])))
            colour = _shades(stacks)
            label = {st: f"{st[0]} {st[1]:g} kN" for st in stacks}
            keyof = list(zip(f["axle"], f["load"]))
        else:
            stacks = list(dict.fromkeys(f["axle"]))
            cmap = colormaps["tab10"]
            colour = {st: cmap(i % 10) for i, st in enumerate(stacks)}
            label = {st: str(st) for st in stacks}
            keyof = list(f["axle"])
        table = {}
        for key, season, d in zip(keyof, f["season"], f["damage"]):
            table[(key, season)] = table.get((key, season), 0.0) + float(d)
        xpos = np.arange(len(seasons))
        bottom = np.zeros(len(seasons))
        for s in stacks:
            h = np.array([table.get((s, season), 0.0) for season in seasons])
            ax.bar(xpos, h, bottom=bottom, color=colour[s], label=label[s], edgecolor="white",
                   linewidth=0.3 if len(stacks) <= 16 else 0.0)
            bottom += h
        ax.set_xticks(xpos, seasons)
        ax.set_xlabel("season")
        ax.set_ylabel("damage per year (-)")
        life = float(result.totals.loc[name, "life"])
        title = (f"{_wrap(words.get(name, name))}\n{float(result.totals.loc[name, 'damage']):.3g} per year, "
                 f"life {life:.3g} years")
        if name == governing:
            title += " (governs)"
            for spine in ax.spines.values():
                spine.set_color("tab:red")
                spine.set_linewidth(1.6)
        ax.set_title(title, fontsize="medium")
        if ax is axes[-1]:
            # One legend, outside the last panel (the stacks are the same in every panel).
            where = dict(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize="small")
            if len(stacks) <= 16:
                ax.legend(title="axle, load" if by == "load" else "axle", **where)
            else:
                # Many load levels: one entry per axle type, shaded light (low) to dark (high load).
                from matplotlib.patches import Patch
                last = {st[0]: st for st in stacks}
                ax.legend(handles=[Patch(color=colour[last[a]], label=a) for a in last],
                          title="axle (light: low load, dark: high)", **where)
    growth = f", {100 * result.growth:g} % growth a year" if result.growth else ""
    fig.suptitle(f"Damage by season: design life {result.life:.3g} years "
                 f"({result.years:g}-year design period{growth})")
    return fig


def _wrap(text: str, width: int = 44) -> str:
    # Two lines at the comma when the check's words are long.
    if len(text) <= width or ", " not in text:
        return text
    a, b = text.split(", ", 1)
    return f"{a},\n{b}"


_FAMILIES = ("Blues", "Oranges", "Greens", "Purples", "Reds", "Greys")


def _shades(stacks):
    # One colour family per axle type, shaded by load level within it.
    axles = list(dict.fromkeys(a for a, _ in stacks))
    out = {}
    for i, a in enumerate(axles):
        loads = sorted(l for b, l in stacks if b == a)
        lo, hi = loads[0], loads[-1]
        cmap = colormaps[_FAMILIES[i % len(_FAMILIES)]]
        for b, l in stacks:
            if b == a:
                out[(b, l)] = cmap(0.6 if hi == lo else 0.35 + 0.6 * (l - lo) / (hi - lo))
    return out


def life_distribution(result, kind: str = "cdf", bins: int = 30, log: bool | None = None) -> Figure:
    """Histogram or empirical cumulative distribution of the design life of a reliability run.

    Parameters
    ----------
    result : layered.design.ReliabilityResult
    kind : "cdf" or "hist"
    bins : number of histogram bins
    log : life axis logarithmic (default: when the lives span more than a factor of 10)

    Returns
    -------
    matplotlib.figure.Figure
        Titled as what it draws (the cumulative distribution, or the histogram, of the design
        life over the draws); the design period and the median life are marked, the title gives
        P(life > design period) and its 95 % interval.
    """
    if kind not in ("cdf", "hist"):
        raise ValueError(f"kind must be 'cdf' or 'hist', got {kind!r}")
    life = np.sort(result.frame["life"].to_numpy(float))
    finite = life[np.isfinite(life)]
    if log is None:
        log = bool(finite.size) and finite.min() > 0 and finite.max() > 10.0 * finite.min()
    fig = Figure(figsize=(6.0, 4.2), layout="constrained")
    ax = fig.subplots()
    if kind == "cdf":
        p = np.arange(1, len(life) + 1) / len(life)
        ax.step(life[np.isfinite(life)], p[np.isfinite(life)], where="post")
        ax.set_ylabel("P(life <= T)")
        ax.set_ylim(0.0, 1.0)
    else:
        if finite.size:
            if log and finite.min() > 0:
                edges = np.geomspace(finite.min(), finite.max() * (1 + 1e-12), bins + 1)
            else:
                edges = bins
            ax.hist(finite, bins=edges)
        ax.set_ylabel("draws")
    if log and finite.size and finite.min() > 0:
        from matplotlib.ticker import FuncFormatter
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.axvline(result.years, color="tab:red", linestyle="--", label=f"design period {result.years:g} years")
    median = float(np.median(life))
    if np.isfinite(median):
        ax.axvline(median, color="tab:grey", linestyle=":", label=f"median life {median:.3g} years")
    ax.set_xlabel("design life T (years)")
    what = "Cumulative distribution" if kind == "cdf" else "Histogram"
    interval = getattr(result, "p_interval", None)
    p = f"P(life > {result.years:g} years) = {result.probability:.3f}"
    if interval is not None and np.all(np.isfinite(interval)):
        p += f" (95 %: {interval[0]:.3f} to {interval[1]:.3f})"
    ax.set_title(f"{what} of the design life over {len(life)} draws\n{p}", fontsize="medium")
    ax.legend(fontsize="small")
    return fig
