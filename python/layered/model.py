"""Model values: layers, structures, loads, wheel groups, evaluation points.

Units are those of ``input.dat``: lengths in mm, moduli and pressures in MPa,
forces in kN; z is the depth below the surface, downward. Every number of a
dimension may also be a pint quantity in any unit of it (psi, in, kip ...),
converted on entry; values plausible only in another unit warn (UnitsWarning). The checks of the
engine (positive moduli, Poisson's ratio, slip rates, points inside their
layer) are made by the engine itself when the model is analysed or read; the
classes here only check what the engine cannot see: types, names, the
half-space, and loads of one pressure shape.
"""

from __future__ import annotations

import dataclasses
import math
import numbers
import re
from dataclasses import dataclass, field
from typing import Iterable, Sequence

import numpy as np
import pandas as pd

from . import _engine, units

from ._engine import BASES, SHAPE_CODES, SHAPE_NAMES, SHAPES  # noqa: F401 (the engine's names)

INTERFACES = ("upper", "lower", "both")
# What a layer is made of: drives default bounds in backcalculation and the
# default criteria of design checks; None where it is not said.
MATERIALS = ("asphalt", "cemented", "granular", "subgrade")



def _real(value, name: str, kind: str | None = None) -> float:
    """``value`` as a float; ValueError naming the field if it is no real number. With a `kind`
    ("length", "stress", "force") a pint quantity is converted to the package's unit of it."""
    if kind is not None:
        value = units.magnitude(value, name, kind)
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a real number, got {value!r}")
    return float(value)


def _integer(value, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be an integer, got {value!r}")
    return int(value)


def _choice(value, name: str, choices: Sequence[str]) -> str:
    if not isinstance(value, str) or value not in choices:
        options = ", ".join(repr(c) for c in choices)
        raise ValueError(f"{name} must be one of {options}, got {value!r}")
    return value


@dataclass(frozen=True)
class Layer:
    """One elastic layer.

    Parameters
    ----------
    E : float, pint quantity or layered.viscoelastic.Material
        Young's modulus (MPa, or a quantity of pressure: psi, ksi, GPa ...),
        or a viscoelastic material (for `layered.moving`; elastic analyses
        refuse it).
    nu : float
        Poisson's ratio (-), also of a viscoelastic layer (constant in time).
    h : float, pint quantity or None
        Thickness (mm, or a quantity of length); ``None`` for the half-space
        (the last layer).
    slip : float
        Slip rate of the interface below the layer (0 fully bonded, < 1).
    material : {"asphalt", "cemented", "granular", "subgrade"} or None
        What the layer is made of; the analysis does not use it, the
        backcalculation and the design checks do. ``None``: not said.
    shear_spring : float or None
        Stiffness k (MPa/mm) of the interface below the layer: it transmits
        the shear stress tau = k * (jump of the horizontal displacement);
        very large k is bonded, 0 frictionless. Excludes ``slip``; only
        ``method="precise"`` solves it. ``None``: no spring.
    """

    E: float
    nu: float
    h: float | None = None
    slip: float = 0.0
    material: str | None = None
    shear_spring: float | None = None

    def __post_init__(self) -> None:
        from .viscoelastic import Material

        viscoelastic = isinstance(self.E, Material)
        if not viscoelastic:
            object.__setattr__(self, "E", _real(self.E, "Layer.E", "stress"))
        object.__setattr__(self, "nu", _real(self.nu, "Layer.nu"))
        if not viscoelastic:
            units.check_modulus(self.E, "Layer.E")
        if self.h is not None:
            object.__setattr__(self, "h", _real(self.h, "Layer.h", "length"))
            units.check_thickness(self.h, "Layer.h")
        object.__setattr__(self, "slip", _real(self.slip, "Layer.slip"))
        if self.material is not None:
            _choice(self.material, "Layer.material", MATERIALS)
        if self.shear_spring is not None:
            k = _real(self.shear_spring, "Layer.shear_spring")
            # The core takes NaN for "no spring": a NaN given here would vanish silently.
            if math.isnan(k):
                raise ValueError("Layer.shear_spring must be a stiffness (MPa/mm) or None, got nan")
            object.__setattr__(self, "shear_spring", k)


@dataclass(frozen=True)
class Structure:
    """A stack of layers from the surface down.

    Parameters
    ----------
    layers : sequence of Layer
        From the top. With ``base="halfspace"`` the last layer is the elastic
        half-space and has no thickness ``h``; every layer above it has one.
    base : {"halfspace", "rigid-bonded", "rigid-smooth"}
        What lies below the last layer: an elastic half-space (the console's
        model), or a rigid base bonded to, or smooth under, the last layer,
        which then carries its thickness ``h``.
    """

    layers: tuple[Layer, ...]
    base: str = "halfspace"

    def __post_init__(self) -> None:
        layers = self.layers
        if isinstance(layers, Layer) or not isinstance(layers, Iterable):
            raise ValueError(f"Structure.layers must be a sequence of Layer, got {layers!r}")
        layers = tuple(layers)
        if not layers:
            raise ValueError("Structure.layers: at least one layer (the half-space) is needed")
        for i, layer in enumerate(layers):
            if not isinstance(layer, Layer):
                raise ValueError(f"Structure.layers[{i}] must be a Layer, got {layer!r}")
        base = _choice(self.base, "Structure.base", BASES)
        last = len(layers) - 1
        for i, layer in enumerate(layers):
            if base == "halfspace" and i == last:
                if layer.h is not None:
                    raise ValueError(
                        f"Structure.layers[{i}].h: the last layer is the half-space and has no "
                        "thickness (give h=None, or base='rigid-bonded'/'rigid-smooth')")
                if layer.slip != 0.0:
                    raise ValueError(
                        f"Structure.layers[{i}].slip: the half-space has no interface below it")
            elif layer.h is None:
                below = "the rigid base" if base != "halfspace" else "the half-space"
                raise ValueError(
                    f"Structure.layers[{i}].h: a layer above {below} needs a thickness (mm)")
        object.__setattr__(self, "layers", layers)
        object.__setattr__(self, "base", base)

    @property
    def tops(self) -> tuple[float, ...]:
        """Depth of the top of each layer (mm)."""
        tops, depth = [], 0.0
        for layer in self.layers:
            tops.append(depth)
            if layer.h is not None:
                depth += layer.h
        return tuple(tops)

    @property
    def bottom(self) -> float:
        """Depth of the rigid base (mm); ``inf`` on a half-space."""
        if self.base == "halfspace":
            return math.inf
        return self.tops[-1] + self.layers[-1].h

    @property
    def frame(self) -> pd.DataFrame:
        """The layers as a frame, one row per layer from the top.

        Columns ``layer`` (1 = top), ``E`` (MPa), ``nu``, ``h`` (mm; NaN for
        the half-space), ``slip``, ``material``, ``top`` (depth of the
        layer's top, mm); ``attrs["units"]`` (for `to_units`) and
        ``attrs["base"]``.
        """
        frame = pd.DataFrame({
            "layer": np.arange(1, len(self.layers) + 1),
            "E": [l.E for l in self.layers],
            "nu": [l.nu for l in self.layers],
            "h": [math.nan if l.h is None else l.h for l in self.layers],
            "slip": [l.slip for l in self.layers],
            "material": [l.material for l in self.layers],
            "top": list(self.tops),
        })
        frame.attrs["units"] = {"layer": "-", "E": "MPa", "nu": "-", "h": "mm", "slip": "-", "top": "mm"}
        frame.attrs["base"] = self.base
        return frame

    @property
    def moduli(self) -> tuple[float, ...]:
        """Young's modulus of each layer (MPa)."""
        return tuple(layer.E for layer in self.layers)

    def with_moduli(self, E: Sequence[float]) -> "Structure":
        """The same structure with new moduli ``E`` (MPa), one per layer."""
        E = list(E)
        if len(E) != len(self.layers):
            raise ValueError(
                f"with_moduli: {len(E)} moduli for {len(self.layers)} layers")
        layers = [dataclasses.replace(l, E=e) for e, l in zip(E, self.layers)]
        return Structure(layers, base=self.base)

    def layers_array(self) -> np.ndarray:
        """(n, 4) array E, nu, h, slip as the compiled core takes it."""
        return _engine.layers_array(self)

    def springs_array(self) -> np.ndarray | None:
        """(n,) shear-spring stiffness of each layer (MPa/mm, NaN none), or None without springs."""
        return _engine.springs_array(self)


class Load:
    """A circular surface load.

    Give two of ``P``, ``a`` and ``p``; the third follows from
    ``p = 1000 P / (pi a^2)``. Each may be a pint quantity of its dimension
    (lbf, kip; in; psi, kPa ...), converted on entry.

    Parameters
    ----------
    P : float, optional
        Total force (kN), positive downward.
    a : float, optional
        Radius of the loaded circle (mm).
    p : float, optional
        Mean contact pressure (MPa).
    x, y : float
        Centre (mm).
    shape : {"uniform", "parabolic", "rigid"}
        Contact pressure distribution (one for all loads of a model).
    Qx, Qy : float
        Horizontal force (kN, along +x and +y), a uniform shear traction over
        the same circle, on top of the vertical load or, with ``P=0`` and
        ``a`` given, alone. Only ``method="precise"`` solves it.
    """

    __slots__ = ("P", "a", "x", "y", "shape", "Qx", "Qy")

    def __init__(self, P: float | None = None, a: float | None = None, p: float | None = None,
                 x: float = 0.0, y: float = 0.0, shape: str = "uniform", Qx: float = 0.0,
                 Qy: float = 0.0) -> None:
        given = [name for name, v in (("P", P), ("a", a), ("p", p)) if v is not None]
        if len(given) != 2:
            raise ValueError(
                "Load: give exactly two of P (kN), a (mm) and p (MPa); got "
                + (", ".join(given) if given else "none"))
        if P is not None:
            P = _real(P, "Load.P", "force")
        if a is not None:
            a = _real(a, "Load.a", "length")
        if p is not None:
            p = _real(p, "Load.p", "stress")
        if a is None:
            ratio = P / p if p != 0.0 else math.nan
            if not (ratio > 0.0 and math.isfinite(ratio)):
                raise ValueError(
                    f"Load.p: P = {P!r} kN and p = {p!r} MPa give no radius "
                    "(P / p must be positive and finite)")
            a = math.sqrt(1000.0 * ratio / math.pi)
        elif P is None:
            P = p * math.pi * a * a / 1000.0
        setter = object.__setattr__
        setter(self, "P", P)
        setter(self, "a", a)
        setter(self, "x", _real(x, "Load.x", "length"))
        setter(self, "y", _real(y, "Load.y", "length"))
        setter(self, "shape", _choice(shape, "Load.shape", SHAPES))
        setter(self, "Qx", _real(Qx, "Load.Qx", "force"))
        setter(self, "Qy", _real(Qy, "Load.Qy", "force"))
        if "a" in given:  # a radius derived from P and p: the pressure's warning says it
            units.check_radius(a, "Load.a")
        units.check_pressure(self.p, "Load.p", "" if "p" in given else " (from P and a)")

    @property
    def p(self) -> float:
        """Mean contact pressure (MPa)."""
        area = math.pi * self.a * self.a
        return 1000.0 * self.P / area if area != 0.0 else math.copysign(math.inf, self.P)

    def __setattr__(self, name, value):
        raise AttributeError("Load is immutable")

    def __eq__(self, other) -> bool:
        if not isinstance(other, Load):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def _key(self):
        return (self.P, self.a, self.x, self.y, self.shape, self.Qx, self.Qy)

    @property
    def horizontal(self) -> bool:
        """Whether the load has a horizontal force."""
        return self.Qx != 0.0 or self.Qy != 0.0

    def __repr__(self) -> str:
        extra = f", Qx={self.Qx!r}, Qy={self.Qy!r}" if self.horizontal else ""
        return (f"Load(P={self.P!r}, a={self.a!r}, x={self.x!r}, y={self.y!r}, "
                f"shape={self.shape!r}{extra})")

    def __reduce__(self):
        return (_load_from_fields, self._key())


def _load_from_fields(P, a, x, y, shape, Qx=0.0, Qy=0.0) -> Load:
    return Load(P=P, a=a, x=x, y=y, shape=shape, Qx=Qx, Qy=Qy)


def single(P: float, p: float, x: float = 0.0, y: float = 0.0,
           shape: str = "uniform") -> list[Load]:
    """One wheel of load ``P`` (kN) at tyre pressure ``p`` (MPa), centred at (x, y) (mm)."""
    return [Load(P=P, p=p, x=x, y=y, shape=shape)]


def dual(P: float, p: float, spacing: float, x: float = 0.0, y: float = 0.0,
         shape: str = "uniform") -> list[Load]:
    """Dual wheels, each of load ``P`` (kN) at pressure ``p`` (MPa).

    The wheels stand at ``x - spacing/2`` and ``x + spacing/2`` (mm, centre to
    centre ``spacing``) on the line ``y``.
    """
    spacing = _real(spacing, "dual.spacing", "length")
    units.check_spacing(spacing, "dual.spacing")
    x, y = _real(x, "dual.x", "length"), _real(y, "dual.y", "length")
    return [Load(P=P, p=p, x=x - spacing / 2, y=y, shape=shape),
            Load(P=P, p=p, x=x + spacing / 2, y=y, shape=shape)]


def tandem(P: float, p: float, spacing: float, axle_spacing: float, x: float = 0.0,
           y: float = 0.0, shape: str = "uniform") -> list[Load]:
    """Two axles of dual wheels at ``y - axle_spacing/2`` and ``y + axle_spacing/2`` (mm).

    ``P`` is the load of each wheel (kN), ``p`` the tyre pressure (MPa),
    ``spacing`` the distance between the wheels of a dual (mm).
    """
    axle_spacing = _real(axle_spacing, "tandem.axle_spacing", "length")
    units.check_spacing(axle_spacing, "tandem.axle_spacing")
    y = _real(y, "tandem.y", "length")
    return [w for dy in (-axle_spacing / 2, axle_spacing / 2)
            for w in dual(P, p, spacing, x, y + dy, shape)]


def tridem(P: float, p: float, spacing: float, axle_spacing: float, x: float = 0.0,
           y: float = 0.0, shape: str = "uniform") -> list[Load]:
    """Three axles of dual wheels at ``y - axle_spacing``, ``y`` and ``y + axle_spacing`` (mm).

    ``P`` is the load of each wheel (kN), ``p`` the tyre pressure (MPa).
    """
    axle_spacing = _real(axle_spacing, "tridem.axle_spacing", "length")
    units.check_spacing(axle_spacing, "tridem.axle_spacing")
    y = _real(y, "tridem.y", "length")
    return [w for dy in (-axle_spacing, 0.0, axle_spacing)
            for w in dual(P, p, spacing, x, y + dy, shape)]


def _coordinates(values, name: str) -> list[float]:
    values = units.magnitude(values, f"grid.{name}", "length")
    if isinstance(values, numbers.Real) and not isinstance(values, bool):
        return [float(values)]
    if isinstance(values, str) or not isinstance(values, Iterable):
        raise ValueError(f"grid.{name} must be a number or a sequence of numbers, got {values!r}")
    if not isinstance(values, np.ndarray):
        values = [units.magnitude(v, f"grid.{name}", "length") for v in values]
    return [_real(v, f"grid.{name}") for v in np.asarray(values, dtype=object).ravel()]


def grid(x, y, z, structure: Structure, interface: str = "upper") -> pd.DataFrame:
    """Evaluation points on every combination of the coordinates.

    Parameters
    ----------
    x, y : number or sequence of numbers
        Horizontal coordinates (mm).
    z : number or sequence of numbers
        Depths below the surface (mm).
    structure : Structure
        Gives each point its layer.
    interface : {"upper", "lower", "both"}
        A depth on an interface belongs to the layer above ("upper"), the
        layer below ("lower"), or both, as two rows (above first).

    Returns
    -------
    pandas.DataFrame
        Columns ``layer`` (1 = top), ``x``, ``y``, ``z``; z varies slowest,
        then y, with x fastest.
    """
    if not isinstance(structure, Structure):
        raise ValueError(f"grid.structure must be a Structure, got {structure!r}")
    interface = _choice(interface, "grid.interface", INTERFACES)
    xs, ys, zs = _coordinates(x, "x"), _coordinates(y, "y"), _coordinates(z, "z")
    tops = structure.tops
    bottom = structure.bottom
    rows = []
    for depth in zs:
        if not (depth >= 0.0) or depth > bottom and not _same_depth(depth, bottom):
            where = "above the surface" if not depth > bottom else "below the rigid base"
            raise ValueError(f"grid.z: depth {depth!r} mm lies {where}")
        # The layer whose top is the deepest at or above this depth; a depth that differs from
        # an interface only by the rounding of a unit conversion (6 in + 12 in against 18 in)
        # lies on it.
        on = [i for i, t in enumerate(tops) if i > 0 and _same_depth(depth, t)]
        below = on[0] if on else max(i for i, t in enumerate(tops) if t <= depth)
        if on:
            layers = {"upper": [below], "lower": [below + 1],
                      "both": [below, below + 1]}[interface]
        else:
            layers = [below + 1]
        for yy in ys:
            for xx in xs:
                for layer in layers:
                    rows.append((layer, xx, yy, depth))
    frame = _points_frame(rows)
    units.check_coordinates(frame, "grid")
    frame.attrs[_UNITS_CHECKED] = True  # a Model of these points does not warn again
    return frame


_UNITS_CHECKED = "layered.units_checked"


def _same_depth(z: float, interface: float) -> bool:
    # A few hundred ulps: the rounding of sums of converted thicknesses, far below any depth
    # a user tells apart from an interface.
    return math.isclose(z, interface, rel_tol=1e-13)


def _points_frame(rows) -> pd.DataFrame:
    columns = list(zip(*rows)) if rows else [(), (), (), ()]
    return _typed_frame(*columns)


def _typed_frame(layer, x, y, z) -> pd.DataFrame:
    # From typed columns: a frame of tuples and a change of dtypes cost ten times more.
    return pd.DataFrame({"layer": np.asarray(layer, dtype=np.int64),
                         "x": np.asarray(x, dtype=np.float64),
                         "y": np.asarray(y, dtype=np.float64),
                         "z": np.asarray(z, dtype=np.float64)})


def _as_points(points) -> pd.DataFrame:
    if isinstance(points, pd.DataFrame):
        return _frame_points(points)
    if not isinstance(points, Iterable) or isinstance(points, str):
        raise ValueError(f"Model.points must be a DataFrame or a sequence of (layer, x, y, z), "
                         f"got {points!r}")
    clean = []
    for i, row in enumerate(points):
        try:
            layer, x, y, z = row
        except (TypeError, ValueError):
            raise ValueError(f"Model.points[{i}] must be (layer, x, y, z), got {row!r}") from None
        if isinstance(layer, numbers.Real) and not isinstance(layer, (bool, numbers.Integral)):
            if float(layer).is_integer():
                layer = int(layer)
        layer = _integer(layer, f"Model.points[{i}].layer")
        if not -2**31 <= layer < 2**31:
            raise ValueError(f"Model.points[{i}].layer: {layer} is no layer number")
        clean.append((layer, _real(x, f"Model.points[{i}].x", "length"),
                      _real(y, f"Model.points[{i}].y", "length"),
                      _real(z, f"Model.points[{i}].z", "length")))
    return _points_frame(clean)


def _frame_points(points: pd.DataFrame) -> pd.DataFrame:
    """The columns layer, x, y, z of a frame, checked column by column."""
    missing = [c for c in ("layer", "x", "y", "z") if c not in points.columns]
    if missing:
        raise ValueError(f"Model.points: the frame lacks the columns {', '.join(missing)}")
    columns = {}
    for c in ("x", "y", "z"):
        values = points[c].to_numpy()
        if values.dtype.kind not in "iuf":
            raise ValueError(f"Model.points.{c} must hold real numbers, not {values.dtype}")
        columns[c] = values.astype(np.float64)
    layer = points["layer"].to_numpy()
    if layer.dtype.kind == "f" and np.all(np.isfinite(layer)) and np.all(layer == np.round(layer)):
        layer = layer.astype(np.int64)
    if layer.dtype.kind not in "iu":
        raise ValueError(f"Model.points.layer must hold integers, not {layer.dtype}")
    if layer.size and (layer.min() < -2**31 or layer.max() >= 2**31):
        raise ValueError("Model.points.layer: a value is no layer number")
    return _typed_frame(layer, columns["x"], columns["y"], columns["z"])


def _as_loads(loads) -> tuple[Load, ...]:
    if isinstance(loads, Load):
        return (loads,)
    if not isinstance(loads, Iterable):
        raise ValueError(f"Model.loads must be a Load or a sequence of Load, got {loads!r}")
    flat = []
    for item in loads:
        group = [item] if isinstance(item, Load) else item
        if not isinstance(group, Iterable):
            raise ValueError(f"Model.loads: {item!r} is no Load")
        for load in group:
            if not isinstance(load, Load):
                raise ValueError(f"Model.loads: {load!r} is no Load")
            flat.append(load)
    shapes = sorted({load.shape for load in flat})
    if len(shapes) > 1:
        raise ValueError(
            "Model.loads: all loads of a model have one pressure shape (the engine applies "
            f"one to all), got {' and '.join(repr(s) for s in shapes)}")
    return tuple(flat)


# A title is read back as the first word of its line: one word, no separators.
_TITLE = re.compile(r"[^\s,/'\"*]+")


@dataclass(frozen=True, eq=False)
class Model:
    """A complete analysis: structure, loads and evaluation points.

    Parameters
    ----------
    structure : Structure
    loads : Load or sequence of Load (or of wheel groups)
        All of one ``shape``.
    points : DataFrame or sequence of (layer, x, y, z)
        Layer number (1 = top) and coordinates (mm, z the depth); a point on
        an interface may name either layer.
    title : str
        One word (the first line of ``input.dat``).
    ntarget : int
        Report selector of ``input.dat``: 0 both reports, 2 XYZ only, 3 EIGEN
        only, any other value neither (used by ``write_input``).
    xyz_name, eigen_name : str
        Report file names of ``input.dat``.
    """

    structure: Structure
    loads: tuple[Load, ...]
    points: pd.DataFrame = field(repr=False)
    title: str = "LAYERED"
    ntarget: int = 0
    xyz_name: str = "XYZ.TXT"
    eigen_name: str = "EIGEN.TXT"

    def __post_init__(self) -> None:
        if not isinstance(self.structure, Structure):
            raise ValueError(f"Model.structure must be a Structure, got {self.structure!r}")
        object.__setattr__(self, "loads", _as_loads(self.loads))
        checked = isinstance(self.points, pd.DataFrame) and self.points.attrs.get(_UNITS_CHECKED)
        object.__setattr__(self, "points", _as_points(self.points))
        if not checked:
            units.check_coordinates(self.points, "Model.points")
        if not isinstance(self.title, str) or not _TITLE.fullmatch(self.title):
            raise ValueError(
                f"Model.title must be one word without blanks, commas, slashes, quotes or '*', "
                f"got {self.title!r}")
        object.__setattr__(self, "ntarget", _integer(self.ntarget, "Model.ntarget"))
        for name in ("xyz_name", "eigen_name"):
            value = getattr(self, name)
            if not isinstance(value, str) or "\n" in value or "\r" in value:
                raise ValueError(f"Model.{name} must be a one-line str, got {value!r}")

    @property
    def loads_frame(self) -> pd.DataFrame:
        """The loads as a frame: ``load`` (1 = first), ``P`` (kN), ``a`` (mm),
        ``p`` (MPa), ``x``, ``y`` (mm), ``shape``; ``attrs["units"]``."""
        frame = pd.DataFrame({
            "load": np.arange(1, len(self.loads) + 1),
            "P": [l.P for l in self.loads], "a": [l.a for l in self.loads],
            "p": [l.p for l in self.loads], "x": [l.x for l in self.loads],
            "y": [l.y for l in self.loads], "shape": [l.shape for l in self.loads],
        })
        frame.attrs["units"] = {"load": "-", "P": "kN", "a": "mm", "p": "MPa", "x": "mm", "y": "mm"}
        return frame

    @property
    def points_frame(self) -> pd.DataFrame:
        """A copy of the points (``layer``, ``x``, ``y``, ``z``) with ``attrs["units"]``."""
        frame = self.points.copy()
        frame.attrs["units"] = {"layer": "-", "x": "mm", "y": "mm", "z": "mm"}
        return frame

    @classmethod
    def _checked_parts(cls, structure: Structure, loads: tuple, points: pd.DataFrame) -> "Model":
        """A model of parts checked already (a Structure, loads through ``_as_loads``, a points
        frame as ``_typed_frame`` makes it), built without ``__post_init__``: for callers that
        build many small models of one structure and load set, whose checks would cost as much as
        the engine."""
        given = {"structure": structure, "loads": loads, "points": points}
        m = object.__new__(cls)
        for f in dataclasses.fields(cls):
            if f.name in given:
                value = given[f.name]
            elif f.default is not dataclasses.MISSING:
                value = f.default
            else:
                value = f.default_factory()
            object.__setattr__(m, f.name, value)
        return m

    @property
    def shape(self) -> str:
        """The pressure shape of the model's loads."""
        return self.loads[0].shape if self.loads else "uniform"

    def point_arrays(self) -> tuple[np.ndarray, np.ndarray]:
        """(k,) int32 layer numbers and (k, 3) x, y, z as the compiled core takes them."""
        return _engine.point_arrays(self.points)

    def loads_array(self) -> np.ndarray:
        """(m, 4) array P, a, x, y as the compiled core takes it."""
        return _engine.loads_array(self.loads)

    def horizontal_array(self) -> np.ndarray | None:
        """(m, 2) horizontal forces Qx, Qy (kN) of the loads, or None if none has one."""
        return _engine.horizontal_array(self.loads)

    def engine_extensions(self) -> dict:
        """The core's keyword arrays of what the console's model cannot state (only those the
        model has)."""
        return _engine.extensions_of(self)

    def __eq__(self, other) -> bool:
        if not isinstance(other, Model):
            return NotImplemented
        return (self.structure == other.structure and self.loads == other.loads
                and self.title == other.title and self.ntarget == other.ntarget
                and self.xyz_name == other.xyz_name and self.eigen_name == other.eigen_name
                and self.points.shape == other.points.shape
                and np.array_equal(self.points["layer"].to_numpy(), other.points["layer"].to_numpy())
                and np.array_equal(self.points[["x", "y", "z"]].to_numpy(),
                                   other.points[["x", "y", "z"]].to_numpy(), equal_nan=True))

    __hash__ = None

    def __repr__(self) -> str:
        return (f"Model(title={self.title!r}, {len(self.structure.layers)} layers, "
                f"{len(self.loads)} loads ({self.shape}), {len(self.points)} points)")
