"""Traffic and seasons: axle groups, the load spectrum, the seasons of the year, life with growth,
and how the passes of a multi-axle group are counted."""
from __future__ import annotations

import math
from typing import Callable, Mapping

import numpy as np
import pandas as pd

from ..model import Structure, dual, single, tandem, tridem

__all__ = ["default_axles", "design_life", "COUNTS"]

#: How the passes of a group are counted (see :func:`layered.design.damage`).
COUNTS = ("group", "axles", "peaks")


def default_axles(p: float = 0.70, spacing: float = 300.0, axle_spacing: float = 1300.0,
                  shape: str = "uniform", track: float | None = None) -> dict[str, Callable[[float], list]]:
    """Builders from a load level to the wheel group of one axle type.

    The load level of a spectrum is the load of the whole axle group in kN; the vehicle runs
    along y (the axles of a group stand at different y). Each wheel carries the level divided by
    the number of wheels of the group (both ends of its axles):

    - ``"steering"``: single axle, single tyres: ``single(L / 2, p)``;
    - ``"single"``: single axle, dual tyres: ``dual(L / 4, p, spacing)``;
    - ``"tandem"``: ``tandem(L / 8, p, spacing, axle_spacing)``;
    - ``"tridem"``: ``tridem(L / 12, p, spacing, axle_spacing)``.

    By default one end of the axle(s) is modelled: the wheels at the other end (some 1.8 m
    away) are left out. With ``track`` both ends are: the two wheel sets stand at
    x = -track/2 and x = +track/2 (centre to centre), each wheel with the same load.

    Parameters
    ----------
    p : tyre pressure, MPa (the radius follows from the wheel load and p)
    spacing : centre distance of dual tyres, mm
    axle_spacing : distance between axles of a tandem or tridem, mm
    shape : contact pressure shape of the loads
    track : distance between the centres of the two ends of an axle (mm, e.g. 1800), optional
    """
    if track is None:
        ends = (0.0,)
    else:
        if isinstance(track, bool) or not (isinstance(track, (int, float, np.integer, np.floating))
                                           and math.isfinite(track) and track > 0.0):
            raise ValueError(f"track must be a distance > 0 mm between the ends of an axle, got {track!r}")
        if track <= spacing:
            raise ValueError(f"track {track:g} mm must exceed the dual spacing {spacing:g} mm")
        ends = (-0.5 * float(track), 0.5 * float(track))

    def both(build):
        return lambda L: [w for x in ends for w in build(L, x)]

    return {
        "steering": both(lambda L, x: single(L / 2.0, p, x=x, shape=shape)),
        "single": both(lambda L, x: dual(L / 4.0, p, spacing, x=x, shape=shape)),
        "tandem": both(lambda L, x: tandem(L / 8.0, p, spacing, axle_spacing, x=x, shape=shape)),
        "tridem": both(lambda L, x: tridem(L / 12.0, p, spacing, axle_spacing, x=x, shape=shape)),
    }


def _growth(growth) -> float:
    if isinstance(growth, bool):
        raise TypeError(f"growth must be a number (a fraction per year), got {growth!r}")
    g = float(growth)
    if not (g > -1.0 and math.isfinite(g)):
        raise ValueError(f"growth must be a finite fraction per year greater than -1, got {growth!r}")
    return g


def design_life(annual_damage, growth: float = 0.0):
    """Years until the damage reaches 1 when the traffic grows by ``growth`` per year.

    The damage after T years is ``D1 ((1 + g)**T - 1) / g`` (D1 the first year's damage),
    so ``T = ln(1 + g / D1) / ln(1 + g)``; ``T = 1 / D1`` without growth. Infinite for D1 = 0,
    and when shrinking traffic never brings the damage to 1.

    Parameters
    ----------
    annual_damage : float or array
        The first year's damage D1, >= 0.
    growth : float
        Traffic growth per year as a fraction (0.03 = 3 %), finite and > -1.

    Returns
    -------
    float or array
        Life in years.

    Raises
    ------
    ValueError
        For a NaN or negative damage, or a growth that is NaN, infinite or <= -1.
    """
    growth = _growth(growth)
    D1 = np.asarray(annual_damage, dtype=float)
    if np.isnan(D1).any() or (D1 < 0.0).any():
        raise ValueError(f"design_life: the yearly damage must be a number >= 0, got {annual_damage!r}")
    with np.errstate(divide="ignore", invalid="ignore"):
        if growth == 0.0:
            T = 1.0 / D1
        else:
            arg = 1.0 + growth / D1
            # With shrinking traffic the damage may never reach 1.
            T = np.where(arg > 0.0, np.log1p(growth / D1) / np.log1p(growth), np.inf)
        T = np.where(D1 > 0.0, T, np.inf)
    return T[()] if T.ndim == 0 else T


def growth_factor(growth: float, years: float) -> float:
    """Sum of the yearly traffic over the design period in units of the first year."""
    return float(years) if growth == 0.0 else math.expm1(years * math.log1p(growth)) / growth


def growth_years(growth, years):
    growth = _growth(growth)
    if isinstance(years, bool):
        raise TypeError(f"years must be a number, got {years!r}")
    years = float(years)
    if not (years > 0.0 and math.isfinite(years)):
        raise ValueError(f"years must be > 0, got {years}")
    return growth, years


def spectrum_table(spectrum) -> pd.DataFrame:
    if isinstance(spectrum, pd.DataFrame):
        df = spectrum.copy()
    else:
        df = pd.DataFrame(list(spectrum))
        if df.shape[1] != 3:
            raise ValueError("spectrum rows are (axle type, load level kN, repetitions per year)")
        df.columns = ["axle", "load", "repetitions"]
    missing = {"axle", "load", "repetitions"} - set(df.columns)
    if missing:
        raise ValueError(f"spectrum lacks the column(s) {sorted(missing)} "
                         "(needs axle, load in kN, repetitions per year)")
    df = df[["axle", "load", "repetitions"]].reset_index(drop=True)
    if df.empty:
        raise ValueError("spectrum is empty")
    for col in ("load", "repetitions"):
        v = pd.to_numeric(df[col], errors="coerce")
        if v.isna().any() or not np.isfinite(v).all():
            raise ValueError(f"spectrum column {col!r} must hold finite numbers")
        df[col] = v.astype(float)
    if (df["load"] <= 0).any():
        raise ValueError("spectrum load levels must be > 0 kN")
    if (df["repetitions"] < 0).any():
        raise ValueError("spectrum repetitions must be >= 0")
    return df


def seasons_list(seasons):
    """(name, Structure, fraction) of each season."""
    if isinstance(seasons, Structure):
        return [("1", seasons, 1.0)]
    out = []
    for i, s in enumerate(seasons):
        if not (isinstance(s, (tuple, list)) and len(s) in (2, 3)):
            raise ValueError("a season is (structure, fraction of the year) or (name, structure, fraction)")
        name, st, frac = (str(i + 1), *s) if len(s) == 2 else s
        if not isinstance(st, Structure):
            raise TypeError(f"season {name}: expected a layered.Structure, got {type(st).__name__}")
        frac = float(frac)
        if not (frac >= 0.0 and math.isfinite(frac)):
            raise ValueError(f"season {name}: fraction of the year must be >= 0, got {frac}")
        out.append((str(name), st, frac))
    if not out:
        raise ValueError("no seasons given")
    total = sum(f for _, _, f in out)
    if abs(total - 1.0) > 1e-9:
        raise ValueError(f"the seasons' fractions of the year sum to {total:.12g}, not 1")
    return out


def season_factors(seasons, n_layers: int):
    """(name, factors on the layers' moduli, fraction) of each season of a reliability run."""
    if seasons is None:
        return [("1", np.ones(n_layers), 1.0)]
    out = []
    for i, s in enumerate(seasons):
        if not (isinstance(s, (tuple, list)) and len(s) in (2, 3)):
            raise ValueError("a season is (modulus factors, fraction) or (name, modulus factors, fraction)")
        name, fac, frac = (str(i + 1), *s) if len(s) == 2 else s
        if isinstance(fac, Mapping):
            f = np.ones(n_layers)
            for layer, v in fac.items():
                if not 1 <= int(layer) <= n_layers:
                    raise ValueError(f"season {name}: layer {layer} is outside 1..{n_layers}")
                f[int(layer) - 1] = float(v)
        else:
            f = np.asarray(fac, float)
            if f.shape != (n_layers,):
                raise ValueError(f"season {name}: {f.size} modulus factors for {n_layers} layers")
        if not (np.all(np.isfinite(f)) and np.all(f > 0)):
            raise ValueError(f"season {name}: modulus factors must be finite and > 0")
        out.append((str(name), f, float(frac)))
    if not out:
        raise ValueError("no seasons given")
    total = sum(fr for _, _, fr in out)
    if abs(total - 1.0) > 1e-9 or any(fr < 0 for _, _, fr in out):
        raise ValueError(f"the seasons' fractions of the year must be >= 0 and sum to 1, got {total:.12g}")
    return out


def axles_of(axles, track):
    if axles is None:
        return default_axles(track=track)
    if track is not None:
        raise ValueError("track= sets the default axles' two ends; with your own axles= build both "
                         "ends into the groups")
    return axles


def groups_of(table, axles):
    """Wheel group of each distinct (axle type, load level) and its repetitions per year."""
    unknown = sorted(set(table["axle"]) - set(axles), key=str)
    if unknown:
        raise ValueError(f"spectrum axle type(s) {unknown} have no builder in axles "
                         f"(known: {sorted(axles, key=str)})")
    groups, reps = {}, {}
    for axle, load, r in zip(table["axle"], table["load"], table["repetitions"]):
        key = (axle, float(load))
        if key not in groups:
            g = list(axles[axle](float(load)))
            if not g:
                raise ValueError(f"the builder of axle type {axle!r} returned no loads")
            groups[key] = g
        reps[key] = reps.get(key, 0.0) + float(r)
    return groups, reps


def check_count(count: str) -> str:
    if count not in COUNTS:
        raise ValueError(f"count must be one of {', '.join(map(repr, COUNTS))}, got {count!r}")
    return count


def axle_rows(loads) -> np.ndarray:
    """The y of each axle of a group (rows of wheels along the direction of travel), ascending."""
    y = np.array([float(l.y) for l in loads])
    scale = max(float(np.ptp(y)), max(float(l.a) for l in loads), 1.0)
    rows: list[float] = []
    for v in np.sort(y):
        if not rows or v - rows[-1] > 1e-9 * scale:
            rows.append(v)
    return np.array(rows)


def rainflow(signal) -> list[tuple[float, float]]:
    """Cycles (range, count 1 or 0.5) of a sequence of values: rainflow counting (ASTM E1049-85)."""
    # Keep the turning points only.
    pts: list[float] = []
    for v in signal:
        v = float(v)
        if pts and v == pts[-1]:
            continue
        if len(pts) >= 2 and (pts[-1] - pts[-2]) * (v - pts[-1]) > 0.0:
            pts[-1] = v
        else:
            pts.append(v)
    cycles: list[tuple[float, float]] = []
    stack: list[float] = []
    for v in pts:
        stack.append(v)
        while len(stack) >= 3:
            X = abs(stack[-1] - stack[-2])
            Y = abs(stack[-2] - stack[-3])
            if X < Y:
                break
            if len(stack) == 3:
                cycles.append((Y, 0.5))
                stack.pop(0)
            else:
                cycles.append((Y, 1.0))
                del stack[-3:-1]
    for a, b in zip(stack[:-1], stack[1:]):
        cycles.append((abs(b - a), 0.5))
    return cycles
