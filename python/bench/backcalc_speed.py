"""Fits per second of the backcalculation on a 4-layer structure (one CPU, then several threads).

Run from the repository: /usr/bin/python3 python/bench/backcalc_speed.py [drops] [threads]
The drops are bowls of known moduli varied from drop to drop, with +-2 µm of noise, fitted from one
seed 2-3x off; the figure is wall-clock fits per second divided by the threads or processes used
(processes include their start, about a second). First the time of one bowl in-process (one load,
nine surface points, other moduli each call) through _core.analyse and through _core.deflections, and
the fits of one thread with the forward model through analyse, as it was before deflections.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import layered  # noqa: E402
from layered import _core  # noqa: E402
from layered.backcalc import backcalculate_survey  # noqa: E402

OFFSETS = np.array([0.0, 200.0, 300.0, 450.0, 600.0, 900.0, 1200.0, 1500.0, 1800.0])
THICKNESS = (150.0, 250.0, 300.0)
NU = (0.35, 0.35, 0.40, 0.45)
TRUE = np.array([5000.0, 300.0, 150.0, 60.0])
SEED = np.array([2000.0, 900.0, 50.0, 150.0])


def structure(E):
    layers = [layered.Layer(E=e, nu=nu, h=h) for e, nu, h in zip(E, NU, THICKNESS)]
    layers.append(layered.Layer(E=E[-1], nu=NU[-1]))
    return layered.Structure(layers)


def bowl_args(E, load):
    table = np.array([[e, nu, h, 0.0] for e, nu, h in zip(E, NU, THICKNESS + (0.0,))])
    points = np.zeros((OFFSETS.size, 3))
    points[:, 0] = OFFSETS
    return table, 3, np.array([[load, 150.0, 0.0, 0.0]]), np.ones(OFFSETS.size, np.int32), points


def bowl(E, load):
    out = _core.analyse(*bowl_args(E, load), method="precise", threads=1)
    return out["values"][:, 5] * 1000.0


def time_per_bowl(calls=2000):
    """Seconds per bowl through analyse and through deflections, moduli changing every call."""
    rng = np.random.default_rng(7)
    args = [bowl_args(TRUE * rng.uniform(0.5, 2.0, TRUE.size), 50.0) for _ in range(calls)]
    ways = {"analyse": lambda a: _core.analyse(*a, method="precise", threads=1)["values"][:, 5],
            "deflections": lambda a: _core.deflections(*a, threads=1)}
    best = {}
    for _ in range(3):  # the fastest of three rounds, alternating
        for name, f in ways.items():
            t0 = time.perf_counter()
            for a in args:
                f(a)
            best[name] = min(best.get(name, np.inf), (time.perf_counter() - t0) / calls)
    return best


def fits_through_analyse(table, seed):
    """Fits per second on one thread with the forward model through analyse."""
    from layered import backcalc

    def call(self, moduli, last_h=None):
        layers = self._table.copy()
        layers[:, 0] = moduli
        if last_h is not None:
            layers[-1, 2] = last_h
        self.evaluations += 1
        out = _core.analyse(layers, self._shape, self._loads, self._point_layers, self._points,
                            method=self._method, threads=1, base=self._base)
        return out["values"][:, 5] * 1000.0

    kept = backcalc._Bowl.__call__
    backcalc._Bowl.__call__ = call
    try:
        t0 = time.perf_counter()
        backcalculate_survey(table, seed, threads=1)
        return len(table) / (time.perf_counter() - t0)
    finally:
        backcalc._Bowl.__call__ = kept


def survey(drops):
    import pandas as pd
    rng = np.random.default_rng(20)
    rows = []
    for i in range(drops):
        E = TRUE * rng.uniform(0.7, 1.4, TRUE.size)
        load = rng.uniform(40.0, 60.0)
        d = bowl(E, load) + rng.uniform(-2.0, 2.0, OFFSETS.size)
        rows.append({"station": i, "load": load, **{f"D{r:.0f}": v for r, v in zip(OFFSETS, d)}})
    return pd.DataFrame(rows)


def main():
    drops = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else min(8, _core.available_cpus())
    table = survey(drops)
    seed = structure(SEED)
    per_bowl = time_per_bowl()
    print(f"one bowl: analyse {per_bowl['analyse'] * 1e6:.0f} µs, deflections {per_bowl['deflections'] * 1e6:.0f} µs "
          f"({per_bowl['analyse'] / per_bowl['deflections']:.2f}x)")
    print(f" 1 threads  : {fits_through_analyse(table, seed):6.1f} fits/s with the forward model through analyse")
    gaps = table.copy()
    gaps["D450"] = np.nan  # one reading missing in every drop: fitted on eight sensors
    t0 = time.perf_counter()
    out = backcalculate_survey(gaps, seed, threads=1)
    print(f" 1 threads  : {drops / (time.perf_counter() - t0):6.1f} fits/s with D450 missing in every drop, "
          f"{int(out['review'].sum())} of {drops} drops for review")
    runs = [("threads", 1)] + ([("threads", min(4, workers)), ("processes", workers)] if workers > 1 else [])
    for kind, n in runs:
        t0 = time.perf_counter()
        out = backcalculate_survey(table, seed, **{kind: n})
        wall = time.perf_counter() - t0
        bad = int((out["error"] != "").sum())
        print(f"{n:2d} {kind:9s}: {drops / wall:6.1f} fits/s, {drops / wall / n:5.1f} per CPU; "
              f"{out['evaluations'].mean():.0f} evaluations and {out['iterations'].mean():.1f} iterations "
              f"a fit, median rms {out['rms'].median():.2f} %, {bad} failed, {int(out['review'].sum())} for review")


if __name__ == "__main__":
    main()
