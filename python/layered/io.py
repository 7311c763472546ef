"""The console's files: input.dat both ways, RESPONCE.CSV into a frame."""

from __future__ import annotations

import os
import re

import numpy as np
import pandas as pd

from . import _core
from .analysis import CSV_COLUMNS, UNITS
from .model import SHAPE_CODES, SHAPE_NAMES, Layer, Load, Model, Structure

PathLike = str | os.PathLike


def read_input(path: PathLike) -> Model:
    """Read an ``input.dat`` with the console program's reader and checks.

    The loads all get the shape of the last load record (the one the engine
    applies to every load).

    Raises
    ------
    InputError
        The console program would refuse the file; the message is its text.
    OSError
        The file cannot be read.
    """
    d = _core.read_input(os.fspath(path))
    rows = np.asarray(d["layers"], dtype=np.float64)
    layers = [Layer(E, nu, h, slip) for E, nu, h, slip in rows[:-1]]
    layers.append(Layer(rows[-1, 0], rows[-1, 1]))
    shape = SHAPE_NAMES[int(d["shape"])]
    loads = [Load(P=P, a=a, x=x, y=y, shape=shape)
             for P, a, x, y in np.asarray(d["loads"], dtype=np.float64)]
    coords = np.asarray(d["points"], dtype=np.float64)
    points = pd.DataFrame({"layer": np.asarray(d["point_layers"], dtype=np.int64),
                           "x": coords[:, 0], "y": coords[:, 1], "z": coords[:, 2]})
    # The engine ignores the title; a quoted one may hold characters a
    # written title cannot.
    title = re.sub(r"[\s,/'\"*]+", "-", str(d["title"])).strip("-") or "LAYERED"
    return Model(Structure(layers), loads, points, title=title, ntarget=int(d["ntarget"]),
                 xyz_name=str(d["xyz_name"]), eigen_name=str(d["eigen_name"]))


def _number(value: float) -> str:
    # repr is the shortest text that reads back as the same double.
    return repr(float(value))


def write_input(model: Model, path: PathLike) -> None:
    """Write ``model`` as an ``input.dat`` for the console programs.

    Every number is written as the shortest text that reads back as the same
    double, so ``read_input`` gives an equal model and a console run on the
    file the same results as ``analyse``.

    Raises
    ------
    ValueError
        The model has a rigid base or a viscoelastic layer, which the console's
        format cannot hold.
    """
    if not isinstance(model, Model):
        raise ValueError(f"write_input: model must be a Model, got {model!r}")
    structure = model.structure
    if structure.base != "halfspace":
        raise ValueError(
            f"write_input: the console's input format has no rigid base "
            f"(Structure.base={structure.base!r}); only base='halfspace' can be written")
    for i, layer in enumerate(structure.layers):
        if not isinstance(layer.E, (int, float)):
            raise ValueError(
                f"write_input: the console's input format has no viscoelastic materials "
                f"(Structure.layers[{i}].E={layer.E!r}); give an elastic modulus, e.g. E.E_at(...)")
    layers, loads, points = structure.layers, model.loads, model.points
    lines = [
        model.title,
        str(model.ntarget),
        "REPORT-FILES",
        model.xyz_name,
        model.eigen_name,
        "LAYERS-LOADS-POINTS",
        f"{len(layers)} {len(loads)} {len(points)}",
        "LAYERS:E(MPa)-NU-THICKNESS(mm)-SLIP",
        "FROM-THE-TOP",
    ]
    for layer in layers[:-1]:
        lines.append(" ".join(_number(v) for v in (layer.E, layer.nu, layer.h, layer.slip)))
    lines.append(f"{_number(layers[-1].E)} {_number(layers[-1].nu)}")
    lines += ["LOADS:SHAPE(1=RIGID,2=PARABOLIC,3=UNIFORM)-FORCE(kN)-RADIUS(mm)-X(mm)-Y(mm)",
              "LOADS"]
    for load in loads:
        code = SHAPE_CODES[load.shape]
        lines.append(f"{code} " + " ".join(_number(v) for v in (load.P, load.a, load.x, load.y)))
    lines += ["POINTS:LAYER-X(mm)-Y(mm)-Z(mm)", "POINTS"]
    for layer, x, y, z in points.itertuples(index=False, name=None):
        lines.append(f"{int(layer)} {_number(x)} {_number(y)} {_number(z)}")
    text = "\n".join(lines) + "\n"
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


# E14.6 writes exponents beyond two digits without the letter: 0.123456+100.
_BARE_EXPONENT = re.compile(r"^([+-]?[0-9.]+)([+-][0-9]+)$")


def _field(text: str) -> float:
    text = text.strip()
    try:
        return float(text)
    except ValueError:
        m = _BARE_EXPONENT.match(text)
        if m is None:
            raise ValueError(f"read_results: {text!r} is no number") from None
        return float(f"{m.group(1)}E{m.group(2)}")


def read_results(path: PathLike) -> pd.DataFrame:
    """Read a ``RESPONCE.CSV`` into a frame with the columns of ``analyse``'s first 22.

    Values carry the file's 7 significant digits; ``attrs["units"]`` gives the units.
    """
    rows = []
    with open(path, "r", encoding="ascii", newline="") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip():
                continue
            fields = [t for t in line.split(",") if t.strip()]
            if len(fields) != len(CSV_COLUMNS):
                raise ValueError(
                    f"read_results: {os.fspath(path)}, record {number}: {len(fields)} values, "
                    f"expected {len(CSV_COLUMNS)}")
            rows.append([_field(t) for t in fields])
    frame = pd.DataFrame(np.array(rows, dtype=np.float64).reshape(len(rows), len(CSV_COLUMNS)),
                         columns=list(CSV_COLUMNS))
    frame.attrs["units"] = {c: UNITS[c] for c in CSV_COLUMNS}
    return frame
