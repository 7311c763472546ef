"""Backcalculation of layer moduli from falling-weight deflectometer bowls.

The forward model is one circular load on the surface and the sensors as surface points of the top
layer; the moduli (and, on a rigid base, optionally its depth) are fitted in log space by a bounded
trust-region least-squares solver. Deflections are in µm here, lengths in mm, moduli in MPa, loads in kN.
"""

from __future__ import annotations

import dataclasses
import math
import re
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any

import numpy as np

from . import _engine
from .model import SHAPE_CODES, Structure

DEFAULT_BOUNDS = (5.0, 100000.0)  # MPa: soft peat to intact rock
AT_BOUND = 0.02  # a modulus within 2 % of a bound is flagged
POOR_FIT_RMS = 2.0  # %, the usual acceptance limit of a bowl fit
DEFAULT_THREADS = 4  # a survey's threads: the solver's Python steps hold the GIL, more do not pay
MAX_FUN_EVALS = 60  # residual evaluations of one start (Jacobians not counted)
LOG_STEP = 1.0e-6  # forward-difference step in ln E: far above the engine's round-off, far below the fit's scale
# Steps of 1e-6 in ln E are 1e-4 % of a modulus, far inside what a bowl can resolve.
TOLERANCES = {"ftol": 1.0e-8, "xtol": 1.0e-6, "gtol": 1.0e-8}
JOIN_RADIUS = 0.01  # ln E: a later start this close to an earlier fit is in its basin and ends there
BROYDEN_REFRESH = 3  # Jacobians by differences every third iteration of the approach

__all__ = ["BackcalcResult", "backcalculate", "backcalculate_survey", "bowl_indices", "deflection_columns"]


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class BackcalcResult:
    """The fit of one deflection bowl.

    Attributes
    ----------
    moduli : tuple of float
        Fitted moduli (MPa) per layer, top to bottom, the half-space (or the layer on the base) last.
    structure : Structure
        The structure with the fitted moduli (and fitted base depth).
    base_depth : float or None
        Depth of the rigid base below the surface (mm); None on a half-space.
    rms : float
        Misfit in percent, 100 sqrt(mean(((computed - measured) / measured)^2)) over the sensors of
        positive weight.
    offsets, measured, computed, residuals : ndarray
        Sensor offsets (mm); measured and fitted bowl (µm); computed - measured (µm).
    iterations, evaluations : int
        Solver iterations (Jacobians) of the winning start; forward evaluations of all starts.
    at_bound : tuple of bool
        Per layer: the fitted modulus lies within 2 % of a bound (always False for a fixed layer).
    base_depth_at_bound : bool
        The fitted base depth lies within 2 % of a bound.
    poor_fit : bool
        rms exceeds 2 %.
    converged : bool
        The solver stopped on a tolerance rather than on its evaluation limit.
    message : str
        The solver's reason for stopping.
    start : str
        The start the winning fit came from: "seed" or "subgrade".
    fixed : tuple of bool
        Per layer: the modulus was kept.
    bounds : tuple of (float, float)
        Per layer: the modulus bounds used (MPa).
    load, radius : float
        Plate load (kN) and radius (mm).
    """

    moduli: tuple
    structure: Any
    base_depth: float | None
    rms: float
    offsets: np.ndarray
    measured: np.ndarray
    computed: np.ndarray
    residuals: np.ndarray
    iterations: int
    evaluations: int
    at_bound: tuple
    base_depth_at_bound: bool
    poor_fit: bool
    converged: bool
    message: str
    start: str
    fixed: tuple
    bounds: tuple
    load: float
    radius: float
    base_depth_fitted: bool = False

    def __repr__(self) -> str:
        state = "converged" if self.converged else "NOT converged"
        quality = ", POOR FIT" if self.poor_fit else ""
        lines = [
            f"BackcalcResult({state}, rms {self.rms:.3g} %{quality}; {self.iterations} iterations, "
            f"{self.evaluations} evaluations, best from the {self.start} start)",
            "  layer      E (MPa)   bounds (MPa)",
        ]
        for i, (E, (lo, hi)) in enumerate(zip(self.moduli, self.bounds)):
            note = "fixed" if self.fixed[i] else f"{lo:g} .. {hi:g}"
            if self.at_bound[i]:
                note += "  AT BOUND"
            lines.append(f"  {i + 1:5d} {E:12.6g}   {note}")
        if self.base_depth is not None:
            how = "fitted" if self.base_depth_fitted else "given"
            flag = "  AT BOUND" if self.base_depth_at_bound else ""
            lines.append(f"  rigid base at {self.base_depth:.6g} mm ({how}){flag}")
        lines.append("  offset (mm)   " + "".join(f"{r:9.0f}" for r in self.offsets))
        lines.append("  measured (µm) " + "".join(f"{d:9.1f}" for d in self.measured))
        lines.append("  computed (µm) " + "".join(f"{d:9.1f}" for d in self.computed))
        return "\n".join(lines)


class _Bowl:
    """Surface deflections (µm) under one load at the sensor offsets.

    The arrays handed to the engine are built once; each evaluation writes only the moduli (and the
    base depth) into a copy of the layer table. Nothing computed for one set of moduli is reused for
    another.
    """

    def __init__(self, table: np.ndarray, base: str, offsets: np.ndarray, load: float, radius: float,
                 shape: int, method: str) -> None:
        self._table = table
        self._base = base
        self._shape = shape
        self._method = method
        self._loads = np.array([[load, radius, 0.0, 0.0]])
        self._point_layers = np.ones(len(offsets), dtype=np.int32)
        self._points = np.zeros((len(offsets), 3))
        self._points[:, 0] = offsets
        self.evaluations = 0

    def __call__(self, moduli: np.ndarray, last_h: float | None = None) -> np.ndarray:
        layers = self._table.copy()
        layers[:, 0] = moduli
        if last_h is not None:
            layers[-1, 2] = last_h
        self.evaluations += 1
        if self._method == "precise":
            # uz alone, the same doubles as analyse's values[:, 5] at about half the cost.
            uz = _engine.deflections(layers, self._shape, self._loads, self._point_layers, self._points,
                                     base=self._base)
            return uz * 1000.0  # mm -> µm
        values, _ = _engine.run((layers, self._shape, self._loads, self._point_layers, self._points,
                                 self._base), self._method, 1)
        return values[:, 5] * 1000.0  # uz, mm -> µm


def _layer_table(structure: Any) -> tuple[np.ndarray, str]:
    """The core's layer array of a structure (its checks made) and its base."""
    if not isinstance(structure, Structure):
        raise TypeError(f"structure must be a layered.Structure, got {structure!r}")
    return structure.layers_array(), structure.base


def _layer_bounds(bounds: Any, n: int) -> np.ndarray:
    out = np.tile(np.array(DEFAULT_BOUNDS, dtype=float), (n, 1))
    if bounds is None:
        return out
    if isinstance(bounds, Mapping):
        items = list(bounds.items())
        for k, _ in items:
            if not isinstance(k, (int, np.integer)) or not 1 <= k <= n:
                raise ValueError(f"bounds: layer {k!r} is not a layer number 1..{n}")
    else:
        items = list(enumerate(bounds, 1))
        if len(items) != n:
            raise ValueError(f"bounds: {len(items)} entries for {n} layers (give one (lo, hi) or None per layer)")
    for k, b in items:
        if b is None:
            continue
        try:
            lo, hi = (float(v) for v in b)
        except (TypeError, ValueError):
            raise ValueError(f"bounds of layer {k}: expected (lo, hi) in MPa, got {b!r}") from None
        if not (0.0 < lo < hi < math.inf):
            raise ValueError(f"bounds of layer {k}: need 0 < lo < hi (MPa), got ({lo:g}, {hi:g})")
        out[k - 1] = (lo, hi)
    return out


def _fixed_mask(fixed: Any, n: int) -> np.ndarray:
    if isinstance(fixed, (int, np.integer)):
        fixed = (fixed,)
    mask = np.zeros(n, dtype=bool)
    for k in fixed:
        if not isinstance(k, (int, np.integer)) or not 1 <= k <= n:
            raise ValueError(f"fixed: {k!r} is not a layer number 1..{n}")
        mask[k - 1] = True
    return mask


def _readings(offsets: Any, deflections: Any, weights: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    r = np.asarray(offsets, dtype=float).reshape(-1)
    d = np.array([np.nan if v is None else v for v in np.asarray(deflections, dtype=object).reshape(-1)],
                 dtype=float)
    if r.size == 0:
        raise ValueError("no sensors: offsets is empty")
    if d.size != r.size:
        raise ValueError(f"{d.size} deflections for {r.size} sensor offsets")
    for i, (ri, di) in enumerate(zip(r, d)):
        if not math.isfinite(ri) or ri < 0.0:
            raise ValueError(f"sensor {i + 1}: offset {ri:g} mm is not a distance >= 0")
        if math.isnan(di):
            raise ValueError(f"sensor {i + 1} at {ri:g} mm: missing reading")
        if not math.isfinite(di) or di <= 0.0:
            raise ValueError(f"sensor {i + 1} at {ri:g} mm: reading {di:g} µm is not a positive deflection")
    if weights is None:
        w = np.ones_like(d)
    else:
        w = np.asarray(weights, dtype=float).reshape(-1)
        if w.size != r.size:
            raise ValueError(f"{w.size} weights for {r.size} sensors")
        if not np.all(np.isfinite(w)) or np.any(w < 0.0) or not np.any(w > 0.0):
            raise ValueError("weights must be finite, >= 0 and not all 0")
    return r, d, w


def _subgrade_estimate(r: np.ndarray, d: np.ndarray, w: np.ndarray, load: float, nu: float) -> float | None:
    """Boussinesq: far from the plate only the subgrade deflects, d(r) = (1 - nu^2) P / (pi E r)."""
    order = [i for i in np.argsort(r) if r[i] > 0.0 and w[i] > 0.0]
    outer = order[-2:]
    if not outer:
        return None
    # P in N, r in mm, d in mm: E in N/mm^2 = MPa
    est = [(1.0 - nu * nu) * load * 1000.0 / (math.pi * r[i] * d[i] * 1.0e-3) for i in outer]
    return float(np.mean(est))


def backcalculate(structure: Any, offsets: Sequence[float], deflections: Sequence[float], load: float,
                  radius: float = 150.0, shape: str = "uniform", fixed: Sequence[int] = (),
                  bounds: Any = None, method: str = "precise", weights: Sequence[float] | None = None,
                  floor: float = 5.0, base_depth: float | str | None = None,
                  base_depth_bounds: tuple[float, float] | None = None,
                  _check_only: bool = False) -> BackcalcResult | None:
    """Fit the layer moduli to a measured deflection bowl.

    Minimises sum(weights * ((computed - measured) / max(measured, floor))^2) over the log moduli of
    the free layers within their bounds (``scipy.optimize.least_squares``, bounded trust region),
    from two starts: the structure's moduli (the seed), and the seed scaled so that its subgrade
    matches the Boussinesq estimate of the outer sensors. The start of lower misfit runs first; the
    other runs until its path comes within 1 % of every fitted value of the first (it would end in
    the same minimum), or to its end. The fit of lower misfit wins.

    Parameters
    ----------
    structure : Structure
        Thicknesses (mm), Poisson's ratios, slip and seed moduli (MPa); its ``base`` may be
        "halfspace", "rigid-bonded" or "rigid-smooth" (the last layer then carries its thickness).
    offsets : sequence of float
        Sensor distances from the plate centre (mm).
    deflections : sequence of float
        Measured deflections (µm, downward, > 0), one per sensor.
    load : float
        Plate load (kN).
    radius : float
        Plate radius (mm).
    shape : {"uniform", "parabolic", "rigid"}
        Contact pressure under the plate.
    fixed : sequence of int
        Layer numbers (1 = top) whose modulus is kept at its seed.
    bounds : sequence or mapping, optional
        Modulus bounds (MPa): one (lo, hi) or None per layer, or {layer number: (lo, hi)}.
        Unset layers get DEFAULT_BOUNDS. Starts outside the bounds are moved onto them.
    method : {"precise", "original"}
        The engine's method for the forward model.
    weights : sequence of float, optional
        Per-sensor weights (>= 0) of the squared misfits; default 1 each.
    floor : float
        Smallest deflection (µm) a misfit is divided by, so tiny far readings do not dominate.
    base_depth : float, "fit" or None
        Depth of the rigid base below the surface (mm): None keeps the structure's, a number
        replaces it, "fit" fits it within ``base_depth_bounds``.
    base_depth_bounds : (float, float), optional
        Bounds of a fitted base depth (mm below the surface); default from 300 mm below the top of the
        last layer to 15 m.

    Returns
    -------
    BackcalcResult
    """
    table, base = _layer_table(structure)
    n = len(table)
    if shape not in SHAPE_CODES:
        raise ValueError(f"shape must be one of {', '.join(SHAPE_CODES)}, not {shape!r}")
    _engine.method_of(method, "backcalculate")
    for name, v in (("load", load), ("radius", radius), ("floor", floor)):
        if not isinstance(v, (int, float, np.floating, np.integer)) or not (0.0 < float(v) < math.inf):
            raise ValueError(f"{name} must be a positive number, got {v!r}")
    load, radius, floor = float(load), float(radius), float(floor)
    r, d, w = _readings(offsets, deflections, weights)
    is_fixed = _fixed_mask(fixed, n)
    lim = _layer_bounds(bounds, n)

    top_last = float(np.sum(table[:-1, 2]))
    fit_depth = False
    if base_depth is not None:
        if base == "halfspace":
            raise ValueError("base_depth needs a rigid base (base 'rigid-bonded' or 'rigid-smooth')")
        if isinstance(base_depth, str):
            if base_depth != "fit":
                raise ValueError(f"base_depth must be a depth (mm), 'fit' or None, not {base_depth!r}")
            fit_depth = True
        else:
            depth = float(base_depth)
            if not (top_last < depth < math.inf):
                raise ValueError(f"base_depth {depth:g} mm must lie below the top of the last layer ({top_last:g} mm)")
            table[-1, 2] = depth - top_last
    if fit_depth:
        dlo, dhi = base_depth_bounds if base_depth_bounds is not None else (top_last + 300.0, 15000.0)
        dlo, dhi = float(dlo), float(dhi)
        if not (top_last < dlo < dhi < math.inf):
            raise ValueError(f"base_depth_bounds: need top of the last layer ({top_last:g} mm) < lo < hi, "
                             f"got ({dlo:g}, {dhi:g})")
    elif base_depth_bounds is not None:
        raise ValueError("base_depth_bounds needs base_depth='fit'")

    for i, E in enumerate(table[:, 0]):
        if not (0.0 < E < math.inf):
            raise ValueError(f"layer {i + 1}: the seed modulus must be a positive number of MPa, got {E:g}")
    free = np.flatnonzero(~is_fixed)
    n_par = free.size + (1 if fit_depth else 0)
    if n_par == 0:
        raise ValueError("nothing to fit: every layer is fixed")
    if np.count_nonzero(w > 0.0) < n_par:
        raise ValueError(f"{np.count_nonzero(w > 0.0)} sensors of positive weight for {n_par} unknowns")

    bowl = _Bowl(table, base, r, load, radius, SHAPE_CODES[shape], method)
    if _check_only:
        bowl(table[:, 0])  # what only the engine checks (Poisson's ratios, thicknesses, the base)
        return None
    lo = np.log(lim[free, 0])
    hi = np.log(lim[free, 1])
    if fit_depth:
        lo = np.append(lo, math.log(dlo - top_last))
        hi = np.append(hi, math.log(dhi - top_last))
    seed = table[:, 0].copy()
    problem = _Problem(bowl, seed, free, fit_depth, d, np.sqrt(w) / np.maximum(d, floor), hi,
                       derive_last=not is_fixed.any())

    x_seed = np.log(seed[free])
    if fit_depth:
        x_seed = np.append(x_seed, math.log(table[-1, 2]))
    starts = [("seed", np.clip(x_seed, lo, hi))]
    if not is_fixed[-1]:
        est = _subgrade_estimate(r, d, w, load, float(table[-1, 1]))
        if est is not None:
            x_sub = x_seed.copy()
            x_sub[: free.size] += math.log(est / seed[-1])
            x_sub = np.clip(x_sub, lo, hi)
            if not np.allclose(x_sub, starts[0][1], rtol=0.0, atol=1e-3):
                starts.append(("subgrade", x_sub))

    # The better start first; a later start whose path comes within JOIN_RADIUS of an earlier fit
    # would end in that fit's minimum, so it stops there instead of polishing it again.
    starts.sort(key=lambda start: float(np.sum(problem.residuals(start[1]) ** 2)))
    best = None
    for name, x0 in starts:
        try:
            fit = problem.solve(x0, lo, hi, join=None if best is None else best[1].x)
        except _Joined:
            continue
        if best is None or fit.cost < best[1].cost:
            best = (name, fit)
    name, fit = best
    c = problem.bowl_at(fit.x)
    E, h_last = problem.unpack(fit.x)
    use = w > 0.0
    rms = 100.0 * math.sqrt(float(np.mean(((c[use] - d[use]) / d[use]) ** 2)))
    near = np.zeros(n, dtype=bool)
    near[free] = (E[free] <= lim[free, 0] * (1.0 + AT_BOUND)) | (E[free] >= lim[free, 1] / (1.0 + AT_BOUND))
    if base == "halfspace":
        depth_out = None
    else:
        depth_out = top_last + (h_last if fit_depth else float(table[-1, 2]))
    depth_near = fit_depth and (depth_out <= dlo * (1.0 + AT_BOUND) or depth_out >= dhi / (1.0 + AT_BOUND))

    return BackcalcResult(
        moduli=tuple(float(e) for e in E),
        structure=_fitted_structure(structure, E, depth_out - top_last if depth_out is not None else None),
        base_depth=depth_out,
        rms=rms,
        offsets=r,
        measured=d,
        computed=c.copy(),
        residuals=c - d,
        iterations=int(fit.njev),
        evaluations=bowl.evaluations,
        at_bound=tuple(bool(v) for v in near),
        base_depth_at_bound=bool(depth_near),
        poor_fit=bool(rms > POOR_FIT_RMS),
        converged=bool(fit.status > 0),
        message=str(fit.message),
        start=name,
        fixed=tuple(bool(v) for v in is_fixed),
        bounds=tuple((float(a), float(b)) for a, b in lim),
        load=load,
        radius=radius,
        base_depth_fitted=fit_depth,
    )


class _Joined(Exception):
    """A start's path reached the basin of an earlier fit."""


class _Problem:
    """Residuals and Jacobians of one bowl fit over x: ln E of the free layers (ln h of the layer on a
    rigid base last, when its depth is fitted)."""

    def __init__(self, bowl: _Bowl, seed: np.ndarray, free: np.ndarray, fit_depth: bool, measured: np.ndarray,
                 scale: np.ndarray, hi: np.ndarray, derive_last: bool) -> None:
        self._bowl = bowl
        self._seed = seed
        self._free = free
        self._fit_depth = fit_depth
        self._measured = measured
        self._scale = scale
        self._hi = hi
        # c(lambda E) = c(E) / lambda: the columns of all moduli sum to -c, so with every layer free
        # the subgrade's column (usually the largest) needs no evaluation of its own.
        self._derive_last = derive_last
        self._bowls: dict[bytes, np.ndarray] = {}
        self._join: np.ndarray | None = None
        self._refresh = 1
        self._last: tuple[np.ndarray, np.ndarray, np.ndarray] | None = None
        self._count = 0

    def unpack(self, x: np.ndarray) -> tuple[np.ndarray, float | None]:
        E = self._seed.copy()
        E[self._free] = np.exp(x[: self._free.size])
        return E, (math.exp(x[-1]) if self._fit_depth else None)

    def bowl_at(self, x: np.ndarray) -> np.ndarray:
        key = x.tobytes()
        c = self._bowls.get(key)
        if c is None:
            c = self._bowl(*self.unpack(x))
            self._bowls[key] = c
        return c

    def residuals(self, x: np.ndarray) -> np.ndarray:
        if self._join is not None and float(np.max(np.abs(x - self._join))) < JOIN_RADIUS:
            raise _Joined
        return (self.bowl_at(x) - self._measured) * self._scale

    def _differences(self, x: np.ndarray, c0: np.ndarray) -> np.ndarray:
        J = np.empty((c0.size, x.size))
        last = self._free.size - 1
        for j in range(x.size):
            if self._derive_last and j == last:
                continue
            step = LOG_STEP if x[j] + LOG_STEP <= self._hi[j] else -LOG_STEP
            xs = x.copy()
            xs[j] += step
            J[:, j] = (self._bowl(*self.unpack(xs)) - c0) / step
        if self._derive_last:
            J[:, last] = -c0 - np.delete(J[:, : last + 1], last, axis=1).sum(axis=1)
        return J

    def jacobian(self, x: np.ndarray) -> np.ndarray:
        """d(computed)/dx scaled as the residuals: forward differences every `refresh` calls, Broyden's
        rank-one update from the previous call in between."""
        c0 = self.bowl_at(x)
        dx = None if self._last is None else x - self._last[0]
        if dx is not None and self._count % self._refresh != 0 and float(dx @ dx) > 0.0:
            _, cp, Jp = self._last
            J = Jp + np.outer(c0 - cp - Jp @ dx, dx) / float(dx @ dx)
            if self._derive_last:
                last = self._free.size - 1
                J[:, last] = -c0 - np.delete(J[:, : last + 1], last, axis=1).sum(axis=1)
        else:
            J = self._differences(x, c0)
        self._last = (x.copy(), c0, J)
        self._count += 1
        return J * self._scale[:, None]

    def _run(self, x0: np.ndarray, lo: np.ndarray, hi: np.ndarray, refresh: int) -> Any:
        from scipy.optimize import least_squares

        self._refresh, self._last, self._count = refresh, None, 0
        return least_squares(self.residuals, x0, jac=self.jacobian, bounds=(lo, hi), method="trf",
                             max_nfev=MAX_FUN_EVALS, **TOLERANCES)

    def solve(self, x0: np.ndarray, lo: np.ndarray, hi: np.ndarray, join: np.ndarray | None) -> Any:
        """The fit from x0: approached with Broyden's updates, then finished with differences only, so the
        stopping tests see the true gradient. Raises _Joined when the path reaches `join`."""
        self._join = join
        try:
            approach = self._run(x0, lo, hi, BROYDEN_REFRESH)
            fit = self._run(approach.x, lo, hi, 1)
        finally:
            self._join = None
        fit.njev += approach.njev
        fit.nfev += approach.nfev
        if fit.status == 0 and approach.status == 0:
            fit.message = "the evaluation limit was reached"
        return fit


def _fitted_structure(structure: Any, E: np.ndarray, last_h: float | None) -> Any:
    layers = [dataclasses.replace(layer, E=float(e)) for layer, e in zip(structure.layers, E)]
    if last_h is not None:
        layers[-1] = dataclasses.replace(layers[-1], h=float(last_h))
    return type(structure)(layers, base=getattr(structure, "base", "halfspace"))


# --- deflection-bowl indices -------------------------------------------------------------------

INDEX_REFERENCE_LOAD = 40.0  # kN
INDEX_NAMES = ("D0", "SCI", "BDI", "BCI", "AREA")
_NOMINAL_TOLERANCE = 15.0  # mm: a sensor this close to a nominal offset stands for it (305 for 300 mm)


def _deflection_at(r: np.ndarray, d: np.ndarray, at: float) -> float:
    i = int(np.argmin(np.abs(r - at)))
    if abs(r[i] - at) <= _NOMINAL_TOLERANCE:
        return float(d[i])
    order = np.argsort(r)
    rs, ds = r[order], d[order]
    if at < rs[0] or at > rs[-1]:
        return math.nan
    return float(np.interp(at, rs, ds))


def bowl_indices(offsets: Sequence[float], deflections: Sequence[float], load: float,
                 reference: float = INDEX_REFERENCE_LOAD) -> dict[str, float]:
    """Deflection-bowl indices of one drop, from the deflections normalised to ``reference`` kN.

    A sensor within 15 mm of a nominal offset stands for it (305 mm for 300 mm); otherwise the bowl is
    interpolated linearly between sensors, and an offset outside the sensors gives NaN.

    Returns
    -------
    dict
        ``D0`` (µm), ``SCI`` = D0 - D300, ``BDI`` = D300 - D600, ``BCI`` = D600 - D900 (µm), and
        ``AREA`` = 150 (D0 + 2 D300 + 2 D600 + D900) / D0 (mm; 900 for a bowl without curvature),
        all at the reference load.
    """
    r, d, _ = _readings(offsets, deflections, None)
    if not (0.0 < float(load) < math.inf) or not (0.0 < float(reference) < math.inf):
        raise ValueError(f"load and reference must be positive (kN), got {load!r} and {reference!r}")
    dn = d * (float(reference) / float(load))
    D0, D300, D600, D900 = (_deflection_at(r, dn, at) for at in (0.0, 300.0, 600.0, 900.0))
    return {
        "D0": D0,
        "SCI": D0 - D300,
        "BDI": D300 - D600,
        "BCI": D600 - D900,
        "AREA": 150.0 * (D0 + 2.0 * D300 + 2.0 * D600 + D900) / D0,
    }


# --- surveys -----------------------------------------------------------------------------------

_DEFLECTION_NAME = re.compile(r"^[Dd](\d+(?:\.\d+)?)$")


def deflection_columns(columns: Sequence[str]) -> dict[str, float]:
    """The deflection columns of a survey table: those named D<offset in mm> (D0, D200, D300, ...)."""
    out = {}
    for name in columns:
        m = _DEFLECTION_NAME.match(str(name).strip())
        if m:
            out[name] = float(m.group(1))
    return out


def _fit_drop(structure: Any, offsets: np.ndarray, readings: np.ndarray, load: float,
              options: dict) -> dict[str, Any]:
    """One drop of a survey: the fit's figures, or the reason it failed (never raises)."""
    row: dict[str, Any] = {}
    try:
        idx = bowl_indices(offsets, readings, load)
    except (ValueError, TypeError):
        idx = {k: math.nan for k in INDEX_NAMES}
    try:
        res = backcalculate(structure, offsets, readings, load, **options)
    except (ValueError, TypeError, ArithmeticError, RuntimeError, MemoryError) as e:
        n = len(structure.layers)
        row.update({f"E{i + 1}": math.nan for i in range(n)})
        if getattr(structure, "base", "halfspace") != "halfspace":
            row["base_depth"] = math.nan
        row.update(rms=math.nan, poor_fit=True, converged=False, at_bound="", iterations=0, evaluations=0,
                   error=f"{type(e).__name__}: {e}")
    else:
        row.update({f"E{i + 1}": E for i, E in enumerate(res.moduli)})
        if res.base_depth is not None:
            row["base_depth"] = res.base_depth
        flags = [f"E{i + 1}" for i, f in enumerate(res.at_bound) if f]
        if res.base_depth_at_bound:
            flags.append("base_depth")
        row.update(rms=res.rms, poor_fit=res.poor_fit, converged=res.converged, at_bound=" ".join(flags),
                   iterations=res.iterations, evaluations=res.evaluations, error="")
    row.update(idx)
    return row


def _fit_drops(structure: Any, offsets: np.ndarray, readings: np.ndarray, loads: np.ndarray,
               options: dict) -> list[dict[str, Any]]:
    """Consecutive drops of a survey, fitted in one task of a process."""
    return [_fit_drop(structure, offsets, d, float(P), options) for d, P in zip(readings, loads)]


def _process_context() -> Any:
    import multiprocessing

    # Workers start from a clean interpreter, not a copy of a parent that may hold running threads.
    methods = multiprocessing.get_all_start_methods()
    return multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")


def backcalculate_survey(table: Any, structure: Any, *, columns: Mapping[str, float] | None = None,
                         load_column: str = "load", threads: int | None = None, processes: int | None = None,
                         client: Any = None, progress: Callable[[int, int], None] | None = None,
                         **options: Any) -> Any:
    """Backcalculate every drop of a survey table.

    Parameters
    ----------
    table : pandas.DataFrame
        One row per drop: the plate load (kN) in ``load_column``, the deflections (µm) in columns named
        D<offset in mm> (or those given by ``columns``); other columns (station, drop, ...) are carried
        into the result.
    structure : Structure
        The structure and seed moduli, as for :func:`backcalculate`.
    columns : mapping of str to float, optional
        Deflection column name -> sensor offset (mm); default: the columns named D<offset>.
    load_column : str
        Name of the load column (kN).
    threads : int, optional
        Drops fitted at once on threads (default: up to DEFAULT_THREADS). The engine runs without the
        GIL, but the solver's own steps hold it, so threads stop paying beyond two to four.
    processes : int, optional
        Fit on this many worker processes instead (they scale with the CPUs; each starts in about a
        second, so they pay from a few hundred drops).
    client : dask.distributed.Client, optional
        Fit the drops on this client's workers instead.
    progress : callable(done, total), optional
        Called as drops finish.
    **options
        Passed to :func:`backcalculate` (radius, shape, fixed, bounds, method, weights, floor,
        base_depth, base_depth_bounds).

    Returns
    -------
    pandas.DataFrame
        In drop order: the carried columns, E1..En (MPa), base_depth (mm, on a rigid base), rms (%),
        poor_fit, converged, at_bound (names of the values within 2 % of a bound), iterations,
        evaluations, error (empty, or why the drop has no fit), and the bowl indices D0, SCI, BDI, BCI
        (µm at 40 kN) and AREA (mm). ``attrs["units"]`` names the units.

    Raises
    ------
    ValueError, TypeError
        For a faulty table, structure or option (a faulty drop only gets its reason in ``error``).
    """
    import inspect

    import pandas as pd

    if not isinstance(table, pd.DataFrame):
        raise TypeError("table must be a pandas.DataFrame")
    cols = dict(columns) if columns is not None else deflection_columns(table.columns)
    if not cols:
        raise ValueError("no deflection columns: name them D<offset in mm> (D0, D200, ...) or pass columns=")
    missing = [c for c in list(cols) + [load_column] if c not in table.columns]
    if missing:
        raise ValueError(f"survey table has no column {', '.join(map(repr, missing))}")
    known = set(inspect.signature(backcalculate).parameters) - {"structure", "offsets", "deflections", "load",
                                                                 "_check_only"}
    unknown = sorted(set(options) - known)
    if unknown:
        raise TypeError(f"backcalculate_survey: unknown option {', '.join(map(repr, unknown))}")
    if sum(v is not None for v in (threads, processes, client)) > 1:
        raise ValueError("give at most one of threads, processes and client")
    for name, v in (("threads", threads), ("processes", processes)):
        if v is not None and (not isinstance(v, (int, np.integer)) or v < 1):
            raise ValueError(f"{name} must be an integer >= 1, got {v!r}")
    names = list(cols)
    offsets = np.array([float(cols[c]) for c in names])
    # Structure and options are checked once, on a stand-in bowl: their faults are not a drop's.
    backcalculate(structure, offsets, np.ones(offsets.size), 40.0, **options, _check_only=True)
    n = len(structure.layers)
    result_columns = [f"E{i + 1}" for i in range(n)] + ["base_depth", "rms", "poor_fit", "converged", "at_bound",
                                                         "iterations", "evaluations", "error", *INDEX_NAMES]
    carried = [c for c in table.columns if c not in cols]
    clash = [c for c in carried if c in result_columns and c != load_column]
    if clash:
        raise ValueError(f"survey column {', '.join(map(repr, clash))} has the name of a result column")
    readings = table[names].apply(pd.to_numeric, errors="coerce").to_numpy(dtype=float)
    loads = pd.to_numeric(table[load_column], errors="coerce").to_numpy(dtype=float)
    total = len(table)
    rows: list[dict | None] = [None] * total
    done = 0

    def finished(first: int, got: list[dict]) -> None:
        nonlocal done
        rows[first:first + len(got)] = got
        done += len(got)
        if progress is not None:
            progress(done, total)

    if client is not None:
        from dask.distributed import as_completed as dask_completed

        futures = {client.submit(_fit_drop, structure, offsets, readings[i], float(loads[i]), options,
                                 pure=False): i for i in range(total)}
        for fut in dask_completed(list(futures)):
            finished(futures[fut], [fut.result()])
    elif processes is not None:
        from concurrent.futures import ProcessPoolExecutor

        _engine.check_main_guard("backcalculate_survey(processes=...)")
        chunk = max(1, min(16, total // (4 * processes)))
        with ProcessPoolExecutor(max_workers=processes, mp_context=_process_context()) as pool:
            futures = {pool.submit(_fit_drops, structure, offsets, readings[i:i + chunk], loads[i:i + chunk],
                                   options): i for i in range(0, total, chunk)}
            for fut in as_completed(futures):
                finished(futures[fut], fut.result())
    else:
        workers = threads if threads is not None else max(1, min(DEFAULT_THREADS, _engine.available_cpus()))
        with ThreadPoolExecutor(max_workers=workers) as pool:
            futures = {pool.submit(_fit_drop, structure, offsets, readings[i], float(loads[i]), options): i
                       for i in range(total)}
            for fut in as_completed(futures):
                finished(futures[fut], [fut.result()])

    if getattr(structure, "base", "halfspace") == "halfspace":
        result_columns.remove("base_depth")
    fits = pd.DataFrame(rows, index=table.index, columns=result_columns)
    out = pd.concat([table[carried], fits], axis=1)
    units = {f"E{i + 1}": "MPa" for i in range(n)}
    units.update(base_depth="mm", rms="%", D0="µm", SCI="µm", BDI="µm", BCI="µm", AREA="mm")
    units[load_column] = "kN"
    out.attrs["units"] = {k: v for k, v in units.items() if k in out.columns}
    return out
