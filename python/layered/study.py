"""Studies of many models: in-process on threads, or on a Dask cluster, with the same numbers.

Each model is reduced once to the arrays the compiled core takes (on the thread that runs it, or on
the client for a batch about to leave). A batch sent to a Dask worker packs its models into a few
contiguous arrays (`_Pack`), so each model travels once, inside its batch's task; the scheduler keeps
the task and reruns it on another worker if the first one is lost. Every model runs on one thread of
the core, whose results do not depend on the thread count, so the stacked frame is bit-identical
whatever ran it.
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
_POINT_COLUMNS = ("layer", "x", "y", "z")

# A batch holds at least this many point x load pairs (some 50 ms of one core on a five-layer
# structure), so that a task's scheduling (a few ms) stays small against its compute, and at most
# this many, so that a lost worker or an uneven tail costs little.
_MIN_BATCH_COST = 2_000
_MAX_BATCH_COST = 100_000
_BATCHES_PER_THREAD = 4


def _pkg():
    import layered  # the package imports this module, so resolve it at call time
    return layered


# ----------------------------------------------------------------------------------------------
# Models as arrays


def _model_arrays(model):
    """The core's arguments of one model: layers, shape, loads, point layers, points, base."""
    structure = model.structure
    layers = np.array([(lay.E, lay.nu, np.nan if lay.h is None else lay.h, lay.slip)
                       for lay in structure.layers], dtype=np.float64).reshape(-1, 4)
    loads = model.loads
    shapes = {ld.shape for ld in loads}
    if len(shapes) > 1:
        raise _pkg().InputError(
            f"loads: one pressure shape applies to all loads, got {sorted(shapes)}")
    shape = _SHAPES[shapes.pop()] if shapes else 3
    load_rows = np.array([(ld.P, ld.a, ld.x, ld.y) for ld in loads],
                         dtype=np.float64).reshape(-1, 4)
    pts = model.points
    if tuple(pts.columns) != _POINT_COLUMNS:
        pts = pts[list(_POINT_COLUMNS)]
    table = pts.to_numpy(np.float64)  # one conversion of the whole frame
    return (layers, shape, load_rows, table[:, 0].astype(np.int32),
            np.ascontiguousarray(table[:, 1:]), _BASES.index(structure.base))


def _cost(model) -> int:
    """Work of a model: points x loads (the engine's cost grows with both)."""
    return len(model.points) * max(len(model.loads), 1)


class _Pack:
    """The models of a batch in contiguous arrays; model i's rows are slices, no copies."""

    def __init__(self, arrays: list):
        def offsets(counts):
            out = np.zeros(len(counts) + 1, dtype=np.int64)
            np.cumsum(counts, out=out[1:])
            return out

        def cat(j, empty):
            return np.concatenate([a[j] for a in arrays]) if arrays else empty

        self.n = len(arrays)
        self.layer_at = offsets([a[0].shape[0] for a in arrays])
        self.load_at = offsets([a[2].shape[0] for a in arrays])
        self.point_at = offsets([a[3].shape[0] for a in arrays])
        self.shape = np.array([a[1] for a in arrays], dtype=np.int32)
        self.base = np.array([a[5] for a in arrays], dtype=np.int8)
        self.layers = cat(0, np.empty((0, 4)))
        self.loads = cat(2, np.empty((0, 4)))
        self.point_layers = cat(3, np.empty(0, np.int32))
        self.points = cat(4, np.empty((0, 3)))

    def model(self, i: int):
        la, lb = self.layer_at[i], self.layer_at[i + 1]
        ma, mb = self.load_at[i], self.load_at[i + 1]
        ka, kb = self.point_at[i], self.point_at[i + 1]
        return (self.layers[la:lb], int(self.shape[i]), self.loads[ma:mb],
                self.point_layers[ka:kb], self.points[ka:kb], int(self.base[i]))


# ----------------------------------------------------------------------------------------------
# Running models


def _run_model(args, method: str, threads: int):
    """(values, principal) of one model, or (kind, message) of the engine's refusal or stop."""
    from . import _core
    layers, shape, loads, point_layers, points, base = args
    try:
        out = _core.analyse(layers, shape, loads, point_layers, points,
                            method=method, threads=threads, base=_BASES[base])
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
    total = float(np.sum(costs))
    if batch_cost is None:
        nb = _BATCHES_PER_THREAD * max(nthreads, 1)
        nb = max(nb, math.ceil(total / _MAX_BATCH_COST))
        nb = min(nb, max(1, int(total // _MIN_BATCH_COST)))
    else:
        nb = max(1, math.ceil(total / max(batch_cost, 1)))
    nb = min(nb, n)
    cum = np.cumsum(costs)
    # Cut after the model whose cumulative work first reaches each multiple of the even share.
    cuts = np.searchsorted(cum, total / nb * np.arange(1, nb), side="left") + 1
    edges = [0, *np.unique(np.clip(cuts, 1, n)).tolist()]
    if edges[-1] != n:
        edges.append(n)
    return list(zip(edges[:-1], edges[1:]))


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
        thread runs one model at a time; with fewer models than threads the spare threads work
        inside the models.
    progress : bool, optional
        A tqdm bar on stderr. None shows it on studies longer than a second when stderr is a
        terminal.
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
    if threads is not None and (isinstance(threads, bool) or
                                not isinstance(threads, (int, np.integer)) or threads < 1):
        raise ValueError(f"threads: a positive integer or None, got {threads!r}")
    if isinstance(models, Mapping):
        keys, items = list(models.keys()), list(models.values())
    else:
        items = list(models)
        keys = list(range(len(items)))
    for key, m in zip(keys, items):
        if not isinstance(m, layered.Model):
            raise TypeError(f"case {key!r}: a layered.Model, got {type(m).__name__}")

    run = _in_process if client is None else _on_dask
    # case position -> (values, principal, point layers) or (error kind, message)
    results = run(items, method, errors == "raise", progress,
                  client=client, threads=threads, batch_cost=batch_cost)
    failed = {c: r for c, r in results.items() if isinstance(r[0], str)}
    if errors == "raise" and failed:
        c = min(failed)
        _raise(failed[c], keys[c])
    done = {c: r for c, r in results.items() if c not in failed}
    return _frame(keys, done, failed, method)


def _raise(fail, key):
    from . import _core
    kind, message = fail
    cls = _core.InputError if kind == "InputError" else _core.NumericError
    raise cls(f"case {key!r}: {message}") from None


def _arrays_or_failure(model):
    """(arrays, None), or (None, failure) for a model Python itself refuses."""
    layered = _pkg()
    try:
        return _model_arrays(model), None
    except layered.InputError as e:
        return None, ("InputError", str(e))


def _in_process(items, method, stop_at_error, progress, *, threads, **_) -> dict:
    """Every model on a team of threads, each running one model at a time.

    The models are converted first, on this thread: a team thread then holds the interpreter only
    for the call into the core, which releases it while computing, so the threads rarely wait for
    each other (converting on the team, pandas code of many threads would queue for it).
    """
    from . import _core
    n = len(items)
    if threads is None:
        threads = _core.available_cpus()
    results: dict = {}
    jobs = []
    for c, m in enumerate(items):
        args, fail = _arrays_or_failure(m)
        if fail is not None:
            results[c] = fail
            if stop_at_error:
                return results
        else:
            jobs.append((c, args))
    workers = max(1, min(threads, len(jobs)))
    # Fewer models than threads: the spare threads go inside the models (same numbers either way).
    inner = max(1, threads // len(jobs)) if jobs else 1
    next_job = iter(jobs)  # next() on a list iterator is atomic under the GIL
    stop = threading.Event()  # a failure with stop_at_error, or an exception
    raised: list = []

    def work():
        try:
            for c, args in next_job:
                if stop.is_set():
                    return
                r = _run_model(args, method, inner)
                if isinstance(r[0], str):
                    results[c] = r
                    if stop_at_error:
                        stop.set()
                else:
                    results[c] = (r[0], r[1], args[3])
        except BaseException as e:  # MemoryError and the like end the study
            raised.append(e)
            stop.set()

    pool = [threading.Thread(target=work, daemon=True, name=f"layered-study-{t}")
            for t in range(workers)]
    bar = _progress_bar(progress, n)
    try:
        for t in pool:
            t.start()
        # This thread only watches (waking per model would take the interpreter from the team).
        shown = 0
        for t in pool:
            while t.is_alive():
                t.join(0.1)
                bar.update(len(results) - shown)
                shown = len(results)
        if raised:
            raise raised[0]
    finally:
        stop.set()
        for t in pool:
            t.join()
        bar.close()
    return results


def _on_dask(items, method, stop_at_error, progress, *, client, batch_cost, **_) -> dict:
    """The models in batches on the client's workers; each batch converted as it leaves."""
    from distributed import as_completed

    nthreads = sum(client.nthreads().values())
    bounds = _batch_bounds(np.array([_cost(m) for m in items], dtype=np.int64), nthreads,
                           batch_cost)
    tag = uuid.uuid4().hex[:12]
    # A window of batches in flight: enough to keep every thread busy while results travel back,
    # and the client holds the inputs and results of only a part of a long study at a time.
    window = max(4 * nthreads, 16)
    pending = iter(enumerate(bounds))
    live: dict = {}
    results: dict = {}
    bar = _progress_bar(progress, len(items))

    def submit(b, bound):
        """The batch's task, or None when Python refused all its models."""
        cases, arrays = [], []
        for c in range(*bound):
            args, fail = _arrays_or_failure(items[c])
            if fail is not None:
                results[c] = fail
                bar.update(1)
            else:
                cases.append(c)
                arrays.append(args)
        if not cases:
            return None
        pack = _Pack(arrays)
        # The batch's models travel inside its task, once; the scheduler keeps the task to rerun
        # it on another worker if this one is lost.
        f = client.submit(_run_batch, pack, method, stop_at_error,
                          key=f"layered-study-{tag}-{b}", retries=2, pure=False)
        live[f.key] = (f, cases, pack.point_layers, pack.point_at)
        return f

    def submit_next(count):
        out = []
        while len(out) < count:
            nxt = next(pending, None)
            if nxt is None:
                break
            f = submit(*nxt)
            if f is not None:
                out.append(f)
        return out

    # Results come with their futures (fetched as each batch ends, not one request per future).
    ac = as_completed(submit_next(window), with_results=True)
    try:
        for finished in ac.batches():
            stop = False
            for f, (rows, values, principal, fails) in finished:
                _, cases, point_layers, point_at = live.pop(f.key)
                f.release()
                at = 0
                for off, k in enumerate(rows.tolist()):
                    if k >= 0:
                        results[cases[off]] = (values[at:at + k], principal[at:at + k],
                                               point_layers[point_at[off]:point_at[off + 1]])
                        at += k
                for off, kind, msg in fails:
                    results[cases[off]] = (kind, msg)
                bar.update(len(cases))
                stop = stop or (stop_at_error and bool(fails))
            if stop or (stop_at_error and any(isinstance(r[0], str) for r in results.values())):
                break  # the caller raises the first failure, naming the case
            for f in submit_next(len(finished)):
                ac.add(f)
    finally:
        if live:
            client.cancel([f for f, *_ in live.values()])
        bar.close()
    return results


# ----------------------------------------------------------------------------------------------
# The frame


def _frame(keys: list, done: dict, failed: dict, method: str):
    """One frame for the whole study, built once: the float columns are one block filled in place."""
    import pandas as pd

    ok = sorted(done)
    rows = np.array([done[c][0].shape[0] for c in ok], dtype=np.int64)
    nv = len(VALUE_COLUMNS)
    block = np.empty((nv + len(PRINCIPAL_COLUMNS), int(rows.sum())))
    if ok:
        np.concatenate([done[c][0] for c in ok], out=block[:nv].T)
        np.concatenate([done[c][1] for c in ok], out=block[nv:].T)
    layer = np.concatenate([done[c][2] for c in ok]) if ok else np.empty(0, np.int32)
    case = pd.Index([keys[c] for c in ok]) if ok else pd.Index([], dtype=_key_dtype(keys))
    frame = pd.DataFrame(block.T, columns=VALUE_COLUMNS + PRINCIPAL_COLUMNS, copy=False)
    frame.insert(nv, "layer", layer.astype(np.int64))
    frame.insert(0, "case", case.repeat(rows))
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
