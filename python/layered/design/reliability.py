"""Reliability: the design check repeated on structures drawn from distributions (Monte Carlo)."""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import pandas as pd
from scipy import stats

from ..sample import sample, varying_fields
from .plan import Plan, default_checks, transfers
from .search import describe
from .traffic import axles_of, design_life, growth_years, season_factors

__all__ = ["reliability", "ReliabilityResult", "clopper_pearson"]

#: Percentiles of life a reliability result gives (per cent).
PERCENTILES = (5, 10, 50, 90, 95)


def clopper_pearson(k: int, n: int, level: float = 0.95) -> tuple[float, float]:
    """Exact (Clopper–Pearson) interval of a binomial proportion: k successes in n trials.

    The bounds are the ``(1 - level) / 2`` quantile of Beta(k, n - k + 1) and the
    ``(1 + level) / 2`` quantile of Beta(k + 1, n - k) (0 for k = 0, 1 for k = n);
    Clopper and Pearson (1934), Biometrika 26, 404-413.
    """
    a = 0.5 * (1.0 - level)
    lo = 0.0 if k == 0 else float(stats.beta.ppf(a, k, n - k + 1))
    hi = 1.0 if k == n else float(stats.beta.ppf(1.0 - a, k + 1, n - k))
    return lo, hi


@dataclass
class ReliabilityResult:
    """Result of :func:`reliability`.

    Attributes
    ----------
    frame : DataFrame
        One row per draw: the drawn properties (``E1``, ``h1``, ... for those that vary), the first
        year's damage per check (``damage[<check>]``) and the design life in years (``life``).
    probability : float
        Share of the draws whose life exceeds the design period: P(life > years).
    years : float
        The design period.
    points : int
        Points analysed in all.
    p_interval : (float, float)
        95 % Clopper–Pearson interval of the probability, the draws taken as independent
        trials (for a Sobol' or Latin hypercube design the interval is conservative).
    percentiles : pandas.Series
        Life (years) at the 5, 10, 50, 90 and 95th percentiles of the draws, indexed by per cent.
    words : dict
        Each check's name in words.
    """
    frame: pd.DataFrame
    probability: float
    years: float
    points: int
    p_interval: tuple = (float("nan"), float("nan"))
    percentiles: pd.Series | None = None
    words: dict | None = None

    def __repr__(self) -> str:
        life = self.frame["life"]
        lo, hi = self.p_interval
        return (f"ReliabilityResult(n={len(self.frame)}, P(life > {self.years:g} years)={self.probability:.4g} "
                f"(95 % interval {lo:.3g} to {hi:.3g}), "
                f"mean life={float(life.mean()):.6g} years, median={float(life.median()):.6g} years, "
                f"points={self.points})")


def reliability(ranges, n: int, seed, spectrum, seasons=None, checks=None, transfer=None,
                growth: float = 0.0, years: float = 20, axles=None, sampling: str = "sobol",
                method: str = "precise", client=None, threads: int | None = None,
                progress: bool = False, *, count: str = "axles",
                track: float | None = None) -> ReliabilityResult:
    """Distribution of damage and life over structures drawn from distributions (Monte Carlo).

    Parameters
    ----------
    ranges : sequence of per-layer mappings, as ``layered.sample`` takes them
        One mapping per layer with ``E`` (MPa), ``nu``, ``h`` (mm; None for the half-space), ``slip``;
        each a number, a range ``(low, high)`` (uniform) or a frozen scipy.stats distribution;
        ``material`` passes through to the drawn layers.
    n : int
        Number of draws (a power of 2 keeps a Sobol' sequence balanced).
    seed : int or numpy Generator
        The same seed gives the same draws and the same frame.
    spectrum, checks, transfer, growth, years, axles, method, client, threads, progress, count, track
        As for :func:`damage`. The searches of all draws run together, one batch per round; a
        criterion that takes ``layer=`` gets the drawn layer (its drawn thickness).
    seasons : list of (factors, fraction) or (name, factors, fraction), optional
        Each season multiplies the drawn moduli by its factors (a sequence with one factor per layer,
        or a dict layer -> factor, others 1) for its share of the year. Default: one season, the drawn
        structure all year.
    sampling : "sobol", "lhs" or "random"
        As ``layered.sample``'s method.

    Returns
    -------
    ReliabilityResult
    """
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1:
        raise ValueError(f"n must be a positive int, got {n!r}")
    structures = sample(ranges, int(n), seed, method=sampling)
    n_layers = len(structures[0].layers)
    factors = season_factors(seasons, n_layers)
    axles = axles_of(axles, track)
    checks = default_checks(checks, structures[0])
    fns = transfers(checks, transfer, structures[0])
    growth, years = growth_years(growth, years)
    plan = Plan(spectrum, axles, checks, count)
    for i, st0 in enumerate(structures):
        for name, f, frac in factors:
            st = st0 if np.all(f == 1.0) else st0.with_moduli([E * fi for E, fi in zip(st0.moduli, f)])
            plan.add(i, name, st, frac)
    plan.run(method, client=client, threads=threads, progress=progress)

    D = np.zeros((len(structures), len(checks)))
    for case, k, *_, d in plan.evaluate(fns):
        D[case.tag, k] += d
    varying = varying_fields(ranges)
    rows = []
    for i, st0 in enumerate(structures):
        row = {f"{f}{j + 1}": float(getattr(st0.layers[j], f)) for j, f in varying}
        for k, c in enumerate(plan.names):
            row[f"damage[{c}]"] = D[i, k]
        row["life"] = float(np.min(design_life(D[i], growth)))
        rows.append(row)
    frame = pd.DataFrame(rows)
    frame.attrs["units"] = {"E": "MPa", "h": "mm", "damage": "first year", "life": "years"}
    life = frame["life"].to_numpy(float)
    k_ok = int(np.sum(life > years))
    prob = k_ok / len(life)
    with np.errstate(invalid="ignore"):
        q = np.percentile(life, PERCENTILES)
    # Between two infinite lives the interpolation is inf - inf: the life is infinite there.
    pct = pd.Series(np.where(np.isnan(q), np.inf, q), index=pd.Index(PERCENTILES, name="percent"),
                    name="life")
    words = {name: describe(c, structures[0]) for name, c in zip(plan.names, checks)}
    return ReliabilityResult(frame, prob, years, plan.points, clopper_pearson(k_ok, len(life)), pct, words)
