"""Linear viscoelastic materials for asphalt layers.

Units as everywhere in the package: MPa, 1/MPa, s, Hz, degrees Celsius.
Every material is held, for time-domain use, as a Prony series of the
relaxation modulus at its reference temperature,

    E(t) = E_inf + sum_i E_i exp(-t / tau_i),

with a time-temperature shift log10 a(T): at temperature T the material is
that of the reference temperature in reduced time t / a(T) (reduced
frequency f a(T)). From the series follow exactly the operational modulus
s Ebar(s) at real Laplace parameters (what the layered solution takes), the
creep compliance D(t) (a Kelvin series whose retardation times are the
zeros of s Ebar(s)) and the complex modulus.

scipy's ``nnls``, ``least_squares`` and ``brentq`` fit the series and find
the retardation times.
"""

from __future__ import annotations

import math
import numbers

import numpy as np
from scipy.optimize import brentq, least_squares, nnls

__all__ = ["Material", "Prony", "PowerLawCreep", "MasterCurve", "WLF", "PolynomialShift",
           "loading_time", "elastic_structure", "for_design"]


def _positive(value, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not (value > 0) \
            or not math.isfinite(value):
        raise ValueError(f"{name} must be a positive finite number, got {value!r}")
    return float(value)


def _real(value, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
        raise ValueError(f"{name} must be a finite real number, got {value!r}")
    return float(value)


class WLF:
    """Williams-Landel-Ferry shift: log10 a(T) = -C1 (T - Tref) / (C2 + T - Tref)."""

    def __init__(self, C1: float, C2: float, Tref: float) -> None:
        self.C1, self.C2, self.Tref = _real(C1, "WLF.C1"), _real(C2, "WLF.C2"), _real(Tref, "WLF.Tref")

    def __call__(self, T: float) -> float:
        d = T - self.Tref
        if not (self.C2 + d > 0):
            raise ValueError(f"temperature {T!r}: outside the WLF shift's range (C2 + T - Tref <= 0)")
        return -self.C1 * d / (self.C2 + d)

    def __repr__(self) -> str:
        return f"WLF(C1={self.C1:g}, C2={self.C2:g}, Tref={self.Tref:g})"


class PolynomialShift:
    """Polynomial shift: log10 a(T) = a1 (T - Tref) + a2 (T - Tref)^2."""

    def __init__(self, a1: float, a2: float, Tref: float) -> None:
        self.a1 = _real(a1, "PolynomialShift.a1")
        self.a2 = _real(a2, "PolynomialShift.a2")
        self.Tref = _real(Tref, "PolynomialShift.Tref")

    def __call__(self, T: float) -> float:
        d = T - self.Tref
        return self.a1 * d + self.a2 * d * d

    def __repr__(self) -> str:
        return f"PolynomialShift(a1={self.a1:g}, a2={self.a2:g}, Tref={self.Tref:g})"


def _check_shift(shift):
    if shift is not None and not callable(shift):
        raise ValueError(f"shift must be None, WLF(...), PolynomialShift(...) or a callable "
                         f"T -> log10 a(T), got {shift!r}")
    return shift


def _kelvin_from_prony(E_inf: float, E: np.ndarray, tau: np.ndarray):
    """Glassy compliance, retardation strengths and times of a Prony series.

    1 / (s Ebar(s)) = D_g + sum_j d_j / (1 + s lam_j): the zeros z_j of
    s Ebar(s) lie one between each pair of poles -1/tau_i and one in
    (-1/tau_max, 0); lam_j = -1/z_j and d_j = lam_j / (s Ebar)'(z_j).
    """
    order = np.argsort(tau)
    E, tau = E[order], tau[order]
    Eg = E_inf + E.sum()

    def g(u):  # s Ebar(s) at s = -exp(u)
        s = -math.exp(u)
        return E_inf + float(np.sum(E * s * tau / (1.0 + s * tau)))

    lam, d = [], []
    logp = np.log(1.0 / tau)  # pole locations in u = log(-s), descending with tau ascending
    for i in range(len(tau)):
        hi = logp[i]  # -1/tau_i
        lo = logp[i + 1] if i + 1 < len(tau) else logp[-1] - 60.0
        eps = 1e-12 * max(1.0, abs(hi - lo))
        u = brentq(g, lo + eps, hi - eps, xtol=1e-15, rtol=1e-15, maxiter=400)
        s = -math.exp(u)
        dg = float(np.sum(E * tau / (1.0 + s * tau) ** 2))
        lam.append(-1.0 / s)
        d.append((-1.0 / s) / dg)
    return 1.0 / Eg, np.array(d), np.array(lam)


def _prony_from_kelvin(D_g: float, d: np.ndarray, lam: np.ndarray):
    """E_inf, strengths and relaxation times of a Kelvin compliance series (the dual)."""
    order = np.argsort(lam)
    d, lam = d[order], lam[order]

    def h(u):  # s Dbar(s) at s = -exp(u)
        s = -math.exp(u)
        return D_g + float(np.sum(d / (1.0 + s * lam)))

    tau, E = [], []
    logp = np.log(1.0 / lam)  # descending
    for i in range(len(lam)):
        lo = logp[i]
        hi = logp[i - 1] if i > 0 else logp[0] + 60.0
        eps = 1e-12 * max(1.0, abs(hi - lo))
        u = brentq(h, lo + eps, hi - eps, xtol=1e-15, rtol=1e-15, maxiter=400)
        s = -math.exp(u)
        dh = -float(np.sum(d * lam / (1.0 + s * lam) ** 2))
        tau.append(-1.0 / s)
        E.append((-1.0 / s) / (-dh) if dh != 0 else 0.0)
    return 1.0 / (D_g + d.sum()), np.array(E), np.array(tau)


class Material:
    """A linear viscoelastic solid as a Prony series with a temperature shift.

    Not built directly: use `Prony`, `PowerLawCreep` or `MasterCurve`.
    """

    def _set_series(self, E_inf, E, tau, shift) -> None:
        self._E_inf = float(E_inf)
        order = np.argsort(tau)
        self._E = np.asarray(E, dtype=float)[order]
        self._tau = np.asarray(tau, dtype=float)[order]
        self.shift = _check_shift(shift)
        if self._E.size:
            self._Dg, self._d, self._lam = _kelvin_from_prony(self._E_inf, self._E, self._tau)
        else:
            self._Dg, self._d, self._lam = 1.0 / self._E_inf, np.zeros(0), np.zeros(0)

    # -- temperature
    def log_shift(self, temperature=None) -> float:
        """log10 a(T); 0 at ``temperature=None`` (the reference temperature)."""
        if temperature is None:
            return 0.0
        T = _real(temperature, "temperature")
        if self.shift is None:
            raise ValueError(f"temperature={T!r}: {type(self).__name__} has no shift; "
                             "give shift=WLF(...), PolynomialShift(...) or a callable")
        value = float(self.shift(T))
        if not math.isfinite(value):
            raise ValueError(f"temperature={T!r}: the shift gives log10 a = {value!r}")
        return value

    # -- the series at a temperature
    @property
    def prony(self) -> tuple[float, list[tuple[float, float]]]:
        """(E_inf, [(E_i, tau_i), ...]) at the reference temperature."""
        return self._E_inf, [(float(e), float(t)) for e, t in zip(self._E, self._tau)]

    def relaxation_times(self, temperature=None) -> np.ndarray:
        return self._tau * 10.0 ** self.log_shift(temperature)

    def retardation_times(self, temperature=None) -> np.ndarray:
        """Times lam_j of D(t) = D_g + sum_j d_j (1 - exp(-t / lam_j)) (s)."""
        return self._lam * 10.0 ** self.log_shift(temperature)

    @property
    def E_glassy(self) -> float:
        """E(0) (MPa)."""
        return self._E_inf + float(self._E.sum())

    @property
    def E_relaxed(self) -> float:
        """E(infinity) (MPa)."""
        return self._E_inf

    def operational_modulus(self, s, temperature=None) -> np.ndarray:
        """s Ebar(s) at real s > 0 (MPa): the modulus of the transformed elastic problem."""
        s = np.asarray(s, dtype=float)
        tau = self.relaxation_times(temperature)
        st = s[..., None] * tau
        return self._E_inf + np.sum(self._E * st / (1.0 + st), axis=-1)

    # -- the views
    def E(self, t, temperature=None):
        """Relaxation modulus E(t) (MPa) at time(s) t (s)."""
        t = np.asarray(t, dtype=float)
        tau = self.relaxation_times(temperature)
        out = self._E_inf + np.sum(self._E * np.exp(-t[..., None] / tau), axis=-1)
        return float(out) if out.ndim == 0 else out

    def D(self, t, temperature=None):
        """Creep compliance D(t) (1/MPa) at time(s) t (s)."""
        t = np.asarray(t, dtype=float)
        lam = self.retardation_times(temperature)
        out = self._Dg + np.sum(self._d * -np.expm1(-t[..., None] / lam), axis=-1)
        return float(out) if out.ndim == 0 else out

    def complex_modulus(self, f, temperature=None) -> np.ndarray:
        """E*(f) = E' + i E'' (MPa) at frequency f (Hz), from the series."""
        f = np.asarray(f, dtype=float)
        wt = 2.0 * np.pi * f[..., None] * self.relaxation_times(temperature)
        w2 = wt * wt
        return (self._E_inf + np.sum(self._E * w2 / (1 + w2), axis=-1)
                + 1j * np.sum(self._E * wt / (1 + w2), axis=-1))

    def E_star(self, f, temperature=None):
        """Dynamic modulus |E*| (MPa) at frequency f (Hz)."""
        out = np.abs(self.complex_modulus(f, temperature))
        return float(out) if out.ndim == 0 else out

    def phase_angle(self, f, temperature=None):
        """Phase angle of E* (degrees) at frequency f (Hz)."""
        out = np.degrees(np.angle(self.complex_modulus(f, temperature)))
        return float(out) if out.ndim == 0 else out

    def E_at(self, loading_time: float, temperature=None) -> float:
        """The elastic modulus for a load of duration ``loading_time`` (s).

        The rule is the quasi-elastic one, 1 / D(t): the modulus that gives
        the creep strain of a load held for that time.

        Parameters
        ----------
        loading_time : float
            s, > 0.
        temperature : float, optional
            Degrees C (the material's shift); None: its reference.

        Returns
        -------
        float
            MPa.
        """
        t = _positive(loading_time, "loading_time")
        return 1.0 / self.D(t, temperature)


class Prony(Material):
    """Prony series E(t) = E_inf + sum_i E_i exp(-t / tau_i).

    Parameters
    ----------
    E_inf : float
        Long-time (relaxed) modulus (MPa), > 0.
    terms : sequence of (E_i, tau_i)
        Strengths (MPa, >= 0) and relaxation times (s, > 0).
    shift : WLF, PolynomialShift or callable, optional
        log10 a(T); needed to use a temperature.
    """

    def __init__(self, E_inf: float, terms, shift=None) -> None:
        E_inf = _positive(E_inf, "Prony.E_inf")
        try:
            terms = [tuple(t) for t in terms]
        except TypeError:
            raise ValueError(f"Prony.terms must be a sequence of (E_i, tau_i), got {terms!r}") from None
        E, tau = [], []
        for i, t in enumerate(terms):
            if len(t) != 2:
                raise ValueError(f"Prony.terms[{i}] must be (E_i, tau_i), got {t!r}")
            e = _real(t[0], f"Prony.terms[{i}] E_i")
            if e < 0:
                raise ValueError(f"Prony.terms[{i}] E_i must be >= 0, got {e!r}")
            E.append(e)
            tau.append(_positive(t[1], f"Prony.terms[{i}] tau_i"))
        if len(set(tau)) != len(tau):
            raise ValueError("Prony.terms: relaxation times must differ")
        keep = [i for i, e in enumerate(E) if e > 0]
        self._set_series(E_inf, np.array(E)[keep], np.array(tau)[keep], shift)

    def __repr__(self) -> str:
        return f"Prony(E_inf={self._E_inf:g}, {len(self._E)} terms)"


class PowerLawCreep(Material):
    """Creep compliance D(t) = Dinf + (D0 - Dinf) / (1 + (t / tau)^n).

    Held in time-domain use as a Kelvin series fitted to D(t) by
    non-negative least squares on retardation times four per decade
    (``fit_error``: the largest relative error of D over the fitted range),
    and its exact relaxation dual.

    Parameters
    ----------
    D0, Dinf : float
        Glassy and long-time compliances (1/MPa), 0 < D0 < Dinf.
    tau : float
        Time of the midpoint (s).
    n : float
        Slope, 0 < n <= 1.
    shift : optional
        log10 a(T), as for `Prony`.
    """

    def __init__(self, D0: float, Dinf: float, tau: float, n: float, shift=None) -> None:
        self.D0 = _positive(D0, "PowerLawCreep.D0")
        self.Dinf = _positive(Dinf, "PowerLawCreep.Dinf")
        self.tau = _positive(tau, "PowerLawCreep.tau")
        self.n = _positive(n, "PowerLawCreep.n")
        if not self.D0 < self.Dinf:
            raise ValueError(f"PowerLawCreep: D0 ({D0!r}) must be below Dinf ({Dinf!r})")
        if self.n > 1:
            raise ValueError(f"PowerLawCreep.n must be in (0, 1], got {n!r}")
        # g(t) = 1 / (1 + (t/tau)^n) as sum w_j exp(-t/lam_j), w_j >= 0: the
        # range where g falls from 1 - 1e-7 to 1e-7, one decade beyond.
        span = 7.0 / self.n
        ln = np.log10(self.tau) + np.arange(-span - 1, span + 1 + 1e-9, 0.333333)
        lam = 10.0 ** ln
        tfit = 10.0 ** np.arange(ln[0] + 0.5, ln[-1] - 0.5, 1.0 / 16)
        g = 1.0 / (1.0 + (tfit / self.tau) ** self.n)
        A = np.exp(-tfit[:, None] / lam[None, :])
        scale = self.D0 / (self.Dinf - self.D0) + (1 - g)  # relative error of D, not of g
        w, _ = nnls(np.vstack([A / scale[:, None], 1e3 * np.ones((1, lam.size))]),
                    np.concatenate([g / scale, [1e3]]))
        keep = w > 0
        d = (self.Dinf - self.D0) * w[keep]
        lam = lam[keep]
        D_fit = self.D0 + np.sum(d * -np.expm1(-tfit[:, None] / lam), axis=1)
        D_true = self._formula(tfit)
        self.fit_error = float(np.max(np.abs(D_fit / D_true - 1)))
        E_inf, E, tau_r = _prony_from_kelvin(self.D0, d, lam)
        self._set_series(E_inf, E, tau_r, shift)

    def _formula(self, t):
        return self.Dinf + (self.D0 - self.Dinf) / (1.0 + (np.asarray(t, float) / self.tau) ** self.n)

    def D(self, t, temperature=None):
        """Creep compliance (1/MPa): the law itself."""
        t = np.asarray(t, dtype=float) / 10.0 ** self.log_shift(temperature)
        out = self._formula(t)
        return float(out) if out.ndim == 0 else out

    def __repr__(self) -> str:
        return f"PowerLawCreep(D0={self.D0:g}, Dinf={self.Dinf:g}, tau={self.tau:g}, n={self.n:g})"


class MasterCurve(Material):
    """Sigmoidal dynamic-modulus master curve with a time-temperature shift.

    log10 |E*| = delta + alpha / (1 + exp(beta + gamma log10 f_r)), f_r = f a(T).

    Fitted, for time-domain use, to a Prony series with relaxation times two
    per decade over the curve's transition: the storage modulus first, by
    non-negative least squares on E' ~ |E*| cos(phi) with the approximate
    Kramers-Kronig phase phi = (pi/2) dlog|E*|/dlog f, then log |E*| itself
    by bounded least squares. ``fit_error`` is the largest relative error of
    the series' |E*| against the curve over the fitted frequencies.

    Parameters
    ----------
    delta, alpha, beta, gamma : float
        The sigmoid's constants (|E*| in MPa, f in Hz); alpha > 0, gamma < 0.
    shift : WLF, PolynomialShift or callable
        log10 a(T).
    """

    def __init__(self, delta: float, alpha: float, beta: float, gamma: float, shift=None) -> None:
        self.delta = _real(delta, "MasterCurve.delta")
        self.alpha = _positive(alpha, "MasterCurve.alpha")
        self.beta = _real(beta, "MasterCurve.beta")
        self.gamma = _real(gamma, "MasterCurve.gamma")
        if not self.gamma < 0:
            raise ValueError(f"MasterCurve.gamma must be negative (stiffer at higher frequency), "
                             f"got {gamma!r}")
        x0 = -self.beta / self.gamma
        w = 8.0 / abs(self.gamma)
        lf = np.arange(x0 - w, x0 + w + 1e-9, 0.125)  # log10 reduced frequencies fitted
        f = 10.0 ** lf
        target = self._curve(f)
        u = self.beta + self.gamma * lf
        slope = -self.alpha * self.gamma * np.exp(u) / (1 + np.exp(u)) ** 2  # dlog|E*|/dlog f
        phi = 0.5 * np.pi * slope
        ltau = np.arange(-lf[-1] - 0.5, -lf[0] + 0.5 + 1e-9, 0.5) - np.log10(2 * np.pi)
        tau = 10.0 ** ltau
        wt = 2 * np.pi * f[:, None] * tau[None, :]
        A = np.hstack([np.ones((f.size, 1)), wt * wt / (1 + wt * wt)])
        store = target * np.cos(phi)
        coef, _ = nnls(A / store[:, None], np.ones(f.size))

        def resid(c):
            Ep = c[0] + (wt * wt / (1 + wt * wt)) @ c[1:]
            Epp = (wt / (1 + wt * wt)) @ c[1:]
            return 0.5 * np.log((Ep * Ep + Epp * Epp) / (target * target))

        lo = np.zeros(coef.size)
        lo[0] = 1e-9 * target.min()
        fit = least_squares(resid, np.maximum(coef, lo * 1.0001), bounds=(lo, np.inf),
                            x_scale=np.maximum(coef, target.min() * 1e-3), xtol=1e-14, ftol=1e-14)
        c = fit.x
        keep = c[1:] > 1e-12 * c.sum()
        self._set_series(c[0], c[1:][keep], tau[keep], shift)
        self.fit_error = float(np.max(np.abs(np.abs(self.complex_modulus(f)) / target - 1)))
        self.fit_range = (float(f[0]), float(f[-1]))

    def _curve(self, f_r):
        return 10.0 ** (self.delta + self.alpha / (1 + np.exp(self.beta + self.gamma * np.log10(f_r))))

    def E_star(self, f, temperature=None):
        """|E*| (MPa) at frequency f (Hz): the master curve itself."""
        out = self._curve(np.asarray(f, dtype=float) * 10.0 ** self.log_shift(temperature))
        return float(out) if np.ndim(out) == 0 else out

    def __repr__(self) -> str:
        return (f"MasterCurve(delta={self.delta:g}, alpha={self.alpha:g}, beta={self.beta:g}, "
                f"gamma={self.gamma:g}, shift={self.shift!r})")


def loading_time(depth: float, speed: float, radius: float) -> float:
    """Loading time (s) at ``depth`` (mm) under a wheel of ``radius`` (mm) at ``speed`` (km/h).

    The pulse length grows with depth as the stress spreads at 45 degrees:
    t = 2 (radius + depth) / v, v in mm/s.

    Parameters
    ----------
    depth : float
        mm below the surface.
    speed : float
        km/h, > 0.
    radius : float
        Load radius (mm).

    Returns
    -------
    float
        Seconds.
    """
    v = _positive(speed, "speed") / 3.6 * 1000.0
    return 2.0 * (float(radius) + float(depth)) / v


def elastic_structure(structure, speed: float, temperature=None, depth=None, radius: float = 150.0):
    """The elastic structure a design check uses for a viscoelastic one.

    Each viscoelastic layer gets ``E_at(loading_time(z, speed, radius),
    temperature)`` with z the check's ``depth`` (mm) or, if None, the depth
    of the layer's mid-thickness; elastic layers are kept.

    Parameters
    ----------
    structure : Structure
    speed : float
        km/h, > 0.
    temperature : float, optional
        Degrees C, for the materials' shifts.
    depth : float, optional
        Depth of the check (mm).
    radius : float
        Load radius (mm).

    Returns
    -------
    Structure
    """
    import dataclasses

    from .model import Structure

    if not isinstance(structure, Structure):
        raise ValueError(f"elastic_structure: structure must be a Structure, got {structure!r}")
    layers = []
    for layer, top in zip(structure.layers, structure.tops):
        if isinstance(layer.E, Material):
            z = depth if depth is not None else top + 0.5 * (layer.h if layer.h is not None else 0.0)
            E = layer.E.E_at(loading_time(z, speed, radius), temperature)
            layers.append(dataclasses.replace(layer, E=E))
        else:
            layers.append(layer)
    return Structure(layers, base=structure.base)


def for_design(structure, speed=None, temperature=None, radius: float = 150.0):
    """The structure a design check analyses: `elastic_structure` when a speed is given.

    A structure without viscoelastic layers is returned as it is (speed and
    temperature then unused); one with them needs ``speed`` (km/h).

    Parameters
    ----------
    structure : Structure
    speed : float, optional
        km/h.
    temperature : float, optional
        Degrees C.
    radius : float
        Load radius (mm) of the loading time.

    Returns
    -------
    Structure
        Elastic.
    """
    from .model import Structure

    if not isinstance(structure, Structure):
        return structure  # the design check names what it expected
    if speed is None:
        if any(isinstance(l.E, Material) for l in structure.layers):
            raise ValueError("a design check on a viscoelastic structure needs speed= (km/h) and, "
                             "for a shifted material, temperature= (C): the asphalt modulus is "
                             "E_at(loading time at the layer's mid-depth, temperature)")
        return structure
    return elastic_structure(structure, speed, temperature, radius=radius)
