"""Figures of analysis results: deflection basin, depth profile, x-z section.

Each function takes a frame from ``layered.analyse`` and returns a
``matplotlib.figure.Figure`` built without pyplot (no global state, no
display needed; save it with ``fig.savefig("name.png", dpi=100)``).
"""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np
import pandas as pd
from matplotlib.figure import Figure

from .analysis import UNITS
from .plot_bowl import bowl_fit
from .plot_design import damage_bars, life_distribution

__all__ = ["basin", "profile", "section", "bowl_fit", "damage_bars", "life_distribution", "history"]

_NAMES = {
    "ux": "displacement ux", "uy": "displacement uy", "uz": "deflection uz",
    "sxx": "stress sxx", "syy": "stress syy", "szz": "stress szz",
    "sxy": "shear stress sxy", "sxz": "shear stress sxz", "syz": "shear stress syz",
    "exx": "strain exx", "eyy": "strain eyy", "ezz": "strain ezz",
    "gxy": "shear strain gxy", "gxz": "shear strain gxz", "gyz": "shear strain gyz",
    "ev": "volumetric strain ev", "w_vol": "volumetric energy w_vol",
    "w_dist": "distortional energy w_dist", "w_total": "strain energy w_total",
    "s1": "major principal stress s1", "s3": "minor principal stress s3",
    "e1": "major principal strain e1", "e3": "minor principal strain e3",
}

_FIGSIZE = (6.4, 4.8)  # inches: 640 x 480 pixels at 100 dpi, 10 pt text


def _label(results: pd.DataFrame, column: str) -> str:
    units = results.attrs.get("units", UNITS)
    unit = units.get(column, UNITS.get(column, "-"))
    return f"{_NAMES.get(column, column)} ({unit})"


def _length(results: pd.DataFrame) -> str:
    """The unit of the coordinates (mm, or in after ``to_units(frame, "US")``)."""
    return results.attrs.get("units", UNITS).get("x", "mm")


def _check(results: pd.DataFrame, columns: Sequence[str], function: str) -> None:
    if not isinstance(results, pd.DataFrame):
        raise ValueError(f"plot.{function}: results must be a DataFrame from analyse")
    missing = [c for c in columns if c not in results.columns]
    if missing:
        raise ValueError(f"plot.{function}: results have no column {', '.join(map(repr, missing))}")
    if results.empty:
        raise ValueError(f"plot.{function}: results have no rows")


def _interfaces(results: pd.DataFrame) -> list[float]:
    """Depths of the layer interfaces recorded by analyse (in the frame's length unit)."""
    depth, out = 0.0, []
    for layer in results.attrs.get("layers", [])[:-1]:
        depth += layer["h"]
        out.append(depth)
    layers = results.attrs.get("layers", [])
    if layers and results.attrs.get("base", "halfspace") != "halfspace":
        out.append(depth + layers[-1]["h"])
    return out


def basin(results: pd.DataFrame, centre: tuple[float, float] | None = None) -> Figure:
    """Surface deflection ``uz`` against the offset from the load centre.

    Parameters
    ----------
    results : DataFrame
        From ``analyse``; the shallowest points (normally z = 0) are plotted.
    centre : (x, y) in mm, optional
        Where the offset is measured from; by default the centroid of the
        model's load centres (or the origin). When the points lie on a line of
        constant y (or x) the offset is signed along that line, else radial.
    """
    _check(results, ("x", "y", "z", "uz"), "basin")
    top = results[results["z"] == results["z"].min()]
    loads = results.attrs.get("loads", [])
    if centre is None:
        centre = ((float(np.mean([l["x"] for l in loads])), float(np.mean([l["y"] for l in loads])))
                  if loads else (0.0, 0.0))
    cx, cy = centre
    dx, dy = top["x"].to_numpy() - cx, top["y"].to_numpy() - cy
    along = None
    if np.ptp(top["y"].to_numpy()) == 0:
        offset, along = dx, "x"
    elif np.ptp(top["x"].to_numpy()) == 0:
        offset, along = dy, "y"
    else:
        offset = np.hypot(dx, dy)
    order = np.argsort(offset, kind="stable")
    fig = Figure(figsize=_FIGSIZE, layout="constrained")
    ax = fig.add_subplot()
    # The wheels' footprints where they cross the line of the points.
    if along is not None:
        line = top["y"].iloc[0] if along == "x" else top["x"].iloc[0]
        first = True
        for l in loads:
            centre_on, across = ((l["x"] - cx, l["y"] - line) if along == "x"
                                 else (l["y"] - cy, l["x"] - line))
            if abs(across) < l["a"]:
                half = float(np.sqrt(l["a"] ** 2 - across ** 2))
                ax.axvspan(centre_on - half, centre_on + half, color="0.85", zorder=0,
                           label="loaded area" if first else None)
                first = False
    ax.plot(offset[order], top["uz"].to_numpy()[order], "o-", color="C0", label="uz")
    ax.invert_yaxis()  # deflection downward, as the surface moves
    where = {"x": "along x", "y": "along y", None: "radial"}[along]
    mm = _length(results)
    ax.set_xlabel(f"offset from the load centre, {where} ({mm})")
    ax.set_ylabel("surface " + _label(results, "uz"))
    ax.set_title(f"Deflection basin at z = {top['z'].iloc[0]:g} {mm}")
    ax.grid(True, color="0.9")
    if along is not None and loads:
        ax.legend(loc="lower right")
    return fig


def profile(results: pd.DataFrame, x: float, y: float,
            quantities: str | Sequence[str] = ("uz",)) -> Figure:
    """Values against depth at one (x, y), one panel per quantity.

    Layers are shaded and interfaces drawn as dashed lines; a point on an
    interface given for both layers shows the jump there.

    Parameters
    ----------
    results : DataFrame
        From ``analyse``.
    x, y : float
        Plan position (mm) of the vertical line.
    quantities : str or sequence of str
        Column names of ``results``, e.g. ``["exx", "ezz"]``.
    """
    if isinstance(quantities, str):
        quantities = [quantities]
    quantities = list(quantities)
    if not quantities:
        raise ValueError("plot.profile: no quantities given")
    _check(results, ["x", "y", "z", *quantities], "profile")
    line = results[np.isclose(results["x"], x, rtol=0, atol=1e-9)
                   & np.isclose(results["y"], y, rtol=0, atol=1e-9)]
    if line.empty:
        raise ValueError(f"plot.profile: no points at x = {x!r} mm, y = {y!r} mm")
    line = line.sort_values("z", kind="stable")
    z = line["z"].to_numpy()
    fig = Figure(figsize=(max(_FIGSIZE[0], 3.2 * len(quantities)), _FIGSIZE[1]),
                 layout="constrained")
    axes = fig.subplots(1, len(quantities), sharey=True, squeeze=False)[0]
    interfaces = _interfaces(results)
    bounds = [0.0] + [d for d in interfaces] + [max(z.max(), interfaces[-1] if interfaces else 0.0)]
    for ax, q in zip(axes, quantities):
        for i in range(len(bounds) - 1):
            if i % 2 == 0 and bounds[i + 1] > bounds[i]:
                ax.axhspan(bounds[i], bounds[i + 1], color="0.93", zorder=0)
        for depth in interfaces:
            ax.axhline(depth, color="0.45", linestyle="--", linewidth=0.8, zorder=1)
        ax.axvline(0.0, color="0.6", linewidth=0.6, zorder=1)
        ax.plot(line[q].to_numpy(), z, "o-", color="C0", markersize=4, zorder=2)
        ax.set_xlabel(_label(results, q))
        ax.grid(True, color="0.9", zorder=0)
        ax.ticklabel_format(axis="x", style="sci", scilimits=(-3, 4))
    mm = _length(results)
    axes[0].set_ylabel(f"depth z ({mm})")
    axes[0].set_ylim(max(bounds[-1], z.max()) * 1.02 or 1.0, min(0.0, z.min()))
    # Layer numbers at the left of the first panel.
    layers = results.attrs.get("layers", [])
    for i in range(min(len(layers), len(bounds) - 1)):
        if bounds[i + 1] > bounds[i]:
            axes[0].annotate(f"layer {i + 1}", xy=(0.02, (bounds[i] + bounds[i + 1]) / 2),
                             xycoords=("axes fraction", "data"), va="center", fontsize=8,
                             color="0.35")
    fig.suptitle(f"Profile at x = {x:g} {mm}, y = {y:g} {mm}")
    return fig


def _mark_loads(ax, results: pd.DataFrame, y: float, top: float, bottom: float) -> None:
    """The chords of the loads the plane cuts, at the top of the section, with an arrow
    for a horizontal force's component along x."""
    span = bottom - top
    for load in results.attrs.get("loads", []):
        half = load["a"] ** 2 - (load["y"] - y) ** 2
        if half <= 0:
            continue
        c = math.sqrt(half)
        ax.plot([load["x"] - c, load["x"] + c], [top, top], color="r", linewidth=4,
                solid_capstyle="butt", clip_on=False)
        qx = load.get("Qx", 0.0)
        if qx:
            ax.annotate("", xy=(load["x"] + math.copysign(c, qx), top + 0.04 * span),
                        xytext=(load["x"] - math.copysign(c, qx), top + 0.04 * span),
                        arrowprops={"arrowstyle": "->", "color": "r"}, annotation_clip=False)


def section(results: pd.DataFrame, quantity: str, y: float | None = None,
            levels: int = 15) -> Figure:
    """Filled contours of one quantity over the x-z plane.

    Parameters
    ----------
    results : DataFrame
        From ``analyse``, with points over an x-z grid (e.g. from ``grid``).
    quantity : str
        Column name, e.g. ``"szz"``.
    y : float, optional
        The plane's y (mm); needed when the points lie at several y.
    levels : int
        Number of contour levels.

    The loads the plane cuts are marked at the top (red), a horizontal
    force along x by an arrow in its direction.
    """
    _check(results, ("x", "y", "z", quantity), "section")
    ys = np.unique(results["y"].to_numpy())
    if y is None:
        if len(ys) > 1:
            raise ValueError("plot.section: the points lie at several y; give y")
        y = float(ys[0])
    plane = results[np.isclose(results["y"], y, rtol=0, atol=1e-9)]
    # Points given for both layers of an interface: the upper one.
    plane = plane.drop_duplicates(subset=["x", "z"], keep="first")
    if plane["x"].nunique() < 2 or plane["z"].nunique() < 2:
        raise ValueError(f"plot.section: the points at y = {y!r} mm span no x-z area")
    fig = Figure(figsize=_FIGSIZE, layout="constrained")
    ax = fig.add_subplot()
    x, z, v = (plane[c].to_numpy() for c in ("x", "z", quantity))
    filled = ax.tricontourf(x, z, v, levels=levels, cmap="viridis")
    ax.tricontour(x, z, v, levels=filled.levels, colors="k", linewidths=0.3)
    for depth in _interfaces(results):
        if z.min() <= depth <= z.max():
            ax.axhline(depth, color="w", linestyle="--", linewidth=0.9)
    _mark_loads(ax, results, y, z.min(), z.max())
    ax.set_ylim(z.max(), z.min())
    mm = _length(results)
    ax.set_xlabel(f"x ({mm})")
    ax.set_ylabel(f"depth z ({mm})")
    bar = fig.colorbar(filled, ax=ax)
    bar.set_label(_label(results, quantity))
    ax.set_title(f"{_NAMES.get(quantity, quantity)} at y = {y:g} {mm}")
    return fig


def history(frame: pd.DataFrame, quantity: str, against: str = "time") -> Figure:
    """The pulse of ``quantity`` at each point of a `layered.moving` frame.

    Parameters
    ----------
    frame : DataFrame
        From `layered.moving`.
    quantity : str
        A response column, e.g. ``"exx"`` or ``"uz"``.
    against : {"time", "travel"}
        The abscissa: time (s) or the loads' travel (mm).

    Returns
    -------
    matplotlib.figure.Figure
        One line per point, labelled by its coordinates.
    """
    if against not in ("time", "travel"):
        raise ValueError(f"plot.history: against must be 'time' or 'travel', got {against!r}")
    _check(frame, ("time", "travel", "x", "y", "z", quantity), "history")
    fig = Figure(figsize=_FIGSIZE)
    ax = fig.add_subplot()
    for (x, y, z), rows in frame.groupby(["x", "y", "z"], sort=False):
        ax.plot(rows[against].to_numpy(), rows[quantity].to_numpy(), label=f"x={x:g} y={y:g} z={z:g} mm")
    ax.set_xlabel("time (s)" if against == "time" else "travel (mm)")
    ax.set_ylabel(_label(frame, quantity))
    speed = frame.attrs.get("speed")
    if speed is not None:
        ax.set_title(f"{speed:g} km/h")
    ax.legend(fontsize=8)
    ax.grid(True, alpha=0.3)
    return fig
