"""Cost of a moving-load history against elastic analyses of the same points, on one CPU
(process CPU time, the best of fifteen alternating rounds: the machine may be shared).

/usr/bin/python3 python/bench/moving_speed.py
"""

import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import layered as ly  # noqa: E402


def best(fns, repeat=15):
    """The least CPU time of each function over `repeat` rounds, the functions alternating
    within a round so that the machine's load falls on all alike."""
    out = [[] for _ in fns]
    for _ in range(repeat):
        for i, fn in enumerate(fns):
            t0 = time.process_time()
            fn()
            out[i].append(time.process_time() - t0)
    return [min(o) for o in out]


def main():
    asphalt = ly.MasterCurve(0.5, 3.5, -1.0, -0.5, ly.WLF(19, 92, 21))
    s = ly.Structure([ly.Layer(asphalt, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
    load = ly.Load(P=40, a=150, x=-1500)
    v = 60 / 3.6 * 1000
    times = np.linspace(0, 3000 / v, 200)
    for pts in ([(1, 0, 0, 150)], [(1, 0, 0, 150), (1, 0, 0, 0), (2, 0, 0, 450), (3, 0, 0, 450)]):
        elastic = ly.Model(s.with_moduli([3000, 300, 50]), ly.Load(P=40, a=150), pts)
        t_el, t_mv, t_qe = best([
            lambda: [ly.analyse(elastic, method="precise", threads=1) for _ in range(10)],
            lambda: ly.moving(s, load, pts, 60, times, temperature=25, threads=1),
            lambda: ly.moving(s, load, pts, 60, times, temperature=25, threads=1, quasi_elastic=True)])
        t_el /= 10
        f = ly.moving(s, load, pts, 60, times, temperature=25, threads=1)
        n = len(pts)
        print(f"{n} point(s), 200 steps: exact {t_mv * 1e3:.0f} ms = {t_mv / t_el:.0f} elastic analyses "
              f"({f.attrs['analyses']} transformed problems, {len(f.attrs['terms'])} terms); "
              f"{t_mv / 200 / n * 1e3:.2f} ms per step and point; quasi-elastic {t_qe * 1e3:.0f} ms "
              f"= {t_qe / t_el:.0f} analyses; one elastic analysis {t_el * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
