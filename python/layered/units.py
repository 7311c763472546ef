"""Units: the package's own (mm, MPa, kN), pint quantities on entry, frames in US or SI units.

Every builder takes plain numbers in the package's units or pint quantities in any unit of the
right dimension (``in``, ``ft``, ``psi``, ``ksi``, ``kPa``, ``lbf``, ``kip`` ...), converted on
entry to mm, MPa and kN. pint is needed only by those who use it: a quantity brings its own
registry, and `to_units` imports pint when called (importing pint takes about a second, which a
plain-number user should not pay).

A number that is plausible only in another unit warns (`UnitsWarning`): a layer thinner than
5 mm, a load radius or a wheel or axle spacing below 20 mm, a tyre pressure above 3 MPa, a
modulus below 5 MPa or above 1e6 MPa (kPa), or points whose coordinates all lie within 5 mm of
the origin (metres given as mm).
"""

from __future__ import annotations

import numbers
import sys
import warnings

import numpy as np

__all__ = ["UnitsWarning", "to_units", "UNIT_SYSTEMS"]


class UnitsWarning(UserWarning):
    """A value that is plausible only in another unit than the package's."""


# The package's unit of each dimension, as pint names it.
_BASE = {"length": "mm", "stress": "MPa", "force": "kN"}
_DIMENSION = {"length": "[length]", "stress": "[mass] / [length] / [time] ** 2",
              "force": "[length] * [mass] / [time] ** 2"}

#: The units of a frame's columns in each system: the package's unit -> the system's.
UNIT_SYSTEMS = {
    "SI": {"mm": "mm", "MPa": "MPa", "kN": "kN", "in": "mm", "psi": "MPa", "lbf": "kN"},
    "US": {"mm": "in", "MPa": "psi", "kN": "lbf", "in": "in", "psi": "psi", "lbf": "lbf"},
}


def is_quantity(value) -> bool:
    """A pint quantity (of any registry), recognised without importing pint."""
    return type(value).__module__.startswith("pint") and hasattr(value, "to") \
        and hasattr(value, "magnitude")


def magnitude(value, name: str, kind: str):
    """A pint quantity as its magnitude in the package's unit of `kind`; other values unchanged."""
    if not is_quantity(value):
        return value
    try:
        m = value.to(_BASE[kind]).magnitude
    except Exception as e:  # pint's DimensionalityError, without importing pint to name it
        if type(e).__name__ != "DimensionalityError":
            raise
        raise ValueError(f"{name}: {value} is no {kind} (give {_BASE[kind]}, or a quantity "
                         f"of {kind})") from None
    if isinstance(m, np.ndarray):
        return m.astype(np.float64)
    return float(m) if isinstance(m, numbers.Real) else m


# ----------------------------------------------------------------------------------------------
# Plausibility

def _user_stacklevel() -> int:
    """The stacklevel of the first caller outside the package (dataclasses' generated
    ``__init__`` counts as the package's: it runs in the module's globals)."""
    frame, level = sys._getframe(1), 1
    while frame is not None and frame.f_globals.get("__name__", "").partition(".")[0] == "layered":
        frame, level = frame.f_back, level + 1
    return level


def warn(message: str) -> None:
    warnings.warn(message, UnitsWarning, stacklevel=_user_stacklevel())


def check_thickness(h: float, name: str) -> None:
    if 0.0 < h < 5.0:
        warn(f"{name} = {h:g} mm is thinner than 5 mm: thicknesses are in mm "
             f"({h:g} m would be {h * 1000:g} mm)")


def check_modulus(E: float, name: str) -> None:
    if 0.0 < E < 5.0:
        warn(f"{name} = {E:g} MPa is below 5 MPa: moduli are in MPa "
             f"({E:g} GPa would be {E * 1000:g} MPa)")
    elif 1.0e6 < E < np.inf:  # stiffer than diamond: a pavement layer's modulus in kPa
        warn(f"{name} = {E:g} MPa is above 1e+06 MPa: moduli are in MPa "
             f"({E:g} kPa would be {E / 1000:g} MPa)")


def check_radius(a: float, name: str) -> None:
    if 0.0 < a < 20.0:
        warn(f"{name} = {a:g} mm is below 20 mm: load radii are in mm "
             f"({a:g} m would be {a * 1000:g} mm)")


def check_spacing(d: float, name: str) -> None:
    if 0.0 < abs(d) < 20.0:
        warn(f"{name} = {d:g} mm is below 20 mm: spacings are in mm "
             f"({d:g} m would be {d * 1000:g} mm)")


def check_pressure(p: float, name: str, derived: str = "") -> None:
    if p > 3.0 and np.isfinite(p):
        warn(f"{name} = {p:g} MPa{derived} is above 3 MPa: tyre pressures are in MPa "
             f"({p:g} kPa would be {p / 1000:g} MPa)")


def check_coordinates(points, name: str) -> None:
    """Points whose coordinates all lie within 5 mm of the origin look like metres."""
    for c, what in (("x", "offsets"), ("y", "offsets"), ("z", "depths")):
        v = np.abs(points[c].to_numpy())
        if v.size and np.isfinite(v).all():
            top = float(v.max())
            if 0.0 < top < 5.0:
                warn(f"{name}.{c}: every one of the {what} lies within 5 mm (largest {top:g} mm): "
                     f"coordinates are in mm ({top:g} m would be {top * 1000:g} mm)")


# ----------------------------------------------------------------------------------------------
# Frames in other units


def to_units(frame, system: str):
    """A copy of a frame with its lengths, stresses and forces in the units of `system`.

    Parameters
    ----------
    frame : pandas.DataFrame
        A frame whose ``attrs["units"]`` names each column's unit (from `analyse`, `study`,
        `Structure.frame`, `Model.loads_frame`, or an earlier `to_units`).
    system : {"US", "SI"}
        ``"US"``: lengths in inches, stresses and moduli in psi, forces in lbf; ``"SI"``: the
        package's mm, MPa and kN. Strains, ratios and direction cosines are unchanged.

    Returns
    -------
    pandas.DataFrame
        The converted copy; ``attrs["units"]`` names the new units.
    """
    if system not in UNIT_SYSTEMS:
        raise ValueError(f"to_units: system must be 'US' or 'SI', got {system!r}")
    units = frame.attrs.get("units")
    if not isinstance(units, dict):
        raise ValueError("to_units: the frame has no attrs['units'] (frames of analyse, study, "
                         "Structure.frame and Model.loads_frame have them)")
    import pint

    registry = pint.get_application_registry()
    target = UNIT_SYSTEMS[system]
    out = frame.copy()
    out.attrs = {k: (dict(v) if isinstance(v, dict) else v) for k, v in frame.attrs.items()}
    new_units = dict(units)
    for column, unit in units.items():
        if unit not in target or target[unit] == unit or column not in out.columns:
            continue
        factor = registry.Quantity(1.0, unit).to(target[unit]).magnitude
        out[column] = out[column].to_numpy(dtype=np.float64) * factor
        new_units[column] = target[unit]
    out.attrs["units"] = new_units
    # The model's layers and loads that analyse records (the plots draw them with the columns).
    kinds = {"E": "MPa", "h": "mm", "P": "kN", "a": "mm", "x": "mm", "y": "mm"}
    was = {k: _unit_in(units, k, u) for k, u in kinds.items()}
    for key in ("layers", "loads"):
        rows = frame.attrs.get(key)
        if not isinstance(rows, list):
            continue
        new = []
        for row in rows:
            row = dict(row)
            for k, v in row.items():
                if k in kinds and isinstance(v, (int, float)) and was[k] != target[kinds[k]]:
                    row[k] = v * registry.Quantity(1.0, was[k]).to(target[kinds[k]]).magnitude
            new.append(row)
        out.attrs[key] = new
    return out


def _unit_in(units: dict, key: str, base: str) -> str:
    """The unit the frame's recorded layers and loads are in: that of its coordinates (or
    stresses, for E; forces follow the lengths' system)."""
    system = "US" if units.get("x", "mm") == "in" else "SI"
    return UNIT_SYSTEMS[system][base]
