"""Thickness design: the thickness of one layer whose design life is the design period."""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Callable

import pandas as pd
from scipy.optimize import brentq

from .damage import DesignResult, damage
from .traffic import growth_years

__all__ = ["thickness", "ThicknessResult"]


@dataclass
class ThicknessResult:
    """Result of :func:`thickness`.

    Attributes
    ----------
    h : float
        The thickness (mm) whose life is the design period, to ``xtol`` (NaN when no root lies
        between the bounds: see ``life_at_bounds``).
    life : float
        Design life at ``h`` (years; NaN without a root).
    years, growth : the design period (years) and traffic growth (fraction per year).
    bounds : (float, float)
        The thicknesses searched between (mm).
    life_at_bounds : (float, float)
        Design life at each bound (years).
    found : bool
        Whether the root was bracketed by the bounds.
    design : DesignResult or None
        The check at ``h`` (its frame, totals and governing check).
    trials : DataFrame
        Every thickness tried (``h`` mm) and its life (``life`` years), in order.
    """
    h: float
    life: float
    years: float
    growth: float
    bounds: tuple
    life_at_bounds: tuple
    found: bool
    design: DesignResult | None
    trials: pd.DataFrame

    def __repr__(self) -> str:
        lo, hi = self.bounds
        llo, lhi = self.life_at_bounds
        if self.found:
            return (f"ThicknessResult(h={self.h:.1f} mm, life={self.life:.4g} years, years={self.years:g}, "
                    f"growth={self.growth:g}, trials={len(self.trials)})")
        return (f"ThicknessResult(no thickness in {lo:g}..{hi:g} mm lasts exactly {self.years:g} years: "
                f"life {llo:.4g} years at {lo:g} mm, {lhi:.4g} years at {hi:g} mm)")


def thickness(seasons_of_h: Callable[[float], list], spectrum, years: float = 20, growth: float = 0.0,
              bounds=(50.0, 400.0), *, xtol: float = 0.1, **options) -> ThicknessResult:
    """The thickness of the layer being designed whose design life is the design period.

    Solves ``life(h) = years`` by Brent's method (``scipy.optimize.brentq``) on
    ``ln life(h) - ln years``, bracketed by ``bounds``, to ``xtol`` mm; each ``life(h)`` is one
    :func:`damage` of the seasons ``seasons_of_h(h)``. When the bounds do not bracket a root (the
    thinnest already lasts, or the thickest does not), no thickness is returned and the life at
    each bound says which.

    Parameters
    ----------
    seasons_of_h : callable h -> seasons
        Builds the seasons (as :func:`damage` takes them) for a thickness h (mm) of the layer
        being designed.
    spectrum, years, growth
        As for :func:`damage`.
    bounds : (float, float)
        Smallest and largest thickness (mm), 0 < low < high.
    xtol : float
        Tolerance of the thickness (mm).
    **options
        Passed to :func:`damage`: checks, transfer, axles, count, track, method, client, threads,
        progress. A criterion that takes ``layer=`` sees the designed thickness.

    Returns
    -------
    ThicknessResult
    """
    if not callable(seasons_of_h):
        raise TypeError("seasons_of_h must be a callable h (mm) -> seasons")
    growth, years = growth_years(growth, years)
    try:
        lo, hi = (float(b) for b in bounds)
    except (TypeError, ValueError):
        raise ValueError(f"bounds must be two thicknesses (low, high) in mm, got {bounds!r}") from None
    if not (math.isfinite(lo) and math.isfinite(hi) and 0.0 < lo < hi):
        raise ValueError(f"bounds must be finite thicknesses with 0 < low < high (mm), got {bounds!r}")
    xtol = float(xtol)
    if not (xtol > 0.0 and math.isfinite(xtol)):
        raise ValueError(f"xtol must be > 0 mm, got {xtol!r}")

    done: dict[float, DesignResult] = {}
    trials: list[tuple[float, float]] = []

    def check(h: float) -> DesignResult:
        h = float(h)
        if h not in done:
            done[h] = damage(seasons_of_h(h), spectrum, years=years, growth=growth, **options)
            trials.append((h, done[h].life))
        return done[h]

    def g(h: float) -> float:
        # The log of life grows about linearly in h; an infinite life is a very long one.
        life = min(max(check(h).life, 1e-300), 1e300)
        return math.log(life) - math.log(years)

    glo, ghi = g(lo), g(hi)
    at_bounds = (done[lo].life, done[hi].life)
    found = glo < 0.0 <= ghi
    h = life = math.nan
    design = None
    if found:
        h = float(brentq(g, lo, hi, xtol=xtol))
        design = check(h)
        life = design.life
    frame = pd.DataFrame(trials, columns=["h", "life"])
    frame.attrs["units"] = {"h": "mm", "life": "years"}
    return ThicknessResult(h, life, years, growth, (lo, hi), at_bounds, found, design, frame)
