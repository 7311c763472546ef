"""Mechanistic design checks: critical responses, transfer functions, damage and reliability.

A design check turns layered-elastic responses into allowed load repetitions and sums the
damage of the traffic over the seasons of the year (Miner's rule):

- :func:`critical` finds the largest response of a check (e.g. the horizontal tensile strain at
  the bottom of the asphalt) under one wheel group;
- :func:`asphalt_institute_fatigue` and :func:`asphalt_institute_rutting` are the default
  transfer functions ``N = f(response, E)``; any callable of that form is accepted;
- :func:`damage` sums the damage of a load spectrum over seasons and gives the design life;
- :func:`reliability` repeats the check on structures drawn from distributions.

Units as everywhere in the package: mm, MPa, kN; strains dimensionless (m/m), tension positive.
"""
from __future__ import annotations

import importlib
import math
from dataclasses import dataclass
from typing import Any, Callable, Mapping

import numpy as np
import pandas as pd

from . import _engine
from .sample import varying_fields

__all__ = [
    "critical", "damage", "reliability", "asphalt_institute_fatigue",
    "asphalt_institute_rutting", "default_axles", "design_life", "DesignResult",
    "ReliabilityResult", "MPA_TO_PSI",
]

#: psi per MPa (1 psi = 6894.757293168 Pa).
MPA_TO_PSI = 1.0e6 / 6894.757293168

# Relative change of the largest value below which the refinement stops (0.1 %).
_RTOL = 1.0e-3
# The refinement step is halved at least this many times before the change may stop it.
_MIN_HALVINGS = 2
# Bound on refinement rounds (a step of a / 2**40 is far below any meaningful position).
_MAX_ROUNDS = 40


def _pkg():
    # The package imports this module while it initialises; look its names up when called.
    return importlib.import_module(__package__ or "layered")


# ---------------------------------------------------------------------------------------------
# Transfer functions
# ---------------------------------------------------------------------------------------------

def asphalt_institute_fatigue(eps_t, E):
    """Asphalt Institute fatigue cracking: allowed repetitions ``N_f = 0.0796 eps_t**-3.291 E**-0.854``.

    Parameters
    ----------
    eps_t : float or array
        Horizontal tensile strain at the bottom of the asphalt, dimensionless (m/m, not µε).
    E : float or array
        Asphalt modulus in MPa. The published form takes E in psi; it is converted here
        (1 MPa = 145.0377 psi).

    Returns
    -------
    N_f : float or array
        Allowed load repetitions; infinite where ``eps_t <= 0`` (no tension, no fatigue damage).
    """
    eps = np.asarray(eps_t, dtype=float)
    E_psi = np.asarray(E, dtype=float) * MPA_TO_PSI
    with np.errstate(divide="ignore", invalid="ignore"):
        n = np.where(eps > 0.0, 0.0796 * np.power(np.where(eps > 0.0, eps, 1.0), -3.291)
                     * np.power(E_psi, -0.854), np.inf)
    return n[()] if n.ndim == 0 else n


def asphalt_institute_rutting(eps_c, E=None):
    """Asphalt Institute subgrade rutting: allowed repetitions ``N_d = 1.365e-9 eps_c**-4.477``.

    Parameters
    ----------
    eps_c : float or array
        Vertical compressive strain on top of the subgrade, dimensionless (m/m), compression
        positive (the check ``("ezz_c", "top", layer)`` gives it so).
    E : ignored
        Accepted so that every transfer function has the form ``N = f(response, E)``.

    Returns
    -------
    N_d : float or array
        Allowed load repetitions; infinite where ``eps_c <= 0``.
    """
    eps = np.asarray(eps_c, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        n = np.where(eps > 0.0, 1.365e-9 * np.power(np.where(eps > 0.0, eps, 1.0), -4.477), np.inf)
    return n[()] if n.ndim == 0 else n


# ---------------------------------------------------------------------------------------------
# Quantities of a check
# ---------------------------------------------------------------------------------------------

def _h_principal(a, b, c, shear_half):
    # Larger and smaller principal values of the horizontal 2x2 block; engineering shear
    # strain enters halved, shear stress as it is.
    m = 0.5 * (a + b)
    s = c * 0.5 if shear_half else c
    r = np.sqrt((0.5 * (a - b)) ** 2 + s ** 2)
    return m + r, m - r


def _q_eh_t(f):
    return _h_principal(f["exx"].to_numpy(), f["eyy"].to_numpy(), f["gxy"].to_numpy(), True)[0]


def _q_eh_c(f):
    return -_h_principal(f["exx"].to_numpy(), f["eyy"].to_numpy(), f["gxy"].to_numpy(), True)[1]


def _q_sh_t(f):
    return _h_principal(f["sxx"].to_numpy(), f["syy"].to_numpy(), f["sxy"].to_numpy(), False)[0]


def _q_sh_c(f):
    return -_h_principal(f["sxx"].to_numpy(), f["syy"].to_numpy(), f["sxy"].to_numpy(), False)[1]


# Named quantities: the horizontal ones are the principal values over both horizontal
# directions; all are unchanged by a mirror of the loads in x or y (used by the search).
_QUANTITIES: dict[str, Callable[[pd.DataFrame], np.ndarray]] = {
    "exx_t": _q_eh_t, "eyy_t": _q_eh_t, "eh_t": _q_eh_t,
    "exx_c": _q_eh_c, "eyy_c": _q_eh_c, "eh_c": _q_eh_c,
    "sxx_t": _q_sh_t, "syy_t": _q_sh_t, "sh_t": _q_sh_t,
    "sxx_c": _q_sh_c, "syy_c": _q_sh_c, "sh_c": _q_sh_c,
}
# Columns of the result frame unchanged by a mirror of the state in x or y.
_MIRROR_EVEN = {"uz", "sxx", "syy", "szz", "exx", "eyy", "ezz", "ev", "w_vol", "w_dist", "w_total",
                "s1", "s2", "s3", "e1", "e2", "e3", "tau1", "tau2", "tau3",
                "gamma1", "gamma2", "gamma3", "sn1", "sn2", "sn3", "w_principal"}
# Every column a check may name with a suffix _t (largest value) or _c (largest negated value).
_COLUMNS = {"ux", "uy", "uz", "sxx", "syy", "szz", "sxy", "sxz", "syz", "exx", "eyy", "ezz",
            "gxy", "gxz", "gyz", "ev", "w_vol", "w_dist", "w_total",
            "s1", "s2", "s3", "e1", "e2", "e3", "tau1", "tau2", "tau3",
            "gamma1", "gamma2", "gamma3", "sn1", "sn2", "sn3", "w_principal"}


@dataclass(frozen=True)
class _Check:
    quantity: str
    where: Any          # "top", "bottom" or a depth in mm
    layer: int          # 1-based
    z: float            # depth of the points, mm
    fn: Callable[[pd.DataFrame], np.ndarray]
    mirror_even: bool

    @property
    def name(self) -> str:
        w = self.where if isinstance(self.where, str) else f"z={self.where:g}"
        return f"{self.quantity} {w} {self.layer}"


def _quantity(name: str):
    if not isinstance(name, str):
        raise TypeError(f"check quantity must be a str such as 'exx_t', got {name!r}")
    if name in _QUANTITIES:
        return _QUANTITIES[name], True
    base, _, sense = name.rpartition("_")
    if sense in ("t", "c") and base in _COLUMNS:
        sign = 1.0 if sense == "t" else -1.0
        return (lambda f, base=base, sign=sign: sign * f[base].to_numpy()), base in _MIRROR_EVEN
    raise ValueError(
        f"unknown check quantity {name!r}: use exx_t / ezz_c / sxx_t / szz_c and the like "
        f"(a result column with suffix _t for the largest value, _c for the largest compression)")


def _layer_range(structure, layer: int):
    layers = structure.layers
    n = len(layers)
    if isinstance(layer, bool) or not isinstance(layer, (int, np.integer)):
        raise TypeError(f"check layer must be an int (1 = top layer), got {layer!r}")
    if not 1 <= layer <= n:
        raise ValueError(f"check layer {layer} is outside 1..{n}")
    top = float(structure.tops[layer - 1])
    h = layers[layer - 1].h
    bottom = top + float(h) if h is not None and not (isinstance(h, float) and math.isnan(h)) else math.inf
    return top, bottom


def _parse_checks(structure, checks) -> list[_Check]:
    if isinstance(checks, tuple) and len(checks) == 3 and isinstance(checks[0], str):
        checks = [checks]
    out = []
    for c in checks:
        if isinstance(c, _Check):
            out.append(c)
            continue
        if not (isinstance(c, (tuple, list)) and len(c) == 3):
            raise ValueError(f"a check is (quantity, location, layer), e.g. ('exx_t', 'bottom', 1); got {c!r}")
        q, where, layer = c
        fn, even = _quantity(q)
        top, bottom = _layer_range(structure, layer)
        if where == "top":
            z = top
        elif where == "bottom":
            if math.isinf(bottom):
                raise ValueError(f"check {c!r}: layer {layer} is the half-space and has no bottom")
            z = bottom
        elif isinstance(where, (int, float, np.floating, np.integer)) and not isinstance(where, bool):
            z = float(where)
            if not top <= z <= bottom:
                raise ValueError(f"check {c!r}: depth {z} mm is outside layer {layer} ({top}..{bottom} mm)")
        else:
            raise ValueError(f"check {c!r}: location must be 'top', 'bottom' or a depth in mm")
        out.append(_Check(q, where, int(layer), float(z), fn, even))
    if not out:
        raise ValueError("no checks given")
    return out


# ---------------------------------------------------------------------------------------------
# The search for the critical position
# ---------------------------------------------------------------------------------------------

def _mirror_axes(loads):
    """Centre (cx, cy) and whether the loads are symmetric about x = cx and about y = cy."""
    P = np.array([l.P for l in loads], float)
    a = np.array([l.a for l in loads], float)
    x = np.array([l.x for l in loads], float)
    y = np.array([l.y for l in loads], float)
    cx, cy = 0.5 * (x.min() + x.max()), 0.5 * (y.min() + y.max())
    scale = max(float(a.max()), float(np.ptp(x)), float(np.ptp(y)), 1.0)
    tol = 1e-9 * scale

    def same(x2, y2):
        used = np.zeros(len(loads), bool)
        for i in range(len(loads)):
            hit = np.nonzero(~used & (np.abs(x - x2[i]) <= tol) & (np.abs(y - y2[i]) <= tol)
                             & (np.abs(a - a[i]) <= tol) & (np.abs(P - P[i]) <= 1e-12 * abs(P[i]) + 1e-300))[0]
            if hit.size == 0:
                return False
            used[hit[0]] = True
        return True

    return cx, cy, same(2 * cx - x, y), same(x, 2 * cy - y)


def _axis_candidates(centres, radii):
    # Each wheel's centre and edges, and the midpoints between neighbouring wheel centres.
    c = np.unique(np.round(np.asarray(centres, float), 9))
    vals = set()
    for ci, ai in zip(centres, radii):
        vals.update((ci - ai, ci, ci + ai))
    for lo, hi in zip(c[:-1], c[1:]):
        vals.add(0.5 * (lo + hi))
    return sorted(vals)


class _Search:
    """The search of one (structure, loads) case over all its checks, one batch per round."""

    def __init__(self, structure, loads, checks: list[_Check]):
        self.structure = structure
        self.loads = list(loads)
        self.checks = checks
        self.cx, self.cy, sym_x, sym_y = _mirror_axes(self.loads)
        self.a_min = min(float(l.a) for l in self.loads)
        self.cache: set[tuple] = set()          # (layer, z, x, y) of every point analysed
        self.vals: dict[tuple, float] = {}      # (check index, point key) -> value
        self.pending: list[tuple] = []          # keys requested in the current round
        xs = _axis_candidates([l.x for l in self.loads], [l.a for l in self.loads])
        ys = _axis_candidates([l.y for l in self.loads], [l.a for l in self.loads])
        self.state = []
        for ch in checks:
            mx = sym_x and ch.mirror_even
            my = sym_y and ch.mirror_even
            cand = [(x, y) for y in ys for x in xs
                    if (not mx or x >= self.cx - 1e-9) and (not my or y >= self.cy - 1e-9)]
            self.state.append({"mx": mx, "my": my, "cand": cand, "best": None, "xy": None,
                               "h": 0.5 * self.a_min, "halvings": 0, "rounds": 0, "done": False,
                               "vertex": None,
                               "points": set(), "stencil": None})

    # keys are canonical: mirrored into the kept half where the check allows it
    def _key(self, k, x, y):
        ch, st = self.checks[k], self.state[k]
        if st["mx"] and x < self.cx:
            x = 2 * self.cx - x
        if st["my"] and y < self.cy:
            y = 2 * self.cy - y
        return (ch.layer, ch.z, float(x) + 0.0, float(y) + 0.0)

    def _ask(self, k, pts):
        keys = [self._key(k, x, y) for x, y in pts]
        for key in keys:
            self.state[k]["points"].add(key)
            if key not in self.cache and key not in self.pending_set:
                self.pending.append(key)
                self.pending_set.add(key)
        return keys

    def requests(self) -> list[tuple]:
        """The points (layer, x, y, z) this case needs in the next round (empty when done)."""
        self.pending, self.pending_set = [], set()
        for k, st in enumerate(self.state):
            if st["done"]:
                continue
            if st["best"] is None:
                st["stencil"] = self._ask(k, st["cand"])
            else:
                x0, y0 = st["xy"]
                h = st["h"]
                pts = [(x0 + i * h, y0 + j * h) for j in (-1, 0, 1) for i in (-1, 0, 1)]
                if st["vertex"] is not None:
                    pts.append(st["vertex"])
                st["stencil"] = self._ask(k, pts)
        return [(key[0], key[2], key[3], key[1]) for key in self.pending]

    def feed(self, values: list[np.ndarray] | None):
        """Take the values of each check at the requested points (in request order)."""
        if self.pending:
            for k, v in enumerate(values):
                for key, x in zip(self.pending, v.tolist()):
                    self.vals[(k, key)] = x
            self.cache.update(self.pending)
        for k, st in enumerate(self.state):
            if not st["done"]:
                self._step(k)

    def _step(self, k):
        st = self.state[k]
        keys = st["stencil"]
        vals = [self.vals[(k, key)] for key in keys]
        i = int(np.argmax(vals))
        best, where = vals[i], keys[i]
        st["rounds"] += 1
        st["vertex"] = None
        if st["best"] is None:
            st["best"], st["xy"] = best, (where[2], where[3])
            return
        if best > st["best"]:
            # Moved: search again around the new largest value with the same step.
            st["best"], st["xy"] = best, (where[2], where[3])
        else:
            # The centre stays largest: the quadratic through the stencil bounds what is left.
            f = np.array(vals[:9]).reshape(3, 3)     # f[j, i] at (x0 + i h, y0 + j h), i, j = -1..1
            h = st["h"]
            gain, v = _quadratic_gain(f, h)
            if gain <= _RTOL * abs(st["best"]) and st["halvings"] >= _MIN_HALVINGS:
                st["done"] = True
            elif st["h"] < 1e-9 * self.a_min:
                st["done"] = True
            else:
                st["h"] *= 0.5
                st["halvings"] += 1
                if v is not None:
                    st["vertex"] = (st["xy"][0] + v[0], st["xy"][1] + v[1])
        if st["rounds"] >= _MAX_ROUNDS:
            st["done"] = True

    @property
    def done(self) -> bool:
        return all(st["done"] for st in self.state)

    def found(self) -> list[tuple]:
        """(value, x, y, z) of each check."""
        return [(st["best"], st["xy"][0], st["xy"][1], ch.z) for ch, st in zip(self.checks, self.state)]

    def result(self) -> pd.DataFrame:
        rows = []
        for ch, st in zip(self.checks, self.state):
            x, y = st["xy"]
            rows.append({"check": ch.name, "quantity": ch.quantity,
                         "location": ch.where if isinstance(ch.where, str) else "depth",
                         "layer": ch.layer, "value": st["best"], "x": x, "y": y, "z": ch.z,
                         "points": len(st["points"])})
        df = pd.DataFrame(rows)
        df.attrs["points"] = len(self.cache)
        df.attrs["units"] = {"value": "strain (m/m) or stress (MPa), tension positive, "
                                      "_c quantities compression positive",
                             "x": "mm", "y": "mm", "z": "mm"}
        return df


def _quadratic_gain(f: np.ndarray, h: float):
    """Rise above the centre of the quadratic through a 3 x 3 stencil, and where it peaks.

    ``f[j, i]`` is the value at (i h, j h) for i, j = -1, 0, 1. The quadratic
    c + g.d + d.H.d / 2 takes its gradient and curvatures from central differences on the
    axes and its cross term from the corners. When H is not negative definite (or the peak lies
    beyond the stencil) the rise is bounded axis by axis. Returns (gain, offset of the peak or None).
    """
    gx = (f[1, 2] - f[1, 0]) / (2 * h)
    gy = (f[2, 1] - f[0, 1]) / (2 * h)
    hxx = (f[1, 2] + f[1, 0] - 2 * f[1, 1]) / h ** 2
    hyy = (f[2, 1] + f[0, 1] - 2 * f[1, 1]) / h ** 2
    hxy = (f[2, 2] - f[2, 0] - f[0, 2] + f[0, 0]) / (4 * h ** 2)
    det = hxx * hyy - hxy * hxy
    if hxx < 0 and det > 0:
        vx = -(hyy * gx - hxy * gy) / det
        vy = -(-hxy * gx + hxx * gy) / det
        gain = 0.5 * (gx * vx + gy * vy)
        if abs(vx) <= 2 * h and abs(vy) <= 2 * h:
            return max(gain, 0.0), (vx, vy)
    # Not concave (or the peak lies outside): the rise of each axis' parabola, where concave.
    gain = 0.0
    for g, c in ((gx, hxx), (gy, hyy)):
        if c < 0:
            gain += -0.5 * g * g / c
        elif g != 0 or c > 0:
            gain += abs(g) * h + 0.5 * abs(c) * h * h
    return gain, None


def _model(structure, loads, pts):
    pkg = _pkg()
    # Points as (layer, x, y, z) tuples: the model converts them once.
    return pkg.Model(structure, list(loads), pts)


def _run_models(models, method, client, threads, progress):
    """Analyse many models; returns a list of (frame, first row, end row) per model.

    Through ``layered.study`` (one stacked frame, the models in parallel) when the package has
    it, else one ``analyse`` per model.
    """
    if not models:
        return []
    pkg = _pkg()
    study = getattr(pkg, "study", None)
    if study is None and client is not None:
        raise RuntimeError("a Dask client needs layered.study, which this package lacks")
    if study is None or (len(models) == 1 and client is None):
        out = []
        for m in models:
            f = pkg.analyse(m, method=method, threads=threads)
            out.append((f, 0, len(f)))
        return out
    try:
        frame = study(models, method=method, client=client, threads=threads, progress=progress,
                      errors="raise")
    except (pkg.InputError, pkg.NumericError) as e:
        case = getattr(e, "case", None)
        if not isinstance(case, int):
            raise
        # The study's case numbers are internal: name the structure and the group instead.
        m = models[case]
        layers = ", ".join(f"E={l.E:g} nu={l.nu:g} h={l.h}" for l in m.structure.layers)
        wheels = ", ".join(f"P={l.P:g} kN at ({l.x:g}, {l.y:g})" for l in m.loads)
        message = str(e).split(": ", 1)[-1]
        # The refusal's item, field and bound go along; the internal case number does not.
        raise _engine.restated(e, f"structure [{layers}] under [{wheels}]: {message}",
                               drop=("case",)) from None
    # Cases are the models' positions, stacked in order.
    bounds = np.searchsorted(frame["case"].to_numpy(), np.arange(len(models) + 1))
    return [(frame, int(bounds[i]), int(bounds[i + 1])) for i in range(len(models))]


def _allowed(fn, response: float, E: float, check: str) -> float:
    """The allowed repetitions of a transfer function: positive, or inf for none."""
    N = float(fn(response, E))
    if not N > 0.0:
        raise ValueError(f"transfer function of check {check}: N must be positive (or inf), "
                         f"got {N!r} for response {response!r} and E = {E!r} MPa")
    return N


def _search_all(searches: list[_Search], method, client=None, threads=None, progress=False):
    # Every case in lockstep: one batch of models per round, each distinct point once.
    while True:
        live = [s for s in searches if not s.done]
        if not live:
            return
        reqs = [s.requests() for s in live]
        idx = [i for i, r in enumerate(reqs) if r]
        models = [_model(live[i].structure, live[i].loads, reqs[i]) for i in idx]
        results = _run_models(models, method, client, threads, progress)
        # Each quantity once per result frame, then sliced per case.
        memo: dict = {}
        got = {}
        for i, (frame, a, b) in zip(idx, results):
            vals = []
            for ch in live[i].checks:
                key = (id(frame), ch.quantity)
                if key not in memo:
                    memo[key] = np.asarray(ch.fn(frame), float)
                vals.append(memo[key][a:b])
            got[i] = vals
        for i, s in enumerate(live):
            s.feed(got.get(i))


def critical(structure, group, checks, method: str = "precise", threads: int | None = None,
             speed: float | None = None, temperature: float | None = None) -> pd.DataFrame:
    """Largest responses of one wheel group and where they occur.

    Parameters
    ----------
    structure : layered.Structure
    group : list of layered.Load
        The loads of one wheel group (e.g. ``layered.dual(25, 0.7, 340)``).
    checks : (quantity, location, layer) or a list of them
        ``quantity``: ``"exx_t"`` the larger principal horizontal strain (over both horizontal
        directions, from exx, eyy, gxy; tension positive), ``"ezz_c"`` the vertical
        compressive strain (compression positive), ``"sxx_t"`` / ``"szz_c"`` the stress
        analogues (MPa); also ``"exx_c"``, ``"sxx_c"``, and any result column with ``_t``
        (largest value) or ``_c`` (largest negated value), e.g. ``"e1_t"``.
        ``location``: ``"top"`` or ``"bottom"`` of the layer, or a depth in mm within it.
        ``layer``: 1-based layer number (1 = top).
    method : "precise" or "original"
    threads : int, optional
        Threads of each engine call (None: all CPUs).
    speed, temperature : float, optional
        For a structure with viscoelastic layers: km/h and degrees C; each such
        layer takes ``viscoelastic.elastic_structure``'s modulus (E_at the
        loading time at its mid-depth).

    Returns
    -------
    pandas.DataFrame
        One row per check: check, quantity, location, layer, value, x, y, z (mm) of the
        largest value, points (the points its search analysed). ``attrs["points"]`` is the
        number of distinct points analysed for all checks together.

    Notes
    -----
    The search evaluates every wheel's centre and edges, the midpoints between wheels and between
    axles, in every combination (in one quarter when the group is symmetric and the quantity is
    unchanged by the mirror). From the largest of these it refines on a 3 x 3 stencil whose step
    starts at half the smallest radius: the stencil moves to a larger value when it finds one,
    else the step halves and the peak of the quadratic through the stencil is tried next. It
    stops once the step was halved twice and that quadratic promises a rise of less than 0.1 %
    of the value. Each round is one engine call for all checks (one ``study`` of all cases in
    :func:`damage`). The value returned is the engine's at the returned point.
    """
    structure = _pkg().viscoelastic.for_design(structure, speed, temperature)
    s = _Search(structure, group, _parse_checks(structure, checks))
    _search_all([s], method, threads=threads)
    return s.result()


# ---------------------------------------------------------------------------------------------
# Traffic and damage
# ---------------------------------------------------------------------------------------------

def default_axles(p: float = 0.70, spacing: float = 300.0, axle_spacing: float = 1300.0,
                  shape: str = "uniform") -> dict[str, Callable[[float], list]]:
    """Builders from a load level to the wheel group of one axle type.

    The load level of a spectrum is the load of the whole axle group in kN. One end of the
    axle(s) is modelled (the wheels at the other end, some 1.8 m away, add little at the
    critical points and are left out), so each wheel carries the level divided by the number
    of wheels of the group:

    - ``"steering"``: single axle, single tyres: ``single(L / 2, p)``;
    - ``"single"``: single axle, dual tyres: ``dual(L / 4, p, spacing)``;
    - ``"tandem"``: ``tandem(L / 8, p, spacing, axle_spacing)``;
    - ``"tridem"``: ``tridem(L / 12, p, spacing, axle_spacing)``.

    Parameters
    ----------
    p : tyre pressure, MPa (the radius follows from the wheel load and p)
    spacing : centre distance of dual tyres, mm
    axle_spacing : distance between axles of a tandem or tridem, mm
    shape : contact pressure shape of the loads
    """
    pkg = _pkg()
    return {
        "steering": lambda L: pkg.single(L / 2.0, p, shape=shape),
        "single": lambda L: pkg.dual(L / 4.0, p, spacing, shape=shape),
        "tandem": lambda L: pkg.tandem(L / 8.0, p, spacing, axle_spacing, shape=shape),
        "tridem": lambda L: pkg.tridem(L / 12.0, p, spacing, axle_spacing, shape=shape),
    }


def design_life(annual_damage, growth: float = 0.0) -> float:
    """Years until the damage reaches 1 when the traffic grows by ``growth`` per year.

    The damage after T years is ``D1 ((1 + g)**T - 1) / g`` (D1 the first year's damage),
    so ``T = ln(1 + g / D1) / ln(1 + g)``; ``T = 1 / D1`` without growth. Infinite for D1 = 0.
    """
    D1 = np.asarray(annual_damage, dtype=float)
    if growth <= -1.0:
        raise ValueError(f"growth must be greater than -1 (a fraction per year), got {growth}")
    with np.errstate(divide="ignore", invalid="ignore"):
        if growth == 0.0:
            T = 1.0 / D1
        else:
            arg = 1.0 + growth / D1
            # With shrinking traffic the damage may never reach 1.
            T = np.where(arg > 0.0, np.log1p(growth / D1) / np.log1p(growth), np.inf)
        T = np.where(D1 > 0.0, T, np.inf)
    return T[()] if T.ndim == 0 else T


def _growth_factor(growth: float, years: float) -> float:
    # Sum of the yearly traffic over the design period in units of the first year.
    return float(years) if growth == 0.0 else math.expm1(years * math.log1p(growth)) / growth


def _spectrum_table(spectrum) -> pd.DataFrame:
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


def _seasons(seasons):
    pkg = _pkg()
    if isinstance(seasons, pkg.Structure):
        return [("1", seasons, 1.0)]
    out = []
    for i, s in enumerate(seasons):
        if not (isinstance(s, (tuple, list)) and len(s) in (2, 3)):
            raise ValueError("a season is (structure, fraction of the year) or (name, structure, fraction)")
        name, st, frac = (str(i + 1), *s) if len(s) == 2 else s
        if not isinstance(st, pkg.Structure):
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


_DEFAULT_TRANSFER = {"exx_t": asphalt_institute_fatigue, "eyy_t": asphalt_institute_fatigue,
                     "eh_t": asphalt_institute_fatigue, "ezz_c": asphalt_institute_rutting}


def _transfers(checks, transfer):
    if transfer is None:
        out = []
        for c in checks:
            f = _DEFAULT_TRANSFER.get(c[0])
            if f is None:
                raise ValueError(f"no default transfer function for {c[0]!r}: give transfer=")
            out.append(f)
        return out
    if callable(transfer):
        return [transfer] * len(checks)
    if isinstance(transfer, Mapping):
        out = []
        for c in checks:
            f = transfer.get(tuple(c), transfer.get(c[0]))
            if f is None:
                raise ValueError(f"transfer has no function for check {tuple(c)!r}")
            out.append(f)
        return out
    transfer = list(transfer)
    if len(transfer) != len(checks):
        raise ValueError(f"{len(transfer)} transfer functions for {len(checks)} checks")
    for f in transfer:
        if not callable(f):
            raise TypeError(f"transfer function {f!r} is not callable")
    return transfer


def _default_checks(checks, n_layers: int) -> list[tuple]:
    if checks is None:
        return [("exx_t", "bottom", 1), ("ezz_c", "top", n_layers)]
    if isinstance(checks, tuple) and len(checks) == 3 and isinstance(checks[0], str):
        checks = [checks]
    return [tuple(c) for c in checks]


def _growth_years(growth, years):
    growth, years = float(growth), float(years)
    if not growth > -1.0:
        raise ValueError(f"growth must be greater than -1 (a fraction per year), got {growth}")
    if not (years > 0.0 and math.isfinite(years)):
        raise ValueError(f"years must be > 0, got {years}")
    return growth, years


def _groups(table, axles):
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


def _key_structure(st):
    return (tuple((float(l.E), float(l.nu), None if l.h is None else float(l.h), float(l.slip))
                  for l in st.layers), st.base)


def _key_loads(loads):
    return tuple((float(l.P), float(l.a), float(l.x), float(l.y), l.shape) for l in loads)


@dataclass
class DesignResult:
    """Result of :func:`damage`.

    Attributes
    ----------
    frame : DataFrame
        One row per season x axle type x load level x check: season, fraction, axle, load (kN),
        check, response, x, y, z (mm, where the response is largest), E (MPa, the check layer's
        modulus), N (allowed repetitions), repetitions (per year, of this season's share),
        damage (per year).
    totals : DataFrame
        One row per check: damage (first year), damage_design (over ``years`` with growth), life (years).
    life : float
        Design life in years (the smallest over the checks).
    years, growth : the design period (years) and traffic growth (fraction per year).
    points : int
        Points analysed in all.
    """
    frame: pd.DataFrame
    totals: pd.DataFrame
    life: float
    years: float
    growth: float
    points: int

    def __repr__(self) -> str:
        t = self.totals.to_string(float_format=lambda v: f"{v:.6g}")
        return (f"DesignResult(life={self.life:.6g} years, years={self.years:g}, growth={self.growth:g}, "
                f"points={self.points})\n{t}")


def damage(seasons, spectrum, checks=None, transfer=None, growth: float = 0.0, years: float = 20,
           axles: Mapping[str, Callable[[float], list]] | None = None, method: str = "precise",
           client=None, threads: int | None = None, progress: bool = False,
           speed: float | None = None, temperature=None) -> DesignResult:
    """Miner's damage of a traffic spectrum over the seasons of the year, and the design life.

    Parameters
    ----------
    seasons : list of (Structure, fraction) or (name, Structure, fraction), or one Structure
        The pavement of each season (typically the asphalt and subgrade moduli differ) and the
        share of the year it lasts; the shares sum to 1.
    spectrum : DataFrame with columns axle, load, repetitions, or rows (axle, load, repetitions)
        Axle type (a key of ``axles``), load level in kN of the whole axle group, repetitions per
        year (the first year's traffic).
    checks : list of (quantity, location, layer), optional
        As for :func:`critical`. Default: ``("exx_t", "bottom", 1)`` and ``("ezz_c", "top", n)``
        with n the last layer.
    transfer : callable, list of callables (one per check) or dict, optional
        ``N = f(response, E)`` with E the modulus (MPa) of the check's layer in the season; a dict
        is keyed by check tuple or quantity. Default: :func:`asphalt_institute_fatigue` for
        ``exx_t`` and :func:`asphalt_institute_rutting` for ``ezz_c``.
    growth : float
        Traffic growth per year as a fraction (0.03 = 3 %).
    years : float
        Design period in years.
    axles : dict of axle type -> callable(load level kN) -> list of Load, optional
        How an axle type and load level map to a wheel group; default :func:`default_axles`.
    method, client, threads, progress
        Passed to the engine: ``layered.study`` runs the cases of each search round in parallel
        (on a Dask client if given).
    speed, temperature : optional
        For seasons with viscoelastic layers: km/h, and degrees C (one value, or one per
        season), as for :func:`critical`.

    Returns
    -------
    DesignResult
        ``damage`` per year of season's share is ``fraction * repetitions / N``; the life solves
        ``D1 ((1 + g)**T - 1) / g = 1`` (``T = 1 / D1`` without growth).
    """
    seasons = _seasons(seasons)
    temps = temperature if isinstance(temperature, (list, tuple)) else [temperature] * len(seasons)
    if len(temps) != len(seasons):
        raise ValueError(f"temperature: {len(temps)} values for {len(seasons)} seasons")
    seasons = [(n, _pkg().viscoelastic.for_design(st, speed, T), f) for (n, st, f), T in zip(seasons, temps)]
    table = _spectrum_table(spectrum)
    axles = default_axles() if axles is None else axles
    checks = _default_checks(checks, len(seasons[0][1].layers))
    fns = _transfers(checks, transfer)
    growth, years = _growth_years(growth, years)
    groups, reps = _groups(table, axles)

    searches: dict[tuple, _Search] = {}
    plan = []
    for sname, st, frac in seasons:
        parsed = _parse_checks(st, checks)
        for (axle, load), g in groups.items():
            key = (_key_structure(st), _key_loads(g))
            if key not in searches:
                searches[key] = _Search(st, g, parsed)
            plan.append((sname, st, frac, axle, load, key))
    _search_all(list(searches.values()), method, client=client, threads=threads, progress=progress)
    crit = {k: s.found() for k, s in searches.items()}
    check_names = [c.name for c in next(iter(searches.values())).checks]

    rows = []
    for sname, st, frac, axle, load, key in plan:
        for k, chk in enumerate(checks):
            value, x, y, z = crit[key][k]
            E = float(st.layers[chk[2] - 1].E)
            N = _allowed(fns[k], value, E, check_names[k])
            n = frac * reps[(axle, load)]
            d = n / N if n > 0.0 else 0.0
            rows.append((sname, frac, axle, load, check_names[k], value, x, y, z, E, N, n, d))
    frame = pd.DataFrame(rows, columns=["season", "fraction", "axle", "load", "check", "response",
                                        "x", "y", "z", "E", "N", "repetitions", "damage"])
    frame.attrs["units"] = {"load": "kN", "x": "mm", "y": "mm", "z": "mm", "E": "MPa",
                            "response": "strain (m/m) or stress (MPa)", "repetitions": "per year",
                            "damage": "per year"}
    totals = _totals(frame, check_names, growth, years)
    life = float(totals["life"].min())
    points = sum(len(s.cache) for s in searches.values())
    return DesignResult(frame, totals, life, years, growth, points)


def _totals(frame, check_names, growth, years):
    # Sum in the frame's row order per check (a fixed order, so the sums are reproducible).
    D1 = frame.groupby("check", sort=False)["damage"].sum().reindex(check_names)
    t = pd.DataFrame({"damage": D1.to_numpy(float)}, index=pd.Index(check_names, name="check"))
    t["damage_design"] = t["damage"] * _growth_factor(growth, years)
    t["life"] = design_life(t["damage"].to_numpy(float), growth)
    return t


# ---------------------------------------------------------------------------------------------
# Reliability
# ---------------------------------------------------------------------------------------------

def _season_factors(seasons, n_layers: int):
    """(name, factors on the layers' moduli, fraction) of each season."""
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
    """
    frame: pd.DataFrame
    probability: float
    years: float
    points: int

    def __repr__(self) -> str:
        life = self.frame["life"]
        return (f"ReliabilityResult(n={len(self.frame)}, P(life > {self.years:g} years)={self.probability:.4g}, "
                f"mean life={float(life.mean()):.6g} years, median={float(life.median()):.6g} years, "
                f"points={self.points})")


def reliability(ranges, n: int, seed, spectrum, seasons=None, checks=None, transfer=None,
                growth: float = 0.0, years: float = 20, axles=None, sampling: str = "sobol",
                method: str = "precise", client=None, threads: int | None = None,
                progress: bool = False) -> ReliabilityResult:
    """Distribution of damage and life over structures drawn from distributions (Monte Carlo).

    Parameters
    ----------
    ranges : sequence of per-layer mappings, as ``layered.sample`` takes them
        One mapping per layer with ``E`` (MPa), ``nu``, ``h`` (mm; None for the half-space), ``slip``;
        each a number, a range ``(low, high)`` (uniform) or a frozen scipy.stats distribution.
    n : int
        Number of draws (a power of 2 keeps a Sobol' sequence balanced).
    seed : int or numpy Generator
        The same seed gives the same draws and the same frame.
    spectrum, checks, transfer, growth, years, axles, method, client, threads, progress
        As for :func:`damage`. The searches of all draws run together, one batch per round.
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
    pkg = _pkg()
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1:
        raise ValueError(f"n must be a positive int, got {n!r}")
    structures = pkg.sample(ranges, int(n), seed, method=sampling)
    n_layers = len(structures[0].layers)
    factors = _season_factors(seasons, n_layers)
    table = _spectrum_table(spectrum)
    axles = default_axles() if axles is None else axles
    checks = _default_checks(checks, n_layers)
    fns = _transfers(checks, transfer)
    growth, years = _growth_years(growth, years)
    groups, reps = _groups(table, axles)

    searches: dict[tuple, _Search] = {}
    plans = []
    for st0 in structures:
        plan = []
        for _, f, frac in factors:
            st = st0 if np.all(f == 1.0) else st0.with_moduli([E * fi for E, fi in zip(st0.moduli, f)])
            pc = _parse_checks(st, checks)
            for ag, g in groups.items():
                key = (_key_structure(st), _key_loads(g))
                if key not in searches:
                    searches[key] = _Search(st, g, pc)
                plan.append((st, frac, ag, key))
        plans.append(plan)
    _search_all(list(searches.values()), method, client=client, threads=threads, progress=progress)
    crit = {k: [f[0] for f in s.found()] for k, s in searches.items()}
    check_names = [c.name for c in next(iter(searches.values())).checks]
    varying = varying_fields(ranges)
    rows = []
    for st0, plan in zip(structures, plans):
        D = np.zeros(len(checks))
        for st, frac, ag, key in plan:
            vals = crit[key]
            nrep = frac * reps[ag]
            for k, chk in enumerate(checks):
                N = _allowed(fns[k], float(vals[k]), float(st.layers[chk[2] - 1].E), check_names[k])
                D[k] += nrep / N if nrep > 0.0 else 0.0
        row = {f"{f}{i + 1}": float(getattr(st0.layers[i], f)) for i, f in varying}
        for k, c in enumerate(check_names):
            row[f"damage[{c}]"] = D[k]
        row["life"] = float(np.min(design_life(D, growth)))
        rows.append(row)
    frame = pd.DataFrame(rows)
    frame.attrs["units"] = {"E": "MPa", "h": "mm", "damage": "first year", "life": "years"}
    prob = float(np.mean(frame["life"].to_numpy(float) > years))
    points = sum(len(s.cache) for s in searches.values())
    return ReliabilityResult(frame, prob, years, points)
