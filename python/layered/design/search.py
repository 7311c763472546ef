"""The critical responses of a check: which quantity, where, and the search for its largest value.

A check is ``(quantity, location, layer)``; :func:`critical` finds the largest value of each check
under one wheel group; :func:`damage <layered.design.damage>` runs the searches of all its cases
together, one engine call per round.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
import pandas as pd

from .. import _engine
from .._engine import InputError, NumericError
from ..analysis import analyse
from ..model import Model, Structure, _as_loads, _typed_frame
from ..study import study
from ..viscoelastic import for_design

__all__ = ["critical", "describe"]

# Relative change of the largest value below which the refinement stops (0.1 %).
_RTOL = 1.0e-3
# The refinement step is halved at least this many times before the change may stop it.
_MIN_HALVINGS = 2
# Bound on refinement rounds (a step of a / 2**40 is far below any meaningful position).
_MAX_ROUNDS = 40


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
    if not isinstance(structure, Structure):
        raise ValueError(f"a design check needs a layered.Structure, got {type(structure).__name__}")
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
        # The group's loads as a model takes them (one pressure shape), checked once.
        self.loads = _as_loads(loads)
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
    """A model of the search's own points (layer, x, y, z).

    Its structure and loads were checked once, when the search began (``_Search``), and its
    points come from the wheels' positions: built without the model's checks, which would cost
    as much as the engine on these small models (and take a stencil a few mm around a wheel's
    centre for coordinates given in metres).
    """
    return Model._checked_parts(structure, loads, _typed_frame(*zip(*pts)))


def _run_models(models, method, client, threads, progress):
    """Analyse many models; returns a list of (frame, first row, end row) per model.

    One ``layered.study`` (one stacked frame, the models in parallel); a single model without a
    client goes to ``analyse`` directly.
    """
    if not models:
        return []
    if len(models) == 1 and client is None:
        f = analyse(models[0], method=method, threads=threads)
        return [(f, 0, len(f))]
    try:
        frame = study(models, method=method, client=client, threads=threads, progress=progress,
                      errors="raise")
    except (InputError, NumericError) as e:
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


def critical(structure, group, checks, method: str = "precise", threads: int | None = None, *,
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
        For a structure with viscoelastic layers: km/h and degrees C; each such layer takes
        ``viscoelastic.elastic_structure``'s modulus (E_at the loading time at its mid-depth).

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
    structure = for_design(structure, speed, temperature)
    s = _Search(structure, group, _parse_checks(structure, checks))
    _search_all([s], method, threads=threads)
    return s.result()


# ---------------------------------------------------------------------------------------------
# The response along the wheel path (for counting the axles of a group)
# ---------------------------------------------------------------------------------------------

# Points between neighbouring axles at which the response along the path is evaluated.
_PATH_POINTS = 9


def path_profiles(searches: list[_Search], rows_of, method, client=None, threads=None, progress=False):
    """The response of each check along the direction of travel through its critical point.

    For a group of several axles (rows of wheels at distinct y, ``rows_of(loads)``), the line
    x = x* through the critical point (x*, y*) is evaluated at the critical offset d = y* - y_k
    from every axle, on either side (y_i - d and y_i + d: the peak of an axle at either end of a
    symmetric group), and at ``_PATH_POINTS`` points between neighbouring axles (the valleys);
    ``search.profiles[k]`` holds those values in order of y (None for a one-axle group). One
    engine batch for all searches.
    """
    models, owners = [], []
    for s in searches:
        rows = rows_of(s.loads)
        s.profiles = None
        if len(rows) < 2:
            continue
        pts, spans = [], []
        for ch, st in zip(s.checks, s.state):
            x, y = st["xy"]
            d = y - rows[int(np.argmin(np.abs(rows - y)))]
            ys = {float(y)}
            for i, r in enumerate(rows):
                ys.update((float(r - d), float(r + d)))
                if i + 1 < len(rows):
                    ys.update(np.linspace(r, rows[i + 1], _PATH_POINTS + 2)[1:-1].tolist())
            ys = sorted(ys)
            at = ys.index(float(y))
            spans.append((len(pts), len(pts) + len(ys), at))
            pts.extend((ch.layer, float(x), float(v), ch.z) for v in ys)
        models.append(_model(s.structure, s.loads, pts))
        owners.append((s, spans))
    results = _run_models(models, method, client, threads, progress)
    memo: dict = {}
    for (s, spans), (frame, a, b) in zip(owners, results):
        s.profiles = []
        for (lo, hi, at), ch, st in zip(spans, s.checks, s.state):
            key = (id(frame), ch.quantity)
            if key not in memo:
                memo[key] = np.asarray(ch.fn(frame), float)
            v = memo[key][a:b][lo:hi].copy()
            v[at] = st["best"]      # the peak as the search found it (the same point)
            s.profiles.append(v)


# ---------------------------------------------------------------------------------------------
# A check in words
# ---------------------------------------------------------------------------------------------

_WORDS = {"eh_t": "horizontal tensile strain", "eh_c": "horizontal compressive strain",
          "sh_t": "horizontal tensile stress", "sh_c": "horizontal compressive stress",
          "ezz_t": "vertical tensile strain", "ezz_c": "vertical compressive strain",
          "szz_t": "vertical tensile stress", "szz_c": "vertical compressive stress",
          "uz_t": "deflection", "ev_c": "volumetric compression", "ev_t": "volumetric expansion",
          "e1_t": "major principal strain", "s1_t": "major principal stress"}
for _a, _b in (("exx", "eh"), ("eyy", "eh"), ("sxx", "sh"), ("syy", "sh")):
    for _s in ("_t", "_c"):
        _WORDS[_a + _s] = _WORDS[_b + _s]


def describe(check, structure=None) -> str:
    """A check in words, e.g. ``"horizontal tensile strain, bottom of the asphalt (layer 1)"``.

    Parameters
    ----------
    check : (quantity, location, layer) or a check name such as ``"exx_t bottom 1"``
    structure : layered.Structure, optional
        Gives the layer's material (``Layer.material``) when it is known.
    """
    if isinstance(check, str):
        q, where, layer = check.split(" ")
        where = where[2:] if where.startswith("z=") else where
        layer = int(layer)
    else:
        q, where, layer = check
    if q in _WORDS:
        what = _WORDS[q]
    else:
        base, _, sense = q.rpartition("_")
        what = f"{base} ({'largest value' if sense == 't' else 'largest compression'})"
    material = None
    if structure is not None and 1 <= int(layer) <= len(structure.layers):
        material = structure.layers[int(layer) - 1].material
    of = f"the {material} (layer {layer})" if material else f"layer {layer}"
    if where in ("top", "bottom"):
        at = f"{where} of {of}"
    else:
        at = f"{float(where):g} mm deep in {of}"
    return f"{what}, {at}"
