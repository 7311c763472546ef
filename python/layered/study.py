"""Studies of many models: in-process on threads, or on a Dask cluster, with the same numbers.

Each model is reduced once to the arrays the compiled core takes (on the calling thread, or on the
client for each batch as it leaves). A batch sent to a Dask worker packs its models into a few
contiguous arrays (`_Pack`), so each model travels once, inside its batch's task; the scheduler keeps
the task and reruns it on another worker if the first one is lost. Every model runs on one thread of
the core, whose results do not depend on the thread count, so the stacked frame is bit-identical
whatever ran it. The results go into one table of doubles (`_Table`) that the frame wraps.
"""

from __future__ import annotations

import itertools
import sys
import threading
import uuid
import warnings
from collections.abc import Mapping
from typing import Any, Iterable

import numpy as np

from . import _engine
from ._engine import BASES, CSV_COLUMNS, PRINCIPAL_COLUMNS
from .model import Model

__all__ = ["study"]

_NV, _NP = len(CSV_COLUMNS), len(PRINCIPAL_COLUMNS)

# A batch holds at least this many point x load pairs (some 40 ms of one core on a five-layer
# structure), so that a task's scheduling (a few ms) stays small against its compute, and at most
# this many, so that a lost worker or an uneven tail costs little.
_MIN_BATCH_COST = 2_000
_MAX_BATCH_COST = 100_000
_GUIDE = 2  # a batch takes 1 / (_GUIDE x threads) of the work left


# ----------------------------------------------------------------------------------------------
# Models as arrays


def _model_arrays(model: Model):
    """The core's arguments of one model, the base as its index in BASES (packs keep it so), and
    the keyword arrays of horizontal loads and shear springs (empty without them)."""
    *arrays, base = _engine.model_arrays(model)
    return (*arrays, BASES.index(base), _engine.extensions_of(model))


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
        self.extensions = [a[6] for a in arrays]  # small and rare: kept per model

    def model(self, i: int):
        la, lb = self.layer_at[i], self.layer_at[i + 1]
        ma, mb = self.load_at[i], self.load_at[i + 1]
        ka, kb = self.point_at[i], self.point_at[i + 1]
        return (self.layers[la:lb], int(self.shape[i]), self.loads[ma:mb],
                self.point_layers[ka:kb], self.points[ka:kb], int(self.base[i]),
                self.extensions[i])


# ----------------------------------------------------------------------------------------------
# Running models


def _run_model(args, method: str, threads: int):
    """(values, principal, non-finite text or None) of one model, or (kind, error) of the
    engine's refusal or stop."""
    *arrays, base, extensions = args
    try:
        return _engine.run_flagged((*arrays, BASES[base]), method, threads, extensions)
    except (_engine.InputError, _engine.NumericError) as e:
        return _engine.refusal(e)


def _run_batch(pack: _Pack, method: str, stop_at_error: bool):
    """A worker's task: the models of one batch in order, one core thread each.

    Returns (rows of each model, -1 where it failed or did not run; values; principal;
    [(position in the batch, error kind, message)]; [(position, non-finite text)]).
    """
    rows = np.full(pack.n, -1, dtype=np.int64)
    values, principal, failed, non_finite = [], [], [], []
    for i in range(pack.n):
        r = _run_model(pack.model(i), method, 1)
        if isinstance(r[0], str):
            failed.append((i, r[0], r[1]))
            if stop_at_error:
                break
            continue
        rows[i] = r[0].shape[0]
        values.append(r[0])
        principal.append(r[1])
        if r[2] is not None:
            non_finite.append((i, r[2]))
    return (rows, np.concatenate(values) if values else np.empty((0, _NV)),
            np.concatenate(principal) if principal else np.empty((0, _NP)), failed, non_finite)


def _batch_bounds(costs: np.ndarray, nthreads: int, batch_cost: int | None) -> list:
    """Contiguous case ranges, each of about `batch_cost` work (points x loads), or by default
    shrinking along the study: each batch takes 1/(2 x threads) of the work still left (large
    batches while every thread has plenty to do, small ones at the end, so the threads finish
    together), never below the size at which scheduling would count nor above the size whose
    loss would cost much.
    """
    n = len(costs)
    cum = np.cumsum(costs, dtype=np.float64)
    total = float(cum[-1]) if n else 0.0
    bounds, a = [], 0
    while a < n:
        done = float(cum[a - 1]) if a else 0.0
        if batch_cost is not None:
            target = max(batch_cost, 1)
        else:
            target = (total - done) / (_GUIDE * max(nthreads, 1))
            target = min(max(target, _MIN_BATCH_COST), _MAX_BATCH_COST)
        # End after the model whose cumulative work first reaches the target.
        b = int(np.searchsorted(cum, done + target, side="left")) + 1
        b = min(max(b, a + 1), n)
        bounds.append((a, b))
        a = b
    return bounds


# ----------------------------------------------------------------------------------------------
# Progress


def _progress_bar(progress: bool | None, total: int):
    # Unforced, the bar shows only on studies that last (after a second).
    return _engine.progress_bar(progress, total, desc="study", unit="model")


# ----------------------------------------------------------------------------------------------
# The study


def study(models: Iterable[Any] | Mapping[Any, Any], method: str = "precise", client=None,
          threads: int | None = None, progress: bool | None = None, errors: str = "collect",
          *, batch_cost: int | None = None, strain_unit: str = "strain"):
    """Analyse many models and stack their results in one frame.

    Parameters
    ----------
    models : sequence of Model, or mapping of case key -> Model
        The cases; a case is named by its position in the sequence, or by its key.
    method : {"precise", "original"}
        As in `analyse` (default ``"precise"``).
    client : dask.distributed.Client, optional
        Run the models on the client's workers (a LocalCluster or a scheduler such as
        ``Client("tcp://host:8786")``; the workers need only the installed package). The models go
        in contiguous batches of about equal work (points x loads), each batch inside one task that
        the scheduler reruns elsewhere if its worker is lost. None runs in-process.
    threads : int, optional
        In-process only: the number of threads (None or 0: every CPU of the affinity mask). Each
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
    strain_unit : {"strain", "micro"}
        As in `analyse`.

    Returns
    -------
    pandas.DataFrame
        The rows of `analyse` for every model in case order (models in their given order, each with
        its points in order), after a first column ``case``; ``attrs["units"]`` as in `analyse`,
        ``attrs["method"]``, ``attrs["errors"]`` (case -> message; empty when every model ran),
        ``attrs["non_finite"]`` (case -> the console's text naming the first point and quantity
        that overflowed or is NaN; such a case keeps its rows, and a `NonFiniteWarning` names the
        first).
        Bit-identical for any `threads` and any cluster.
    """
    method = _engine.method_of(method, "study")
    strain_unit = _engine.strain_unit_of(strain_unit, "study")
    if errors not in ("collect", "raise"):
        raise ValueError(f"study: errors must be 'collect' or 'raise', got {errors!r}")
    _engine.threads_of(threads, "study")
    if isinstance(models, Mapping):
        keys, items = list(models.keys()), list(models.values())
    else:
        items = list(models)
        keys = list(range(len(items)))
    for key, m in zip(keys, items):
        if not isinstance(m, Model):
            raise ValueError(f"study: case {key!r} must be a Model, got {m!r}")

    table = _Table([len(m.points) for m in items])
    run = _in_process if client is None else _on_dask
    run(items, keys, table, method, errors == "raise", progress,
        client=client, threads=threads, batch_cost=batch_cost)
    if errors == "raise" and table.failed:
        c = min(table.failed)
        _raise(table.failed[c], keys[c])
    frame = table.frame(keys, method)
    _engine.scale_strains(frame, strain_unit)
    return frame


def _raise(fail, key):
    _, error = fail
    err = _engine.restated(error, f"case {key!r}: {error}")
    err.case = key  # for callers that know their cases by other names
    raise err from None


def _in_process(items, keys, table, method, stop_at_error, progress, *, threads, **_):
    """Every model on a team of threads, each running one model at a time.

    A team thread holds the interpreter lock only to call the core (which releases it while
    computing) and to keep the result: the models are converted before, on this thread (pandas
    code on the team would queue for the lock) while the team touches the table's pages, and the
    results go into the table after, a model at a time while its own arrays are dropped (copies on
    the team would queue too).
    """
    n = len(items)
    if not threads:  # None or 0, as in analyse: every CPU
        threads = _engine.available_cpus()
    workers = max(1, min(threads, n))
    # Fewer models than threads: the spare threads go inside the models (same numbers either way).
    inner = max(1, threads // n) if n else 1
    jobs: list = []
    next_job: list = []  # [iterator over jobs]; next() on a list iterator is atomic under the lock
    out: list = [None] * n
    finished: list = []  # cases in the order they finished (list.append is atomic)
    stop = threading.Event()  # a failure with stop_at_error, or an exception
    raised: list = []
    go = threading.Event()  # set by this thread once the jobs are converted (or on a failure)

    def work(t):
        c = None
        try:
            table.touch(t, workers)
            go.wait()
            if stop.is_set():
                return
            for c, args in next_job[0]:
                if stop.is_set():
                    return
                r = out[c] = _run_model(args, method, inner)
                finished.append(c)
                if stop_at_error and isinstance(r[0], str):
                    stop.set()
        except BaseException as e:  # a wrong argument, MemoryError, Ctrl-C and the like end the study
            if c is not None:
                e.add_note(f"in case {keys[c]!r} of the study")
            raised.append(e)
            stop.set()
        finally:
            with live_lock:
                live[0] -= 1
                if live[0] == 0:
                    all_done.set()

    # The team's end, watched through an event: a KeyboardInterrupt that lands in Thread.join
    # would mark a running thread as stopped (Python's bpo-45274), and it would not be waited for.
    live, live_lock, all_done = [0], threading.Lock(), threading.Event()
    pool = []
    bar = _progress_bar(progress, n)
    try:
        # A thread the system cannot start (too many asked for, memory) makes the team smaller.
        for t in range(workers):
            thread = threading.Thread(target=work, args=(t,), daemon=True, name=f"layered-study-{t}")
            pool.append(thread)  # before it starts: an interrupt in between still joins it
            with live_lock:
                live[0] += 1
            try:
                thread.start()
            except RuntimeError:
                pool.pop()
                with live_lock:
                    live[0] -= 1
                if not pool:
                    raise MemoryError("study: no thread could be started") from None
                break
        jobs.extend((c, _model_arrays(m)) for c, m in enumerate(items))
        next_job.append(iter(jobs))
        go.set()
        # This thread only watches (waking per model would take the lock from the team).
        shown = 0
        while not all_done.wait(0.1):
            bar.update(len(finished) - shown)
            shown = len(finished)
        bar.update(len(finished) - shown)
        if raised:
            raise raised[0]
    finally:
        # On a failure or Ctrl-C here, the team stops at its next model; a model in progress
        # stops too, when the interrupt stops the engine.
        stop.set()
        go.set()
        for t in pool:
            if t.ident is not None:  # started
                t.join()
        bar.close()
    for c, args in jobs:
        r, out[c] = out[c], None
        if r is None:
            continue
        if isinstance(r[0], str):
            table.failed[c] = r
        else:
            table.put(c, r[0], r[1], args[3])
            if r[2] is not None:
                table.non_finite[c] = r[2]


def _on_dask(items, keys, table, method, stop_at_error, progress, *, client, batch_cost, **_):
    """The models in batches on the client's workers; each batch converted as it leaves."""
    from distributed import as_completed

    nthreads = sum(client.nthreads().values())
    bounds = _batch_bounds(np.array([_cost(m) for m in items], dtype=np.int64), nthreads,
                           batch_cost)
    tag = uuid.uuid4().hex[:12]
    # A window of batches in flight: enough to keep every thread busy while results travel back,
    # and the scheduler holds the models of only a part of a long study at a time.
    window = 2 * nthreads + 2
    pending = iter(enumerate(bounds))
    live: dict = {}
    bar = _progress_bar(progress, len(items))

    def submit(b, bound):
        a, z = bound
        pack = _Pack([_model_arrays(items[c]) for c in range(a, z)])
        # The batch's models travel inside its task, once; the scheduler keeps the task to rerun
        # it on another worker if this one is lost (retries: a task that failed on its worker,
        # e.g. out of memory, runs again).
        f = client.submit(_run_batch, pack, method, stop_at_error,
                          key=f"layered-study-{tag}-{b}", retries=2, pure=False)
        live[f.key] = (f, a, pack.point_layers, pack.point_at)
        return f

    # Results come with their futures (fetched as each batch ends, not one request per future).
    ac = as_completed(with_results=True, raise_errors=False)
    try:
        for nxt in itertools.islice(pending, window):
            ac.add(submit(*nxt))
        for finished in ac.batches():
            stop = False
            for f, result in finished:
                _, a, point_layers, point_at = live.pop(f.key)
                if f.status == "error":  # a wrong argument, or the worker's own failure
                    _, exc, tb = result
                    exc.add_note(f"in the batch of cases {keys[a]!r} to "
                                 f"{keys[a + len(point_at) - 2]!r} of the study")
                    raise exc.with_traceback(tb)
                if f.status != "finished":
                    raise result
                rows, values, principal, fails, non_finite = result
                f.release()
                for off, text in non_finite:
                    table.non_finite[a + off] = text
                at = 0
                for off, k in enumerate(rows.tolist()):
                    if k >= 0:
                        table.put(a + off, values[at:at + k], principal[at:at + k],
                                  point_layers[point_at[off]:point_at[off + 1]])
                        at += k
                for off, kind, msg in fails:
                    table.failed[a + off] = (kind, msg)
                bar.update(len(rows))
                stop = stop or (stop_at_error and bool(fails))
            if stop:
                break  # the caller raises the first failure, naming the case
            for nxt in itertools.islice(pending, len(finished)):
                ac.add(submit(*nxt))
    finally:
        if live:
            client.cancel([f for f, *_ in live.values()])
        bar.close()


# ----------------------------------------------------------------------------------------------
# The frame


class _Table:
    """The study's results, written in place as models finish.

    One block of doubles holds every row (a model's rows are known before it runs, one per point;
    each model's rows are contiguous, so writing them is a short copy under the interpreter lock),
    so that a study holds its results once, and the frame wraps the block without a copy, as
    `analyse` wraps its own.
    """

    def __init__(self, points_per_case: list):
        self.rows = np.array(points_per_case, dtype=np.int64)
        self.at = np.zeros(len(self.rows) + 1, dtype=np.int64)
        np.cumsum(self.rows, out=self.at[1:])
        self.block = np.empty((int(self.at[-1]), _NV + _NP))
        self.layer = np.empty(int(self.at[-1]), dtype=np.int64)
        self.done = np.zeros(len(self.rows), dtype=bool)
        self.failed: dict = {}  # case position -> (error kind, message)
        self.non_finite: dict = {}  # case position -> the console's non-finite text

    def touch(self, part: int, parts: int) -> None:
        """Write one of `parts` slices of the block once (numpy releases the interpreter lock for
        a long fill): the pages' first touch, paid in parallel by the threads before they start,
        instead of in put() under the lock that the threads back from the core queue for."""
        n = self.block.shape[0]
        self.block[n * part // parts:n * (part + 1) // parts].fill(0.0)

    def put(self, c: int, values, principal, layer) -> None:
        a, b = self.at[c], self.at[c + 1]
        self.block[a:b, :_NV] = values
        self.block[a:b, _NV:] = principal
        self.layer[a:b] = layer
        self.done[c] = True

    def count(self) -> int:
        return int(self.done.sum()) + len(self.failed)

    def frame(self, keys: list, method: str):
        import pandas as pd

        block, layer, ok = self.block, self.layer, self.done
        if not ok.all():  # leave out the rows of the cases that failed (or did not run)
            keep = np.repeat(ok, self.rows)
            block, layer = block[keep], layer[keep]
        cases = [k for k, good in zip(keys, ok.tolist()) if good]
        case = pd.Index(cases) if cases else pd.Index([], dtype=_key_dtype(keys))
        frame = pd.DataFrame(block, columns=CSV_COLUMNS + PRINCIPAL_COLUMNS, copy=False)
        frame.insert(_NV, "layer", layer)
        frame.insert(0, "case", case.repeat(self.rows[ok]))
        frame.attrs["units"] = _engine.units_of()
        frame.attrs["method"] = method
        frame.attrs["errors"] = {keys[c]: str(self.failed[c][1]) for c in sorted(self.failed)}
        frame.attrs["non_finite"] = {keys[c]: self.non_finite[c] for c in sorted(self.non_finite)}
        if self.non_finite:
            c = min(self.non_finite)
            warnings.warn(f"case {keys[c]!r}: {self.non_finite[c]} ({len(self.non_finite)} case(s) "
                          f"with non-finite results, see attrs['non_finite'])", _engine.NonFiniteWarning,
                          stacklevel=3)
        return frame


def _key_dtype(keys):
    return np.int64 if all(isinstance(k, (int, np.integer)) for k in keys) else object
