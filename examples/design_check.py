"""Design check: damage and life of a three-layer pavement over four seasons.

180 mm of asphalt on 300 mm of granular base on the subgrade; stiff asphalt in
winter, soft in summer, a weak subgrade in the spring thaw. Prints the damage
and life per check (Asphalt Institute fatigue and rutting, Miner's rule, 2 %
traffic growth over 20 years), saves the damage bars as design_damage.png, then
the same check on drawn structures (reliability), saved as design_life.png.

    /usr/bin/python3 examples/design_check.py [output folder] [draws]
"""

import sys
from pathlib import Path

from scipy import stats

import layered
from layered import design, plot_design

out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
out.mkdir(parents=True, exist_ok=True)
draws = int(sys.argv[2]) if len(sys.argv) > 2 else 128


def pavement(E_asphalt, E_subgrade):
    return layered.Structure([
        layered.Layer(E_asphalt, 0.35, 180.0),   # asphalt, 180 mm
        layered.Layer(300.0, 0.40, 300.0),        # granular base, 300 mm
        layered.Layer(E_subgrade, 0.45),          # subgrade (half-space)
    ])


seasons = [("winter", pavement(8000.0, 100.0), 0.25),
           ("spring", pavement(4500.0, 40.0), 0.25),   # thaw: weak subgrade
           ("summer", pavement(1800.0, 70.0), 0.25),   # hot asphalt
           ("autumn", pavement(4000.0, 80.0), 0.25)]
spectrum = [("steering", 50.0, 60_000),                 # axle type, load kN, repetitions per year
            ("single", 80.0, 40_000), ("single", 100.0, 10_000),
            ("tandem", 160.0, 20_000), ("tandem", 190.0, 5_000)]
res = design.damage(seasons, spectrum, growth=0.02, years=20)
print(res)
plot_design.damage_bars(res).savefig(out / "design_damage.png", dpi=100)
print(f"wrote {out / 'design_damage.png'}")

ranges = [dict(E=stats.lognorm(0.2, scale=4000.0), nu=0.35, h=stats.norm(180.0, 10.0)),
          layered.Layer(300.0, 0.40, 300.0),
          dict(E=stats.lognorm(0.25, scale=70.0), nu=0.45)]
factors = [("winter", {1: 2.0, 3: 1.4}, 0.25), ("spring", {1: 1.1, 3: 0.55}, 0.25),
           ("summer", {1: 0.45}, 0.25), ("autumn", {3: 1.15}, 0.25)]
rel = design.reliability(ranges, draws, 2026, spectrum, seasons=factors, growth=0.02, years=20)
print(rel)
plot_design.life_distribution(rel).savefig(out / "design_life.png", dpi=100)
print(f"wrote {out / 'design_life.png'}")
