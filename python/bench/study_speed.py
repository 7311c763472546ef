#!/usr/bin/python3
"""Speed of a study: models per second on one thread, on every CPU, and on a LocalCluster.

    /usr/bin/python3 python/bench/study_speed.py [--models 2000] [--workers 4] [--rounds 3]

The models: 5 layers, a dual wheel (2 loads), 20 points each, moduli and thicknesses varied so that
no two models are alike. Each round times, back to back: `study(threads=1)` on a part of the models
(the one-thread rate), `study()` on all of them (every CPU), `study(client=...)` on a LocalCluster of
W single-threaded worker processes, and the engine alone (`_core.analyse` from N Python threads,
no study around it: the host's ceiling for the in-process figure on a shared machine). Targets of
the issue: every CPU >= 0.7 x min(CPUs, 8), the cluster >= 0.6 x W times the one-thread rate.
"""

import argparse
import itertools
import statistics
import sys
import threading
import time
from pathlib import Path

import numpy as np

SRC = Path(__file__).resolve().parents[1]
if (SRC / "layered" / "__init__.py").exists():
    sys.path.insert(0, str(SRC))  # the source tree's package
import layered  # noqa: E402
from layered import _core  # noqa: E402
from layered.study import study  # noqa: E402


def models(n):
    rng = np.random.default_rng(1)
    out = []
    for _ in range(n):
        h = rng.uniform([80, 150, 200, 300], [200, 300, 400, 600])
        E = rng.uniform([2000, 500, 200, 80, 30], [8000, 2000, 600, 200, 120])
        s = layered.Structure([layered.Layer(E[i], 0.35, h[i]) for i in range(4)]
                              + [layered.Layer(E[4], 0.45)])
        loads = [layered.Load(P=25.0, a=150.0, x=-170.0), layered.Load(P=25.0, a=150.0, x=170.0)]
        tops = np.cumsum(np.r_[0.0, h])
        pts = [(1 + j % 5, 40.0 * (j // 5), 0.0, tops[j % 5] + 0.5 * (h[j % 5] if j % 5 < 4 else 300))
               for j in range(20)]
        out.append(layered.Model(s, loads, pts))
    return out


def timed(fn):
    t = time.perf_counter()
    r = fn()
    return time.perf_counter() - t, r


def engine_alone(arrays, threads):
    """Seconds for the core to run the models from `threads` Python threads, nothing around it."""
    jobs = itertools.count()

    def work():
        while (j := next(jobs)) < len(arrays):
            a = arrays[j]
            _core.analyse(a[0], a[1], a[2], a[3], a[4], threads=1)

    pool = [threading.Thread(target=work) for _ in range(threads)]
    t = time.perf_counter()
    for p in pool:
        p.start()
    for p in pool:
        p.join()
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", type=int, default=2000)
    ap.add_argument("--one", type=int, default=400, help="models of the one-thread run")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-cluster", action="store_true")
    args = ap.parse_args()
    ms = models(args.models)
    cpus = _core.available_cpus()
    study_mod = sys.modules["layered.study"]
    arrays = [study_mod._model_arrays(m) for m in ms]
    study(ms[:50], threads=1)  # quadrature table, first pandas calls

    client = cluster = None
    if not args.no_cluster:
        from distributed import Client, LocalCluster
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0")
        client = Client(cluster)
        study(ms[:50], client=client)  # imports on the workers

    want_all, want_cluster = 0.7 * min(cpus, 8), 0.6 * args.workers
    print(f"{args.models} models (5 layers, 2 loads, 20 points); {cpus} CPUs; models per second")
    print("round | 1 thread | all CPUs (x)   | engine alone on all CPUs (x) | "
          f"{args.workers} workers (x)  | overhead of the cluster")
    r_all, r_cl = [], []
    best = {"one": 0.0, "all": 0.0, "cluster": 0.0, "e1": 0.0, "en": 0.0}
    try:
        for r in range(args.rounds):
            t1, one = timed(lambda: study(ms[:args.one], threads=1))
            rate1 = args.one / t1
            tn, every = timed(lambda: study(ms))
            assert one.to_numpy().tobytes() == every[every["case"] < args.one].to_numpy().tobytes()
            e1 = engine_alone(arrays[:args.one], 1) / args.one
            en = engine_alone(arrays, cpus) / args.models
            line = (f"{r + 1:5d} | {rate1:8.0f} | {args.models / tn:6.0f} ({args.models / tn / rate1:4.2f}) | "
                    f"{1 / en:14.0f} ({e1 / en:4.2f})       |")
            r_all.append(args.models / tn / rate1)
            for k, v in (("one", rate1), ("all", args.models / tn), ("e1", 1 / e1), ("en", 1 / en)):
                best[k] = max(best[k], v)
            if client is not None:
                tc, dist = timed(lambda: study(ms, client=client))
                assert dist.to_numpy().tobytes() == every.to_numpy().tobytes()
                ideal = args.models / (args.workers * rate1)
                r_cl.append(args.models / tc / rate1)
                best["cluster"] = max(best["cluster"], args.models / tc)
                line += (f" {args.models / tc:5.0f} ({r_cl[-1]:4.2f}) | "
                         f"{tc - ideal:.2f} s of {tc:.2f} s ({100 * (tc - ideal) / tc:.0f} %)")
            print(line, flush=True)
        print(f"median: all CPUs {statistics.median(r_all):.2f} x one thread (target >= {want_all:.2f})"
              + (f"; {args.workers} workers {statistics.median(r_cl):.2f} x (target >= "
                 f"{want_cluster:.2f})" if r_cl else ""))
        # On a shared host the best round of each is the nearest to an idle machine.
        print(f"best rounds: 1 thread {best['one']:.0f}, all CPUs {best['all']:.0f} "
              f"({best['all'] / best['one']:.2f} x), engine alone {best['e1']:.0f} -> {best['en']:.0f} "
              f"({best['en'] / best['e1']:.2f} x)"
              + (f", {args.workers} workers {best['cluster']:.0f} ({best['cluster'] / best['one']:.2f} x)"
                 if client is not None else ""))
        if client is not None:
            bounds = study_mod._batch_bounds(np.array([study_mod._cost(m) for m in ms]),
                                             args.workers, None)
            print(f"batches: {len(bounds)} of about {args.models / len(bounds):.0f} models")
            tiny = [layered.Model(m.structure, m.loads[:1], m.points.iloc[:1]) for m in ms[:400]]
            t0, _ = timed(lambda: study(tiny, threads=1))
            tt, _ = timed(lambda: study(tiny, client=client, batch_cost=1))
            print(f"scheduling: {1e3 * (tt - t0 / args.workers) / len(tiny):.1f} ms of the study's time"
                  f" per task (400 one-point one-load models, one per task)")
    finally:
        if client is not None:
            client.close()
            cluster.close()


if __name__ == "__main__":
    main()
