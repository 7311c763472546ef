"""What a deflection bowl tells before any fit: its indices, its regularity and the depth to a stiff layer.

Deflections in µm, offsets in mm, loads in kN. Missing readings are NaN and are left out.
"""

from __future__ import annotations

import math
import re
from collections.abc import Iterable, Sequence

import numpy as np
from scipy.integrate import trapezoid

INDEX_REFERENCE_LOAD = 40.0  # kN
NOMINAL_TOLERANCE = 15.0  # mm: a sensor this close to a nominal offset stands for it (305 for 300 mm)
AREA_OFFSETS = (0.0, 300.0, 600.0, 900.0)  # mm; 0/12/24/36 in (0/305/610/914 mm) on US layouts

# Regularity: a sensor more than this far off the trend of its neighbours, and more than
# TREND_NOISE sensor noises, is irregular; the last sensor, extrapolated, gets the wider allowance.
TREND_INTERIOR = 0.10
TREND_LAST = 0.20
TREND_NOISE = 3.0
RISE_NOISE = 2.0  # a reading may exceed the one inward of it by this many noises before it counts

# Stiff layer (Rohde and Scullion 1990, TRR 1293): the outer deflections against 1/r are close to a
# line whose zero, r0, scales with the depth to a stiff layer. The depth/r0 ratio of layered-elastic
# bowls on rigid bases 1.5 to 10 m deep (one to three layers, this engine) lies between 0.8 and 1.8.
STIFF_DEPTH_PER_R0 = 1.3
STIFF_MIN_OFFSET = 600.0  # mm: sensors from here out see the subgrade alone
STIFF_MAX_DEPTH = 15000.0  # mm: a zero further out is no stiff layer a bowl can see

_DEFLECTION_NAME = re.compile(r"^[Dd](\d+(?:\.\d+)?)$")
# Names a person would read as a sensor: D200mm, D_200, D-200, "D 200", d200.0in, Defl200, Def_200,
# DF200, D200_mm, "D200 (µm)", ...; not the survey output's own D200_computed or D0_40kN.
_SENSOR_LIKE = re.compile(r"^\s*(?:d(?:ef(?:l(?:ection)?)?)?|df)\s*[-_ ]?\s*\d+(?:\.\d+)?\s*"
                          r"(?:[a-zµ]*|[-_ (]\s*(?:mm|in|inch|um|µm|mils?|microns?)\s*\)?)\s*$",
                          re.IGNORECASE)
_MANGLED = re.compile(r"^(.*\S)\.(\d+)$")


def deflection_columns(columns: Iterable[str]) -> dict[str, float]:
    """The deflection columns of a survey table: those named D<offset in mm> (D0, D200, D300, ...)."""
    out = {}
    for name in columns:
        m = _DEFLECTION_NAME.match(str(name).strip())
        if m:
            out[name] = float(m.group(1))
    return out


def stray_sensor_columns(columns: Iterable[str], read: Iterable[str]) -> list[str]:
    """Columns that look like a sensor's (D200mm, D_200, ...) but are not among those ``read``."""
    taken = set(read)
    return [c for c in columns if c not in taken and _SENSOR_LIKE.match(str(c))]


def duplicated_headers(columns: Sequence[str]) -> list[str]:
    """Names given twice, also as pandas renames a repeat (D200, D200.1)."""
    names = [str(c) for c in columns]
    seen, twice = set(), []
    for c in names:
        if c in seen and c not in twice:
            twice.append(c)
        seen.add(c)
    for c in names:
        m = _MANGLED.match(c)
        if m and m.group(1) in seen and m.group(1) not in twice:
            twice.append(m.group(1))
    return twice


def _present(offsets: Sequence[float], deflections: Sequence[float],
             used: Sequence[bool] | None) -> tuple[np.ndarray, np.ndarray]:
    """Offsets and readings of the sensors kept, sorted by offset."""
    r = np.asarray(offsets, dtype=float).reshape(-1)
    d = np.array([math.nan if v is None else v for v in np.asarray(deflections, dtype=object).reshape(-1)],
                 dtype=float)
    if d.size != r.size:
        raise ValueError(f"{d.size} deflections for {r.size} sensor offsets")
    keep = np.isfinite(d) & np.isfinite(r)
    if used is not None:
        keep &= np.asarray(used, dtype=bool).reshape(-1)
    order = np.argsort(r[keep], kind="stable")
    return r[keep][order], d[keep][order]


def _nominal(r: np.ndarray, at: float) -> int | None:
    if r.size == 0:
        return None
    i = int(np.argmin(np.abs(r - at)))
    return i if abs(r[i] - at) <= NOMINAL_TOLERANCE else None


def _deflection_at(r: np.ndarray, d: np.ndarray, at: float) -> float:
    i = _nominal(r, at)
    if i is not None:
        return float(d[i])
    if r.size == 0 or at < r[0] or at > r[-1]:
        return math.nan
    return float(np.interp(at, r, d))


def area(r: np.ndarray, d: np.ndarray) -> float:
    """AREA (mm): the bowl's integral from the plate to the 900 mm sensor over D0, by trapezoids over
    the sensors' actual offsets (0/305/610/914 mm give 914 mm for a flat bowl, 0/300/600/900 give 900).

    The sensors standing for 0, 300, 600 and 900 mm are used (r and d sorted by offset). A missing
    inner one is bridged by the trapezoid over its neighbours; a missing outermost one is interpolated
    between the sensors around it, at 900 mm scaled by the layout (915 mm where the 300 mm sensor sits
    at 305); a missing (or not positive) D0, or nothing beyond the end, gives NaN.
    """
    picks = [_nominal(r, at) for at in AREA_OFFSETS]
    if picks[0] is None or not d[picks[0]] > 0.0:  # no D0, or none to normalise by
        return math.nan
    xs = [float(r[i]) for i in picks[:-1] if i is not None]
    ys = [float(d[i]) for i in picks[:-1] if i is not None]
    if picks[-1] is not None:
        end, d_end = float(r[picks[-1]]), float(d[picks[-1]])
    else:
        end = AREA_OFFSETS[-1] * (float(r[picks[1]]) / AREA_OFFSETS[1] if picks[1] is not None else 1.0)
        if r.size == 0 or end > r[-1] or end <= xs[-1]:
            return math.nan
        d_end = float(np.interp(end, r, d))
    return float(trapezoid([*ys, d_end], [*xs, end]) / ys[0])


def index_names(reference: float = INDEX_REFERENCE_LOAD) -> tuple[str, ...]:
    return (f"D0_{reference:g}kN", "SCI", "BDI", "BCI", "AREA")


def bowl_indices(offsets: Sequence[float], deflections: Sequence[float], load: float,
                 reference: float = INDEX_REFERENCE_LOAD, used: Sequence[bool] | None = None) -> dict[str, float]:
    """Deflection-bowl indices of one drop, from the deflections normalised to ``reference`` kN.

    A sensor within 15 mm of a nominal offset stands for it (305 mm for 300 mm); otherwise the bowl is
    interpolated linearly between sensors, and an offset outside the sensors gives NaN. Missing
    readings (NaN, None) and sensors with ``used`` False are left out.

    Parameters
    ----------
    offsets, deflections : sequence of float
        Sensor offsets (mm) and readings (µm).
    load : float
        The drop's load (kN).
    reference : float
        Load the indices are normalised to (kN).
    used : sequence of bool, optional
        Sensors to use (default: every sensor with a reading).

    Returns
    -------
    dict
        ``D0_40kN`` (µm; the name carries the reference load), ``SCI`` = D0 - D300 (surface curvature
        index), ``BDI`` = D300 - D600 (base damage index), ``BCI`` = D600 - D900 (base curvature index),
        all in µm at the reference load, and ``AREA`` (mm, see :func:`area`: the last AREA offset for a
        bowl without curvature).
    """
    for name, v in (("load", load), ("reference", reference)):
        if isinstance(v, bool) or not isinstance(v, (int, float, np.integer, np.floating)) \
                or not (0.0 < float(v) < math.inf):
            raise ValueError(f"{name} must be a positive number (kN), got {v!r}")
    r, d = _present(offsets, deflections, used)
    dn = d * (float(reference) / float(load))
    D0, D300, D600, D900 = (_deflection_at(r, dn, at) for at in AREA_OFFSETS)
    names = index_names(reference)
    return {names[0]: D0, "SCI": D0 - D300, "BDI": D300 - D600, "BCI": D600 - D900, "AREA": area(r, dn)}


def irregularities(offsets: Sequence[float], deflections: Sequence[float], used: Sequence[bool] | None = None,
                   noise: float = 2.0, radius: float = 150.0) -> list[str]:
    """Why a bowl is irregular, as short texts (empty for a regular bowl).

    A reading above the one inward of it by more than two sensor noises (D200 > D0: the bowl must fall
    with the offset), and a sensor off the trend of its neighbours: ln d interpolated in ln(r + a)
    (a the plate radius) between the two neighbours, or extrapolated from the two inward for the last
    sensor, misses it by more than 10 % (20 % for the last) and three noises. Sensors whose inner
    neighbour lies under the plate are not judged by trend (the bowl bends sharply there).
    """
    r, d = _present(offsets, deflections, used)
    out = []
    for i in range(1, r.size):
        if d[i] > d[i - 1] + RISE_NOISE * noise:
            out.append(f"D at {r[i]:g} mm ({d[i]:.4g} µm) exceeds D at {r[i - 1]:g} mm ({d[i - 1]:.4g} µm)")
    if out or r.size < 3 or np.any(d <= 0.0):
        return out
    x, y = np.log(r + radius), np.log(d)
    for i in range(1, r.size):
        if i < r.size - 1:
            a, b, limit = i - 1, i + 1, TREND_INTERIOR
        elif i >= 2:
            a, b, limit = i - 2, i - 1, TREND_LAST
        else:
            continue
        if r[a] < radius:
            continue  # under the plate the bowl bends too sharply for a trend through the centre
        expected = math.exp(y[a] + (y[b] - y[a]) * (x[i] - x[a]) / (x[b] - x[a]))
        miss = d[i] - expected
        if abs(miss) > max(limit * expected, TREND_NOISE * noise):
            out.append(f"D at {r[i]:g} mm ({d[i]:.4g} µm) is off its neighbours' trend ({expected:.4g} µm)")
    return out


def stiff_layer_depth(offsets: Sequence[float], deflections: Sequence[float],
                      used: Sequence[bool] | None = None) -> float | None:
    """Depth to a stiff layer (mm) estimated from the outer deflections, or None when the bowl shows none.

    After Rohde and Scullion (1990): the deflections of the sensors from 600 mm out, against 1/r, are
    fitted by a line (least squares over the outer three); where it reaches zero, r0, the depth is
    about 1.3 r0 (the ratio from layered-elastic bowls on rigid bases; it varies from 0.8 to 1.8 with
    the structure above, so the figure is a start for a fit, not a measurement). None when the line
    does not fall to zero, or not within 15 m, or fewer than two sensors lie from 600 mm out.
    """
    r, d = _present(offsets, deflections, used)
    outer = r >= STIFF_MIN_OFFSET
    r, d = r[outer][-3:], d[outer][-3:]
    if r.size < 2:
        return None
    A = np.column_stack([np.ones(r.size), 1.0 / r])
    (a, b), *_ = np.linalg.lstsq(A, d, rcond=None)
    if not (a < 0.0 < b):
        return None
    depth = STIFF_DEPTH_PER_R0 * (-b / a)
    return float(depth) if depth < STIFF_MAX_DEPTH else None
