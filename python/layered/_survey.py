"""Backcalculation of a whole survey: one fit per drop, the table as it came from the deflectometer."""

from __future__ import annotations

import contextlib
import dataclasses
import math
import re
import warnings
from collections.abc import Callable, Mapping
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any

import numpy as np

from . import _engine
from ._bowl_shape import (INDEX_REFERENCE_LOAD, bowl_indices, deflection_columns, duplicated_headers, index_names,
                          stray_sensor_columns)
from .backcalc import DEFAULT_THREADS, SENSOR_NOISE, backcalculate

_THICKNESS = re.compile(r"^h(\d+)$")
NUMBERED_SENSORS = 50.0  # mm: two sensors closer to the centre than this are sensor numbers misread


def _drop_structure(structure: Any, h: tuple | None) -> Any:
    """The structure with this drop's thicknesses (cores, radar) where the survey gives them."""
    if h is None:
        return structure
    layers = list(structure.layers)
    for k, t in h:
        if not math.isnan(t):
            layers[k - 1] = dataclasses.replace(layers[k - 1], h=float(t))
    return type(structure)(layers, base=structure.base)


def _fit_drop(structure: Any, names: list[str], offsets: np.ndarray, readings: np.ndarray, load: float,
              h: tuple | None, temperature: float | None, unreadable: str, options: dict) -> dict[str, Any]:
    """One drop of a survey: the fit's figures, or the reason it failed (never raises)."""
    n = len(structure.layers)
    row: dict[str, Any] = {}
    weights = options.get("weights")
    use = np.isfinite(readings) & (np.ones(readings.size, dtype=bool) if weights is None else np.asarray(weights) > 0.0)
    try:
        idx = bowl_indices(offsets, readings, load, used=use)
    except (ValueError, TypeError):
        idx = {k: math.nan for k in index_names(INDEX_REFERENCE_LOAD)}
    opts = dict(options)
    reference = opts.pop("reference_temperature", None)
    if reference is not None and temperature is not None and not math.isnan(temperature):
        opts.update(temperature=temperature, reference_temperature=reference)
    try:
        if unreadable:
            raise ValueError(unreadable)
        res = backcalculate(_drop_structure(structure, h), offsets, readings, load, **opts)
    except (ValueError, TypeError, ArithmeticError, RuntimeError, MemoryError) as e:
        row.update({f"E{i + 1}": math.nan for i in range(n)})
        row.update({f"E{i + 1}_se": math.nan for i in range(n)})
        row.update(rms=math.nan, review=True, review_reasons="no fit", poor_fit=True, converged=False,
                   at_bound="", iterations=0, evaluations=0, error=f"{type(e).__name__}: {e}")
        row.update(sensors_used=int(use.sum()),
                   sensors_left_out=" ".join(c for c, u in zip(names, use) if not u))
    else:
        row.update({f"E{i + 1}": E for i, E in enumerate(res.moduli)})
        if res.moduli_at_reference is not None:
            row.update({f"E{i + 1}_ref": E for i, E in enumerate(res.moduli_at_reference)})
        row.update({f"E{i + 1}_se": s for i, s in enumerate(res.std_errors)})
        row.update({f"corr_E{i + 1}_E{i + 2}": res.correlation[i, i + 1] for i in range(n - 1)})
        if res.base_depth is not None:
            row["base_depth"] = res.base_depth
        if res.base_depth_std_error is not None:
            row["base_depth_se"] = res.base_depth_std_error
        flags = [f"E{i + 1}" for i, f in enumerate(res.at_bound) if f]
        if res.base_depth_at_bound:
            flags.append("base_depth")
        row.update(stiff_layer_depth=math.nan if res.stiff_layer_depth is None else res.stiff_layer_depth,
                   rms=res.rms, review=res.review, review_reasons="; ".join(res.review_reasons),
                   poor_fit=res.poor_fit, converged=res.converged, at_bound=" ".join(flags),
                   sensors_used=int(sum(res.used)),
                   sensors_left_out=" ".join(c for c, u in zip(names, res.used) if not u),
                   iterations=res.iterations, evaluations=res.evaluations, error="")
        row.update({f"{c}_computed": v for c, v in zip(names, res.computed)})
        row.update({f"{c}_residual": v for c, v in zip(names, res.residuals)})
    row.update(idx)
    return row


def _fit_drops(structure: Any, names: list[str], offsets: np.ndarray, drops: list[tuple],
               options: dict) -> list[dict[str, Any]]:
    """Consecutive drops of a survey, fitted in one task of a process."""
    return [_fit_drop(structure, names, offsets, *drop, options) for drop in drops]


@contextlib.contextmanager
def _queued_dropped_on_interrupt(pool: Any):
    """On Ctrl-C (or any failure) while the drops are fitted, the queued drops are dropped rather
    than fitted first; worker processes end at once. Running fits on threads stop with their
    engine call."""
    try:
        yield
    except BaseException:
        processes = list((getattr(pool, "_processes", None) or {}).values())
        pool.shutdown(wait=False, cancel_futures=True)
        for p in processes:
            p.terminate()
        raise


def _process_context() -> Any:
    import multiprocessing

    # Workers start from a clean interpreter, not a copy of a parent that may hold running threads.
    methods = multiprocessing.get_all_start_methods()
    return multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")


def _unreadable(table: Any, columns: list[str]) -> list[str]:
    """Per row, the cells that hold something other than a number or nothing (empty, NaN): such a drop
    is not fitted, rather than read with the cell as missing."""
    import pandas as pd

    out = [""] * len(table)
    for c in columns:
        raw = table[c]
        number = pd.to_numeric(raw, errors="coerce")
        empty = raw.isna() | raw.astype(str).str.strip().isin(["", "nan", "NaN"])
        for i in np.flatnonzero((number.isna() & ~empty).to_numpy()):
            note = f"{c}: {str(raw.iloc[i]).strip()!r} is not a number"
            out[i] = note if not out[i] else f"{out[i]}; {note}"
    return out


def _sensor_map(table: Any, columns: Mapping[str, float] | None) -> dict[str, float]:
    if columns is None:
        cols = deflection_columns(table.columns)
    else:
        if not isinstance(columns, Mapping):
            raise TypeError("columns must map deflection column names to sensor offsets (mm)")
        cols = {}
        for name, r in columns.items():
            if isinstance(r, bool) or not isinstance(r, (int, float, np.integer, np.floating)) \
                    or not (0.0 <= float(r) < math.inf):
                raise ValueError(f"columns[{name!r}]: the sensor offset must be a distance >= 0 (mm), got {r!r}")
            cols[name] = float(r)
    if not cols:
        raise ValueError("no deflection columns: name them D<offset in mm> (D0, D200, ...) or pass columns=")
    if columns is None:
        # D1, D2, ... are sensor numbers, not offsets: no two sensors sit under a plate 1 mm apart
        near = [c for c, r in cols.items() if r < NUMBERED_SENSORS]
        if len(near) > 1:
            raise ValueError(f"columns {', '.join(near)} would be sensors at {', '.join(f'{cols[c]:g}' for c in near)} "
                             f"mm: name them D<offset in mm>, or map them to their offsets with columns=")
    return cols


def _result_columns(n: int, names: list[str], rigid: bool, fit_depth: bool, asphalt: list[int]) -> list[str]:
    cols = [f"E{i + 1}" for i in range(n)]
    cols += [f"E{i}_ref" for i in asphalt]
    cols += [f"E{i + 1}_se" for i in range(n)] + [f"corr_E{i + 1}_E{i + 2}" for i in range(n - 1)]
    if rigid:
        cols.append("base_depth")
    if fit_depth:
        cols.append("base_depth_se")
    cols += ["stiff_layer_depth", "rms", "review", "review_reasons", "poor_fit", "converged", "at_bound",
             "sensors_used", "sensors_left_out", "iterations", "evaluations", "error",
             *index_names(INDEX_REFERENCE_LOAD)]
    cols += [f"{c}_computed" for c in names] + [f"{c}_residual" for c in names]
    return cols


def backcalculate_survey(table: Any, structure: Any, *, columns: Mapping[str, float] | None = None,
                         load_column: str = "load", temperature_column: str = "temperature",
                         reference_temperature: float | None = None, threads: int | None = None,
                         processes: int | None = None, client: Any = None,
                         progress: Callable[[int, int], None] | None = None, **options: Any) -> Any:
    """Backcalculate every drop of a survey table.

    Parameters
    ----------
    table : pandas.DataFrame
        One row per drop: the plate load (kN) in ``load_column``, the deflections (µm) in columns named
        D<offset in mm> (or those given by ``columns``); optionally the drop's layer thicknesses (mm,
        from cores or radar) in columns ``h1``, ``h2``, ... (empty: the structure's) and the asphalt
        temperature (degrees C) in ``temperature_column``. A missing reading (empty, NaN) leaves that
        sensor out of the drop's fit and indices. Every column is carried into the result as read.
    structure : Structure
        The structure and seed moduli, as for :func:`backcalculate`.
    columns : mapping of str to float, optional
        Deflection column name -> sensor offset (mm); default: the columns named D<offset>. A column
        that looks like a sensor's (D200mm, D_200, ...) and is not read as one gets a warning.
    load_column : str
        Name of the load column (kN).
    temperature_column : str
        Name of the asphalt temperature column (degrees C), read when ``reference_temperature`` is given.
    reference_temperature : float, optional
        Report the asphalt layers' moduli also at this temperature (columns E<i>_ref; Chen et al. 2000).
    threads : int, optional
        Drops fitted at once on threads (default: up to DEFAULT_THREADS). The engine runs without the
        GIL, but the solver's own steps hold it, so threads stop paying beyond two to four.
    processes : int, optional
        Fit on this many worker processes instead (they scale with the CPUs; each starts in about a
        second, so they pay from a few hundred drops).
    client : dask.distributed.Client, optional
        Fit the drops on this client's workers instead.
    progress : callable(done, total), optional
        Called as drops finish.
    **options
        Passed to :func:`backcalculate` (radius, shape, fixed, bounds, method, weights, floor,
        base_depth, base_depth_bounds, noise).

    Returns
    -------
    pandas.DataFrame
        In drop order: the table's columns as read, then E1..En (MPa), E<i>_ref (asphalt layers at the
        reference temperature, when asked), E1_se..En_se (standard errors, MPa), corr_E1_E2, ...
        (correlations of neighbouring layers), base_depth (mm, on a rigid base) and base_depth_se (when
        fitted), stiff_layer_depth (mm, NaN when the bowl shows none), rms (%), review and
        review_reasons, poor_fit, converged, at_bound (values within 2 % of a bound), sensors_used,
        sensors_left_out, iterations, evaluations, error (empty, or why the drop has no fit), the bowl
        indices D0_40kN, SCI, BDI, BCI (µm at 40 kN) and AREA (mm), and per sensor <name>_computed and
        <name>_residual (µm). ``attrs["units"]`` names the units, ``attrs["noise"]`` the sensor noise
        (µm) of the standard errors.

    Raises
    ------
    ValueError, TypeError
        For a faulty table, structure or option (a faulty drop only gets its reason in ``error``).
    """
    import inspect

    import pandas as pd

    from ._plausible import check_temperature

    if not isinstance(table, pd.DataFrame):
        raise TypeError("table must be a pandas.DataFrame")
    twice = duplicated_headers(list(table.columns))
    if twice:
        raise ValueError(f"survey table: column {', '.join(map(repr, twice))} appears twice")
    cols = _sensor_map(table, columns)
    missing = [c for c in list(cols) + [load_column] if c not in table.columns]
    if missing:
        raise ValueError(f"survey table has no column {', '.join(map(repr, missing))}")
    known = set(inspect.signature(backcalculate).parameters) - {
        "structure", "offsets", "deflections", "load", "_check_only", "temperature", "reference_temperature"}
    unknown = sorted(set(options) - known)
    if unknown:
        raise TypeError(f"backcalculate_survey: unknown option {', '.join(map(repr, unknown))}")
    if sum(v is not None for v in (threads, processes, client)) > 1:
        raise ValueError("give at most one of threads, processes and client")
    for name, v in (("threads", threads), ("processes", processes)):
        if v is not None and (isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v < 1):
            raise ValueError(f"{name} must be an integer >= 1, got {v!r}")
    names = list(cols)
    stray = stray_sensor_columns(table.columns, names)
    if stray:
        warnings.warn(f"survey column {', '.join(map(repr, stray))} looks like a deflection sensor but is not "
                      f"read as one (name sensors D<offset in mm>, or map them with columns=)",
                      UserWarning, stacklevel=2)
    offsets = np.array([cols[c] for c in names])
    n = len(structure.layers) if hasattr(structure, "layers") else 0
    thick = sorted((int(m.group(1)), c) for c in table.columns if (m := _THICKNESS.match(str(c))))
    rigid = getattr(structure, "base", "halfspace") != "halfspace"
    for k, c in thick:
        if not 1 <= k <= (n if rigid else n - 1):
            raise ValueError(f"survey column {c!r}: the structure has no layer {k} of given thickness")
    temperatures = None
    if reference_temperature is not None:
        check_temperature(reference_temperature, "reference_temperature")
        if temperature_column not in table.columns:
            raise ValueError(f"reference_temperature needs the asphalt temperature column {temperature_column!r}")
        if not any(layer.material == "asphalt" for layer in structure.layers):
            raise ValueError("a temperature adjustment needs a layer of material 'asphalt'")
        temperatures = pd.to_numeric(table[temperature_column], errors="coerce").to_numpy(dtype=float)
        for i, t in enumerate(temperatures):
            if not math.isnan(t):
                check_temperature(t, f"row {i + 1}: {temperature_column}")
        options = {**options, "reference_temperature": reference_temperature}
    # Structure and options are checked once, on a stand-in bowl: their faults are not a drop's.
    backcalculate(structure, offsets, np.ones(offsets.size),
                  40.0, **{k: v for k, v in options.items() if k != "reference_temperature"}, _check_only=True)
    asphalt = [i + 1 for i, layer in enumerate(structure.layers) if layer.material == "asphalt"] \
        if reference_temperature is not None else []
    result_columns = _result_columns(n, names, rigid, options.get("base_depth") == "fit", asphalt)
    carried = list(table.columns)
    clash = [c for c in carried if c in result_columns]
    if clash:
        raise ValueError(f"survey column {', '.join(map(repr, clash))} has the name of a result column")
    readings = table[names].apply(pd.to_numeric, errors="coerce").to_numpy(dtype=float)
    loads = pd.to_numeric(table[load_column], errors="coerce").to_numpy(dtype=float)
    h_values = table[[c for _, c in thick]].apply(pd.to_numeric, errors="coerce").to_numpy(dtype=float) \
        if thick else None
    total = len(table)
    unreadable = _unreadable(table, [*names, load_column, *(c for _, c in thick),
                                     *([temperature_column] if temperatures is not None else [])])
    drops = [(readings[i], float(loads[i]),
              None if h_values is None else tuple((k, float(v)) for (k, _), v in zip(thick, h_values[i])),
              None if temperatures is None else float(temperatures[i]), unreadable[i]) for i in range(total)]
    rows: list[dict | None] = [None] * total
    done = 0

    def finished(first: int, got: list[dict]) -> None:
        nonlocal done
        rows[first:first + len(got)] = got
        done += len(got)
        if progress is not None:
            progress(done, total)

    if client is not None:
        from dask.distributed import as_completed as dask_completed

        futures = {client.submit(_fit_drop, structure, names, offsets, *drops[i], options, pure=False): i
                   for i in range(total)}
        for fut in dask_completed(list(futures)):
            finished(futures[fut], [fut.result()])
    elif processes is not None:
        from concurrent.futures import ProcessPoolExecutor

        _engine.check_main_guard("backcalculate_survey(processes=...)")
        chunk = max(1, min(16, total // (4 * processes)))
        with ProcessPoolExecutor(max_workers=processes, mp_context=_process_context()) as pool:
            futures = {pool.submit(_fit_drops, structure, names, offsets, drops[i:i + chunk], options): i
                       for i in range(0, total, chunk)}
            with _queued_dropped_on_interrupt(pool):
                for fut in as_completed(futures):
                    finished(futures[fut], fut.result())
    else:
        workers = threads if threads is not None else max(1, min(DEFAULT_THREADS, _engine.available_cpus()))
        with ThreadPoolExecutor(max_workers=workers) as pool:
            futures = {pool.submit(_fit_drop, structure, names, offsets, *drops[i], options): i
                       for i in range(total)}
            with _queued_dropped_on_interrupt(pool):
                for fut in as_completed(futures):
                    finished(futures[fut], [fut.result()])

    fits = pd.DataFrame(rows, index=table.index, columns=result_columns)
    out = pd.concat([table, fits], axis=1)
    units = {load_column: "kN", "rms": "%", "AREA": "mm", "stiff_layer_depth": "mm", "base_depth": "mm",
             "base_depth_se": "mm"}
    for i in range(n):
        units[f"E{i + 1}"] = units[f"E{i + 1}_se"] = units[f"E{i + 1}_ref"] = "MPa"
    for c in [*names, *index_names(INDEX_REFERENCE_LOAD)[:4]] + [f"{c}_computed" for c in names] + \
            [f"{c}_residual" for c in names]:
        units[c] = "µm"
    if temperatures is not None:
        units[temperature_column] = "°C"
    out.attrs["units"] = {k: v for k, v in units.items() if k in out.columns}
    out.attrs["noise"] = float(options.get("noise", SENSOR_NOISE))  # µm, the standard errors' sensor noise
    if reference_temperature is not None:
        out.attrs["reference_temperature"] = float(reference_temperature)
    return out
