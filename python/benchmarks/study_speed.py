"""Speed of a study: models per second on one thread, on every CPU, and on a LocalCluster.

    /usr/bin/python3 python/benchmarks/study_speed.py [--models 2000] [--workers 4]

The models: 5 layers, a dual wheel (2 loads), 20 points each, moduli and thicknesses varied so that no
two models are alike. Prints the rates, their ratios to the one-thread rate and the targets of the
issue (in-process >= 0.7 x min(CPUs, 8); cluster of W single-threaded workers >= 0.6 x W).
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
try:
    import conftest  # noqa: F401  (puts the in-tree build of the package on sys.path)
except ImportError:
    pass
import layered  # noqa: E402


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
        pts = [(1 + (i % 5), 40.0 * (i // 5), 0.0, tops[i % 5] + 0.5 * (h[i % 5] if i % 5 < 4 else 300.0))
               for i in range(20)]
        out.append(layered.Model(s, loads, pts))
    return out


def timed(fn):
    t = time.perf_counter()
    r = fn()
    return time.perf_counter() - t, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", type=int, default=2000)
    ap.add_argument("--one", type=int, default=300, help="models of the one-thread run")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--no-cluster", action="store_true")
    args = ap.parse_args()
    ms = models(args.models)
    cpus = layered._core.available_cpus()
    layered.study(ms[:4], threads=1)  # quadrature table, imports

    t1, one = timed(lambda: layered.study(ms[:args.one], threads=1))
    rate1 = args.one / t1
    print(f"one thread : {rate1:8.1f} models/s  ({args.one} models in {t1:.2f} s)")
    tn, alln = timed(lambda: layered.study(ms, threads=None))
    raten = args.models / tn
    want = 0.7 * min(cpus, 8)
    print(f"{cpus:2d} threads : {raten:8.1f} models/s  ({tn:.2f} s) = {raten / rate1:.2f} x one thread"
          f"  (target >= {want:.2f})")
    assert one.to_numpy().tobytes() == alln[alln["case"] < args.one].to_numpy().tobytes()
    if args.no_cluster:
        return
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None) as cl, Client(cl) as client:
        layered.study(ms[:8], client=client)  # imports on the workers
        tc, dist = timed(lambda: layered.study(ms, client=client))
        ratec = args.models / tc
        want = 0.6 * args.workers
        print(f"{args.workers} workers  : {ratec:8.1f} models/s  ({tc:.2f} s) = {ratec / rate1:.2f} x one"
              f" thread  (target >= {want:.2f})")
        ideal = args.models / (args.workers * rate1)
        print(f"             scheduling, transfer and imbalance: {tc - ideal:.2f} s of {tc:.2f} s"
              f" ({100 * (tc - ideal) / tc:.0f} %)")
        assert dist.to_numpy().tobytes() == alln.to_numpy().tobytes()
        from layered.study import _batch_bounds, _cost
        nb = len(_batch_bounds(np.array([_cost(m) for m in ms]), args.workers, None))
        print(f"             {nb} batches of {args.models / nb:.0f} models")
        tiny = [layered.Model(m.structure, m.loads[:1], m.points.iloc[:1]) for m in ms[:400]]
        t0, _ = timed(lambda: layered.study(tiny, threads=1))
        tt, _ = timed(lambda: layered.study(tiny, client=client, batch_cost=1))
        print(f"             per task: {1e3 * (args.workers * tt - t0) / len(tiny):.1f} ms of a worker"
              f" (400 one-point one-load models, one per task)")


if __name__ == "__main__":
    main()
