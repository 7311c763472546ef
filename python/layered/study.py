"""Studies of many models: in-process on threads, or on a Dask cluster, with the same numbers.

Every model is reduced once to the arrays the compiled core takes, and the models of a study are
packed into a few contiguous arrays (`_Pack`): a batch sent to a Dask worker is a slice of that pack,
so each model travels once, inside its batch's task (the scheduler keeps the task and reruns it on
another worker if the first one is lost). Each model runs on one thread of the core; the core's
results do not depend on the thread count, so the stacked frame is bit-identical whatever runs it.
"""

from __future__ import annotations

import itertools
import math
import queue
import sys
import threading
import uuid
from collections.abc import Mapping
from typing import Any, Iterable

import numpy as np

__all__ = ["study"]

VALUE_COLUMNS = ("x", "y", "z", "ux", "uy", "uz", "sxx", "syy", "szz", "sxy", "sxz", "syz",
                 "exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev", "w_vol", "w_dist", "w_total")
PRINCIPAL_COLUMNS = (
    ("s1", "s2", "s3", "e1", "e2", "e3", "tau1", "tau2", "tau3",
     "gamma1", "gamma2", "gamma3", "sn1", "sn2", "sn3")
    + tuple(f"{d}_{c}" for d in ("s1", "s2", "s3", "tau1", "tau2", "tau3", "sn1", "sn2", "sn3")
            for c in "lmn")
    + ("w_principal",))

_SHAPES = {"rigid": 1, "parabolic": 2, "uniform": 3}
_BASES = ("halfspace", "rigid-bonded", "rigid-smooth")

# A batch holds at least this many point x load pairs (about 0.1 s of one core on a five-layer
# structure), so that a task's scheduling (a few ms) stays small against its compute, and at most
# this many, so that a lost worker or an uneven tail costs little.
_MIN_BATCH_COST = 200
_MAX_BATCH_COST = 20_000
_BATCHES_PER_THREAD = 4


def _pkg():
    import layered  # the package imports this module, so resolve it at call time
    return layered


# ----------------------------------------------------------------------------------------------
# Models as arrays


def _model_arrays(model):
    """The core's arguments of one model: layers, shape, loads, point layers, points, base."""
    layered = _pkg()
    structure = model.structure
    layers = np.array([[lay.E, lay.nu, np.nan if lay.h is None else lay.h, lay.slip]
                       for lay in structure.layers], dtype=np.float64).reshape(-1, 4)
    loads = list(model.loads)
    shapes = {ld.shape for ld in loads}
    if len(shapes) > 1:
        raise layered.InputError(
            f"loads: one pressure shape applies to all loads, got {sorted(shapes)}")
    shape = _SHAPES[shapes.pop()] if shapes else 3
    load_rows = np.array([[ld.P, ld.a, ld.x, ld.y] for ld in loads],
                         dtype=np.float64).reshape(-1, 4)
    pts = model.points
    point_layers = np.ascontiguousarray(pts["layer"].to_numpy(), dtype=np.int32)
    xyz = np.ascontiguousarray(pts[["x", "y", "z"]].to_numpy(), dtype=np.float64).reshape(-1, 3)
    return layers, shape, load_rows, point_layers, xyz, _BASES.index(structure.base)


class _Pack:
    """Models packed into contiguous arrays; model i's rows are slices, no copies."""

    def __init__(self, arrays: list):
        def offsets(counts):
            out = np.zeros(len(counts) + 1, dtype=np.int64)
            np.cumsum(counts, out=out[1:])
            return out

        self.n = len(arrays)
        self.layer_at = offsets([a[0].shape[0] for a in arrays])
        self.load_at = offsets([a[2].shape[0] for a in arrays])
        self.point_at = offsets([a[3].shape[0] for a in arrays])
        self.shape = np.array([a[1] for a in arrays], dtype=np.int32)
        self.base = np.array([a[5] for a in arrays], dtype=np.int8)

        def cat(j, width, dtype):
            if not arrays:
                return np.empty((0, width) if width else 0, dtype=dtype)
            return np.concatenate([a[j] for a in arrays])

        self.layers = cat(0, 4, np.float64)
        self.loads = cat(2, 4, np.float64)
        self.point_layers = cat(3, 0, np.int32)
        self.points = cat(4, 3, np.float64)

    def model(self, i: int):
        la, lb = self.layer_at[i], self.layer_at[i + 1]
        ma, mb = self.load_at[i], self.load_at[i + 1]
        ka, kb = self.point_at[i], self.point_at[i + 1]
        return (self.layers[la:lb], int(self.shape[i]), self.loads[ma:mb],
                self.point_layers[ka:kb], self.points[ka:kb], _BASES[self.base[i]])

    def costs(self) -> np.ndarray:
        """Work of each model: points x loads (the engine's cost grows with both)."""
        return np.diff(self.point_at) * np.maximum(np.diff(self.load_at), 1)

    def slice(self, a: int, b: int) -> "_Pack":
        s = _Pack.__new__(_Pack)
        s.n = b - a
        la, lb = self.layer_at[a], self.layer_at[b]
        ma, mb = self.load_at[a], self.load_at[b]
        ka, kb = self.point_at[a], self.point_at[b]
        s.layer_at = self.layer_at[a:b + 1] - la
        s.load_at = self.load_at[a:b + 1] - ma
        s.point_at = self.point_at[a:b + 1] - ka
        s.shape, s.base = self.shape[a:b].copy(), self.base[a:b].copy()
        s.layers, s.loads = self.layers[la:lb].copy(), self.loads[ma:mb].copy()
        s.point_layers, s.points = self.point_layers[ka:kb].copy(), self.points[ka:kb].copy()
        return s


# ----------------------------------------------------------------------------------------------
# Running models


def _run_model(args, method: str, threads: int):
    """(values, principal) of one model, or (kind, message) of the engine's refusal or stop."""
    from . import _core
    layers, shape, loads, point_layers, points, base = args
    try:
        out = _core.analyse(layers, shape, loads, point_layers, points,
                            method=method, threads=threads, base=base)
    except _core.InputError as e:
        return ("InputError", str(e))
    except _core.NumericError as e:
        return ("NumericError", str(e))
    return (out["values"], out["principal"])


def _run_batch(pack: _Pack, method: str, stop_at_error: bool):
    """A worker's task: the models of one batch in order, one core thread each.

    Returns (rows of each model, -1 where it failed or did not run; values; principal;
    [(position in the batch, error kind, message)]).
    """
    rows = np.full(pack.n, -1, dtype=np.int64)
    values, principal, failed = [], [], []
    for i in range(pack.n):
        a, b = _run_model(pack.model(i), method, 1)
        if isinstance(a, str):
            failed.append((i, a, b))
            if stop_at_error:
                break
            continue
        rows[i] = a.shape[0]
        values.append(a)
        principal.append(b)
    return (rows, np.concatenate(values) if values else np.empty((0, 22)),
            np.concatenate(principal) if principal else np.empty((0, 43)), failed)


def _batch_bounds(costs: np.ndarray, nthreads: int, batch_cost: int | None) -> list:
    """Contiguous case ranges of about equal work (points x loads).

    Enough batches for every thread to take several (an even finish), none below the size at which
    scheduling would count, none so large that losing one costs much.
    """
    n = len(costs)
    if n == 0:
        return []
    total = float(costs.sum())
    if batch_cost is None:
        nb = _BATCHES_PER_THREAD * max(nthreads, 1)
        nb = max(nb, math.ceil(total / _MAX_BATCH_COST))
        nb = min(nb, max(1, int(total // _MIN_BATCH_COST)))
    else:
        nb = max(1, math.ceil(total / max(batch_cost, 1)))
    nb = min(nb, n)
    target = total / nb
    cum = np.cumsum(costs)
    # Cut after the model whose cumulative work first reaches each multiple of the target.
    cuts = np.searchsorted(cum, target * np.arange(1, nb), side="left") + 1
    cuts = np.unique(np.clip(cuts, 1, n - 1)) if n > 1 else np.array([], dtype=np.int64)
    edges = [0, *cuts.tolist(), n]
    return [(a, b) for a, b in zip(edges[:-1], edges[1:]) if b > a]


# ----------------------------------------------------------------------------------------------
# Progress


class _NoBar:
    def update(self, n=1):
        pass

    def close(self):
        pass


def _progress_bar(progress: bool | None, total: int):
    if progress is False or (progress is None and not _stderr_is_terminal()):
        return _NoBar()
    try:
        from tqdm import tqdm
    except ImportError:
        if progress:
            raise
        return _NoBar()
    # Unforced, the bar shows only on studies that last (after a second).
    return tqdm(total=total, unit="model", file=sys.stderr, desc="study",
                delay=0.0 if progress else 1.0, leave=bool(progress))


def _stderr_is_terminal() -> bool:
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


# ----------------------------------------------------------------------------------------------
# The study


def study(models: Iterable[Any] | Mapping[Any, Any], method: str = "original", client=None,
          threads: int | None = None, progress: bool | None = None, errors: str = "collect",
          *, batch_cost: int | None = None):
    """Analyse many models and stack their results in one frame.

    Parameters
    ----------
    models : sequence of Model, or mapping of case key -> Model
        The cases; a case is named by its position in the sequence, or by its key.
    method : {"original", "precise"}
        As in `analyse`.
    client : dask.distributed.Client, optional
        Run the models on the client's workers (a LocalCluster or a scheduler such as
        ``Client("tcp://host:8786")``; the workers need only the installed package). The models go
        in contiguous batches of about equal work (points x loads), each batch inside one task that
        the scheduler reruns elsewhere if its worker is lost. None runs in-process.
    threads : int, optional
        In-process only: the number of threads (every CPU of the affinity mask by default). Each
        thread runs one model at a time.
    progress : bool, optional
        A tqdm bar on stderr. None shows it on long studies when stderr is a terminal.
    errors : {"collect", "raise"}
        A model the engine refuses (InputError) or cannot finish (NumericError): "collect" leaves its
        rows out and records its message in ``frame.attrs["errors"][case]``; "raise" stops the study
        at the first such model seen, raising the same error class with the case in its message.
    batch_cost : int, optional
        Dask only: the point x load pairs per batch instead of the automatic size.

    Returns
    -------
    pandas.DataFrame
        The rows of `analyse` for every model in case order (models in their given order, each with
        its points in order), after a first column ``case``; ``attrs["units"]`` as in `analyse`,
        ``attrs["method"]``, ``attrs["errors"]`` (case -> message; empty when every model ran).
        Bit-identical for any `threads` and any cluster.
    """
    layered = _pkg()
    if method not in ("original", "precise"):
        raise ValueError(f"method: 'original' or 'precise', got {method!r}")
    if errors not in ("collect", "raise"):
        raise ValueError(f"errors: 'collect' or 'raise', got {errors!r}")
    if isinstance(models, Mapping):
        keys, items = list(models.keys()), list(models.values())
    else:
        items = list(models)
        keys = list(range(len(items)))
    if threads is not None and (not isinstance(threads, (int, np.integer)) or threads < 1):
        raise ValueError(f"threads: a positive integer or None, got {threads!r}")

    # Each model becomes arrays once; a model Python itself refuses is a failed case like any other.
    arrays, cases, failed = [], [], {}
    for c, (key, m) in enumerate(zip(keys, items)):
        if not isinstance(m, layered.Model):
            raise TypeError(f"case {key!r}: a layered.Model, got {type(m).__name__}")
        try:
            arrays.append(_model_arrays(m))
            cases.append(c)
        except layered.InputError as e:
            if errors == "raise":
                raise type(e)(f"case {key!r}: {e}") from None
            failed[c] = ("InputError", str(e))
    pack = _Pack(arrays)

    if client is None:
        results = _in_process(pack, method, threads, progress, errors)
    else:
        results = _on_dask(pack, method, client, progress, errors, batch_cost)
    # results: pack position -> (values, principal) or (kind, message)
    done = {}
    for j, r in results.items():
        (failed if isinstance(r[0], str) else done)[cases[j]] = r
    if errors == "raise" and failed:
        c = min(failed)
        _raise(failed[c], keys[c])
    layers = {cases[j]: pack.point_layers[pack.point_at[j]:pack.point_at[j + 1]] for j in results}
    return _frame(keys, done, layers, failed, method)


def _raise(fail, key):
    from . import _core
    kind, message = fail
    cls = _core.InputError if kind == "InputError" else _core.NumericError
    raise cls(f"case {key!r}: {message}")


def _in_process(pack, method, threads, progress, errors) -> dict:
    """Every model of the pack on a team of threads; pack position -> result."""
    from . import _core
    n = pack.n
    if threads is None:
        threads = _core.available_cpus()
    workers = max(1, min(threads, n))
    # Fewer models than threads: the spare threads go inside the models (same numbers either way).
    inner = max(1, threads // n) if n else 1
    results: dict = {}
    next_job = itertools.count()  # next() on a count is atomic under the GIL
    stop = threading.Event()
    done: queue.SimpleQueue = queue.SimpleQueue()

    def work():
        try:
            while not stop.is_set():
                j = next(next_job)
                if j >= n:
                    return
                results[j] = _run_model(pack.model(j), method, inner)
                done.put(j)
        except BaseException as e:  # MemoryError and the like end the study
            done.put(e)

    pool = [threading.Thread(target=work, daemon=True, name=f"layered-study-{t}")
            for t in range(workers)]
    bar = _progress_bar(progress, n)
    try:
        for t in pool:
            t.start()
        for _ in range(n):
            got = done.get()
            if isinstance(got, BaseException):
                raise got
            bar.update(1)
            if errors == "raise" and isinstance(results[got][0], str):
                break  # the caller raises it, naming the case
    finally:
        stop.set()
        for t in pool:
            t.join()
        bar.close()
    return results


def _on_dask(pack, method, client, progress, errors, batch_cost) -> dict:
    """The pack's models in batches on the client's workers; pack position -> result."""
    from distributed import as_completed

    stop_at_error = errors == "raise"
    nthreads = sum(client.nthreads().values())
    bounds = _batch_bounds(pack.costs(), nthreads, batch_cost)
    tag = uuid.uuid4().hex[:12]
    # A window of batches in flight: enough to keep every thread busy while results travel back,
    # and the client holds the inputs and results of only a part of a long study at a time.
    window = max(4 * nthreads, 16)
    pending = iter(enumerate(bounds))
    live: dict = {}

    def submit(b, bound):
        a, z = bound
        # The batch's models travel inside its task, once; the scheduler keeps the task to rerun
        # it on another worker if this one is lost.
        f = client.submit(_run_batch, pack.slice(a, z), method, stop_at_error,
                          key=f"layered-study-{tag}-{b}", retries=2, pure=False)
        live[f.key] = (f, a, z)
        return f

    results: dict = {}
    bar = _progress_bar(progress, pack.n)
    # Results come with their futures (fetched as each batch ends, not one request per future).
    ac = as_completed([submit(b, ab) for b, ab in itertools.islice(pending, window)],
                      with_results=True)
    try:
        for done in ac.batches():
            stop = False
            for f, (rows, values, principal, fails) in done:
                _, a, z = live.pop(f.key)
                f.release()
                at = 0
                for off, k in enumerate(rows.tolist()):
                    if k >= 0:
                        results[a + off] = (values[at:at + k], principal[at:at + k])
                        at += k
                for off, kind, msg in fails:
                    results[a + off] = (kind, msg)
                bar.update(z - a)
                stop = stop or (stop_at_error and bool(fails))
            if stop:
                break  # the caller raises the first failure, naming the case
            for nxt in itertools.islice(pending, len(done)):
                ac.add(submit(*nxt))
    finally:
        if live:
            client.cancel([f for f, _, _ in live.values()])
        bar.close()
    return results


# ----------------------------------------------------------------------------------------------
# The frame


def _frame(keys: list, done: dict, layers: dict, failed: dict, method: str):
    """One frame for the whole study, built once from the stacked arrays."""
    import pandas as pd

    ok = sorted(done)
    rows = np.array([done[c][0].shape[0] for c in ok], dtype=np.int64)
    V = np.concatenate([done[c][0] for c in ok]) if ok else np.empty((0, 22))
    P = np.concatenate([done[c][1] for c in ok]) if ok else np.empty((0, 43))
    layer = np.concatenate([layers[c] for c in ok]) if ok else np.empty(0, np.int32)
    case = pd.Index([keys[c] for c in ok]) if ok else pd.Index([], dtype=_key_dtype(keys))
    cols: dict = {"case": case.repeat(rows)}
    for j, name in enumerate(VALUE_COLUMNS):
        cols[name] = V[:, j]
    cols["layer"] = layer.astype(np.int64)
    for j, name in enumerate(PRINCIPAL_COLUMNS):
        cols[name] = P[:, j]
    frame = pd.DataFrame(cols)
    frame.attrs["units"] = _units()
    frame.attrs["method"] = method
    frame.attrs["errors"] = {keys[c]: failed[c][1] for c in sorted(failed)}
    return frame


def _key_dtype(keys):
    return np.int64 if all(isinstance(k, (int, np.integer)) for k in keys) else object


def _units() -> dict:
    """The units of `analyse`'s columns (the package's own table when it has one)."""
    layered = _pkg()
    for name in ("UNITS", "units"):
        table = getattr(layered, name, None)
        if isinstance(table, Mapping):
            return dict(table)
    mm, mpa, one = "mm", "MPa", "1"
    u = {c: mm for c in ("x", "y", "z", "ux", "uy", "uz")}
    u.update({c: mpa for c in ("sxx", "syy", "szz", "sxy", "sxz", "syz")})
    u.update({c: one for c in ("exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev")})
    u.update({c: mpa for c in ("w_vol", "w_dist", "w_total")})
    u["layer"] = one
    for c in PRINCIPAL_COLUMNS:
        head = c.split("_")[0]
        u[c] = one if head[0] in "eg" or c[-2:] in ("_l", "_m", "_n") else mpa
    return u
