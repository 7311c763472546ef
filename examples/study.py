"""A Monte Carlo study: the strain at the bottom of the asphalt over drawn structures.

Draws of a four-layer pavement under dual wheels (asphalt modulus lognormal,
thickness normal; base modulus uniform; subgrade modulus lognormal), all run
by one layered.study; prints the distribution of the largest horizontal strain
at the bottom of the asphalt and saves its histogram as asphalt_strain.png.

    /usr/bin/python3 examples/study.py [output folder] [draws]
"""

import sys
from pathlib import Path

from matplotlib.figure import Figure
from scipy import stats

import layered

out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
out.mkdir(parents=True, exist_ok=True)
n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000

ranges = [
    {"E": stats.lognorm(0.25, scale=4000), "nu": 0.35, "h": stats.norm(150, 10)},
    {"E": (200, 500), "nu": 0.35, "h": 250},
    {"E": 150, "nu": 0.40, "h": 300},
    {"E": stats.lognorm(0.30, scale=60), "nu": 0.45},
]
wheels = layered.dual(P=25, p=0.7, spacing=340)


def bottom(s):
    # The points follow the drawn thickness: under a wheel and between the wheels.
    return [(1, x, 0.0, s.tops[1]) for x in (-170.0, 0.0)]


models = layered.sample(ranges, n, seed=2024, method="lhs", loads=wheels, points=bottom)
res = layered.study(models, method="precise", progress=False)
# Largest horizontal strain at the bottom of the asphalt per draw (tension > 0), microstrain.
strain = 1e6 * res.groupby("case")[["exx", "eyy"]].max().max(axis=1)
print(strain.describe(percentiles=[0.5, 0.9, 0.95]).round(1).to_string())

fig = Figure(figsize=(6, 4))
ax = fig.subplots()
ax.hist(strain, bins=40)
ax.set_xlabel("horizontal strain at the bottom of the asphalt (µm/m)")
ax.set_ylabel("draws")
fig.tight_layout()
fig.savefig(out / "asphalt_strain.png", dpi=100)
print(f"wrote {out / 'asphalt_strain.png'}")
