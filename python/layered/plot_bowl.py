"""The plot of a bowl fit: measured against computed deflections, and the residuals per sensor.

Builds a matplotlib Figure without pyplot (no global figure state; works under the Agg backend).
"""

from __future__ import annotations

from typing import Any

import numpy as np


def bowl_fit(result: Any, title: str | None = None) -> Any:
    """Measured and computed deflection bowl of a backcalculation, with the residuals.

    Parameters
    ----------
    result : BackcalcResult
        The fit, as returned by ``layered.backcalculate``.
    title : str, optional
        Figure title; default: the fitted moduli and the RMS misfit.

    Returns
    -------
    matplotlib.figure.Figure
        Two panels over the sensor offset (mm): the bowls (µm, downward), and computed - measured (µm).
    """
    from matplotlib.figure import Figure

    r = np.asarray(result.offsets, dtype=float)
    order = np.argsort(r, kind="stable")
    r = r[order]
    measured = np.asarray(result.measured, dtype=float)[order]
    computed = np.asarray(result.computed, dtype=float)[order]
    resid = computed - measured
    used = np.asarray(result.used if result.used else [True] * r.size, dtype=bool)[order]

    fig = Figure(figsize=(7.0, 5.5), layout="constrained")
    top, bottom = fig.subplots(2, 1, sharex=True, gridspec_kw={"height_ratios": [3, 1.4]})
    top.plot(r[used], measured[used], "o", color="black", label="measured")
    if not used.all() and np.isfinite(measured[~used]).any():
        top.plot(r[~used], measured[~used], "o", color="black", markerfacecolor="none", label="left out")
    top.plot(r, computed, "-", color="tab:blue", marker=".", label="computed")
    top.set_ylabel("deflection (µm)")
    top.set_ylim(max(np.nanmax(measured), np.nanmax(computed)) * 1.08, 0.0)  # the bowl hangs downward
    top.grid(True, alpha=0.3)
    top.legend(loc="center right")
    moduli = ", ".join(f"E{i + 1} = {E:.4g}" + (" (fixed)" if result.fixed[i] else "")
                       + (" (at bound)" if result.at_bound[i] else "")
                       for i, E in enumerate(result.moduli))
    note = f"{moduli} MPa"
    if result.base_depth is not None:
        note += f"\nrigid base at {result.base_depth:.0f} mm"
    top.text(0.98, 0.04, note, transform=top.transAxes, ha="right", va="bottom",
             fontsize=8, bbox={"boxstyle": "round", "facecolor": "white", "alpha": 0.8})

    gaps = np.diff(r)[np.diff(r) > 0.0]
    width = 0.6 * (gaps.min() if gaps.size else 100.0)  # mm: bars narrower than the closest sensors
    colours = ["tab:red" if v > 0 else "tab:green" for v in resid]
    bottom.bar(r, np.where(used, resid, np.nan), width=width, color=colours)
    bottom.axhline(0.0, color="black", linewidth=0.8)
    bottom.set_xlabel("offset from the load centre (mm)")
    bottom.set_ylabel("computed − measured (µm)")
    bottom.grid(True, alpha=0.3)

    fit = "converged" if result.converged else "not converged"
    flag = ", poor fit" if result.poor_fit else ""
    fig.suptitle(title if title is not None else
                 f"Bowl fit: RMS {result.rms:.3g} % ({fit}{flag}), load {result.load:g} kN")
    return fig
