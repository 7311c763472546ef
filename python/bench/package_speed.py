#!/usr/bin/python3
"""The package's own cost per call against the engine's, and in-process against a process per model.

    /usr/bin/python3 python/bench/package_speed.py [--models 40] [--rounds 5] [--build build]

The model: 5 layers, a dual wheel (2 loads), 20 points, precise, one thread. Per call, side by
side in each round (the host is shared, so the figures of one round belong together):

- engine: `_core.analyse` on arrays built once (the engine's own time);
- package: `layered.analyse(model)` minus the engine, i.e. the arrays from the model, the checks
  of the options and the frame (also timed alone, on the engine's output);
- a process per model: `layered-precise` in a folder of its own, input.dat written by
  `write_input` and RESPONCE.CSV read back by `read_results` (what a script without the package
  does), against `layered.analyse` of the same models in-process.

Targets: package cost <= engine time; in-process >= 10 x the process per model.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

SRC = Path(__file__).resolve().parents[1]
ROOT = SRC.parent
if (SRC / "layered" / "__init__.py").exists():
    sys.path.insert(0, str(SRC))  # the source tree's package
import layered  # noqa: E402
from layered import _core, _engine  # noqa: E402
from layered.analysis import _INDEX  # noqa: E402


def models(n):
    rng = np.random.default_rng(1)
    out = []
    for _ in range(n):
        h = rng.uniform([80, 150, 200, 300], [200, 300, 400, 600])
        E = rng.uniform([2000, 500, 200, 80, 30], [8000, 2000, 600, 200, 120])
        s = layered.Structure([layered.Layer(E[i], 0.35, h[i]) for i in range(4)]
                              + [layered.Layer(E[4], 0.45)])
        tops = np.cumsum(np.r_[0.0, h])
        pts = [(1 + j % 5, 40.0 * (j // 5), 0.0, tops[j % 5] + 0.5 * (h[j % 5] if j % 5 < 4 else 300))
               for j in range(20)]
        out.append(layered.Model(s, layered.dual(25.0, 0.7, 340.0), pts))
    return out


def per_call(fn, items):
    t = time.perf_counter()
    for x in items:
        fn(x)
    return (time.perf_counter() - t) / len(items)


def frame_only(model, values, principal):
    """The package's work around the engine: arrays, option checks, the frame."""
    _engine.method_of("precise", "analyse")
    _engine.threads_of(1, "analyse")
    arrays = _engine.model_arrays(model)
    values = values.copy()
    values[:, :3] = arrays[4]
    import pandas as pd

    layer = model.points["layer"].to_numpy()
    table = np.concatenate([values, layer[:, None], principal], axis=1)
    frame = pd.DataFrame(table, columns=_INDEX, copy=False)
    frame["layer"] = layer
    frame.attrs.update(layered.analysis._attrs(model, "precise"))
    return frame


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", type=int, default=40)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--build", default=str(ROOT / "build"))
    args = ap.parse_args()
    exe = Path(args.build) / "layered-precise"
    ms = models(args.models)
    arrays = [_engine.model_arrays(m) for m in ms]
    outs = {id(m): _core.analyse(*a[:5], method="precise", threads=1, base=a[5]) for m, a in zip(ms, arrays)}
    rows = []
    for r in range(args.rounds):
        # Engine and analyse alternate model by model, so that the host's load hits both alike.
        engine = package = 0.0
        for m, a in zip(ms, arrays):
            t0 = time.perf_counter()
            _core.analyse(*a[:5], method="precise", threads=1, base=a[5])
            t1 = time.perf_counter()
            layered.analyse(m, threads=1)
            t2 = time.perf_counter()
            engine, package = engine + (t1 - t0), package + (t2 - t1)
        engine, package = engine / len(ms), package / len(ms)
        around = per_call(lambda m: frame_only(m, outs[id(m)]["values"], outs[id(m)]["principal"]), ms)
        with tempfile.TemporaryDirectory() as tmp:
            def one_process(m, tmp=Path(tmp)):
                layered.write_input(m, tmp / "input.dat")
                subprocess.run([str(exe)], cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               check=True)
                return layered.read_results(tmp / "RESPONCE.CSV")
            process = per_call(one_process, ms)
        rows.append((engine, package, around, process))
        print(f"round {r + 1}: engine {engine * 1e3:7.3f} ms  analyse {package * 1e3:7.3f} ms  "
              f"(package {(package - engine) * 1e3:6.3f} ms, arrays+frame alone {around * 1e3:6.3f} ms)  "
              f"process per model {process * 1e3:7.2f} ms  ratio {process / package:5.1f}")
    med = [statistics.median(c) for c in zip(*rows)]
    engine, package, around, process = med
    own = statistics.median(p - e for e, p, _, _ in rows)
    print(f"median: engine {engine * 1e3:.3f} ms, package's own cost {own * 1e3:.3f} ms "
          f"({own / engine:.2f} x engine; arrays+frame alone {around * 1e3:.3f} ms = "
          f"{around / engine:.2f} x engine), in-process {1 / package:.0f} models/s vs a process per model "
          f"{1 / process:.0f} models/s: {process / package:.1f} x")


if __name__ == "__main__":
    main()
