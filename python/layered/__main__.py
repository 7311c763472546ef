"""Command line of the package: ``python3 -m layered backcalc survey.csv --structure structure.json``.

Exit status: 0 the survey was fitted (drops without a fit keep their row with the reason), 1 faulty
input (structure or survey contents), 2 a file that cannot be read or written, or the fit could not
finish (memory, a lost worker process).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import stat
import sys
import time
import warnings
from concurrent.futures.process import BrokenProcessPool
from typing import Any, TextIO

PROG = "python3 -m layered"
SCRIPT = "layered-py"  # the console script pip installs (pyproject.toml)

STRUCTURE_HELP = """\
structure.json holds the layers top to bottom (seed moduli E in MPa, nu, thickness h in mm, slip of the
interface below or instead "shear_spring" in MPa/mm, method "precise"; per layer optionally "fixed": true
and "bounds": [lo, hi] in MPa) and, optionally, the
fit's settings:
  {"layers": [{"E": 4000, "nu": 0.35, "h": 150, "material": "asphalt"},
              {"E": 300, "nu": 0.35, "h": 300, "bounds": [50, 3000]},
              {"E": 60, "nu": 0.45, "material": "subgrade"}],
   "base": "halfspace", "radius": 150, "shape": "uniform", "floor": 5,
   "weights": {"D1800": 0.5}, "base_depth": null, "base_depth_bounds": null, "noise": 2,
   "reference_temperature": null, "temperature_column": "temperature"}
"base" is "halfspace", "rigid-bonded" or "rigid-smooth" (the last layer then carries h); "base_depth"
may be "fit". A layer's "material" ("asphalt", "cemented", "granular", "subgrade") gives its default
bounds and plausible range. The survey CSV has a load column (kN) and deflection columns D<offset in mm>
(µm), optionally thicknesses h1, h2, ... (mm) per drop and an asphalt temperature column (degrees C);
every column is carried into the output. A survey file ending in .pddx is read in the PDDX layout.
"""

_SETTINGS = ("layers", "base", "radius", "shape", "floor", "weights", "base_depth", "base_depth_bounds",
             "method", "noise", "reference_temperature", "temperature_column")
_LAYER_KEYS = ("E", "nu", "h", "slip", "shear_spring", "fixed", "bounds", "material")


class _Usage(Exception):
    """Faulty input: the message, exit status 1."""


class _FileProblem(Exception):
    """A file that cannot be read or written: the message, exit status 2."""


def _read_bytes(path: str) -> bytes:
    """A file's bytes as the console reads its input: a device or FIFO is refused at once."""
    from . import _core

    try:
        return _core.read_file(path)
    except OSError as e:
        report = str(e)  # the console's: "<path>: file not opened: <reason>"
        raise _FileProblem(f"cannot read {path}: {report.removeprefix(path + ': ')}") from None


def _read_structure(path: str) -> tuple[Any, dict[str, Any], dict[str, float]]:
    from . import Layer, Structure

    text = _read_bytes(path)
    try:
        settings = json.loads(text.decode("utf-8"))
    except UnicodeDecodeError as e:
        raise _Usage(f"{path}: not JSON (byte {e.start + 1} is not UTF-8)") from None
    except json.JSONDecodeError as e:
        raise _Usage(f"{path}: not JSON ({e.msg} at line {e.lineno}, column {e.colno})") from None
    except RecursionError:
        raise _FileProblem(f"cannot read {path}: JSON nested too deeply to read") from None
    if not isinstance(settings, dict) or not isinstance(settings.get("layers"), list) or not settings["layers"]:
        raise _Usage(f'{path}: expected an object with a non-empty list "layers"')
    unknown = [k for k in settings if k not in _SETTINGS]
    if unknown:
        raise _Usage(f"{path}: unknown key {', '.join(map(repr, unknown))} (known: {', '.join(_SETTINGS)})")
    layers, fixed, bounds = [], [], {}
    for i, entry in enumerate(settings["layers"], 1):
        if not isinstance(entry, dict):
            raise _Usage(f"{path}: layer {i}: expected an object with E, nu, h, slip")
        unknown = [k for k in entry if k not in _LAYER_KEYS]
        if unknown:
            raise _Usage(f"{path}: layer {i}: unknown key {', '.join(map(repr, unknown))}")
        for key in ("E", "nu"):
            if not isinstance(entry.get(key), (int, float)) or isinstance(entry.get(key), bool):
                raise _Usage(f"{path}: layer {i}: {key} must be a number")
        for key in ("h", "slip", "shear_spring"):
            if entry.get(key) is not None and (not isinstance(entry[key], (int, float))
                                                or isinstance(entry[key], bool)):
                raise _Usage(f"{path}: layer {i}: {key} must be a number")
        try:
            layers.append(Layer(E=float(entry["E"]), nu=float(entry["nu"]),
                                h=None if entry.get("h") is None else float(entry["h"]),
                                slip=float(entry.get("slip") or 0.0), material=entry.get("material"),
                                shear_spring=None if entry.get("shear_spring") is None
                                else float(entry["shear_spring"])))
        except (TypeError, ValueError) as e:
            raise _Usage(f"{path}: layer {i}: {e}") from None
        if not isinstance(entry.get("fixed", False), bool):
            raise _Usage(f'{path}: layer {i}: "fixed" must be true or false, not {entry["fixed"]!r}')
        if entry.get("fixed"):
            fixed.append(i)
        if entry.get("bounds") is not None:
            bounds[i] = entry["bounds"]
    try:
        structure = Structure(layers, base=settings.get("base") or "halfspace")
    except (TypeError, ValueError) as e:
        raise _Usage(f"{path}: {e}") from None
    options: dict[str, Any] = {"fixed": tuple(fixed), "bounds": bounds or None}
    for key in ("radius", "shape", "floor", "base_depth", "base_depth_bounds", "method", "noise",
                "reference_temperature", "temperature_column"):
        if settings.get(key) is not None:
            options[key] = settings[key]
    weights = settings.get("weights") or {}
    if not isinstance(weights, dict):
        raise _Usage(f'{path}: "weights" must map deflection columns to weights')
    for column, w in weights.items():
        if isinstance(w, bool) or not isinstance(w, (int, float)):
            raise _Usage(f'{path}: weights[{column!r}] must be a number, not {w!r}')
    return structure, options, weights


class _ProgressBar:
    """A one-line bar on a terminal, redrawn at most ten times a second."""

    def __init__(self, stream: TextIO, width: int = 30) -> None:
        self._stream = stream
        self._width = width
        self._start = time.monotonic()
        self._drawn = 0.0

    def __call__(self, done: int, total: int) -> None:
        now = time.monotonic()
        if done < total and now - self._drawn < 0.1:
            return
        self._drawn = now
        filled = self._width * done // max(total, 1)
        rate = done / max(now - self._start, 1e-9)
        eta = (total - done) / rate if rate > 0 else math.inf
        tail = f"ETA {eta:4.0f} s" if done < total else f"{now - self._start:.1f} s"
        self._stream.write(f"\rbackcalc [{'#' * filled}{'.' * (self._width - filled)}] "
                           f"{done}/{total} drops  {rate:6.1f} drops/s  {tail}  ")
        if done == total:
            self._stream.write("\n")
        self._stream.flush()


def _formatted(frame: Any, result_columns: list[str]) -> Any:
    """Result numbers to six significant digits; carried columns as read."""
    out = frame.copy()
    for c in result_columns:
        if c in out.columns and out[c].dtype.kind == "f":
            out[c] = [("" if math.isnan(v) else f"{v:.6g}") for v in out[c]]
    return out


def _read_survey_csv(path: str) -> Any:
    """The survey as text, strictly: one header, no name twice, every row as many fields as the header."""
    import csv

    import pandas as pd

    from ._bowl_shape import duplicated_headers

    try:
        with open(path, encoding="utf-8-sig", newline="") as f:
            mode = os.fstat(f.fileno()).st_mode
            if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
                raise _Usage(f"{path}: a device, not a CSV table")  # /dev/zero would never end
            rows = [(n, row) for n, row in _numbered_rows(csv.reader(f, skipinitialspace=True))]
    except FileNotFoundError:
        raise _FileProblem(f"cannot read {path}: no such file") from None
    except OSError as e:
        raise _FileProblem(f"cannot read {path}: {e.strerror or e}") from None
    except (csv.Error, UnicodeDecodeError) as e:
        raise _Usage(f"{path}: not a CSV table ({e})") from None
    if not rows:
        raise _Usage(f"{path}: not a CSV table (no header)")
    header = [c.strip() for c in rows[0][1]]
    if any(not c for c in header):
        raise _Usage(f"{path}: line {rows[0][0]}: column {header.index('') + 1} of the header has no name")
    twice = duplicated_headers(header)
    if twice:
        raise _Usage(f"{path}: column {', '.join(map(repr, twice))} appears twice in the header")
    for n, row in rows[1:]:
        if len(row) != len(header):
            raise _Usage(f"{path}: line {n}: {len(row)} fields, the header has {len(header)}")
    # text as read: carried columns go out verbatim, numbers are parsed by the survey
    return pd.DataFrame([row for _, row in rows[1:]], columns=header, dtype=str)


def _numbered_rows(reader: Any) -> Any:
    """Non-empty rows with the line each starts on."""
    start = 1
    for row in reader:
        if row and any(cell.strip() for cell in row):
            yield start, row
        start = reader.line_num + 1


def _read_pddx(path: str) -> Any:
    from .fwd_files import read_pddx

    try:
        return read_pddx(path)
    except FileNotFoundError:
        raise _FileProblem(f"cannot read {path}: no such file") from None
    except OSError as e:
        raise _FileProblem(f"cannot read {path}: {e.strerror or e}") from None
    except (ValueError, UnicodeDecodeError) as e:
        raise _Usage(str(e)) from None


def _check_output(path: str, inputs: list[str]) -> None:
    """Refused before the fit: an output over an input, or in a folder."""
    from . import _core

    for name in inputs:
        if _core.same_file(path, name):
            raise _FileProblem(f"cannot write {path}: it would overwrite the input file {name}")
    if os.path.isdir(path):
        raise _FileProblem(f"cannot write {path}: is a folder")


def _write(path: str, text: str, inputs: list[str]) -> None:
    """The console's writer: all or nothing, devices and FIFOs with a reader in place, links
    followed, the inputs never overwritten."""
    from . import _core

    try:
        _core.write_file(path, text.encode("utf-8"), inputs)
    except OSError as e:
        raise _FileProblem(f"{e}; nothing was written") from None


def _backcalc(args: argparse.Namespace) -> int:
    from .backcalc import backcalculate_survey, deflection_columns

    structure, options, weights = _read_structure(args.structure)
    if args.method is not None:
        options["method"] = args.method
    if args.output is not None:
        _check_output(args.output, [args.survey, args.structure])
    if args.reference_temperature is not None:
        options["reference_temperature"] = args.reference_temperature
    if args.noise is not None:
        options["noise"] = args.noise
    if args.survey.lower().endswith(".pddx"):
        table = _read_pddx(args.survey)
        options.setdefault("radius", table.attrs["radius"])
    else:
        table = _read_survey_csv(args.survey)
    columns = deflection_columns(table.columns)
    if not columns:
        raise _Usage(f"{args.survey}: no deflection columns (name them D<offset in mm>: D0, D200, D300, ...)")
    if args.load_column not in table.columns:
        raise _Usage(f"{args.survey}: no load column {args.load_column!r} (kN)")
    unknown = [c for c in weights if c not in columns]
    if unknown:
        raise _Usage(f"{args.structure}: weights name no deflection column: {', '.join(map(repr, unknown))}")
    if weights:
        options["weights"] = [float(weights.get(c, 1.0)) for c in columns]
    for flag, v in (("--threads", args.threads), ("--processes", args.processes)):
        if v is not None and v < 1:
            raise _Usage(f"{flag} must be >= 1, got {v}")
    if args.threads is not None and args.processes is not None:
        raise _Usage("give --threads or --processes, not both")
    if args.threads is not None:
        workers = {"threads": args.threads}
    else:
        from . import _engine

        # a worker process takes about a second to start: one per eight drops at most
        n = args.processes or min(_engine.available_cpus(), max(1, len(table) // 8))
        workers = {"processes": n} if n > 1 else {"threads": 1}

    bar = None if args.no_progress or not sys.stderr.isatty() else _ProgressBar(sys.stderr)
    seen: list[Any] = []
    try:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always", UserWarning)
            result = backcalculate_survey(table, structure, columns=columns, load_column=args.load_column,
                                          progress=bar, **workers, **options)
    except (TypeError, ValueError) as e:
        raise _Usage(str(e)) from None
    except BrokenProcessPool:
        raise _FileProblem("a worker process ended abruptly (out of memory?); nothing was written") from None
    except MemoryError:
        raise _FileProblem("not enough memory to fit the survey; nothing was written") from None
    finally:
        for w in seen:
            print(f"{PROG} backcalc: warning: {w.message}", file=sys.stderr)
    carried = list(table.columns)
    text = _formatted(result, [c for c in result.columns if c not in carried]).to_csv(index=False)
    if args.output is None:
        sys.stdout.write(text)
    else:
        _write(args.output, text, [args.survey, args.structure])
    failed = int((result["error"] != "").sum())
    if failed:
        print(f"{_prog()} backcalc: {failed} of {len(result)} drops have no fit (see the error column)",
              file=sys.stderr)
    return 0


def _prog() -> str:
    """The name the user typed: the console script, or the module run by an interpreter."""
    return SCRIPT if os.path.basename(sys.argv[0] or "") == SCRIPT else PROG


def _serve(args: argparse.Namespace) -> int:
    try:
        from .web import serve
    except ImportError as e:
        print(f"{_prog()} serve: the calculator needs FastAPI and uvicorn ({e.name} is missing; "
              "Debian: python3-fastapi python3-uvicorn)", file=sys.stderr)
        return 2
    if not 0 <= args.port < 65536:
        print(f"{_prog()} serve: --port must be between 0 and 65535, got {args.port}", file=sys.stderr)
        return 2
    try:
        serve(args.host, args.port, open_browser=args.open)
    except OSError as e:  # also an unknown host name (socket.gaierror)
        print(f"{_prog()} serve: cannot listen on {args.host}:{args.port}: {e.strerror or e}",
              file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        pass
    return 0


def main(argv: list[str] | None = None) -> int:
    from . import __version__, _engine

    prog = _prog()
    parser = argparse.ArgumentParser(prog=prog, description="Layered-elastic pavement analysis tools.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="command")
    bc = commands.add_parser("backcalc", help="backcalculate layer moduli from deflection bowls",
                             description="Fit layer moduli to every drop of a falling-weight deflectometer "
                                         "survey and write a CSV of moduli, misfits and bowl indices.",
                             epilog=STRUCTURE_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    bc.add_argument("survey", help="survey CSV: one drop per row")
    bc.add_argument("--structure", required=True, metavar="JSON", help="structure and seed moduli (see below)")
    bc.add_argument("-o", "--output", metavar="CSV", help="output file (default: standard output)")
    bc.add_argument("--processes", type=int, metavar="N",
                    help="worker processes (default: every CPU, one per eight drops at most)")
    bc.add_argument("--threads", type=int, metavar="N", help="fit on N threads of this process instead")
    bc.add_argument("--method", choices=_engine.METHODS, help="forward model (default: precise)")
    bc.add_argument("--reference-temperature", type=float, metavar="C",
                    help="also give the asphalt moduli at this temperature (degrees C; the survey's "
                         "temperature column holds the asphalt's)")
    bc.add_argument("--noise", type=float, metavar="UM", help="sensor noise of the standard errors (µm, default 2)")
    bc.add_argument("--load-column", default="load", metavar="NAME", help="load column, kN (default: load)")
    bc.add_argument("--no-progress", action="store_true", help="no progress bar on the terminal")
    sv = commands.add_parser("serve", help="the web calculator, served on this machine",
                             description="Serve the calculator page and its JSON API until Ctrl-C. "
                                         "It listens on the loopback only unless --host says otherwise.")
    sv.add_argument("--host", default="127.0.0.1", help="address to listen on (default: 127.0.0.1)")
    sv.add_argument("--port", type=int, default=8000, help="port (default: 8000)")
    sv.add_argument("--open", action="store_true", help="open the page in the default browser")
    args = parser.parse_args(argv)
    if args.command == "serve":
        return _serve(args)
    try:
        return _backcalc(args)
    except _Usage as e:
        print(f"{prog} backcalc: {e}", file=sys.stderr)
        return 1
    except _FileProblem as e:
        print(f"{prog} backcalc: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{prog} backcalc: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
