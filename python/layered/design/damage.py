"""Miner's damage of a traffic spectrum over the seasons of the year, and the design life."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Mapping

import pandas as pd

from .plan import Plan, default_checks, transfers
from .search import describe
from .traffic import axles_of, design_life, growth_factor, growth_years, seasons_list
from ..viscoelastic import for_design

__all__ = ["damage", "DesignResult"]


@dataclass
class DesignResult:
    """Result of :func:`damage`.

    Attributes
    ----------
    frame : DataFrame
        One row per season x axle type x load level x check: season, fraction, axle, load (kN),
        check, response, x, y, z (mm, where the response is largest), E (MPa, the check layer's
        modulus), N (allowed repetitions of the peak response), per_pass (repetitions of the peak
        response one pass of the group counts for: 1 per group, the number of axles, or the
        rainflow count of the peaks), repetitions (passes per year, of this season's share),
        damage (per year, ``repetitions * per_pass / N``).
    totals : DataFrame
        One row per check: damage (first year), damage_design (over ``years`` with growth), life (years).
    life : float
        Design life in years (the smallest over the checks).
    years, growth : the design period (years) and traffic growth (fraction per year).
    points : int
        Points analysed in all.
    count : str
        How the passes of multi-axle groups were counted.
    words : dict
        Each check's name in words ("horizontal tensile strain, bottom of the asphalt (layer 1)").
    governing : str
        The check whose life is the design life.
    """
    frame: pd.DataFrame
    totals: pd.DataFrame
    life: float
    years: float
    growth: float
    points: int
    count: str = "axles"
    words: dict = field(default_factory=dict)
    governing: str | None = None

    def __repr__(self) -> str:
        t = self.totals.to_string(float_format=lambda v: f"{v:.6g}")
        return (f"DesignResult(life={self.life:.6g} years, years={self.years:g}, growth={self.growth:g}, "
                f"points={self.points})\n{t}")


def damage(seasons, spectrum, checks=None, transfer=None, growth: float = 0.0, years: float = 20,
           axles: Mapping[str, Callable[[float], list]] | None = None, method: str = "precise",
           client=None, threads: int | None = None, progress: bool = False, *,
           count: str = "axles", track: float | None = None, speed: float | None = None,
           temperature=None) -> DesignResult:
    """Miner's damage of a traffic spectrum over the seasons of the year, and the design life.

    Parameters
    ----------
    seasons : list of (Structure, fraction) or (name, Structure, fraction), or one Structure
        The pavement of each season (typically the asphalt and subgrade moduli differ) and the
        share of the year it lasts; the shares sum to 1.
    spectrum : DataFrame with columns axle, load, repetitions, or rows (axle, load, repetitions)
        Axle type (a key of ``axles``), load level in kN of the whole axle group, passes per
        year (the first year's traffic).
    checks : list of (quantity, location, layer), optional
        As for :func:`critical`. Default: ``("exx_t", "bottom", 1)`` and ``("ezz_c", "top", n)``
        with n the last layer; when the layers say what they are made of (``Layer.material``),
        the bottom of the lowest asphalt layer and the top of the subgrade.
    transfer : callable, list of callables (one per check) or dict, optional
        ``N = f(response, E)`` with E the modulus (MPa) of the check's layer in the season; a
        criterion may also take the keywords ``layer`` (the check's Layer in the season),
        ``season``, ``axle`` and ``load`` (kN), each passed only if it takes it. A dict is keyed by
        check tuple or quantity. Default by the check's layer: :func:`asphalt_institute_fatigue`
        for ``exx_t`` and :func:`asphalt_institute_rutting` for ``ezz_c``, refused when the layer's
        material is not one the criterion was made for (asphalt fatigue on a granular layer):
        give the criterion explicitly to use it there anyway.
    growth : float
        Traffic growth per year as a fraction (0.03 = 3 %).
    years : float
        Design period in years.
    axles : dict of axle type -> callable(load level kN) -> list of Load, optional
        How an axle type and load level map to a wheel group; default :func:`default_axles`.
    method, client, threads, progress
        Passed to the engine: ``layered.study`` runs the cases of each search round in parallel
        (on a Dask client if given).
    count : {"axles", "group", "peaks"}
        How one pass of a group of several axles (rows of wheels at distinct y) is counted:
        ``"axles"`` one repetition of the group's peak response per axle (the default: the
        count of the Austroads procedure, which takes each axle of a group as one strain
        repetition at the group's response; cautious where the response falls back between
        axles); ``"group"`` one repetition per group; ``"peaks"`` the response
        along the path through the critical point counted by rainflow (ASTM E1049-85): the
        peak and, for each further axle, the rise from the valley before it (valleys no lower
        than the unloaded state). For deep responses whose axles merge into one bump the
        peaks count approaches one per group; for shallow ones, one per axle.
    track : float, optional
        With the default axles, model both ends of each axle ``track`` mm apart (e.g. 1800).
    speed, temperature : optional
        For seasons with viscoelastic layers: km/h, and degrees C (one value, or one per
        season), as for :func:`critical`.

    Returns
    -------
    DesignResult
        ``damage`` per year of a season's share is ``fraction * passes * per_pass / N``; the life
        solves ``D1 ((1 + g)**T - 1) / g = 1`` (``T = 1 / D1`` without growth).
    """
    seasons = seasons_list(seasons)
    temps = temperature if isinstance(temperature, (list, tuple)) else [temperature] * len(seasons)
    if len(temps) != len(seasons):
        raise ValueError(f"temperature: {len(temps)} values for {len(seasons)} seasons")
    seasons = [(n, for_design(st, speed, T), f) for (n, st, f), T in zip(seasons, temps)]
    axles = axles_of(axles, track)
    first = seasons[0][1]
    checks = default_checks(checks, first)
    fns = transfers(checks, transfer, first)
    growth, years = growth_years(growth, years)
    plan = Plan(spectrum, axles, checks, count)
    for sname, st, frac in seasons:
        plan.add(None, sname, st, frac)
    plan.run(method, client=client, threads=threads, progress=progress)

    rows = [(c.season, c.fraction, c.axle, c.load, plan.names[k], value, x, y, z, E, N, per_pass, n, d)
            for c, k, value, x, y, z, E, N, per_pass, n, d in plan.evaluate(fns)]
    frame = pd.DataFrame(rows, columns=["season", "fraction", "axle", "load", "check", "response",
                                        "x", "y", "z", "E", "N", "per_pass", "repetitions", "damage"])
    frame.attrs["units"] = {"load": "kN", "x": "mm", "y": "mm", "z": "mm", "E": "MPa",
                            "response": "strain (m/m) or stress (MPa)", "repetitions": "passes per year",
                            "per_pass": "repetitions of the peak response per pass", "damage": "per year"}
    frame.attrs["count"] = plan.count
    totals = _totals(frame, plan.names, growth, years)
    life = float(totals["life"].min())
    governing = str(totals["life"].idxmin())
    words = {name: describe(c, first) for name, c in zip(plan.names, checks)}
    return DesignResult(frame, totals, life, years, growth, plan.points, plan.count, words, governing)


def _totals(frame, check_names, growth, years):
    # Sum in the frame's row order per check (a fixed order, so the sums are reproducible).
    D1 = frame.groupby("check", sort=False)["damage"].sum().reindex(check_names)
    t = pd.DataFrame({"damage": D1.to_numpy(float)}, index=pd.Index(check_names, name="check"))
    t["damage_design"] = t["damage"] * growth_factor(growth, years)
    t["life"] = design_life(t["damage"].to_numpy(float), growth)
    return t
