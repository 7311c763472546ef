"""Loads moving at constant speed over layers of linear viscoelastic materials.

The method (exact for linear viscoelasticity with constant Poisson's ratios):

1. Correspondence. The Laplace transform at real s of the response to loads
   applied at t = 0 and held is (1/s) times the elastic response of the same
   structure with moduli s Ebar_i(s) (positive reals for a Prony series;
   elastic layers keep E). The precise engine solves these elastic problems
   for a set of s at once (``_engine.analyse_moduli``), in each load's
   cylindrical frame (points at distance r on the x axis).
2. Inversion. Each step response H(r, t) is a Dirichlet series
   c_inf + sum_j c_j exp(-t / rho_j), fitted by weighted least squares to
   s Hbar(s) = c_inf + sum_j c_j s rho_j / (1 + s rho_j) at s = 1/rho_j, at
   the geometric midpoints and at s = 0 and infinity (Schapery's collocation,
   oversampled). The rho_j are the retardation times of the materials in the
   history's time range, with a fill of three per decade where they leave
   gaps: a structure of one creep compliance is then represented exactly.
3. Superposition. The response of the moving load is the Stieltjes integral
   of the step response along the path; with exponentials it is a
   recursion over time steps, exact for coefficients linear between steps
   (steps of 1/16 of the load radius of travel).
"""

from __future__ import annotations

import math
import numbers

import numpy as np
import pandas as pd
from scipy.interpolate import CubicSpline

from . import _engine
from .analysis import COLUMNS, CSV_COLUMNS, PRINCIPAL_COLUMNS, UNITS
from .model import Model, Structure
from .viscoelastic import Material

__all__ = ["moving"]

# Engine value columns of a point at (r, 0, z) under a load at the origin:
# u_r, u_z, sigma_r, sigma_theta, sigma_z, tau_rz, eps_r, eps_theta, eps_z,
# gamma_rz, volumetric strain.
_CYL = (3, 5, 6, 7, 8, 10, 12, 13, 14, 16, 18)
_CART = ("ux", "uy", "uz", "sxx", "syy", "szz", "sxy", "sxz", "syz",
         "exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev")
_FRAME_INDEX = pd.Index(("time", "travel") + tuple(COLUMNS))
assert tuple(COLUMNS[:3]) + _CART + ("w_vol", "w_dist", "w_total", "layer") + tuple(PRINCIPAL_COLUMNS) \
    == tuple(COLUMNS)
# Settings, chosen by measurement (see the guide page): the errors they
# leave are about 1e-3 of a pulse's peak.
_FILL_PER_DECADE = 3  # Dirichlet times per decade where the materials leave gaps
_MAX_DIRECT = 48  # distinct distances of a depth up to which no interpolation is made
_GRID_NODES = 24  # distances of a depth for the splines in r (see _grading)
# Decades of Dirichlet times beyond the history's range; the spectrum beyond
# enters by the impulse and ramp terms.
_MARGIN = 2.0
_MIDPOINTS = "core"  # collocation also between the Dirichlet times within the history's range
_STEPS_PER_RADIUS = 16  # integrator steps per load radius of travel
_MODULUS_PER_DECADE = 6  # Chebyshev nodes in log E of one viscoelastic material (0: none)

def _basis(times_lo: float, times_hi: float, retardation: np.ndarray, spectrum) -> np.ndarray:
    """Dirichlet times: the materials' retardation times in range, filled to three per decade.

    The range is the history's, _MARGIN decades wider, but no wider than the
    materials' spectrum (a decade beyond their shortest relaxation and
    longest retardation times), where the structure's lies: a term beyond it
    would take a coefficient the data cannot fix.
    """
    lo = max(math.log10(times_lo) - _MARGIN, math.log10(spectrum[0]) - 1)
    hi = min(math.log10(times_hi) + _MARGIN, math.log10(spectrum[1]) + 1)
    hi = max(hi, lo + 1)
    own = np.sort(np.log10(retardation[(retardation > 10 ** lo) & (retardation < 10 ** hi)]))
    kept = []
    for v in own:
        if not kept or v - kept[-1] > 0.02:
            kept.append(float(v))
    edges = [lo] + kept + [hi]
    out = list(kept)
    for a, b in zip(edges[:-1], edges[1:]):
        n = int(math.floor((b - a) * _FILL_PER_DECADE))
        for i in range(1, n + 1):
            out.append(a + (b - a) * i / (n + 1))
    out += [lo, hi]
    return 10.0 ** np.unique(np.round(np.array(out), 12))


def _collocation(rho: np.ndarray, core=(0.0, np.inf)) -> np.ndarray:
    """Real s of the fit: 1/rho_j, one beyond each end, and the geometric midpoints
    between Dirichlet times within the history's range ``core`` (twice oversampled there)."""
    ls = np.sort(-np.log10(rho))
    mids = 0.5 * (ls[:-1] + ls[1:])
    if _MIDPOINTS == "core":
        mids = mids[(mids <= -math.log10(core[0]) + 1) & (mids >= -math.log10(core[1]) - 1)]
    elif not _MIDPOINTS:
        mids = np.zeros(0)
    return 10.0 ** np.sort(np.concatenate([ls, mids, [ls[0] - 0.5, ls[-1] + 0.5]]))


def _fit(values: np.ndarray, s: np.ndarray, rho: np.ndarray, fast: bool, slow: bool,
         stiffness: np.ndarray):
    """Coefficients (1 + J + fast + slow, nodes, 11) of the step responses.

    values: (n_s + 2, nodes, 11), s Hbar at [s..., 0, infinity]. Beyond the
    Dirichlet times the structure's spectrum enters by its first-order
    terms: faster ones, invisible but for c s rho at s << 1/rho, as
    ``fast``: s rho_0 (an impulse rho_0 delta(t)); slower ones, c (1 - 1/(s rho))
    at s >> 1/rho, as ``slow``: 1/(s rho_J) (a ramp t / rho_J). The limit s = 0
    (infinity) is a row of the fit where nothing slower (faster) is left.
    Rows of displacements and strains are weighted by ``stiffness`` (a modulus
    of the transformed problem at each row), which makes them of one size from
    the glassy to the relaxed end; stresses, of one size already, are not.
    One least-squares solve per group.
    """
    sr = s[:, None] * rho[None, :]
    cols = [np.ones((s.size, 1)), sr / (1 + sr)]
    if fast:
        cols.append((s * rho[0])[:, None])
    if slow:
        cols.append((1.0 / (s * rho[-1]))[:, None])
    A = np.hstack(cols)
    vals, w = [values[:s.size]], [stiffness[:s.size]]
    if not slow:  # s = 0: only the constant
        A = np.vstack([A, np.hstack([[1.0], np.zeros(A.shape[1] - 1)])])
        vals.append(values[s.size:s.size + 1])
        w.append(stiffness[s.size:s.size + 1])
    if not fast:  # s = infinity: the constant and every exponential
        row = np.ones(A.shape[1])
        row[1 + rho.size:] = 0.0
        A = np.vstack([A, row])
        vals.append(values[s.size + 1:])
        w.append(stiffness[s.size + 1:])
    values, stiffness = np.concatenate(vals), np.concatenate(w)
    coef = np.empty((A.shape[1],) + values.shape[1:])
    for cols in ([0, 1, 6, 7, 8, 9, 10], [2, 3, 4, 5]):
        Y = values[:, :, cols].reshape(A.shape[0], -1)
        wt = stiffness / stiffness.max() if cols[0] == 0 else np.ones(A.shape[0])
        x, *_ = np.linalg.lstsq(A * wt[:, None], Y * wt[:, None], rcond=1e-13)
        coef[:, :, cols] = x.reshape((A.shape[1], values.shape[1], len(cols)))
    return coef, float(np.linalg.cond(A))


def _grading(a: float, z: float) -> tuple[int, float]:
    """Number of distances and width of their grading about the load's edge at depth z.

    The responses vary about the edge on the scale of the depth; on the
    surface the edge is split instead. Measured interpolation errors (of a
    component's largest value): 1e-3 or less at 20 distances for depths of
    about a radius, 32 for depths down to a/15, 24 on the surface.
    """
    if z == 0:
        return _GRID_NODES, 0.25 * a
    w = 0.5 * z + min(0.125 * a, 0.5 * z)
    n = _GRID_NODES + 8 if z < 0.5 * a else (_GRID_NODES - 4 if z < 2 * a else _GRID_NODES - 8)
    return n, w


def _r_nodes(rmin: float, rmax: float, a: float, z: float) -> np.ndarray:
    """Distances where the step responses are computed for interpolation: uniform in
    u = asinh((r - a) / w), dense about the load's edge, geometric far from it."""
    n, w = _grading(a, z)
    u = np.linspace(math.asinh((rmin - a) / w), math.asinh((rmax - a) / w), n)
    r = a + w * np.sinh(u)
    r[0], r[-1] = rmin, rmax
    return np.unique(np.clip(r, 0.0, None))


def moving(structure: Structure, loads, points, speed: float, times, temperature=None,
           method: str = "precise", threads: int | None = None, quasi_elastic: bool = False,
           until: float | None = None, strain_unit: str = "strain") -> pd.DataFrame:
    """Time histories at points under loads moving along +x over a viscoelastic structure.

    Parameters
    ----------
    structure : Structure
        Layers with elastic moduli or `layered.viscoelastic` materials;
        Poisson's ratios constant in time.
    loads : Load or sequence of Load (or wheel groups)
        As placed at t = 0; all applied at t = 0.
    points : DataFrame or sequence of (layer, x, y, z)
        As for `Model`.
    speed : float
        km/h along +x; 0 for loads standing still (a creep test).
    times : sequence of float
        Times (s) >= 0, non-decreasing.
    temperature : float, optional
        Degrees C, for the materials' shifts; None: their reference.
    method : {"precise"}
        The elastic engine of the transformed problems.
    threads : int, optional
        Threads (None or 0: every CPU); the numbers do not depend on it.
    quasi_elastic : bool
        Instead of the exact method, the quasi-elastic approximation: at
        time t an elastic analysis with E = 1 / D(t) in every viscoelastic
        layer and the loads where they are at t (one analysis per time).
    until : float, optional
        Time (s) at which the loads are lifted (recovery after it).
    strain_unit : {"strain", "micro"}
        As for `analyse`: strains as they are or in microstrain.

    Returns
    -------
    pandas.DataFrame
        One row per time and point (points in model order within each
        time): ``time`` (s), ``travel`` (mm, of the loads since t = 0), then
        the columns of `analyse` (``x, y, z`` of the point as given). The
        principal strains ``e1..e3`` and shear strains ``gamma1..gamma3`` are
        those of the strain tensor (not Hooke's law of the principal
        stresses); the strain-energy columns (``w_*``) are NaN: a
        viscoelastic solid stores no energy function of its state.
        ``attrs`` holds ``units``, ``speed``, ``temperature``, ``method``,
        ``terms`` (the Dirichlet times), ``condition`` (of the fit's matrix)
        and ``analyses`` (elastic problems solved).
    """
    if not isinstance(structure, Structure):
        raise ValueError(f"moving: structure must be a Structure, got {structure!r}")
    if method != "precise":
        raise ValueError(f"moving: method must be 'precise' (the transformed problems need the "
                         f"precise engine), got {method!r}")
    if isinstance(speed, bool) or not isinstance(speed, numbers.Real) or not (speed >= 0) \
            or not math.isfinite(speed):
        raise ValueError(f"moving: speed must be a finite number >= 0 (km/h), got {speed!r}")
    try:
        times = np.array(times, dtype=float).reshape(-1)
    except (TypeError, ValueError):
        raise ValueError(f"moving: times must be a sequence of numbers (s), got {times!r}") from None
    if times.size == 0 or not np.all(np.isfinite(times)) or np.any(times < 0) \
            or np.any(np.diff(times) < 0):
        raise ValueError("moving: times must be finite, >= 0 and non-decreasing (s)")
    if until is not None:
        if isinstance(until, bool) or not isinstance(until, numbers.Real) or not (until > 0) \
                or not math.isfinite(until):
            raise ValueError(f"moving: until must be None or a time > 0 (s), got {until!r}")
        until = float(until)
    threads = _engine.threads_of(threads, "moving")
    strain_unit = _engine.strain_unit_of(strain_unit, "moving")
    if not isinstance(quasi_elastic, bool):
        raise ValueError(f"moving: quasi_elastic must be True or False, got {quasi_elastic!r}")
    visco = [isinstance(l.E, Material) for l in structure.layers]
    glassy = structure.with_moduli([l.E.E_glassy if v else l.E for l, v in zip(structure.layers, visco)])
    model = Model(glassy, loads, points)  # checks loads and points
    # The transformed problems are solved for vertical loads over slip-rate
    # interfaces only: refuse what they would otherwise drop.
    for j, load in enumerate(model.loads):
        if load.horizontal:
            raise ValueError(f"moving: load {j + 1} has a horizontal force (Qx, Qy); moving loads "
                             "are vertical only")
    for i, layer in enumerate(structure.layers):
        if layer.shear_spring is not None:
            raise ValueError(f"moving: Structure.layers[{i}] has a shear spring; moving loads take "
                             "interfaces as slip rates only")
    for l in structure.layers:
        if isinstance(l.E, Material):
            l.E.log_shift(temperature)  # refuses a temperature without shift
    v = float(speed) / 3.6 * 1000.0  # mm/s
    if quasi_elastic:
        out, info = _quasi_elastic(structure, visco, model, v, times, temperature, threads, until)
    else:
        out, info = _exact(structure, visco, model, v, times, temperature, threads, until)
    n = len(model.points)
    # One block of doubles, then the layer as integers: the cheapest frame to build.
    k = times.size * n
    point_layers, xyz = _engine.point_arrays(model.points)
    flat = out.reshape(k, len(_CART))
    principal = _engine.principal_states(
        np.ascontiguousarray(flat[:, 3:9]), np.ascontiguousarray(flat[:, 9:15]))
    layer = np.tile(point_layers.astype(np.int64), times.size)
    block = np.concatenate([
        np.repeat(times, n)[:, None], np.repeat(v * times, n)[:, None], np.tile(xyz, (times.size, 1)),
        flat, np.full((k, 3), np.nan), layer[:, None], principal], axis=1)
    frame = pd.DataFrame(block, columns=_FRAME_INDEX, copy=False)
    frame["layer"] = layer
    units = {"time": "s", "travel": "mm"}
    units.update({c: UNITS[c] for c in COLUMNS})
    frame.attrs.update({"units": units, "speed": float(speed), "temperature": temperature,
                        "method": "quasi-elastic" if quasi_elastic else method, **info})
    _engine.scale_strains(frame, strain_unit)
    return frame


def _moduli(structure, visco, s, temperature) -> np.ndarray:
    """(len(s) + 2, layers) moduli: s Ebar(s) at each s, then at s = 0 and s = infinity."""
    rows = []
    for l, is_ve in zip(structure.layers, visco):
        if is_ve:
            col = np.concatenate([l.E.operational_modulus(s, temperature), [l.E.E_relaxed, l.E.E_glassy]])
        else:
            col = np.full(s.size + 2, l.E)
        rows.append(col)
    return np.ascontiguousarray(np.column_stack(rows))


def _chebyshev_lobatto(x: np.ndarray, y: np.ndarray, q: np.ndarray) -> np.ndarray:
    """The interpolating polynomial of values y (n, m) at the Chebyshev-Lobatto points x
    (cos(pi j/(n-1))), at q in [-1, 1]: the barycentric formula with its closed-form weights
    (-1)^j, halved at the ends; a node itself takes its value."""
    n = x.size
    w = np.where(np.arange(n) % 2 == 0, 1.0, -1.0)
    w[0] *= 0.5
    w[-1] *= 0.5
    d = q[:, None] - x[None, :]
    hit = d == 0.0
    C = w / np.where(hit, 1.0, d)
    rows = hit.any(axis=1)
    C[rows] = hit[rows].astype(float)  # a node takes its own value
    return (C @ y) / C.sum(axis=1)[:, None]


def _transformed(moduli, visco, layers, shape, load, point_layers, points, base, threads,
                 needed=None):
    """Values (rows, k, 22) of the transformed problems with the rows of ``moduli``, and the
    number of elastic problems solved. Rows not ``needed`` (a mask) are NaN.

    Where every viscoelastic layer has one modulus in each row (one material),
    the values are a smooth (analytic) function of that one modulus: they are
    solved at Chebyshev-Lobatto nodes in log E over the rows' range
    (_MODULUS_PER_DECADE per decade, 4 more; the ends are the rows' extreme
    moduli themselves) and interpolated to the rows. Measured against the
    rows solved each: 2e-5 of a component's largest value with 16 nodes over
    3.5 decades, 1e-6 with 20, 6e-5 with 8 over 1.5; the histories do not
    change beyond 1e-5 of their peaks.
    """
    rows = moduli.shape[0]
    if needed is not None and not np.all(needed):
        out = np.full((rows, points.shape[0], 22), np.nan)
        part, count = _transformed(np.ascontiguousarray(moduli[needed]), visco, layers, shape, load,
                                   point_layers, points, base, threads)
        out[needed] = part
        return out, count
    ve = moduli[:, np.array(visco)]
    if _MODULUS_PER_DECADE and ve.shape[1] and np.all(ve == ve[:, :1]):
        lo, hi = np.log(ve[:, 0].min()), np.log(ve[:, 0].max())
        n = int(math.ceil(_MODULUS_PER_DECADE * (hi - lo) / math.log(10.0))) + 4
        if hi > lo and n < rows:
            x = np.cos(np.pi * np.arange(n) / (n - 1))
            logE = 0.5 * (lo + hi) + 0.5 * (hi - lo) * x
            logE[0], logE[-1] = hi, lo
            q = np.clip((2.0 * np.log(ve[:, 0]) - (lo + hi)) / (hi - lo), -1.0, 1.0)
            q[np.log(ve[:, 0]) == hi] = 1.0
            q[np.log(ve[:, 0]) == lo] = -1.0
            nodes = np.tile(moduli[-1], (n, 1))
            nodes[:, np.array(visco)] = np.exp(logE)[:, None]
            nodes[0, np.array(visco)] = ve[:, 0].max()
            nodes[-1, np.array(visco)] = ve[:, 0].min()
            vals = _engine.analyse_moduli(np.ascontiguousarray(nodes), layers, shape, load, point_layers,
                                          points, base, threads)
            out = _chebyshev_lobatto(x, vals.reshape(n, -1), q)
            return out.reshape((rows,) + vals.shape[1:]), n
    return _engine.analyse_moduli(moduli, layers, shape, load, point_layers, points, base, threads), rows


def _time_grid(times, v, a_min, until, crossings=()):
    """Internal times: the asked ones, steps of a/16 of travel while moving, and the lifting.

    ``crossings``: times at which a load's edge passes a surface point, where
    the contact pressure and the surface strains jump: a pair of samples just
    before and after each, so that the superposition takes the jump whole.
    """
    t_max = float(times[-1])
    grid = [times]
    end = min(t_max, until) if until is not None else t_max
    if v > 0 and t_max > 0:
        # Each interval between the asked times (and 0, the lifting) in equal
        # steps of at most dt.
        dt = max(a_min / _STEPS_PER_RADIUS / v, end / 200000)
        knots = np.unique(np.concatenate([[0.0], times[times <= end], [end]]))
        width = np.diff(knots)
        m = np.maximum(np.ceil(width / dt).astype(np.int64), 1)
        inner = m - 1
        first = np.repeat(np.cumsum(inner) - inner, inner)
        j = np.arange(int(inner.sum())) - first + 1  # 1 .. m - 1 within each interval
        grid.append(np.repeat(knots[:-1], inner) + np.repeat(width, inner) * j / np.repeat(m, inner))
        eps = 1e-9 * a_min / v
        for tc in crossings:
            if eps < tc < end - eps:
                grid.append([tc - eps, tc + eps])
    grid.append([0.0])
    if until is not None and until <= t_max:
        grid.append([until])
    return np.unique(np.concatenate(grid))


def _exact(structure, visco, model, v, times, temperature, threads, until):
    loads = model.loads
    layer, xyz = _engine.point_arrays(model.points)
    npts = xyz.shape[0]
    out = np.zeros((times.size, npts, len(_CART)))
    if npts == 0 or not loads:
        return out, {"terms": [], "condition": 1.0, "analyses": 0}
    radii = sorted({l.a for l in loads})
    crossings = []
    if v > 0:
        for k in range(npts):
            if layer[k] == 1 and xyz[k, 2] == 0.0:
                for l in loads:
                    dy = xyz[k, 1] - l.y
                    if abs(dy) < l.a:
                        w = math.sqrt(l.a * l.a - dy * dy)
                        crossings += [(xyz[k, 0] - l.x - w) / v, (xyz[k, 0] - l.x + w) / v]
    tgrid = _time_grid(times, v, min(radii), until, crossings)
    # The shortest time that matters: the first asked, or the loads' passage
    # over their radius (faster terms follow the load: the impulse term).
    positive = times[times > 0]
    if v > 0:
        positive = np.concatenate([positive, [min(radii) / v]])
    t_lo = float(positive.min()) if positive.size else 1.0
    t_hi = max(float(times[-1]), t_lo)
    lam = np.concatenate([l.E.retardation_times(temperature) for l, ve in
                          zip(structure.layers, visco) if ve] + [np.zeros(0)])
    taus = np.concatenate([l.E.relaxation_times(temperature) for l, ve in
                           zip(structure.layers, visco) if ve] + [np.zeros(0)])
    spectrum = (float(taus.min()), float(lam.max())) if lam.size else (1.0, 1.0)
    rho = _basis(t_lo, t_hi, lam, spectrum) if any(visco) else np.zeros(0)
    # What of the materials' spectrum lies beyond the Dirichlet times.
    fast = bool(rho.size and taus.min() < rho[0])
    slow = bool(rho.size and lam.max() > rho[-1])
    s = _collocation(rho, (t_lo, t_hi)) if rho.size else np.zeros(0)
    moduli = _moduli(structure, visco, s, temperature)
    layers = structure.with_moduli(moduli[-1]).layers_array()
    shape = _engine.SHAPE_CODES[model.shape]
    # Amplitude of the loads at the internal times (1 while held, then 0), the
    # last internal sample before `until` doubled to carry the jump.
    if until is not None and until <= tgrid[-1]:
        k = int(np.searchsorted(tgrid, until))
        tgrid = np.insert(tgrid, k + 1, until)
        amp = np.ones(tgrid.size)
        amp[k + 1:] = 0.0
    else:
        amp = np.ones(tgrid.size)
    travel = v * np.minimum(tgrid, until) if until is not None else v * tgrid
    h = np.zeros((rho.size + 1 + fast + slow + fast, tgrid.size, npts, len(_CART)))
    analyses = 0
    cond = 1.0
    for a in radii:
        group = [l for l in loads if l.a == a]
        # Distances of every (point, load, internal time) and the depth classes.
        dx = xyz[:, 0][None, :, None] - np.array([l.x for l in group])[:, None, None] - travel[None, None, :]
        dy = np.broadcast_to(xyz[:, 1][None, :, None] - np.array([l.y for l in group])[:, None, None],
                             dx.shape)
        r = np.hypot(dx, dy)
        classes = {}
        for k in range(npts):
            classes.setdefault((int(layer[k]), float(xyz[k, 2])), []).append(k)
        nodes, owners = [], []
        for (la, z), ks in classes.items():
            rs = np.unique(r[:, ks, :])
            surface = la == 1 and z == 0.0
            if rs.size <= _MAX_DIRECT:
                node_r = rs
            else:
                node_r = _r_nodes(float(rs[0]), float(rs[-1]), a, z)
                if surface and rs[0] < a < rs[-1]:
                    # The contact pressure jumps at the edge: a spline on each side.
                    node_r = np.unique(np.concatenate([node_r, [a * (1 - 1e-9), a * (1 + 1e-9)]]))
            owners.append(((la, z), ks, node_r, rs.size <= _MAX_DIRECT, surface))
            nodes.append(np.column_stack([np.full(node_r.size, la), node_r,
                                          np.zeros(node_r.size), np.full(node_r.size, z)]))
        allnodes = np.vstack(nodes)
        p_unit = math.pi * a * a / 1000.0  # kN for 1 MPa
        # The relaxed problem (s = 0) is a row of the fit only where nothing
        # slower lies beyond the Dirichlet times.
        needed = np.ones(moduli.shape[0], bool)
        needed[-2] = not slow
        vals, count = _transformed(moduli, visco, layers, shape, np.array([[p_unit, a, 0.0, 0.0]]),
                                   np.ascontiguousarray(allnodes[:, 0], dtype=np.int32),
                                   np.ascontiguousarray(allnodes[:, 1:]), structure.base, threads,
                                   needed)
        analyses += count
        cyl = vals[:, :, _CYL]  # (n_s + 2, nodes, 11)
        ve = moduli[:, np.array(visco)]
        stiffness = np.exp(np.mean(np.log(ve), axis=1)) if ve.size else np.ones(moduli.shape[0])
        coef, cond = _fit(cyl, s, rho, fast, slow, stiffness) if rho.size else (cyl[-1:], 1.0)
        if fast:
            # The instant of application: the glassy elastic response, which the
            # Dirichlet times (all slower than part of the spectrum) do not hold.
            coef = np.concatenate([coef, cyl[-1:]])
        start = 0
        pressure = np.array([l.p for l in group])
        flat_h = h.reshape(h.shape[0], tgrid.size * npts, len(_CART))
        for (la, z), ks, node_r, direct, surface in owners:
            c = np.ascontiguousarray(coef[:, start:start + node_r.size, :])
            start += node_r.size
            rk = r[:, ks, :]  # (loads, pts, times)
            flat = rk.reshape(-1)
            if direct:
                weights = np.zeros((flat.size, node_r.size))
                weights[np.arange(flat.size), np.searchsorted(node_r, flat)] = 1.0
            else:
                weights = _spline_weights(node_r, flat, a, _grading(a, z)[1], surface)
            with np.errstate(invalid="ignore", divide="ignore"):
                cos = np.where(rk > 0, dx[:, ks, :] / rk, 1.0).reshape(-1)
                sin = np.where(rk > 0, dy[:, ks, :] / rk, 0.0).reshape(-1)
            factor = np.broadcast_to(pressure[:, None, None], rk.shape).reshape(-1)
            sample = (np.arange(tgrid.size)[None, None, :] * npts
                      + np.asarray(ks)[None, :, None] + 0 * rk.astype(np.int64)).reshape(-1)
            _engine.add_path_coefficients(c, weights, np.ascontiguousarray(cos), np.ascontiguousarray(sin),
                                          np.ascontiguousarray(factor, dtype=float),
                                          np.ascontiguousarray(sample, dtype=np.int64), flat_h)
    if until is not None:
        h *= amp[None, :, None, None]
    q = _superpose(h, tgrid, rho, fast, slow)
    pick = np.searchsorted(tgrid, times, side="left")  # at t = until the loads are still on
    out[:] = q[pick]
    return out, {"terms": [float(x) for x in rho], "condition": cond, "analyses": analyses,
                 "beyond": {"fast": fast, "slow": slow}}


def _spline_weights(node_r, flat, a, w, split):
    """Weights (queries, nodes) of the cubic splines in u = asinh((r - a) / w) through the
    nodes (in which the far field is smooth) at the distances ``flat``, on each side of the
    load's edge when ``split``: the splines of the unit vectors, as a spline is linear in
    its values."""
    un, uf = np.arcsinh((node_r - a) / w), np.arcsinh((flat - a) / w)
    B = np.zeros((flat.size, node_r.size))
    if not split:
        pieces = [(np.ones(node_r.size, bool), np.ones(flat.size, bool))]
    else:
        pieces = [(node_r < a, flat <= a), (node_r > a, flat > a)]
    splines = []
    for nsel, fsel in pieces:
        idx = np.flatnonzero(nsel)
        sp = CubicSpline(un[idx], np.eye(idx.size), axis=0) if idx.size > 1 else None
        splines.append((idx, sp))
        if np.any(fsel):
            B[np.ix_(np.flatnonzero(fsel), idx)] = sp(uf[fsel])
    if split:
        # On the edge itself, as the engine: the mean of both sides.
        on = np.flatnonzero(flat == a)
        if on.size and all(sp is not None for _, sp in splines):
            B[on] = 0.0
            for idx, sp in splines:
                B[np.ix_(on, idx)] += 0.5 * sp(uf[on])
    return B


def _superpose(h, t, rho, fast=False, slow=False):
    """Boltzmann superposition of the step responses h (1 + J + fast + slow [+ glassy], times, ...).

    Q(t) = h_inf(t) + sum_j S_j(t) with S_j(0) = h_j(0) and, over a step of
    length d with h_j linear in it, S_j <- e S_j + (h_j(t) - h_j(t - d)) rho_j (1 - e) / d,
    e = exp(-d / rho_j); the impulse term adds rho_0 dh/dt (a transient of time
    rho_0, finite over a jump), the ramp term
    (t U - W) / rho_J with U = sum dh and W = sum of tau dh. With ``fast``
    the last entry of h is the glassy response, the value at t = 0. In the
    core (``_engine.superpose_history``).
    """
    if rho.size == 0:
        return h[0]
    shape = h.shape[1:]
    flat = np.ascontiguousarray(h.reshape(h.shape[0], h.shape[1], -1))
    q = _engine.superpose_history(flat, np.ascontiguousarray(t, dtype=float),
                                np.ascontiguousarray(rho, dtype=float), fast, slow, fast)
    return q.reshape(shape)


def _quasi_elastic(structure, visco, model, v, times, temperature, threads, until):
    point_layers, pts = model.point_arrays()
    shape = _engine.SHAPE_CODES[model.shape]
    out = np.zeros((times.size, pts.shape[0], len(_CART)))
    base = model.loads_array()
    analyses = 0
    for i, t in enumerate(times):
        if until is not None and t > until:
            continue  # lifted: the approximation knows no recovery beyond zero
        E = [1.0 / l.E.D(t, temperature) if ve else l.E for l, ve in zip(structure.layers, visco)]
        loads = base.copy()
        loads[:, 2] += v * t
        vals, _ = _engine.run((structure.with_moduli(E).layers_array(), shape, loads, point_layers, pts,
                               structure.base), "precise", threads)
        analyses += 1
        out[i] = vals[:, [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18]]
    return out, {"terms": [], "condition": 1.0, "analyses": analyses}
