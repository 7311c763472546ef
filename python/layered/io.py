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

    The file is read as the console reads it: its bytes through the
    console's own reader (texts as Latin-1, one character per byte), and a
    device, a FIFO or a folder is refused at once, before anything is read.

    Raises
    ------
    InputError
        The console program would refuse the file; the message is its text.
    OSError
        The file cannot be read (the console's report as the message).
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

    The file is written as the console writes its reports: in full or not at
    all (an old file stays as it was if the write fails, e.g. under
    ``ulimit -f``), in place for a device or a FIFO with a reader (a FIFO
    without one is refused at once), through symbolic links to their target.

    Raises
    ------
    ValueError
        The model has a rigid base, a horizontal load, a shear spring or a
        viscoelastic layer, which the console's format cannot hold, or a title
        or report name that would not read back the same (beyond the console's
        50 columns, with surrounding blanks, or with characters outside
        Latin-1, the console's one byte per character).
    OSError
        The file cannot be written (the console's report as the message).
    """
    if not isinstance(model, Model):
        raise ValueError(f"write_input: model must be a Model, got {model!r}")
    structure = model.structure
    if structure.base != "halfspace":
        raise ValueError(
            f"write_input: the console's input format has no rigid base "
            f"(Structure.base={structure.base!r}); only base='halfspace' can be written")
    if any(l.horizontal for l in model.loads):
        raise ValueError(
            "write_input: the console's input format has no horizontal load (Load.Qx, Load.Qy); "
            "only vertical loads can be written")
    if any(l.shear_spring is not None for l in structure.layers):
        raise ValueError(
            "write_input: the console's input format has no shear-spring interface "
            "(Layer.shear_spring); give the interface as a slip rate")
    for i, layer in enumerate(structure.layers):
        if not isinstance(layer.E, (int, float)):
            raise ValueError(
                f"write_input: the console's input format has no viscoelastic materials "
                f"(Structure.layers[{i}].E={layer.E!r}); give an elastic modulus, e.g. E.E_at(...)")
    for field in ("xyz_name", "eigen_name"):
        name = getattr(model, field)
        if len(name) > _core.text_width or name != name.strip() or not name:
            raise ValueError(
                f"write_input: Model.{field}={name!r} would not read back the same: the console "
                f"reads a report name as its record's first {_core.text_width} columns, blanks "
                f"around it dropped")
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
    try:
        data = text.encode("latin-1")
    except UnicodeEncodeError as e:
        raise ValueError(f"write_input: {text[e.start:e.end]!r} is not a Latin-1 character, "
                         f"which the console reads one byte each") from None
    _core.write_file(os.fspath(path), data)


# A field as E14.6 writes it: six digits after the point, the exponent with its letter up to 99
# and without it beyond (0.123456+100); NaN and infinities as the console spells them.
_E14_6 = re.compile(r"(-?0?\.[0-9]{6})(?:E([+-][0-9]{2})|([+-][0-9]{3}))")
_NON_FINITE = {"NaN": np.nan, "+Inf": np.inf, "-Inf": -np.inf}


def read_results(path: PathLike) -> pd.DataFrame:
    """Read a ``RESPONCE.CSV`` into a frame with the columns of ``analyse``'s first 22.

    Values carry the file's 7 significant digits; ``attrs["units"]`` gives the units. The file is
    read strictly, as the console writes it: 22 fields of the form E14.6 per record, each record
    ended by its line break, so that a file cut short, a number out of range of a double
    (``0.1E+999``) or one the console does not write (``1_000_000``, ``1e5``) is refused.

    Raises
    ------
    ValueError
        A record that is not one the console writes, naming the record and the field.
    OSError
        The file cannot be read; a device, a FIFO or a folder is refused at once, as by
        `read_input`.
    """
    rows = []
    name = os.fspath(path)
    data = _core.read_file(name)  # the console's reader: a device or FIFO is refused at once
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as e:
        raise ValueError(f"read_results: {name}: byte {e.start + 1} is not ASCII") from None
    records = text.split("\n")
    if records[-1] != "":
        raise ValueError(f"read_results: {name}, record {len(records)}: incomplete (no line end; "
                         f"the file was cut short?)")
    for number, line in enumerate(records[:-1], 1):
        line = line.rstrip("\r")
        if not line.strip():
            continue
        fields = line.split(",")
        if fields[-1].strip() == "":
            fields.pop()
        if len(fields) != len(CSV_COLUMNS):
            raise ValueError(
                f"read_results: {name}, record {number}: {len(fields)} values, "
                f"expected {len(CSV_COLUMNS)}")
        row = []
        for column, field in zip(CSV_COLUMNS, fields):
            t = field.strip()
            if t in _NON_FINITE:
                row.append(_NON_FINITE[t])
                continue
            m = _E14_6.fullmatch(t)
            v = float(f"{m[1]}E{m[2] or m[3]}") if m else None
            if v is None or not np.isfinite(v):
                raise ValueError(f"read_results: {name}, record {number}, {column}: {t!r} is not "
                                 f"a number as the console writes it (E14.6)")
            row.append(v)
        rows.append(row)
    frame = pd.DataFrame(np.array(rows, dtype=np.float64).reshape(len(rows), len(CSV_COLUMNS)),
                         columns=list(CSV_COLUMNS))
    frame.attrs["units"] = {c: UNITS[c] for c in CSV_COLUMNS}
    return frame
