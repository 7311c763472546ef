"""Studies: the stacked frame, its invariance to threads and clusters, failures, progress, draws."""

import os
import re
import signal
import sys
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import layered
from layered.sample import sample
from layered.study import _MAX_BATCH_COST as MAX
from layered.study import _MIN_BATCH_COST as MIN
from layered.study import _batch_bounds, study


def _structure(E1=3000.0, h1=150.0):
    return layered.Structure([layered.Layer(E1, 0.35, h1), layered.Layer(300.0, 0.40, 300.0),
                              layered.Layer(50.0, 0.45)])


def _model(E1=3000.0, h1=150.0, k=4, x2=340.0):
    loads = [layered.Load(P=25.0, a=150.0), layered.Load(P=25.0, a=150.0, x=x2)]
    points = [(1, 0.0, 0.0, 0.0)] + [(1 if z <= h1 else 2, 20.0 * i, 0.0, z)
                                     for i, z in enumerate(np.linspace(10.0, h1 + 100.0, k - 1))]
    return layered.Model(_structure(E1, h1), loads, points)


def _models(n, k=4):
    return [_model(E1=1500.0 + 37.0 * i, h1=100.0 + 3.0 * i, k=k, x2=300.0 + i) for i in range(n)]


def _bad_model():
    # A Poisson's ratio above 0.5: the engine refuses the layer.
    s = layered.Structure([layered.Layer(3000.0, 0.7, 150.0), layered.Layer(50.0, 0.45)])
    return layered.Model(s, [layered.Load(P=25.0, a=150.0)], [(1, 0.0, 0.0, 10.0)])


def assert_same_bits(a: pd.DataFrame, b: pd.DataFrame):
    assert list(a.columns) == list(b.columns)
    assert a["case"].tolist() == b["case"].tolist()
    num = [c for c in a.columns if c != "case"]
    assert a[num].to_numpy().tobytes() == b[num].to_numpy().tobytes()
    assert a.attrs["errors"] == b.attrs["errors"]


# ------------------------------------------------------------------------------------------------
# In-process


def test_study_stacks_analyse_per_case_in_order():
    models = _models(5)
    got = study(models, threads=3)
    assert list(got.columns[:1]) == ["case"]
    assert got["case"].tolist() == [c for c in range(5) for _ in range(4)]
    assert got.attrs["errors"] == {}
    assert got.attrs["units"] == layered.analyse(models[0]).attrs["units"]
    for c, m in enumerate(models):
        one = layered.analyse(m, threads=1)
        rows = got[got["case"] == c].drop(columns="case").reset_index(drop=True)
        pd.testing.assert_frame_equal(rows, one, check_exact=True)


def test_study_bits_do_not_depend_on_threads():
    models = _models(12)
    ref = study(models, threads=1)
    for threads in (2, 5, None, 0):
        assert_same_bits(study(models, threads=threads), ref)
    # Fewer models than threads: the spare threads work inside the models, same bits.
    assert_same_bits(study(models[:2], threads=8), ref[ref["case"] < 2])


def _rigid_model():
    s = layered.Structure([layered.Layer(3000.0, 0.35, 150.0), layered.Layer(300.0, 0.40, 300.0)],
                          base="rigid-bonded")
    return layered.Model(s, [layered.Load(P=25.0, a=150.0)],
                         [(1, 0.0, 0.0, 10.0), (2, 0.0, 0.0, 400.0)])


def test_precise_method_and_rigid_base_as_analyse_and_a_wrong_call_naming_the_case():
    models = [_models(1)[0], _rigid_model()]
    got = study(models, method="precise", threads=2)
    assert got.attrs["method"] == "precise"
    for c, m in enumerate(models):
        rows = got[got["case"] == c].drop(columns="case").reset_index(drop=True)
        pd.testing.assert_frame_equal(rows, layered.analyse(m, method="precise"),
                                      check_exact=True)
    # The original method has no rigid base: a wrong call, not a model to leave out.
    with pytest.raises(ValueError, match="rigid base") as e:
        study(models, method="original", threads=2)
    assert "in case 1 of the study" in e.value.__notes__


def test_study_case_keys_of_a_mapping_keep_their_order():
    models = _models(3)
    got = study({"thin": models[2], "mid": models[0], "thick": models[1]}, threads=2)
    assert got["case"].tolist() == ["thin"] * 4 + ["mid"] * 4 + ["thick"] * 4
    ref = study([models[2], models[0], models[1]], threads=1)
    assert got.drop(columns="case").to_numpy().tobytes() == \
        ref.drop(columns="case").to_numpy().tobytes()


def test_study_of_nothing_has_the_columns():
    got = study([])
    assert len(got) == 0 and got.attrs["errors"] == {}
    assert list(got.columns) == list(study(_models(1)).columns)


def test_failed_cases_are_left_out_and_named():
    models = _models(4)
    cases = {"a": models[0], "bad": _bad_model(), "b": models[1], "worse": _bad_model()}
    got = study(cases, threads=2)
    assert got["case"].unique().tolist() == ["a", "b"]
    assert list(got.attrs["errors"]) == ["bad", "worse"]
    message = got.attrs["errors"]["bad"]
    with pytest.raises(layered.InputError) as direct:
        layered.analyse(_bad_model())
    assert message == str(direct.value)
    with pytest.raises(layered.InputError, match="^case 'bad': " + re.escape(message)):
        study(cases, errors="raise", threads=1)


def test_numeric_stop_is_collected(monkeypatch):
    models = _models(3)
    real = layered._core.analyse

    def analyse(layers, *args, **kw):
        if layers[0, 0] == models[1].structure.layers[0].E:
            raise layered._core.NumericError("nrerror: polint: calculation failure")
        return real(layers, *args, **kw)

    monkeypatch.setattr(layered._core, "analyse", analyse)
    got = study(models, threads=2)
    assert got.attrs["errors"] == {1: "nrerror: polint: calculation failure"}
    assert got["case"].unique().tolist() == [0, 2]
    with pytest.raises(layered.NumericError, match="case 1: nrerror"):
        study(models, errors="raise")


@pytest.mark.parametrize("bad, error, match", [
    (dict(models=[object()]), ValueError, "case 0 must be a Model"),
    (dict(models=[], method="fast"), ValueError, "method"),
    (dict(models=[], errors="ignore"), ValueError, "errors"),
    (dict(models=[], threads=-1), ValueError, "threads"),
])
def test_study_arguments_are_checked(bad, error, match):
    with pytest.raises(error, match=match):
        study(**bad)


def test_progress_bar_on_stderr_only_when_asked_or_a_terminal(capsys, monkeypatch):
    models = _models(3)
    study(models, progress=True)
    assert "3/3" in capsys.readouterr().err
    study(models)  # stderr captured: not a terminal
    assert capsys.readouterr().err == ""
    study(models, progress=False)
    assert capsys.readouterr().err == ""
    # On a terminal, unforced: a bar that shows once the study has lasted a second.
    module = sys.modules["layered.study"]
    monkeypatch.setattr(sys.modules["layered._engine"], "_stderr_is_terminal", lambda: True)
    bar = module._progress_bar(None, 3)
    try:
        assert bar.delay == 1.0 and not bar.disable
    finally:
        bar.close()


# ------------------------------------------------------------------------------------------------
# Batches


@pytest.mark.parametrize("costs, nthreads, batch_cost, sizes", [
    ([MIN // 2] * 10, 1, None, [5, 3, 2]),        # half the work left, then half again, ...
    ([MIN // 4] * 40, 2, None, [10, 8, 6, 4, 4, 4, 4]),  # ... but never below the smallest size
    ([MAX // 2] * 5, 1, None, [2, 2, 1]),         # nor above the largest
    ([MAX, 10, 10, 10, MAX, 10], 2, None, [1, 4, 1]),  # a heavy model may stand alone
    ([1] * 7, 8, None, [7]),                       # a tiny study is one batch
    ([100] * 10, 4, 300, [3, 3, 3, 1]),            # forced size
    ([], 4, None, []),
])
def test_batches_are_contiguous_and_shrink_towards_the_end(costs, nthreads, batch_cost, sizes):
    bounds = _batch_bounds(np.array(costs, dtype=np.int64), nthreads, batch_cost)
    assert [b - a for a, b in bounds] == sizes
    assert all(b0[1] == b1[0] for b0, b1 in zip(bounds, bounds[1:]))
    assert not bounds or (bounds[0][0], bounds[-1][1]) == (0, len(costs))


# ------------------------------------------------------------------------------------------------
# Dask


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cl = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                      host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                      worker_dashboard_address="127.0.0.1:0", timeout=60)
    client = distributed.Client(cl, timeout=60)
    try:
        yield client
    finally:
        client.close(timeout=30)
        cl.close(timeout=30)


def _in_thread(fn):
    out = {}

    def run():
        try:
            out["value"] = fn()
        except BaseException as e:
            out["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, out


def _join(t, out, timeout):
    t.join(timeout)
    assert not t.is_alive(), f"no result within {timeout} s"
    if "error" in out:
        raise out["error"]
    return out["value"]


def _bounded(fn, timeout=60):
    """fn() on a thread, failing the test if it does not end in time."""
    return _join(*_in_thread(fn), timeout)


def test_cluster_gives_the_same_bits_with_errors_collected(cluster):
    models = _models(30)
    cases = {i: m for i, m in enumerate(models)}
    cases[7] = _bad_model()
    ref = study(cases, threads=1)
    for batch_cost in (None, 20):  # one batch per few models, and several models per batch
        assert_same_bits(_bounded(lambda: study(cases, client=cluster,
                                                        batch_cost=batch_cost)), ref)
    with pytest.raises(layered.InputError, match="case 7: "):
        _bounded(lambda: study(cases, client=cluster, errors="raise"))


def test_cluster_wrong_call_names_the_batch(cluster):
    with pytest.raises(ValueError, match="rigid base") as e:
        _bounded(lambda: study([_models(1)[0], _rigid_model()], method="original", client=cluster))
    assert e.value.__notes__ == ["in the batch of cases 0 to 1 of the study"]


def _rerun_batches(dask_scheduler, since):
    """Batches of a study put back to wait after their worker was lost, since a log position."""
    log = list(dask_scheduler.transition_log)[since:]
    return sorted({t.key for t in log if t.key.startswith("layered-study-")
                   and t.start == "processing" and t.finish != "memory"
                   and "worker" in t.stimulus_id})


def test_a_killed_worker_costs_a_resubmission_only(cluster):
    models = _models(320, k=12)  # enough batches that some are still to run when the worker dies
    ref = study(models)
    # A kill that lands as the worker hands in its last batch costs nothing to
    # resubmit: then the study is run again, with a fresh kill.
    for attempt in range(3):
        cluster.wait_for_workers(2, timeout=60)
        pids = cluster.run(os.getpid)
        since = cluster.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.transition_log))
        t, out = _in_thread(lambda: study(models, client=cluster, batch_cost=24))
        deadline, busy = time.monotonic() + 30, []
        while not busy and time.monotonic() < deadline:
            busy = [w for w, keys in cluster.processing().items() if keys]
            time.sleep(0.005)
        assert busy and t.is_alive(), "the study ended before a worker could be killed"
        os.kill(pids[busy[0]], signal.SIGKILL)
        assert_same_bits(_join(t, out, 120), ref)
        if cluster.run_on_scheduler(_rerun_batches, since=since):
            break
    else:
        pytest.fail("no batch of a killed worker was ever resubmitted")
    cluster.wait_for_workers(2, timeout=60)


# ------------------------------------------------------------------------------------------------
# Draws


RANGES = [
    {"E": (2000.0, 6000.0), "nu": 0.35, "h": (100.0, 200.0)},
    {"E": 300.0, "nu": 0.40, "h": 300.0},
    {"E": (30.0, 120.0), "nu": 0.45},
]


@pytest.mark.parametrize("method", ["sobol", "lhs", "random"])
def test_sample_draws_in_the_ranges_reproducibly(method):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # Sobol' balance wants a power of 2
        first = sample(RANGES, 50, seed=7, method=method)
        again = sample(RANGES, 50, seed=7, method=method)
        other = sample(RANGES, 50, seed=8, method=method)
    assert [s.layers for s in first] == [s.layers for s in again]
    assert [s.layers for s in first] != [s.layers for s in other]
    E1 = np.array([s.layers[0].E for s in first])
    h1 = np.array([s.layers[0].h for s in first])
    assert ((2000 <= E1) & (E1 < 6000)).all() and ((100 <= h1) & (h1 < 200)).all()
    assert all(s.layers[1] == layered.Layer(300.0, 0.40, 300.0) for s in first)
    assert all(s.layers[2].h is None and s.layers[0].nu == 0.35 for s in first)
    if method == "lhs":  # one draw in each of the n equal strata of every range
        assert sorted(np.floor((E1 - 2000) / 4000 * 50).astype(int)) == list(range(50))


def test_sample_distributions_and_models_that_follow_the_thickness():
    stats = pytest.importorskip("scipy.stats")
    ranges = [{"E": stats.lognorm(0.25, scale=4000.0), "nu": 0.35, "h": stats.norm(150, 10)},
              layered.Layer(50.0, 0.45)]
    loads = [layered.Load(P=25.0, a=150.0)]
    models = sample(ranges, 64, seed=1, loads=loads,
                            points=lambda s: [(1, 0.0, 0.0, s.tops[1])])
    assert all(isinstance(m, layered.Model) for m in models)
    h = np.array([m.structure.layers[0].h for m in models])
    assert (np.array([m.points["z"].iloc[0] for m in models]) == h).all()
    assert abs(h.mean() - 150.0) < 2.0 and 5.0 < h.std() < 15.0
    E = np.array([m.structure.layers[0].E for m in models])
    assert abs(np.median(E) / 4000.0 - 1.0) < 0.1


@pytest.mark.parametrize("kwargs, error, match", [
    (dict(structure_ranges=[{"E": (5.0, 1.0), "nu": 0.3}]), ValueError, "layer 1 E: a range"),
    (dict(structure_ranges=[{"E": "soft", "nu": 0.3}]), ValueError, "layer 1 E must be"),
    (dict(structure_ranges=[{"E": 50.0, "nu": 0.3, "G": 1.0}]), ValueError, "unknown"),
    (dict(structure_ranges=[{"nu": 0.3}]), ValueError, "layer 1: E is required"),
    (dict(structure_ranges=RANGES, method="halton"), ValueError, "method"),
    (dict(structure_ranges=RANGES, loads=[]), ValueError, "give both"),
])
def test_sample_arguments_are_checked(kwargs, error, match):
    with pytest.raises(error, match=match):
        sample(n=4, seed=0, **kwargs)
