"""Transfer functions (performance criteria): allowed load repetitions of a critical response.

Every criterion is a callable ``N = f(response, E)`` (E the modulus of the check's layer, MPa)
that may also take keywords ``layer=`` (the check's :class:`~layered.Layer` in the season, with
its E, nu, h), ``season=`` (the season's name), ``axle=`` and ``load=`` (the axle type and its load
level, kN); :func:`damage` passes each keyword only to criteria whose signature names it (or that
take ``**kwargs``). Strains are dimensionless (m/m, tension positive, compression positive for
the ``_c`` quantities); a response of no tension (or no compression) is no damage (N = inf).

The published forms take the modulus in psi or strains in microstrain; each function takes the
package's units (MPa, m/m) and converts inside.
"""
from __future__ import annotations

import inspect
import math
from typing import Callable

import numpy as np

__all__ = [
    "MPA_TO_PSI", "asphalt_institute_fatigue", "asphalt_institute_rutting", "shell_fatigue",
    "shell_subgrade", "mepdg_fatigue", "austroads_asphalt_fatigue", "austroads_subgrade",
]

#: psi per MPa (1 psi = 6894.757293168 Pa).
MPA_TO_PSI = 1.0e6 / 6894.757293168
#: mm per inch.
MM_PER_INCH = 25.4

# The layer materials a criterion was calibrated for (used to refuse a default that does not fit).
_ASPHALT = frozenset({"asphalt"})
_SUBGRADE = frozenset({"subgrade"})


def _strain(eps, name: str) -> np.ndarray:
    e = np.asarray(eps, dtype=float)
    if np.isnan(e).any():
        raise ValueError(f"{name} is NaN: a transfer function needs a computed strain")
    return e


def _out(n: np.ndarray):
    return n[()] if n.ndim == 0 else n


def _power_law(eps, k, exponent, factor=1.0):
    """``factor * k * eps**-exponent`` where eps > 0, inf elsewhere."""
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        safe = np.where(eps > 0.0, eps, 1.0)
        return np.where(eps > 0.0, k * np.power(safe, -exponent) * factor, np.inf)


def _modulus(E, name: str = "E") -> np.ndarray:
    E = np.asarray(E, dtype=float)
    if not (np.isfinite(E).all() and (E > 0.0).all()):
        raise ValueError(f"{name} must be a finite modulus > 0 MPa, got {E!r}")
    return E


def _fits(f: Callable, materials) -> Callable:
    f.materials = materials
    return f


# ---------------------------------------------------------------------------------------------
# Asphalt Institute


def asphalt_institute_fatigue(eps_t, E):
    """Asphalt Institute fatigue cracking: allowed repetitions ``N_f = 0.0796 eps_t**-3.291 E**-0.854``.

    Source: Asphalt Institute (1982), Research and Development of the Asphalt Institute's Thickness
    Design Manual (MS-1), 9th ed., Research Report 82-2; the form with E in psi as tabulated by
    Huang, Pavement Analysis and Design (2004): f1 = 0.0796, f2 = 3.291, f3 = 0.854.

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
    eps = _strain(eps_t, "eps_t")
    E_psi = np.asarray(E, dtype=float) * MPA_TO_PSI
    with np.errstate(divide="ignore", invalid="ignore"):
        n = np.where(eps > 0.0, 0.0796 * np.power(np.where(eps > 0.0, eps, 1.0), -3.291)
                     * np.power(E_psi, -0.854), np.inf)
    return _out(n)


def asphalt_institute_rutting(eps_c, E=None):
    """Asphalt Institute subgrade rutting: allowed repetitions ``N_d = 1.365e-9 eps_c**-4.477``.

    Source: Asphalt Institute (1982), Research Report 82-2 (MS-1, 9th ed.); f4 = 1.365e-9,
    f5 = 4.477 as tabulated by Huang (2004).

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
    eps = _strain(eps_c, "eps_c")
    with np.errstate(divide="ignore", invalid="ignore"):
        n = np.where(eps > 0.0, 1.365e-9 * np.power(np.where(eps > 0.0, eps, 1.0), -4.477), np.inf)
    return _out(n)


# ---------------------------------------------------------------------------------------------
# Shell


def shell_fatigue(eps_t, E):
    """Shell fatigue cracking: ``N_f = 0.0685 eps_t**-5.671 E**-2.363`` with E in psi.

    Source: Shell International Petroleum (1978), Shell Pavement Design Manual; the power-law
    form with f1 = 0.0685, f2 = 5.671, f3 = 2.363 (E in psi) as tabulated by Huang, Pavement
    Analysis and Design (2004), beside the Asphalt Institute's.

    Parameters
    ----------
    eps_t : float or array
        Horizontal tensile strain at the bottom of the asphalt (m/m).
    E : float or array
        Asphalt (mix) modulus in MPa, converted to psi inside.

    Returns
    -------
    N_f : float or array
        Allowed repetitions; infinite where ``eps_t <= 0``.
    """
    eps = _strain(eps_t, "eps_t")
    E_psi = _modulus(E) * MPA_TO_PSI
    with np.errstate(over="ignore"):
        return _out(_power_law(eps, 0.0685, 5.671, np.power(E_psi, -2.363)))


_SHELL_SUBGRADE_K = {50: 2.8e-2, 85: 2.1e-2, 95: 1.8e-2}


def shell_subgrade(reliability: int = 50) -> Callable:
    """Shell subgrade strain criterion ``eps_c = k N**-0.25``, i.e. ``N = (k / eps_c)**4``.

    Source: Claessen, Edwards, Sommer and Ugé (1977), Asphalt pavement design: the Shell method,
    Proc. 4th Int. Conf. Structural Design of Asphalt Pavements, Ann Arbor; Shell Pavement Design
    Manual (1978): k = 2.8e-2 at 50 % reliability, 2.1e-2 at 85 %, 1.8e-2 at 95 %
    (Huang, 2004, rounds the 50 % one to N = 6.15e-7 eps_c**-4).

    Parameters
    ----------
    reliability : {50, 85, 95}
        Percentage of the pavement that is to last: the three levels of the published criterion.

    Returns
    -------
    callable ``N = f(eps_c, E=None)``
        Allowed repetitions of a vertical compressive strain on top of the subgrade (m/m,
        compression positive); infinite where ``eps_c <= 0``.
    """
    if isinstance(reliability, bool) or reliability not in _SHELL_SUBGRADE_K:
        raise ValueError(f"shell_subgrade: reliability must be 50, 85 or 95 (per cent), got {reliability!r}")
    k = _SHELL_SUBGRADE_K[int(reliability)]

    def shell_subgrade_criterion(eps_c, E=None):
        eps = _strain(eps_c, "eps_c")
        return _out(_power_law(eps, k ** 4, 4.0))

    shell_subgrade_criterion.__doc__ = (f"Shell subgrade criterion at {reliability} % reliability: "
                                        f"N = ({k:g} / eps_c)**4.")
    shell_subgrade_criterion.__qualname__ = f"shell_subgrade({reliability})"
    return _fits(shell_subgrade_criterion, _SUBGRADE)


# ---------------------------------------------------------------------------------------------
# Mechanistic-empirical (AASHTO)


def mepdg_fatigue(air_voids: float, binder_volume: float, *, cracking: str = "bottom-up",
                  h: float | None = None, k1: float = 0.007566, beta1: float = 1.0,
                  beta2: float = 1.0, beta3: float = 1.0) -> Callable:
    """Fatigue of the AASHTO mechanistic-empirical method, with its thickness correction and volumetrics.

    ``N_f = k1 beta1 C C_H eps_t**(-3.9492 beta2) E**(-1.281 beta3)`` with E in psi, where

    - ``C = 10**M``, ``M = 4.84 (V_be / (V_a + V_be) - 0.69)`` (V_a air voids, V_be effective
      binder volume, both per cent of the mix);
    - bottom-up cracking: ``C_H = 1 / (0.000398 + 0.003602 / (1 + exp(11.02 - 3.49 H)))``,
      top-down: ``C_H = 1 / (0.01 + 12.00 / (1 + exp(15.676 - 2.8186 H)))``, H the asphalt
      thickness in inches.

    Source: AASHTO (2008), Mechanistic-Empirical Pavement Design Guide, A Manual of Practice,
    interim ed. (global calibration k1 = 0.007566); the form of NCHRP 1-37A (2004), Guide for
    Mechanistic-Empirical Design of New and Rehabilitated Pavement Structures, Appendix II-1, which
    writes 0.00432
    in place of k1 (give ``k1=0.00432`` for it). The calibration factors beta are 1 globally.

    Parameters
    ----------
    air_voids : float
        V_a, air voids of the mix in per cent (e.g. 7).
    binder_volume : float
        V_be, effective binder content by volume in per cent (e.g. 11).
    cracking : "bottom-up" or "top-down"
        Which thickness correction.
    h : float, optional
        The asphalt thickness in mm. Default: the thickness of the check's layer, which
        :func:`damage` and :func:`reliability` pass as ``layer=`` (so a drawn or designed
        thickness is used). Give it when the asphalt is several layers (their total).
    k1, beta1, beta2, beta3 : float
        Calibration coefficients.

    Returns
    -------
    callable ``N = f(eps_t, E, layer=None)``
        Allowed repetitions; infinite where ``eps_t <= 0``.
    """
    Va, Vb = float(air_voids), float(binder_volume)
    if not (math.isfinite(Va) and math.isfinite(Vb) and Va >= 0.0 and Vb > 0.0):
        raise ValueError(f"mepdg_fatigue: air_voids must be >= 0 and binder_volume > 0 (per cent), "
                         f"got {air_voids!r} and {binder_volume!r}")
    if cracking == "bottom-up":
        a, b, c, d = 0.000398, 0.003602, 11.02, 3.49
    elif cracking == "top-down":
        a, b, c, d = 0.01, 12.00, 15.676, 2.8186
    else:
        raise ValueError(f"mepdg_fatigue: cracking must be 'bottom-up' or 'top-down', got {cracking!r}")
    if h is not None and not (math.isfinite(float(h)) and float(h) > 0.0):
        raise ValueError(f"mepdg_fatigue: h must be a thickness > 0 mm, got {h!r}")
    C = 10.0 ** (4.84 * (Vb / (Va + Vb) - 0.69))
    fixed_h = None if h is None else float(h)

    def mepdg_fatigue_criterion(eps_t, E, layer=None):
        eps = _strain(eps_t, "eps_t")
        E_psi = _modulus(E) * MPA_TO_PSI
        hh = fixed_h if fixed_h is not None else (None if layer is None else layer.h)
        if hh is None:
            raise ValueError("mepdg_fatigue: the asphalt thickness is unknown: the check's layer "
                             "has no thickness (give h= in mm)")
        H = float(hh) / MM_PER_INCH
        CH = 1.0 / (a + b / (1.0 + math.exp(c - d * H)))
        with np.errstate(over="ignore"):
            factor = k1 * beta1 * C * CH * np.power(E_psi, -1.281 * beta3)
        return _out(_power_law(eps, 1.0, 3.9492 * beta2, factor))

    mepdg_fatigue_criterion.__doc__ = (f"AASHTO mechanistic-empirical {cracking} fatigue, V_a = {Va:g} %, "
                                       f"V_be = {Vb:g} %.")
    return _fits(mepdg_fatigue_criterion, _ASPHALT)


# ---------------------------------------------------------------------------------------------
# Austroads

# Reliability factors RF of the asphalt fatigue criterion by project reliability (per cent).
_AUSTROADS_RF = {80: 2.5, 85: 2.0, 90: 1.5, 95: 1.0, 97.5: 0.67}


def austroads_asphalt_fatigue(binder_volume: float, reliability: float = 95) -> Callable:
    """Austroads asphalt fatigue: ``N = RF [6918 (0.856 V_b + 1.08) / (E**0.36 µε)]**5``.

    Source: Austroads (2004), Pavement Design: A Guide to the Structural Design of Road
    Pavements (AP-G17/04), the asphalt fatigue criterion; the reliability factor RF is 2.5, 2.0, 1.5, 1.0
    and 0.67 at 80, 85, 90, 95 and 97.5 % project reliability. E is the mix modulus in MPa and
    the strain in microstrain (converted here from m/m). Later editions keep this form and add
    factors to it: multiply the returned N by them.

    Parameters
    ----------
    binder_volume : float
        V_b, binder content by volume in per cent (e.g. 11).
    reliability : {80, 85, 90, 95, 97.5}
        Project reliability in per cent.

    Returns
    -------
    callable ``N = f(eps_t, E)``
        Allowed repetitions; infinite where ``eps_t <= 0``.
    """
    Vb = float(binder_volume)
    if not (math.isfinite(Vb) and Vb > 0.0):
        raise ValueError(f"austroads_asphalt_fatigue: binder_volume must be > 0 (per cent), got {binder_volume!r}")
    if isinstance(reliability, bool) or reliability not in _AUSTROADS_RF:
        raise ValueError(f"austroads_asphalt_fatigue: reliability must be one of 80, 85, 90, 95, 97.5 "
                         f"(per cent), got {reliability!r}")
    RF = _AUSTROADS_RF[reliability]
    k = 6918.0 * (0.856 * Vb + 1.08)

    def austroads_asphalt_fatigue_criterion(eps_t, E):
        eps = _strain(eps_t, "eps_t") * 1.0e6
        with np.errstate(divide="ignore", invalid="ignore"):
            safe = np.where(eps > 0.0, eps, 1.0)
            n = np.where(eps > 0.0, RF * np.power(k / (np.power(_modulus(E), 0.36) * safe), 5.0), np.inf)
        return _out(n)

    austroads_asphalt_fatigue_criterion.__doc__ = (f"Austroads asphalt fatigue, V_b = {Vb:g} %, "
                                                   f"reliability {reliability} % (RF = {RF:g}).")
    return _fits(austroads_asphalt_fatigue_criterion, _ASPHALT)


def austroads_subgrade(eps_c, E=None):
    """Austroads subgrade criterion: ``N = (9300 / µε)**7``.

    Source: Austroads (2004), Pavement Design: A Guide to the Structural Design of Road
    Pavements (AP-G17/04), the subgrade criterion; the vertical compressive strain on top of the
    subgrade in microstrain (converted here from m/m).

    Parameters
    ----------
    eps_c : float or array
        Vertical compressive strain on top of the subgrade (m/m, compression positive).
    E : ignored

    Returns
    -------
    N : float or array
        Allowed repetitions; infinite where ``eps_c <= 0``.
    """
    eps = _strain(eps_c, "eps_c") * 1.0e6
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        safe = np.where(eps > 0.0, eps, 1.0)
        n = np.where(eps > 0.0, np.power(9300.0 / safe, 7.0), np.inf)
    return _out(n)


for _f in (asphalt_institute_fatigue, shell_fatigue):
    _f.materials = _ASPHALT
for _f in (asphalt_institute_rutting, austroads_subgrade):
    _f.materials = _SUBGRADE


# ---------------------------------------------------------------------------------------------
# Defaults by layer, and calling a criterion


# The default criterion of a quantity, and the layer materials it fits.
_DEFAULT = {"exx_t": asphalt_institute_fatigue, "eyy_t": asphalt_institute_fatigue,
            "eh_t": asphalt_institute_fatigue, "ezz_c": asphalt_institute_rutting}
_FITS_WORDS = {_ASPHALT: "asphalt layers", _SUBGRADE: "the subgrade"}


def default_transfer(check, structure):
    """The default criterion of a check ``(quantity, location, layer)`` on `structure`.

    By quantity (asphalt fatigue for the horizontal tensile strain, subgrade rutting for the
    vertical compressive strain), refused when the check's layer says it is made of something
    the criterion was not calibrated for (``Layer.material``).
    """
    q, _, layer = check
    f = _DEFAULT.get(q)
    if f is None:
        raise ValueError(f"no default transfer function for {q!r}: give transfer=")
    material = None
    if isinstance(layer, (int, np.integer)) and 1 <= layer <= len(structure.layers):
        material = structure.layers[layer - 1].material
    if material is not None and material not in f.materials:
        raise ValueError(
            f"check {tuple(check)!r}: layer {layer} is {material}, and the default {f.__name__} is a "
            f"criterion of {_FITS_WORDS[f.materials]}: give transfer= for this check if you mean it")
    return f


_KEYWORDS = ("layer", "season", "axle", "load")
_ACCEPTS: dict = {}


def _accepted(fn) -> tuple[str, ...]:
    """The context keywords a criterion takes (all of them with **kwargs)."""
    try:
        return _ACCEPTS[fn]
    except (KeyError, TypeError):
        pass
    try:
        params = inspect.signature(fn).parameters.values()
    except (TypeError, ValueError):
        names: tuple[str, ...] = ()
    else:
        if any(p.kind is inspect.Parameter.VAR_KEYWORD for p in params):
            names = _KEYWORDS
        else:
            have = {p.name for p in params if p.kind in (inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                                         inspect.Parameter.KEYWORD_ONLY)}
            names = tuple(k for k in _KEYWORDS if k in have)
    try:
        _ACCEPTS[fn] = names
    except TypeError:
        pass
    return names


def allowed(fn, response: float, E: float, check: str, **context) -> float:
    """The allowed repetitions of a criterion: positive, or inf for none.

    ``context`` holds layer, season, axle and load; each goes only to a criterion that takes it.
    """
    if not math.isfinite(response):
        # NaN is no response at all and inf one without bound: neither is a strain to count.
        raise ValueError(f"check {check}: the response is {response!r} (season {context.get('season')}, "
                         f"{context.get('axle')} {context.get('load')} kN): no transfer function applies")
    kw = {k: context[k] for k in _accepted(fn) if k in context}
    N = float(fn(response, E, **kw))
    if not N > 0.0:
        raise ValueError(f"transfer function of check {check}: N must be positive (or inf), "
                         f"got {N!r} for response {response!r} and E = {E!r} MPa")
    return N
