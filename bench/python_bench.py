#!/usr/bin/python3
"""Speed of the Python package, measured side by side in rounds.

1. ``analyse`` of a small model (5 layers, 2 loads, 20 points) against one
   run of the console program per model (input.dat written, program started,
   RESPONCE.CSV read), the two timed back to back in each round.
2. ``analyse`` (threads=1 each) from 1 and from N Python threads on N
   different models: the rate of N threads over N times the rate of one
   (the GIL is released while the engine computes). Compare with the host's
   ceiling, ``build/bench/cpu_ceiling N``.

    /usr/bin/python3 bench/python_bench.py [--rounds 5] [--threads 8] [--build build]
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import layered as ly  # noqa: E402

LAYERS = [(5000.0, 0.35, 150.0), (3000.0, 0.35, 200.0), (400.0, 0.35, 300.0), (150.0, 0.40, 400.0)]


def model(points: int, scale: float = 1.0) -> ly.Model:
    """Five layers under dual wheels (40 kN each, 150 mm radius, 340 mm apart)."""
    s = ly.Structure([ly.Layer(E * scale, nu, h) for E, nu, h in LAYERS] + [ly.Layer(60.0 * scale, 0.45)])
    depths = [0.0, 75.0, 150.0, 350.0, 650.0, 1050.0, 1500.0, 2000.0, 3000.0, 4000.0]
    xs = [0.0, 170.0, 340.0, 500.0, 800.0, 1200.0, 1600.0, 2000.0]
    pts = ly.grid(xs, 0.0, depths, s)
    pts = pts.iloc[[round(i * len(pts) / points) for i in range(points)]]
    loads = [ly.Load(P=40.0, a=150.0), ly.Load(P=40.0, a=150.0, x=340.0)]
    return ly.Model(s, loads, pts, ntarget=1)  # ntarget 1: the console writes no report


def per_call(f, seconds: float) -> float:
    """Seconds per call of f, calling it for about `seconds`."""
    n, t0 = 0, time.perf_counter()
    while True:
        f()
        n += 1
        t = time.perf_counter() - t0
        if t >= seconds:
            return t / n


def side_by_side(rounds: int, build: Path) -> None:
    m = model(20)
    with tempfile.TemporaryDirectory() as d:
        folder = Path(d)

        def console(program):
            ly.write_input(m, folder / "input.dat")
            subprocess.run([str(build / program)], cwd=folder, check=True, stdin=subprocess.DEVNULL)
            return ly.read_results(folder / "RESPONCE.CSV")

        for method, program in (("original", "layered"), ("precise", "layered-precise")):
            printed = console(program)[list(ly.CSV_COLUMNS)]
            exact = ly.analyse(m, method=method)[list(ly.CSV_COLUMNS)]
            assert ((printed - exact).abs() <= 5.1e-6 * exact.abs()).all().all()
            print(f"1. small model (5 layers, 2 loads, 20 points), method {method!r}: models per second")
            print(f"   round | analyse (threads=1) | analyse (all CPUs) | {program} run per model | ratio")
            ratios = []
            for r in range(rounds):
                one = per_call(lambda: ly.analyse(m, method=method, threads=1), 1.0)
                every = per_call(lambda: ly.analyse(m, method=method), 1.0)
                run = per_call(lambda: console(program), 1.0)
                ratios.append(run / one)
                print(f"   {r + 1:5d} | {1 / one:19.0f} | {1 / every:18.0f} | {1 / run:19.1f} | "
                      f"{run / one:5.1f}x")
            print(f"   median ratio analyse(threads=1) / {program}: {statistics.median(ratios):.1f}x")


def threaded(rounds: int, threads: int, points: int) -> None:
    models = [model(points, scale=1.0 + 0.05 * i) for i in range(threads)]
    for m in models:
        ly.analyse(m, threads=1)

    def loop(m, calls, out, i, barrier):
        barrier.wait()
        t0 = time.perf_counter()
        for _ in range(calls):
            ly.analyse(m, threads=1)
        out[i] = time.perf_counter() - t0

    calls = max(4, int(1.0 / per_call(lambda: ly.analyse(models[0], threads=1), 0.3)))
    ceiling = ROOT / "build" / "bench" / "cpu_ceiling"
    ratios, ceilings = [], []
    print(f"2. analyse(threads=1) of {points} points from Python threads on {threads} models: "
          "calls per second; the host's ceiling (cpu_ceiling) in the same round")
    for r in range(rounds):
        t0 = time.perf_counter()
        for _ in range(calls):
            ly.analyse(models[0], threads=1)
        one = calls / (time.perf_counter() - t0)
        out = [0.0] * threads
        barrier = threading.Barrier(threads + 1)
        team = [threading.Thread(target=loop, args=(m, calls, out, i, barrier)) for i, m in enumerate(models)]
        for t in team:
            t.start()
        barrier.wait()
        t0 = time.perf_counter()
        for t in team:
            t.join()
        many = threads * calls / (time.perf_counter() - t0)
        ratios.append(many / (threads * one))
        line = (f"   round {r + 1}: 1 thread {one:7.1f}/s, {threads} threads {many:7.1f}/s: "
                f"{many / (threads * one):.2f} of {threads} x one")
        if ceiling.is_file():
            text = subprocess.run([str(ceiling), str(threads), "1"], capture_output=True, text=True).stdout
            ceilings.append(float(text.split(":")[-1].split()[0]))
            line += f"; ceiling {ceilings[-1]:.2f}"
        print(line)
    print(f"   median: {statistics.median(ratios):.2f} of {threads} x the one-thread rate"
          + (f"; ceiling {statistics.median(ceilings):.2f}" if ceilings else ""))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--points", type=int, nargs="*", default=[20, 80])
    args = parser.parse_args()
    side_by_side(args.rounds, args.build)
    for points in args.points:
        threaded(args.rounds, args.threads, points)


if __name__ == "__main__":
    main()
