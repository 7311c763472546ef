"""Falling-weight deflectometer files in a device-independent layout, read into a survey table."""

from __future__ import annotations

import configparser
import math
import os
import stat
from typing import Any

__all__ = ["read_pddx"]

# Unit systems of a file: factors to kN, µm, mm, and the temperature in degrees C.
_UNITS = {
    "SI": {"load": 1.0, "deflection": 1.0, "length": 1.0, "temperature": lambda t: t},
    "US": {"load": 4.4482216152605e-3, "deflection": 25.4, "length": 25.4,
           "temperature": lambda t: (t - 32.0) / 1.8},  # lbf, mils, in, degrees F
}


def _number(text: str, where: str) -> float:
    try:
        v = float(text.strip())
    except ValueError:
        raise ValueError(f"{where}: {text.strip()!r} is not a number") from None
    if not math.isfinite(v):
        raise ValueError(f"{where}: {text.strip()!r} is not a finite number")
    return v


def read_pddx(path: str | os.PathLike) -> Any:
    """Read a deflection file in the PDDX layout (Pavement Deflection Data Exchange, AASHTO) into a
    survey table for :func:`layered.backcalculate_survey`.

    The file is an INI text of sections: ``[PDDX]`` (``Version``), ``[Session]`` (``Units`` = SI:
    kN, µm, mm, degrees C, or US: lbf, mils, in, degrees F; other keys are kept in ``attrs``),
    ``[Device]`` (``PlateRadius``), ``[Sensors]`` (``Offset1`` .. ``OffsetN``), and one
    ``[Station <k>]`` per test point with ``Station`` (its chainage, as written), optionally
    ``AsphaltTemperature``, and ``Drop1``, ``Drop2``, ... = load, D1, ..., DN. An empty deflection
    field is a missing reading. A repeated section or key, a drop with the wrong number of fields and
    a field that is not a number are refused.

    Parameters
    ----------
    path : str or path-like
        The file.

    Returns
    -------
    pandas.DataFrame
        One row per drop: ``station``, ``drop``, ``load`` (kN), ``temperature`` (degrees C, when the
        file gives it) and D<offset in mm> (µm), in SI units whatever the file's.
        ``attrs`` holds ``radius`` (mm), ``offsets`` (mm) and the session's keys.

    Raises
    ------
    ValueError
        A file not in the layout, naming the section and key.
    OSError
        A file that cannot be read.
    """
    import pandas as pd

    name = os.fspath(path)
    with open(name, encoding="utf-8-sig") as f:
        if stat.S_ISCHR(os.fstat(f.fileno()).st_mode) or stat.S_ISBLK(os.fstat(f.fileno()).st_mode):
            raise ValueError(f"{name}: a device, not a PDDX file")  # /dev/zero would never end
        text = f.read()
    ini = configparser.ConfigParser(interpolation=None, strict=True, inline_comment_prefixes=(";",))
    ini.optionxform = str  # keys as written
    try:
        ini.read_string(text, source=name)
    except configparser.Error as e:
        raise ValueError(f"{name}: not a PDDX file ({' '.join(str(e).split())})") from None
    for section in ("PDDX", "Device", "Sensors"):
        if not ini.has_section(section):
            raise ValueError(f"{name}: no [{section}] section")
    session = dict(ini["Session"]) if ini.has_section("Session") else {}
    system = session.get("Units", "SI").strip().upper()
    if system not in _UNITS:
        raise ValueError(f"{name}: [Session] Units must be SI or US, not {system!r}")
    units = _UNITS[system]
    if "PlateRadius" not in ini["Device"]:
        raise ValueError(f"{name}: [Device] has no PlateRadius")
    radius = _number(ini["Device"]["PlateRadius"], f"{name}: [Device] PlateRadius") * units["length"]
    sensors = ini["Sensors"]
    offsets = []
    k = 1
    while f"Offset{k}" in sensors:
        offsets.append(_number(sensors[f"Offset{k}"], f"{name}: [Sensors] Offset{k}") * units["length"])
        k += 1
    if not offsets:
        raise ValueError(f"{name}: [Sensors] has no Offset1")
    stray = [key for key in sensors if key not in {f"Offset{i}" for i in range(1, k)}]
    if stray:
        raise ValueError(f"{name}: [Sensors] key {stray[0]!r} is not Offset1 .. Offset{k - 1}")
    heads = [f"D{r:g}" for r in offsets]
    if len(set(heads)) != len(heads):
        raise ValueError(f"{name}: [Sensors] two sensors at the same offset")
    rows = []
    stations = [s for s in ini.sections() if s.split()[0] == "Station"]
    if not stations:
        raise ValueError(f"{name}: no [Station <k>] section")
    for section in stations:
        sec = ini[section]
        where = f"{name}: [{section}]"
        if "Station" not in sec:
            raise ValueError(f"{where} has no Station")
        temperature = None
        if "AsphaltTemperature" in sec and sec["AsphaltTemperature"].strip():
            temperature = units["temperature"](_number(sec["AsphaltTemperature"], f"{where} AsphaltTemperature"))
        drops = sorted((int(key[4:]), key) for key in sec if key.startswith("Drop") and key[4:].isdigit())
        if not drops:
            raise ValueError(f"{where} has no Drop1")
        for number, key in drops:
            fields = sec[key].split(",")
            if len(fields) != 1 + len(offsets):
                raise ValueError(f"{where} {key}: {len(fields)} fields, expected the load and {len(offsets)} "
                                 f"deflections")
            row: dict[str, Any] = {"station": sec["Station"].strip(), "drop": number,
                                   "load": _number(fields[0], f"{where} {key} load") * units["load"]}
            if temperature is not None:
                row["temperature"] = temperature
            for head, field, i in zip(heads, fields[1:], range(1, len(fields))):
                row[head] = math.nan if not field.strip() else \
                    _number(field, f"{where} {key} deflection {i}") * units["deflection"]
            rows.append(row)
    table = pd.DataFrame(rows)
    order = ["station", "drop", "load"] + (["temperature"] if "temperature" in table.columns else []) + heads
    table = table[order]
    table.attrs.update(radius=radius, offsets=offsets, session=session)
    return table
