"""Speed of design checks: the README's four-season check, and one structure over four seasons
and a 40-level spectrum.

Run from the repository: /usr/bin/python3 python/bench/design_speed.py [threads ...]
(default: 1 and every CPU).
Prints the wall time of `layered.design.damage` (method "precise") for each case and thread count,
and the part of it spent in the engine calls (`study` of each search round; the rest is Python:
building the models, the search and the frames). Best of three runs each.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import layered  # noqa: E402
from layered import design  # noqa: E402

try:
    from layered.design import search as engine_calls  # noqa: E402
except ImportError:        # the single-module layout of earlier versions
    engine_calls = design


def seasons():
    def st(E1, E3):
        return layered.Structure([layered.Layer(E1, 0.35, 150.0), layered.Layer(300.0, 0.40, 300.0),
                                  layered.Layer(E3, 0.45)])
    return [("winter", st(7000.0, 80.0), 0.25), ("spring", st(4000.0, 35.0), 0.25),
            ("summer", st(1500.0, 55.0), 0.25), ("autumn", st(3500.0, 60.0), 0.25)]


def spectrum():
    # 40 load levels of single axles with dual tyres, 20 to 215 kN.
    return [("single", 20.0 + 5.0 * i, 1.0e5 * 0.85 ** i) for i in range(40)]


def readme_seasons():
    def pavement(E_asphalt, E_subgrade):
        return layered.Structure([layered.Layer(E_asphalt, 0.35, 180.0), layered.Layer(300.0, 0.40, 300.0),
                                  layered.Layer(E_subgrade, 0.45)])
    return [("winter", pavement(8000.0, 100.0), 0.25), ("spring", pavement(4500.0, 40.0), 0.25),
            ("summer", pavement(1800.0, 70.0), 0.25), ("autumn", pavement(4000.0, 80.0), 0.25)]


def readme_spectrum():
    return [("steering", 50.0, 60_000), ("single", 80.0, 40_000), ("single", 100.0, 10_000),
            ("tandem", 160.0, 20_000), ("tandem", 190.0, 5_000)]


CASES = {"README check": (readme_seasons, readme_spectrum, dict(growth=0.02, years=20)),
         "40 levels": (seasons, spectrum, {})}


def main(argv):
    from layered import _core
    counts = [int(a) for a in argv] or [1, _core.available_cpus()]
    inner = engine_calls._run_models
    spent = [0.0]

    def timed(*args, **kw):
        t = time.perf_counter()
        try:
            return inner(*args, **kw)
        finally:
            spent[0] += time.perf_counter() - t

    engine_calls._run_models = timed
    for name, (make_seasons, make_spectrum, kw) in CASES.items():
        for threads in counts:
            best = None
            for _ in range(3):
                spent[0] = 0.0
                t = time.perf_counter()
                res = design.damage(make_seasons(), make_spectrum(), threads=threads, method="precise", **kw)
                dt = time.perf_counter() - t
                if best is None or dt < best[0]:
                    best = (dt, spent[0])
            print(f"{name:13s} threads={threads:3d}  {best[0]:7.3f} s  (engine calls {best[1]:6.3f} s)  "
                  f"cases={len(res.frame) // 2}  points={res.points}  life={res.life:.4g} years")


if __name__ == "__main__":
    main(sys.argv[1:])
