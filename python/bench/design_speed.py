"""Speed of a design check: one three-layer structure over four seasons and a 40-level spectrum.

Usage: python3 python/bench/design_speed.py [threads ...]   (default: 1 and every CPU)
Prints the wall time of `layered.design.damage` (method "precise") for each thread count.
"""
import sys
import time

import layered
from layered import design


def seasons():
    def st(E1, E3):
        return layered.Structure([layered.Layer(E1, 0.35, 150.0), layered.Layer(300.0, 0.40, 300.0),
                                  layered.Layer(E3, 0.45)])
    return [("winter", st(7000.0, 80.0), 0.25), ("spring", st(4000.0, 35.0), 0.25),
            ("summer", st(1500.0, 55.0), 0.25), ("autumn", st(3500.0, 60.0), 0.25)]


def spectrum():
    # 40 load levels of single axles with dual tyres, 20 to 215 kN.
    return [("single", 20.0 + 5.0 * i, 1.0e5 * 0.85 ** i) for i in range(40)]


def main(argv):
    from layered import _core
    counts = [int(a) for a in argv] or [1, _core.available_cpus()]
    for threads in counts:
        t = time.perf_counter()
        res = design.damage(seasons(), spectrum(), threads=threads, method="precise")
        dt = time.perf_counter() - t
        print(f"threads={threads:3d}  {dt:7.3f} s  cases={len(res.frame) // 2}  points={res.points}  "
              f"life={res.life:.4g} years")


if __name__ == "__main__":
    main(sys.argv[1:])
