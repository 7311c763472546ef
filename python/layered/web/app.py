"""The calculator's server: a JSON API over the package and the page.

Every value of a request goes to the package's own builders (Layer, Load,
dual, grid, Model, analyse, backcalculate), so a bad model is refused with
the package's message, never with a second copy of its checks. What the
server adds are limits on the size of the work, checked before any of it is
done, so that one request cannot hold the server.
"""

import io
import math
import os
import tempfile
import threading
import warnings
from pathlib import Path
from typing import Any, List, Optional, Union

import numpy as np
from pydantic import BaseModel, Extra

# Bounds on one request. The work of an analysis grows with points x loads,
# so that product is bounded too; a bound is checked before anything is built.
LIMITS = {
    "body_bytes": 1_000_000,   # request body
    "layers": 30,
    "loads": 64,
    "points": 20_000,
    "responses": 200_000,      # points x loads
    "sensors": 30,             # backcalculation bowl
    "depth_mm": 100_000,       # layers' total thickness: the engine splits them into ~1 m sublayers
    "spectrum": 40,            # rows of a design check's traffic
    "concurrent": 2,           # analyses at once; more wait
    "wait_seconds": 30.0,      # longest wait for a free slot, then 503
}

STATIC = Path(__file__).resolve().parent / "static"


class RequestError(Exception):
    """A request the server refuses: HTTP status and message."""

    def __init__(self, status: int, message: str, parts: dict | None = None) -> None:
        super().__init__(message)
        self.status = status
        self.message = message
        self.parts = parts or {}


# pydantic checks the request's structure (required keys, lists, no
# unknown keys); the values themselves are checked by the package.

class Strict(BaseModel):
    class Config:
        extra = Extra.forbid


class LayerIn(Strict):
    E: Any
    nu: Any
    h: Any = None
    slip: Any = 0.0
    material: Any = None              # asphalt, cemented, granular, subgrade: backcalculation bounds
    shear_spring: Any = None  # MPa/mm, method "precise"


class LoadIn(Strict):
    group: Optional[str] = None       # None: a free load; else single, dual, tandem, tridem
    P: Any = None
    a: Any = None
    p: Any = None
    x: Any = 0.0
    y: Any = 0.0
    spacing: Any = None
    axle_spacing: Any = None
    shape: Any = "uniform"
    Qx: Any = 0.0  # horizontal force (kN) of a free load, method "precise"
    Qy: Any = 0.0


class PointIn(Strict):
    layer: Any
    x: Any
    y: Any
    z: Any


class GridIn(Strict):
    x: Union[List[Any], Any]
    y: Union[List[Any], Any]
    z: Union[List[Any], Any]
    interface: Any = "upper"


class ModelIn(Strict):
    layers: List[LayerIn]
    base: Any = "halfspace"
    loads: List[LoadIn]
    points: Optional[List[PointIn]] = None
    grid: Optional[GridIn] = None
    method: Any = "precise"
    strain_unit: Any = None         # "micro": strains in microstrain, as analyse gives them


class PlotIn(ModelIn):
    kind: str                       # basin, profile, section
    quantity: Any = "uz"
    at: Optional[List[Any]] = None  # (x, y) of a profile
    y: Any = None                   # plane of a section


class BowlIn(Strict):
    layers: List[LayerIn]
    base: Any = "halfspace"
    offsets: List[Any]
    deflections: List[Any]
    load: Any
    radius: Any = 150.0
    method: Any = "precise"


class DesignIn(Strict):
    layers: List[LayerIn]
    base: Any = "halfspace"
    spectrum: List[List[Any]]        # rows (axle type, load of the group in kN, passes per year)
    years: Any = 20
    growth: Any = 0.0
    count: Any = "axles"
    method: Any = "precise"


class InputText(Strict):
    text: str


def _count(values) -> int:
    return len(values) if isinstance(values, list) else 1


def _structure(layers, base):
    from ..model import Layer, Structure

    if len(layers) > LIMITS["layers"]:
        raise RequestError(413, f"at most {LIMITS['layers']} layers, got {len(layers)}")
    structure = Structure([Layer(E=l.E, nu=l.nu, h=l.h, slip=l.slip, material=l.material,
                                 shear_spring=l.shear_spring)
                           for l in layers], base=base)
    # Work and memory grow with the sublayers of about 1 m the engine cuts thick layers into
    # (100 km: 3 GB and a minute; 1e12 mm: more memory than the machine has).
    depth = structure.bottom if structure.base != "halfspace" else structure.tops[-1]
    if not depth <= LIMITS["depth_mm"]:
        raise RequestError(413, f"the layers are at most {LIMITS['depth_mm']} mm thick in all, "
                                f"got {depth:g} mm")
    return structure


def _loads(items) -> list:
    from .. import model as m

    loads = []
    for i, l in enumerate(items):
        if l.group is None:
            loads.append(m.Load(P=l.P, a=l.a, p=l.p, x=l.x, y=l.y, shape=l.shape, Qx=l.Qx, Qy=l.Qy))
        elif l.group == "single":
            loads += m.single(l.P, l.p, x=l.x, y=l.y, shape=l.shape)
        elif l.group == "dual":
            loads += m.dual(l.P, l.p, l.spacing, x=l.x, y=l.y, shape=l.shape)
        elif l.group in ("tandem", "tridem"):
            build = m.tandem if l.group == "tandem" else m.tridem
            loads += build(l.P, l.p, l.spacing, l.axle_spacing, x=l.x, y=l.y, shape=l.shape)
        else:
            raise RequestError(422, f"loads[{i}].group must be 'single', 'dual', 'tandem' or "
                                    f"'tridem', got {l.group!r}")
        if len(loads) > LIMITS["loads"]:
            raise RequestError(413, f"at most {LIMITS['loads']} loads")
    return loads


def _model(req):
    from ..model import Model, grid

    if (req.points is None) == (req.grid is None):
        raise RequestError(422, "give either points (a list) or grid, not both or neither")
    count = (len(req.points) if req.points is not None
             else _count(req.grid.x) * _count(req.grid.y) * _count(req.grid.z))
    if count > LIMITS["points"]:
        raise RequestError(413, f"at most {LIMITS['points']} points, got {count}")
    structure = _structure(req.layers, req.base)
    loads = _loads(req.loads)
    if count * max(len(loads), 1) > LIMITS["responses"]:
        raise RequestError(413, f"at most {LIMITS['responses']} point-load responses, got "
                                f"{count} points x {len(loads)} loads")
    if req.points is not None:
        points = [(p.layer, p.x, p.y, p.z) for p in req.points]
    else:
        g = req.grid
        points = grid(g.x, g.y, g.z, structure, interface=g.interface)
    return Model(structure, loads, points)


def _stated_counts(text: str):
    """The layer, load and point counts an input.dat states (its seventh record group), or None
    where they cannot be found: the reader allocates for them before it reads the records, so the
    server bounds them first. Groups 1-3 and 6-7 are free-format (blank lines skipped), 4-5 one
    record each."""
    lines = iter(text.splitlines())
    try:
        for free in (True, True, True, False, False, True):
            line = next(lines)
            while free and not line.strip():
                line = next(lines)
        tokens = []
        while len(tokens) < 3:
            tokens += next(lines).replace(",", " ").split()
        return [int(t) for t in tokens[:3]]
    except (StopIteration, ValueError):
        return None


class _Slots:
    """At most LIMITS["concurrent"] analyses at once; a request waits for a slot."""

    def __init__(self) -> None:
        self._sem = threading.BoundedSemaphore(LIMITS["concurrent"])

    def __enter__(self):
        if not self._sem.acquire(timeout=LIMITS["wait_seconds"]):
            raise RequestError(503, "the server is busy; try again")
        return self

    def __exit__(self, *exc):
        self._sem.release()


def _finite(value):
    # JSON has no NaN or Inf: they go as null, and the response says so.
    return value if math.isfinite(value) else None


def _records(frame) -> tuple[list, list]:
    columns = list(frame.columns)
    rows, bad = [], []
    for i, row in enumerate(frame.itertuples(index=False, name=None)):
        record = {}
        for c, v in zip(columns, row):
            if isinstance(v, (float, np.floating)):
                f = float(v)
                if not math.isfinite(f) and not bad:
                    bad.append(f"point {i + 1}: {c} = {f}")
                record[c] = _finite(f)
            else:
                record[c] = int(v) if isinstance(v, (np.integer,)) else v
        rows.append(record)
    return rows, bad


# Warnings are process-wide state: record them for one request at a time.
_WARNINGS = threading.Lock()


def _recorded(build):
    """``build()`` and the texts of the warnings it gave (e.g. UnitsWarning)."""
    with _WARNINGS, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = build()
    # A wheel group repeats its wheels' warning: each text once.
    return out, list(dict.fromkeys(str(w.message) for w in caught))


def _analyse(model, method, strain_unit=None):
    from ..analysis import analyse

    options = {} if strain_unit is None else {"strain_unit": strain_unit}
    return analyse(model, method=method, **options)


def _svg(fig) -> str:
    out = io.StringIO()
    fig.savefig(out, format="svg")
    return out.getvalue()


def _plot(req):
    from .. import plot
    from ..model import Model, grid

    model, _ = _recorded(lambda: _model(req))
    structure, loads = model.structure, model.loads
    xs = [l.x for l in loads] or [0.0]
    ys = [l.y for l in loads] or [0.0]
    reach = max(l.a for l in loads) if loads else 150.0
    x0, x1 = min(xs) - 6 * reach, max(xs) + 6 * reach
    depth = structure.bottom if structure.base != "halfspace" else structure.tops[-1] + 2 * reach + 300
    if req.kind == "basin":
        y = float(np.mean(ys))
        points = grid(np.linspace(x0, x1, 61), y, 0.0, structure)
        frame = _analyse(Model(structure, loads, points), req.method, req.strain_unit)
        return _svg(plot.basin(frame))
    if req.kind == "profile":
        x, y = (req.at or [xs[0], ys[0]])[:2]
        z = sorted(set(np.linspace(0.0, depth, 41).tolist()) | set(structure.tops))
        points = grid(x, y, z, structure, interface="both")
        frame = _analyse(Model(structure, loads, points), req.method, req.strain_unit)
        quantity = req.quantity if isinstance(req.quantity, str) else "uz"
        return _svg(plot.profile(frame, float(frame["x"].iloc[0]), float(frame["y"].iloc[0]),
                                 [quantity]))
    if req.kind == "section":
        y = float(np.mean(ys)) if req.y is None else req.y
        points = grid(np.linspace(x0, x1, 41), y, np.linspace(0.0, depth, 31), structure)
        frame = _analyse(Model(structure, loads, points), req.method, req.strain_unit)
        return _svg(plot.section(frame, req.quantity, y=float(frame["y"].iloc[0])))
    raise RequestError(422, f"kind must be 'basin', 'profile' or 'section', got {req.kind!r}")


def create_app():
    """The calculator as an ASGI application (FastAPI)."""
    from fastapi import FastAPI, Request
    from fastapi.exceptions import RequestValidationError
    from fastapi.responses import FileResponse, JSONResponse, PlainTextResponse
    from fastapi.staticfiles import StaticFiles
    from starlette.exceptions import HTTPException as StarletteHTTPException

    from .. import __version__
    from ..analysis import UNITS

    app = FastAPI(title="layered", version=__version__, docs_url=None, redoc_url=None)
    slots = _Slots()

    @app.middleware("http")
    async def bounded_body(request: Request, call_next):
        # A body larger than the bound is refused before it is read.
        size = request.headers.get("content-length")
        if size is not None and (not size.isdigit() or int(size) > LIMITS["body_bytes"]):
            return JSONResponse({"error": f"the request is larger than {LIMITS['body_bytes']} bytes"},
                                status_code=413)
        if size is None and request.method == "POST":
            return JSONResponse({"error": "the request needs a Content-Length"}, status_code=411)
        return await call_next(request)

    @app.exception_handler(RequestValidationError)
    async def invalid(request, exc):
        first = exc.errors()[0] if exc.errors() else {"loc": (), "msg": "invalid request"}
        where = ".".join(str(p) for p in first["loc"] if p != "body")
        return JSONResponse({"error": f"{where}: {first['msg']}" if where else first["msg"]},
                            status_code=422)

    @app.exception_handler(StarletteHTTPException)
    async def http_error(request, exc):
        # The framework's own refusals (a body it cannot parse, a path it does not know) in the
        # API's shape.
        return JSONResponse({"error": str(exc.detail)}, status_code=exc.status_code,
                            headers=getattr(exc, "headers", None))

    @app.exception_handler(RequestError)
    async def refused(request, exc):
        return JSONResponse({"error": exc.message, **exc.parts}, status_code=exc.status)

    def _guard(work):
        # Every refusal of the package (ValueError, InputError) is the client's
        # fault: 422 with its text. Memory or numeric failures are the server's.
        from .._core import InputError, NumericError

        try:
            with slots:
                return work()
        except RequestError:
            raise
        except InputError as e:
            # The engine's words, with the parts that name the item and field.
            raise RequestError(422, str(e) or type(e).__name__, {
                k: getattr(e, k) for k in ("item", "index", "field", "bound", "console")
                if getattr(e, k, None) is not None}) from None
        except ValueError as e:
            raise RequestError(422, str(e) or type(e).__name__) from None
        except NumericError as e:
            raise RequestError(422, f"the engine could not compute this model: {e}") from None
        except MemoryError:
            raise RequestError(507, "not enough memory for this request") from None

    @app.get("/", include_in_schema=False)
    def page():
        return FileResponse(STATIC / "index.html", media_type="text/html")

    @app.get("/api/health")
    def health():
        return {"status": "ok", "version": __version__}

    @app.post("/api/analyse")
    def api_analyse(req: ModelIn):
        def work():
            model, warned = _recorded(lambda: _model(req))
            frame = _analyse(model, req.method, req.strain_unit)
            rows, bad = _records(frame)
            units = {c: frame.attrs.get("units", UNITS).get(c, UNITS.get(c, "-"))
                     for c in frame.columns}
            out = {"results": rows, "units": units, "columns": list(frame.columns),
                   "method": frame.attrs.get("method", req.method), "warnings": warned}
            if bad:
                out["warnings"].append("non-finite result at " + bad[0] + " (sent as null)")
            return out
        return _guard(work)

    @app.post("/api/plot")
    def api_plot(req: PlotIn):
        return {"svg": _guard(lambda: _plot(req))}

    @app.post("/api/backcalculate")
    def api_backcalculate(req: BowlIn):
        from .. import plot
        from ..backcalc import backcalculate

        def work():
            if len(req.offsets) > LIMITS["sensors"]:
                raise RequestError(413, f"at most {LIMITS['sensors']} sensors")
            structure = _structure(req.layers, req.base)
            result = backcalculate(structure, req.offsets, req.deflections, req.load,
                                   radius=req.radius, method=req.method)
            fig = plot.bowl_fit(result)
            return {"moduli": [float(E) for E in result.moduli], "rms": float(result.rms),
                    "at_bound": [bool(b) for b in result.at_bound],
                    "poor_fit": bool(result.poor_fit), "converged": bool(result.converged),
                    "review": bool(result.review), "review_reasons": list(result.review_reasons),
                    "std_errors": [_finite(float(e)) for e in result.std_errors],
                    "offsets": [float(v) for v in result.offsets],
                    # a missing reading is left out of the fit: null, not NaN, in JSON
                    "measured": [float(v) if math.isfinite(v) else None for v in result.measured],
                    "computed": [float(v) for v in result.computed],
                    "summary": repr(result), "svg": _svg(fig)}
        return _guard(work)

    @app.post("/api/design")
    def api_design(req: DesignIn):
        from .. import plot
        from ..design import damage

        def work():
            if len(req.spectrum) > LIMITS["spectrum"]:
                raise RequestError(413, f"at most {LIMITS['spectrum']} rows of traffic")
            structure, _ = _recorded(lambda: _structure(req.layers, req.base))
            result = damage([("all year", structure, 1.0)], [tuple(row) for row in req.spectrum],
                            growth=req.growth,
                            years=req.years, count=req.count, method=req.method)
            totals = result.totals
            checks = [{"check": name, "words": result.words.get(name, name),
                       "damage": float(row["damage"]), "damage_design": float(row["damage_design"]),
                       "life": _finite(float(row["life"]))}
                      for name, row in totals.iterrows()]
            return {"life": _finite(float(result.life)), "governing": result.governing,
                    "words": result.words.get(result.governing, result.governing),
                    "checks": checks, "years": float(result.years), "count": result.count,
                    "svg": _svg(plot.damage_bars(result))}
        return _guard(work)

    @app.post("/api/input/export", response_class=PlainTextResponse)
    def api_export(req: ModelIn):
        from ..io import write_input

        def work():
            model, _ = _recorded(lambda: _model(req))
            # The package writes files only: a private folder of the server's, never a path
            # from the request.
            with tempfile.TemporaryDirectory(prefix="layered-web-") as folder:
                path = os.path.join(folder, "input.dat")
                write_input(model, path)
                with open(path, "rb") as f:
                    return f.read().decode("latin-1")
        return PlainTextResponse(_guard(work))

    @app.post("/api/input/import")
    def api_import(req: InputText):
        from ..io import read_input

        def work():
            data = req.text.encode("latin-1", errors="replace")
            if len(data) > LIMITS["body_bytes"]:
                raise RequestError(413, "input.dat is too large")
            for what, count in zip(("layers", "loads", "points"), _stated_counts(req.text) or ()):
                if count > LIMITS[what]:
                    raise RequestError(413, f"at most {LIMITS[what]} {what}, the file states {count}")
            with tempfile.TemporaryDirectory(prefix="layered-web-") as folder:
                path = os.path.join(folder, "input.dat")
                with open(path, "wb") as f:
                    f.write(data)
                model = read_input(path)
            s = model.structure
            return {
                "layers": [{"E": l.E, "nu": l.nu, "h": l.h, "slip": l.slip} for l in s.layers],
                "base": s.base,
                "loads": [{"P": l.P, "a": l.a, "x": l.x, "y": l.y, "shape": l.shape}
                          for l in model.loads],
                "points": [{"layer": int(r.layer), "x": float(r.x), "y": float(r.y), "z": float(r.z)}
                           for r in model.points.itertuples(index=False)],
            }
        return _guard(work)

    app.mount("/static", StaticFiles(directory=STATIC), name="static")
    return app


def serve(host: str = "127.0.0.1", port: int = 8000, open_browser: bool = False) -> None:
    """Run the calculator until Ctrl-C (uvicorn).

    The socket is bound here, before the server starts, so that an address in
    use or not allowed ends the call with OSError instead of a log line; port
    0 takes a free port, and the URL printed is the one bound.
    """
    import socket
    import sys

    import uvicorn

    family, kind, proto, _, address = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)[0]
    sock = socket.socket(family, kind, proto)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(address)
        bound = sock.getsockname()
        if not (bound[0].startswith("127.") or bound[0] == "::1"):
            print(f"warning: serving on {bound[0]}: anyone who can reach this machine on port "
                  f"{bound[1]} can use the calculator (there is no login)", file=sys.stderr)
        shown = f"[{bound[0]}]" if ":" in bound[0] else bound[0]
        url = f"http://{shown}:{bound[1]}/"
        print(f"layered calculator at {url} (Ctrl-C stops it)", flush=True)
        if open_browser:
            import webbrowser

            threading.Timer(1.0, webbrowser.open, args=(url,)).start()
        server = uvicorn.Server(uvicorn.Config(create_app(), log_level="warning"))
        server.run(sockets=[sock])
    finally:
        sock.close()
