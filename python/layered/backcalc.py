"""Backcalculation of layer moduli from falling-weight deflectometer bowls.

The forward model is one circular load on the surface and the sensors as surface points of the top
layer; the moduli (and, on a rigid base, optionally its depth) are fitted in log space by a bounded
trust-region least-squares solver. Deflections are in µm here, lengths in mm, moduli in MPa, loads in kN.
"""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np

from . import _engine
from ._bowl_shape import INDEX_REFERENCE_LOAD  # noqa: F401  (importable from here, as before)
from ._bowl_shape import bowl_indices, deflection_columns, irregularities, stiff_layer_depth
from ._plausible import (MATERIAL_RANGES, TEMPERATURE_SOURCE, asphalt_at_reference, check_temperature,
                         material_bounds, outside_range)
from .model import SHAPE_CODES, Structure

DEFAULT_BOUNDS = (5.0, 100000.0)  # MPa: soft peat to intact rock, for a layer of unsaid material
AT_BOUND = 0.02  # a modulus within 2 % of a bound is flagged
POOR_FIT_RMS = 2.0  # %, the usual acceptance limit of a bowl fit
SENSOR_NOISE = 2.0  # µm: of the order of the sensor accuracy ASTM D4694 asks of a deflectometer
ILL_DETERMINED = math.log(2.0)  # standard error of ln E: a modulus known no better than to a factor of 2
DEFAULT_THREADS = 4  # a survey's threads: the solver's Python steps hold the GIL, more do not pay
MAX_FUN_EVALS = 60  # residual evaluations of one start (Jacobians not counted)
LOG_STEP = 1.0e-6  # forward-difference step in ln E: far above the engine's round-off, far below the fit's scale
# Steps of 1e-6 in ln E are 1e-4 % of a modulus, far inside what a bowl can resolve.
TOLERANCES = {"ftol": 1.0e-8, "xtol": 1.0e-6, "gtol": 1.0e-8}
JOIN_RADIUS = 0.01  # ln E: a later start this close to an earlier fit is in its basin and ends there
BROYDEN_REFRESH = 3  # Jacobians by differences every third iteration of the approach

__all__ = ["BackcalcResult", "backcalculate", "backcalculate_survey", "bowl_indices", "deflection_columns",
           "stiff_layer_depth", "MATERIAL_RANGES"]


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
        Misfit in percent, 100 sqrt(mean(((computed - measured) / measured)^2)) over the sensors used.
    offsets, measured, computed, residuals : ndarray
        Sensor offsets (mm); measured bowl as given (NaN where a reading is missing) and fitted bowl
        (µm, at every sensor); computed - measured (µm).
    used : tuple of bool
        Per sensor: it took part in the fit (a reading, and a weight above 0).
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
    base_depth_fitted : bool
        The base depth was fitted.
    std_errors : tuple of float
        Per layer: approximate standard error of the modulus (MPa) for sensor noise ``noise``, from the
        fit's Jacobian (linearised, bounds ignored); 0 for a fixed layer, inf where the bowl does not
        determine it.
    correlation : ndarray
        Correlation of the fitted ln E between layers (NaN for fixed layers): near -1 for two layers
        that trade off (one stiffer and the other softer fit the bowl about as well).
    base_depth_std_error : float or None
        Standard error of a fitted base depth (mm).
    noise : float
        The sensor noise (µm) the errors are for.
    stiff_layer_depth : float or None
        Depth to a stiff layer (mm) estimated from the outer deflections (see
        ``layered.backcalc.stiff_layer_depth``), or None when the bowl shows none.
    review : bool
        The result needs an engineer's look; ``review_reasons`` says why.
    review_reasons : tuple of str
        A modulus on a bound or outside its material's range, a poor fit, an irregular bowl, an
        ill-determined modulus (standard error of ln E above ln 2: known no better than to a factor of 2),
        no convergence.
    temperature, reference_temperature : float or None
        Asphalt temperature of the drop and the reference (degrees C).
    moduli_at_reference : tuple of float or None
        The moduli with asphalt layers' moved to the reference temperature (Chen et al. 2000, TRR
        1716); other layers as fitted.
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
    used: tuple = ()
    std_errors: tuple = ()
    correlation: Any = None
    base_depth_std_error: float | None = None
    noise: float = SENSOR_NOISE
    stiff_layer_depth: float | None = None
    review: bool = False
    review_reasons: tuple = ()
    temperature: float | None = None
    reference_temperature: float | None = None
    moduli_at_reference: tuple | None = None

    def strongest_correlation(self) -> tuple[int, int, float] | None:
        """The pair of layers (numbers from 1) whose moduli correlate most, and their correlation."""
        c = self.correlation
        if c is None or len(c) < 2:
            return None
        best = None
        for i in range(len(c)):
            for j in range(i + 1, len(c)):
                if math.isfinite(c[i, j]) and (best is None or abs(c[i, j]) > abs(best[2])):
                    best = (i + 1, j + 1, float(c[i, j]))
        return best

    def __repr__(self) -> str:
        state = "converged" if self.converged else "NOT converged"
        quality = ", POOR FIT" if self.poor_fit else ""
        lines = [
            f"BackcalcResult({state}, rms {self.rms:.3g} %{quality}; {self.iterations} iterations, "
            f"{self.evaluations} evaluations, best from the {self.start} start)",
            f"  layer      E (MPa)   std error ({self.noise:g} µm noise)   bounds (MPa)",
        ]
        for i, (E, (lo, hi)) in enumerate(zip(self.moduli, self.bounds)):
            note = "fixed" if self.fixed[i] else f"{lo:g} .. {hi:g}"
            if self.at_bound[i]:
                note += "  AT BOUND"
            se = self.std_errors[i] if self.std_errors else math.nan
            err = "" if self.fixed[i] else (f"± {se:.3g} ({100.0 * se / E:.0f} %)" if math.isfinite(se)
                                            else "undetermined")
            lines.append(f"  {i + 1:5d} {E:12.6g}   {err:28s}{note}")
        pair = self.strongest_correlation()
        if pair is not None:
            lines.append(f"  strongest correlation: E{pair[0]} with E{pair[1]}, {pair[2]:+.2f}")
        if self.moduli_at_reference is not None:
            lines.append(f"  at {self.reference_temperature:g} C (asphalt at {self.temperature:g} C, "
                         f"{TEMPERATURE_SOURCE}): " + ", ".join(f"{e:.6g}" for e in self.moduli_at_reference))
        if self.base_depth is not None:
            how = "fitted" if self.base_depth_fitted else "given"
            flag = "  AT BOUND" if self.base_depth_at_bound else ""
            err = f" ± {self.base_depth_std_error:.3g}" if self.base_depth_std_error is not None else ""
            lines.append(f"  rigid base at {self.base_depth:.6g}{err} mm ({how}){flag}")
        if self.stiff_layer_depth is not None:
            lines.append(f"  stiff layer estimated from the bowl at {self.stiff_layer_depth:.4g} mm")
        lines.append("  offset (mm)   " + "".join(f"{r:9.0f}" for r in self.offsets))
        lines.append("  measured (µm) " + "".join(f"{d:9.1f}" if u else f"{'-':>9s}"
                                                  for d, u in zip(self.measured, self.used or [True] * len(self.measured))))
        lines.append("  computed (µm) " + "".join(f"{d:9.1f}" for d in self.computed))
        if self.review:
            lines.append("  REVIEW: " + "; ".join(self.review_reasons))
        return "\n".join(lines)


class _Bowl:
    """Surface deflections (µm) under one load at the sensor offsets.

    The arrays handed to the engine are built once; each evaluation writes only the moduli (and the
    base depth) into a copy of the layer table. Nothing computed for one set of moduli is reused for
    another.
    """

    def __init__(self, table: np.ndarray, base: str, offsets: np.ndarray, load: float, radius: float,
                 shape: int, method: str, springs: np.ndarray | None = None) -> None:
        self._table = table
        # Shear springs of the structure's interfaces (precise only), as the core's keyword.
        self._extensions = {} if springs is None else {"springs": springs}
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
                                     base=self._base, extensions=self._extensions)
            return uz * 1000.0  # mm -> µm
        values, _ = _engine.run((layers, self._shape, self._loads, self._point_layers, self._points,
                                 self._base), self._method, 1, self._extensions)
        return values[:, 5] * 1000.0  # uz, mm -> µm


def _layer_table(structure: Any) -> tuple[np.ndarray, str]:
    """The core's layer array of a structure (its checks made) and its base."""
    if not isinstance(structure, Structure):
        raise TypeError(f"structure must be a layered.Structure, got {structure!r}")
    return structure.layers_array(), structure.base


def _is_number(v: Any) -> bool:
    # bool is an int to Python, not a number to an engineer
    return not isinstance(v, (bool, np.bool_)) and isinstance(v, (int, float, np.integer, np.floating))


def _layer_bounds(bounds: Any, n: int, materials: list[str | None]) -> np.ndarray:
    out = material_bounds(materials, DEFAULT_BOUNDS)
    if bounds is None:
        return out
    if isinstance(bounds, Mapping):
        items = list(bounds.items())
        for k, _ in items:
            if isinstance(k, (bool, np.bool_)) or not isinstance(k, (int, np.integer)) or not 1 <= k <= n:
                raise ValueError(f"bounds: layer {k!r} is not a layer number 1..{n}")
    else:
        items = list(enumerate(bounds, 1))
        if len(items) != n:
            raise ValueError(f"bounds: {len(items)} entries for {n} layers (give one (lo, hi) or None per layer)")
    for k, b in items:
        if b is None:
            continue
        try:
            lo, hi = b
            if not (_is_number(lo) and _is_number(hi)):
                raise TypeError
            lo, hi = float(lo), float(hi)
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
        if isinstance(k, (bool, np.bool_)) or not isinstance(k, (int, np.integer)) or not 1 <= k <= n:
            raise ValueError(f"fixed: {k!r} is not a layer number 1..{n}")
        mask[k - 1] = True
    return mask


def _readings(offsets: Any, deflections: Any, weights: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Offsets, readings (NaN where missing) and weights (0 where missing)."""
    r = np.asarray(offsets, dtype=float).reshape(-1)
    d = np.array([np.nan if v is None else v for v in np.asarray(deflections, dtype=object).reshape(-1)],
                 dtype=float)
    if r.size == 0:
        raise ValueError("no sensors: offsets is empty")
    if d.size != r.size:
        raise ValueError(f"{d.size} deflections for {r.size} sensor offsets")
    if weights is None:
        w = np.ones_like(d)
    else:
        w = np.asarray(weights, dtype=float).reshape(-1)
        if w.size != r.size:
            raise ValueError(f"{w.size} weights for {r.size} sensors")
        if not np.all(np.isfinite(w)) or np.any(w < 0.0) or not np.any(w > 0.0):
            raise ValueError("weights must be finite, >= 0 and not all 0")
    for i, (ri, di, wi) in enumerate(zip(r, d, w)):
        if not math.isfinite(ri) or ri < 0.0:
            raise ValueError(f"sensor {i + 1}: offset {ri:g} mm is not a distance >= 0")
        if wi > 0.0 and not math.isnan(di) and (not math.isfinite(di) or di <= 0.0):
            raise ValueError(f"sensor {i + 1} at {ri:g} mm: reading {di:g} µm is not a positive deflection")
    w = np.where(np.isnan(d), 0.0, w)
    if not np.any(w > 0.0):
        raise ValueError("no sensor has a reading")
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


def _covariance(jac: np.ndarray, scale: np.ndarray, noise: float) -> np.ndarray:
    """Covariance of the fitted x for independent sensor noise of standard deviation ``noise`` (µm).

    Linearised at the fit: dx = -pinv(J) dr, with the residuals' noise noise * scale per sensor; the
    directions the bowl does not fix (singular values below 1e-10 of the largest) get an infinite
    variance.
    """
    U, s, Vt = np.linalg.svd(jac, full_matrices=False)
    p = jac.shape[1]
    weak = s <= 1.0e-10 * (s[0] if s.size else 0.0)
    inv = np.where(weak, 0.0, 1.0 / np.where(weak, 1.0, s))
    B = (Vt.T * inv) @ U.T  # pinv(J), p x m
    cov = (B * (noise * scale) ** 2) @ B.T
    if weak.any():
        for k in np.flatnonzero(weak):
            v = Vt[k]
            cov[np.abs(v) > 1.0e-6, :] = np.inf
            cov[:, np.abs(v) > 1.0e-6] = np.inf
    return cov.reshape(p, p)


def _reviewed(E: np.ndarray, se_ln: np.ndarray, is_fixed: np.ndarray, near: np.ndarray, depth_near: bool,
              materials: list[str | None], rms: float, converged: bool, bowl_notes: list[str]) -> list[str]:
    reasons = []
    for i, e in enumerate(E):
        if near[i]:
            reasons.append(f"E{i + 1} on a bound ({e:.4g} MPa)")
        elif not is_fixed[i] and outside_range(float(e), materials[i]):
            lo, hi = MATERIAL_RANGES[materials[i]]
            reasons.append(f"E{i + 1} {e:.4g} MPa outside the {materials[i]} range {lo:g} .. {hi:g} MPa")
    if depth_near:
        reasons.append("base depth on a bound")
    if rms > POOR_FIT_RMS:
        reasons.append(f"poor fit (rms {rms:.3g} % > {POOR_FIT_RMS:g} %)")
    reasons.extend(bowl_notes)
    for i in np.flatnonzero(~is_fixed):
        if not near[i] and not se_ln[i] <= ILL_DETERMINED:
            # Beyond a factor of a million (or exp's range) the bowl does not fix the modulus at all.
            how = (f"known to a factor of {math.exp(se_ln[i]):.2g}" if se_ln[i] < math.log(1.0e6)
                   else "undetermined")
            reasons.append(f"E{i + 1} ill-determined ({how})")
    if not converged:
        reasons.append("the fit did not converge")
    return reasons


def backcalculate(structure: Any, offsets: Sequence[float], deflections: Sequence[float], load: float,
                  radius: float = 150.0, shape: str = "uniform", fixed: Sequence[int] = (),
                  bounds: Any = None, method: str = "precise", weights: Sequence[float] | None = None,
                  floor: float = 5.0, base_depth: float | str | None = None,
                  base_depth_bounds: tuple[float, float] | None = None, noise: float = SENSOR_NOISE,
                  temperature: float | None = None, reference_temperature: float | None = None,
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
        A layer's ``material`` gives its default bounds and plausible range (``MATERIAL_RANGES``).
    offsets : sequence of float
        Sensor distances from the plate centre (mm).
    deflections : sequence of float
        Measured deflections (µm, downward, > 0), one per sensor; a missing reading (NaN or None)
        leaves that sensor out.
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
        Unset layers get their material's range, or DEFAULT_BOUNDS. Starts outside the bounds are
        moved onto them.
    method : {"precise", "original"}
        The engine's method for the forward model.
    weights : sequence of float, optional
        Per-sensor weights (>= 0) of the squared misfits; default 1 each. A weight of 0 leaves the
        sensor out.
    floor : float
        Smallest deflection (µm) a misfit is divided by, so tiny far readings do not dominate.
    base_depth : float, "fit" or None
        Depth of the rigid base below the surface (mm): None keeps the structure's, a number
        replaces it, "fit" fits it within ``base_depth_bounds``, starting from the stiff-layer depth
        estimated from the bowl (or the structure's where the bowl shows none).
    base_depth_bounds : (float, float), optional
        Bounds of a fitted base depth (mm below the surface); default from 300 mm below the top of the
        last layer to 15 m.
    noise : float
        Standard deviation of the sensors' noise (µm) the standard errors are for.
    temperature, reference_temperature : float, optional
        Asphalt temperature of the drop and the reference temperature (degrees C): the result also
        gives the moduli of the layers of material "asphalt" at the reference (Chen et al. 2000).

    Returns
    -------
    BackcalcResult
    """
    table, base = _layer_table(structure)
    n = len(table)
    materials = [layer.material for layer in structure.layers]
    if shape not in SHAPE_CODES:
        raise ValueError(f"shape must be one of {', '.join(SHAPE_CODES)}, not {shape!r}")
    _engine.method_of(method, "backcalculate")
    for name, v in (("load", load), ("radius", radius), ("floor", floor), ("noise", noise)):
        if not _is_number(v) or not (0.0 < float(v) < math.inf):
            raise ValueError(f"{name} must be a positive number, got {v!r}")
    load, radius, floor, noise = float(load), float(radius), float(floor), float(noise)
    if (temperature is None) != (reference_temperature is None):
        raise ValueError("give both temperature and reference_temperature (degrees C), or neither")
    if temperature is not None:
        temperature = check_temperature(temperature, "temperature")
        reference_temperature = check_temperature(reference_temperature, "reference_temperature")
        if "asphalt" not in materials:
            raise ValueError("a temperature adjustment needs a layer of material 'asphalt'")
    r, d, w = _readings(offsets, deflections, weights)
    is_fixed = _fixed_mask(fixed, n)
    lim = _layer_bounds(bounds, n, materials)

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
            if not _is_number(base_depth):
                raise ValueError(f"base_depth must be a depth (mm), 'fit' or None, not {base_depth!r}")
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
    use = w > 0.0
    if np.count_nonzero(use) < n_par:
        raise ValueError(f"{np.count_nonzero(use)} sensors with a reading and a positive weight "
                         f"for {n_par} unknowns")

    bowl = _Bowl(table, base, r[use], load, radius, SHAPE_CODES[shape], method,
                 springs=structure.springs_array())
    if _check_only:
        bowl(table[:, 0])  # what only the engine checks (Poisson's ratios, thicknesses, the base)
        return None
    stiff = stiff_layer_depth(r, d, use)
    lo = np.log(lim[free, 0])
    hi = np.log(lim[free, 1])
    if fit_depth:
        lo = np.append(lo, math.log(dlo - top_last))
        hi = np.append(hi, math.log(dhi - top_last))
        if stiff is not None:
            table[-1, 2] = min(max(stiff, dlo), dhi) - top_last
    seed = table[:, 0].copy()
    du, wu = d[use], w[use]
    scale = np.sqrt(wu) / np.maximum(du, floor)
    problem = _Problem(bowl, seed, free, fit_depth, du, scale, hi, derive_last=not is_fixed.any())

    x_seed = np.log(seed[free])
    if fit_depth:
        x_seed = np.append(x_seed, math.log(table[-1, 2]))
    starts = [("seed", np.clip(x_seed, lo, hi))]
    if not is_fixed[-1]:
        est = _subgrade_estimate(r[use], du, wu, load, float(table[-1, 1]))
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
    cu = problem.bowl_at(fit.x)
    E, h_last = problem.unpack(fit.x)
    rms = 100.0 * math.sqrt(float(np.mean(((cu - du) / du) ** 2)))
    if use.all():
        c = cu.copy()
    else:  # the bowl at the sensors left out too, for the record
        c = _Bowl(table, base, r, load, radius, SHAPE_CODES[shape], method)(E, h_last)
        c[use] = cu
    near = np.zeros(n, dtype=bool)
    near[free] = (E[free] <= lim[free, 0] * (1.0 + AT_BOUND)) | (E[free] >= lim[free, 1] / (1.0 + AT_BOUND))
    if base == "halfspace":
        depth_out = None
    else:
        depth_out = top_last + (h_last if fit_depth else float(table[-1, 2]))
    depth_near = fit_depth and (depth_out <= dlo * (1.0 + AT_BOUND) or depth_out >= dhi / (1.0 + AT_BOUND))

    cov = _covariance(np.asarray(fit.jac, dtype=float), scale, noise)
    se_ln = np.zeros(n)
    se_ln[free] = np.sqrt(np.diag(cov)[: free.size])
    corr = np.full((n, n), np.nan)
    with np.errstate(invalid="ignore", divide="ignore"):
        sub = cov[: free.size, : free.size] / np.outer(se_ln[free], se_ln[free])
    corr[np.ix_(free, free)] = np.clip(sub, -1.0, 1.0)
    depth_se = None
    if fit_depth:
        depth_se = float(h_last * math.sqrt(cov[-1, -1]))
    converged = bool(fit.status > 0)
    notes = irregularities(r, d, use, noise=noise, radius=radius)
    reasons = _reviewed(E, se_ln, is_fixed, near, depth_near, materials, rms, converged, notes)
    at_ref = None
    if temperature is not None:
        at_ref = tuple(asphalt_at_reference(float(e), temperature, reference_temperature) if m == "asphalt"
                       else float(e) for e, m in zip(E, materials))

    return BackcalcResult(
        moduli=tuple(float(e) for e in E),
        structure=_fitted_structure(structure, E, depth_out - top_last if depth_out is not None else None),
        base_depth=depth_out,
        rms=rms,
        offsets=r,
        measured=d,
        computed=c,
        residuals=c - d,
        iterations=int(fit.njev),
        evaluations=bowl.evaluations,
        at_bound=tuple(bool(v) for v in near),
        base_depth_at_bound=bool(depth_near),
        poor_fit=bool(rms > POOR_FIT_RMS),
        converged=converged,
        message=str(fit.message),
        start=name,
        fixed=tuple(bool(v) for v in is_fixed),
        bounds=tuple((float(a), float(b)) for a, b in lim),
        load=load,
        radius=radius,
        base_depth_fitted=fit_depth,
        used=tuple(bool(u) for u in use),
        std_errors=tuple(float(e * s) for e, s in zip(E, se_ln)),
        correlation=corr,
        base_depth_std_error=depth_se,
        noise=noise,
        stiff_layer_depth=stiff,
        review=bool(reasons),
        review_reasons=tuple(reasons),
        temperature=temperature,
        reference_temperature=reference_temperature,
        moduli_at_reference=at_ref,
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


from ._survey import backcalculate_survey  # noqa: E402  (the survey fits through backcalculate)
