"""Draws of structures for Monte Carlo and sensitivity studies.

Every uncertain property of a layer gets one coordinate of a point in the unit hypercube (a scrambled
Sobol' sequence, a Latin hypercube or plain pseudo-random numbers, all from the seed); the coordinate
becomes the property through the range (low + u (high - low)) or the distribution's quantile function,
so the same seed gives the same structures and a quasi-random design keeps its even spread in the
properties themselves.
"""

from __future__ import annotations

from collections.abc import Mapping
from numbers import Real
from typing import Any, Callable, Sequence

import numpy as np

from .model import Layer, Model, Structure

__all__ = ["sample"]

_FIELDS = ("E", "nu", "h", "slip", "shear_spring")


def _spec_of(kind: Any, where: str):
    """('fixed', value) | ('range', (low, high)) | ('dist', frozen distribution) of one property."""
    if kind is None or isinstance(kind, Real):
        return ("fixed", kind)
    if hasattr(kind, "ppf"):
        return ("dist", kind)
    if isinstance(kind, (tuple, list)) and len(kind) == 2 and all(isinstance(v, Real) for v in kind):
        low, high = float(kind[0]), float(kind[1])
        if not (np.isfinite(low) and np.isfinite(high) and low <= high):
            raise ValueError(f"sample: {where}: a range (low, high) needs finite low <= high, "
                             f"got {kind!r}")
        return ("range", (low, high))
    raise ValueError(f"sample: {where} must be a number, a range (low, high) or a scipy.stats "
                     f"distribution, got {kind!r}")


def _layer_specs(structure_ranges) -> tuple[list, str]:
    base = "halfspace"
    if isinstance(structure_ranges, Structure):
        base = structure_ranges.base
        structure_ranges = structure_ranges.layers
    elif isinstance(structure_ranges, Mapping):
        base = structure_ranges.get("base", base)
        structure_ranges = structure_ranges["layers"]
    laws = []
    for n, lay in enumerate(structure_ranges, start=1):
        if isinstance(lay, Layer):
            lay = {**{f: getattr(lay, f) for f in _FIELDS}, "material": lay.material}
        if not isinstance(lay, Mapping):
            raise ValueError(f"sample: layer {n} must be a Layer or a mapping of E, nu, h, slip, "
                             f"shear_spring, got {lay!r}")
        unknown = set(lay) - set(_FIELDS) - {"material"}
        if unknown:
            raise ValueError(f"sample: layer {n}: unknown properties {sorted(unknown)}; "
                             f"the properties are {', '.join(_FIELDS)} and material")
        for f in ("E", "nu"):
            if lay.get(f) is None:
                raise ValueError(f"sample: layer {n}: {f} is required")
        law = {f: _spec_of(lay.get(f, 0.0 if f == "slip" else None), f"layer {n} {f}")
               for f in _FIELDS}
        # What the layer is made of is not drawn: every structure keeps it.
        law["material"] = lay.get("material")
        laws.append(law)
    if not laws:
        raise ValueError("sample: structure_ranges needs at least one layer")
    return laws, base


def varying_fields(structure_ranges) -> list[tuple[int, str]]:
    """(layer index from 0, property) of every drawn property, in the order of the draws."""
    laws, _ = _layer_specs(structure_ranges)
    return [(i, f) for i, s in enumerate(laws) for f in _FIELDS if s[f][0] != "fixed"]


def _unit_draws(d: int, n: int, seed, method: str) -> np.ndarray:
    """(n, d) points in [0, 1)^d."""
    if d == 0:
        return np.empty((n, 0))
    if method == "random":
        return np.random.default_rng(seed).random((n, d))
    from scipy.stats import qmc
    if method == "sobol":
        return qmc.Sobol(d, scramble=True, seed=seed).random(n)
    return qmc.LatinHypercube(d, seed=seed).random(n)


def sample(structure_ranges, n: int, seed=None, method: str = "sobol", *,
           loads: Sequence | None = None,
           points: Any | Callable[[Any], Any] | None = None,
           title: str = "LAYERED") -> list:
    """Draw `n` structures (or models) whose moduli and thicknesses vary as given.

    Parameters
    ----------
    structure_ranges : sequence of mappings, or a Structure
        One mapping per layer, top to bottom, with keys ``E`` (MPa), ``nu``, ``h`` (mm; left out or
        None for the half-space), ``slip`` (0 when left out), ``shear_spring`` (MPa/mm; None, no
        spring, when left out) and ``material`` (not drawn: every structure's layer keeps it, as a
        `Layer` given here keeps its own). Each value is a number (fixed), a
        range ``(low, high)`` (uniform between them) or a frozen scipy.stats distribution (for
        example ``scipy.stats.lognorm(0.2, scale=3000)``); a `Layer` stands for its fixed values.
        A mapping ``{"layers": [...], "base": "rigid-bonded"}`` also sets the base.
        Choose distributions whose support lies in the valid values (E > 0, 0 < nu <= 0.5, h > 0,
        0 <= slip < 1): a draw outside is refused when the structure is built or analysed.
    n : int
        Number of draws.
    seed : int, numpy.random.Generator or None
        The same seed gives the same draws (None: fresh entropy).
    method : {"sobol", "lhs", "random"}
        Scrambled Sobol' sequence (scipy.stats.qmc.Sobol; its balance needs n a power of 2, and scipy
        warns otherwise), Latin hypercube (qmc.LatinHypercube) or independent uniform numbers
        (numpy Generator), one dimension per varying property.
    loads, points : optional
        Given both, return Models instead of Structures: every model has these loads and points.
        `points` may be a callable ``points(structure)`` for points that follow the drawn
        thicknesses (e.g. ``lambda s: [(1, 0, 0, s.tops[1])]`` for the bottom of the top layer).
    title : str
        The models' title.

    Returns
    -------
    list of Structure, or list of Model when `loads` and `points` are given.
    """
    if method not in ("sobol", "lhs", "random"):
        raise ValueError(f"sample: method must be 'sobol', 'lhs' or 'random', got {method!r}")
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 0:
        raise ValueError(f"sample: n must be an integer >= 0, got {n!r}")
    if (loads is None) != (points is None):
        raise ValueError("sample: give both loads and points (models) or neither (structures)")
    laws, base = _layer_specs(structure_ranges)
    varying = varying_fields(structure_ranges)
    u = _unit_draws(len(varying), int(n), seed, method)
    # A quantile function at exactly 0 is often infinite; 0 is the only draw that can reach it.
    u = np.where(u > 0.0, u, np.finfo(np.float64).tiny)
    columns = {}
    for d, (i, f) in enumerate(varying):
        kind, law = laws[i][f]
        if kind == "range":
            low, high = law
            columns[i, f] = low + u[:, d] * (high - low)
        else:
            columns[i, f] = np.asarray(law.ppf(u[:, d]), dtype=np.float64)
    out = []
    for r in range(int(n)):
        layers = []
        for i, s in enumerate(laws):
            vals = {f: (float(columns[i, f][r]) if (i, f) in columns else s[f][1]) for f in _FIELDS}
            layers.append(Layer(vals["E"], vals["nu"], vals["h"], vals["slip"], material=s["material"],
                                shear_spring=vals["shear_spring"]))
        structure = Structure(layers, base=base)
        if loads is None:
            out.append(structure)
        else:
            pts = points(structure) if callable(points) else points
            out.append(Model(structure, list(loads), pts, title=title))
    return out
