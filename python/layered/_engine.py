"""The package's one way into the compiled core.

Every module that runs the engine goes through here: the names the engine knows (methods, pressure
shapes, bases, result columns, all taken from ``_core``), the thread and progress options, the
arrays the core takes, built from a model, the result frame, and the engine's refusals as
exceptions (``InputError`` with the item, its number, the field and the bound as attributes).
"""

from __future__ import annotations

import sys
from typing import Any

import numpy as np

from . import _core

InputError = _core.InputError
NumericError = _core.NumericError

#: The methods of the engine; the first is the default of every entry of the package.
METHODS: tuple[str, ...] = tuple(_core.METHODS)
DEFAULT_METHOD = METHODS[0]
#: What lies below the last layer.
BASES: tuple[str, ...] = tuple(_core.BASES)
#: The pressure shapes by their input-file codes.
SHAPE_CODES: dict[str, int] = dict(_core.SHAPE_CODES)
SHAPE_NAMES: dict[int, str] = {code: name for name, code in SHAPE_CODES.items()}
SHAPES: tuple[str, ...] = ("uniform", "parabolic", "rigid")
assert set(SHAPES) == set(SHAPE_CODES)

# The 22 values of a RESPONCE.CSV record and the EIGEN report's 43, in the core's order.
CSV_COLUMNS: tuple[str, ...] = tuple(_core.VALUE_COLUMNS)
PRINCIPAL_COLUMNS: tuple[str, ...] = tuple(_core.PRINCIPAL_COLUMNS)
COLUMNS: tuple[str, ...] = CSV_COLUMNS + ("layer",) + PRINCIPAL_COLUMNS

LENGTH_COLUMNS = ("x", "y", "z", "ux", "uy", "uz")
#: Strain columns (dimensionless): the ones ``strain_unit="micro"`` scales.
STRAIN_COLUMNS = ("exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev", "e1", "e2", "e3",
                  "gamma1", "gamma2", "gamma3")
STRAIN_UNITS = {"strain": "-", "micro": "µε"}


def _unit(column: str) -> str:
    if column in LENGTH_COLUMNS:
        return "mm"
    if column == "layer" or column[-2:] in ("_l", "_m", "_n"):
        return "-"
    if column[0] == "s" or column.startswith("tau") or column.startswith("w_"):
        return "MPa"
    return "-"


UNITS: dict[str, str] = {column: _unit(column) for column in COLUMNS}


# ----------------------------------------------------------------------------------------------
# Options


def method_of(method: Any, where: str) -> str:
    """The method, or ValueError naming the caller and the choices."""
    if not isinstance(method, str) or method not in METHODS:
        choices = " or ".join(repr(m) for m in METHODS)
        raise ValueError(f"{where}: method must be {choices}, got {method!r}")
    return method


def threads_of(threads: Any, where: str, minimum: int = 0) -> int:
    """Threads as the core takes them (0: every CPU of the affinity mask); None gives 0."""
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or threads < minimum:
        none = "None or " if minimum == 0 else ""
        raise ValueError(f"{where}: threads must be {none}an integer >= {minimum}, got {threads!r}")
    return int(threads)


def available_cpus() -> int:
    return _core.available_cpus()


def strain_unit_of(strain_unit: Any, where: str) -> str:
    if strain_unit not in STRAIN_UNITS:
        raise ValueError(f"{where}: strain_unit must be 'strain' or 'micro', got {strain_unit!r}")
    return strain_unit


class _NoBar:
    def update(self, n=1):
        pass

    def close(self):
        pass


def progress_bar(progress: bool | None, total: int, desc: str, unit: str):
    """A tqdm bar on stderr: forced by True, off by False, by None only on a terminal and only for
    runs that last more than a second."""
    if progress is False or (progress is None and not _stderr_is_terminal()):
        return _NoBar()
    try:
        from tqdm import tqdm
    except ImportError:
        if progress:
            raise
        return _NoBar()
    return tqdm(total=total, unit=unit, file=sys.stderr, desc=desc,
                delay=0.0 if progress else 1.0, leave=bool(progress))


def _stderr_is_terminal() -> bool:
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


# ----------------------------------------------------------------------------------------------
# Models as the core's arrays

_POINT_COLUMNS = ("layer", "x", "y", "z")


def layers_array(structure) -> np.ndarray:
    """(n, 4) E, nu, h, slip (0 thickness for the half-space).

    An elastic analysis refuses a viscoelastic layer, naming the ways to one."""
    from .viscoelastic import Material

    for i, l in enumerate(structure.layers):
        if isinstance(l.E, Material):
            raise ValueError(
                f"Structure.layers[{i}].E is viscoelastic ({l.E!r}): an elastic analysis needs "
                "a modulus; use layered.moving() for the time history, or E.E_at(loading_time, "
                "temperature) / viscoelastic.elastic_structure() for an elastic modulus")
    rows = [(l.E, l.nu, 0.0 if l.h is None else l.h, l.slip) for l in structure.layers]
    return np.array(rows, dtype=np.float64).reshape(len(rows), 4)


def loads_array(loads) -> np.ndarray:
    """(m, 4) P, a, x, y."""
    rows = [(l.P, l.a, l.x, l.y) for l in loads]
    return np.array(rows, dtype=np.float64).reshape(len(rows), 4)


def springs_array(structure) -> np.ndarray | None:
    """(n,) shear-spring stiffness of each layer (MPa/mm, NaN none), or None without springs."""
    if all(l.shear_spring is None for l in structure.layers):
        return None
    return np.array([np.nan if l.shear_spring is None else l.shear_spring for l in structure.layers],
                    dtype=np.float64)


def horizontal_array(loads) -> np.ndarray | None:
    """(m, 2) horizontal forces Qx, Qy (kN) of the loads, or None if none has one."""
    if not any(l.horizontal for l in loads):
        return None
    return np.array([(l.Qx, l.Qy) for l in loads], dtype=np.float64).reshape(-1, 2)


def extensions_of(model) -> dict:
    """The core's keyword arrays of what the console's model cannot state (horizontal forces,
    shear springs); only those the model has."""
    out = {"horizontal": horizontal_array(model.loads), "springs": springs_array(model.structure)}
    return {k: v for k, v in out.items() if v is not None}


def point_arrays(points) -> tuple[np.ndarray, np.ndarray]:
    """(k,) int32 layer numbers and (k, 3) x, y, z of a points frame."""
    if tuple(points.columns) != _POINT_COLUMNS:
        points = points[list(_POINT_COLUMNS)]
    table = points.to_numpy(np.float64)  # one conversion of the whole frame
    return table[:, 0].astype(np.int32), np.ascontiguousarray(table[:, 1:])


def model_arrays(model) -> tuple:
    """The core's arguments of one model: layers, shape code, loads, point layers, points, base."""
    shape = model.loads[0].shape if model.loads else "uniform"
    point_layers, points = point_arrays(model.points)
    return (layers_array(model.structure), SHAPE_CODES[shape], loads_array(model.loads),
            point_layers, points, model.structure.base)


class NonFiniteWarning(RuntimeWarning):
    """A result that overflowed or became NaN (where the console program exits with status 3).

    The message is the console's: ``non-finite result at point K: <quantity> = +Inf``.
    """


def run_flagged(arrays: tuple, method: str, threads: int,
                extensions: dict | None = None) -> tuple[np.ndarray, np.ndarray, Any]:
    """(values (k, 22), principal (k, 43), None or the console's text naming the first result
    that is not finite) of one model's arrays and its extensions_of; the engine's refusal raises."""
    layers, shape, loads, point_layers, points, base = arrays
    out = _core.analyse(layers, shape, loads, point_layers, points,
                        method=method, threads=threads, base=base, **(extensions or {}))
    values = out["values"]
    # The coordinates as given: the engine reports them back from its own units (m).
    values[:, :3] = points
    return values, out["principal"], out.get("non_finite")


def run(arrays: tuple, method: str, threads: int,
        extensions: dict | None = None) -> tuple[np.ndarray, np.ndarray]:
    """(values (k, 22), principal (k, 43)) of one model's arrays and its extensions_of; the
    engine's refusal raises."""
    values, principal, _ = run_flagged(arrays, method, threads, extensions)
    return values, principal


def analyse_moduli(moduli, layers, shape: int, loads, point_layers, points, base: str,
                   threads: int = 0) -> np.ndarray:
    """Precise values (m, k, 22) of one model with each row of ``moduli`` (m, layers) as the
    layers' E (the transformed problems of viscoelastic layers); one problem per thread, each
    with the bits of a one-thread ``run``."""
    return _core.analyse_moduli(moduli, layers, shape, loads, point_layers, points,
                                threads=threads, base=base)


def superpose_history(h, t, rho, impulse: bool, ramp: bool, glassy: bool) -> np.ndarray:
    """(steps, n) responses of Dirichlet-series step responses h (rows, steps, n) along a path."""
    return _core.superpose_history(h, t, rho, impulse, ramp, glassy)


def add_path_coefficients(coef, w, c, s, factor, sample, h) -> None:
    """h (rows, samples, 16) += the Cartesian coefficients (rotated to the direction c, s, times
    factor) of queries whose cylindrical ones are w (queries, nodes) @ coef (rows, nodes, 11)."""
    _core.add_path_coefficients(coef, w, c, s, factor, sample, h)


def principal_states(stress, strain) -> np.ndarray:
    """EIGEN values (k, 43) of stresses and strains (k, 6) taken each as they are."""
    return _core.principal_states(stress, strain)


def deflections(layers, shape: int, loads, point_layers, points, base: str,
                threads: int = 1, extensions: dict | None = None) -> np.ndarray:
    """uz (mm) of every point, precise: the bits of ``run``'s values[:, 5]."""
    return _core.deflections(layers, shape, loads, point_layers, points, threads=threads, base=base,
                             **(extensions or {}))


def refusal(error: BaseException) -> tuple[str, Any]:
    """An engine error as a value that travels (to threads' results, Dask workers)."""
    return (type(error).__name__, error)


def restated(error: BaseException, text: str, drop: tuple[str, ...] = ()) -> BaseException:
    """The engine's error again, of its class, with a new text (the case or structure it came
    from) and its attributes (item, field, bound, console ...) but those in `drop`."""
    out = type(error)(text)
    out.__dict__.update({k: v for k, v in error.__dict__.items() if k not in drop})
    return out


# ----------------------------------------------------------------------------------------------
# Frames


def scale_strains(frame, strain_unit: str) -> None:
    """Strains to microstrain in place (``strain_unit="micro"``); units updated."""
    if strain_unit == "strain":
        return
    for c in STRAIN_COLUMNS:
        frame[c] = frame[c].to_numpy() * 1.0e6
    frame.attrs.setdefault("units", dict(UNITS))
    frame.attrs["units"].update({c: STRAIN_UNITS[strain_unit] for c in STRAIN_COLUMNS})


def units_of(strain_unit: str = "strain") -> dict[str, str]:
    units = dict(UNITS)
    if strain_unit != "strain":
        units.update({c: STRAIN_UNITS[strain_unit] for c in STRAIN_COLUMNS})
    return units


# ----------------------------------------------------------------------------------------------
# Worker processes


def check_main_guard(what: str) -> None:
    """Refuse to start worker processes from a script that would start them again.

    Worker processes (forkserver or spawn) import the main script afresh; a call at its top level,
    outside ``if __name__ == "__main__":``, runs again in every worker, which then fails and leaves
    the pool broken. Found here from the line of the main script's code that is running.
    """
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if not path or getattr(main, "__spec__", None) is not None and path.endswith("__main__.py"):
        return  # interactive, -c, a notebook, or a package's __main__ run with -m
    frame = sys._getframe(1)
    while frame is not None and not (frame.f_code.co_name == "<module>"
                                     and frame.f_globals.get("__name__") in ("__main__", "__mp_main__")):
        frame = frame.f_back
    if frame is None:
        return
    line = frame.f_lineno
    import ast

    try:
        with open(frame.f_code.co_filename, encoding="utf-8") as f:
            tree = ast.parse(f.read())
    except (OSError, SyntaxError, ValueError):
        return
    for node in tree.body:
        if isinstance(node, ast.If) and _is_main_test(node.test) and node.body \
                and node.body[0].lineno <= line <= (node.body[-1].end_lineno or line):
            return
    raise RuntimeError(
        f"{what} starts worker processes, which import {path} afresh and would run this call "
        f"again (line {line}): put the script's top-level code under "
        "'if __name__ == \"__main__\":' (or use threads= instead of processes=)")


def _is_main_test(test) -> bool:
    import ast

    if not (isinstance(test, ast.Compare) and len(test.ops) == 1 and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    names = [s for s in sides if isinstance(s, ast.Name) and s.id == "__name__"]
    consts = [s for s in sides if isinstance(s, ast.Constant) and s.value == "__main__"]
    return len(names) == 1 and len(consts) == 1
