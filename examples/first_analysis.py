"""First analysis: dual wheels on three layers.

The horizontal strain at the bottom of the asphalt and the vertical strain on
top of the subgrade, under a wheel and between the wheels; then a profile of
strains and stress under a wheel, saved as profile.png.

    /usr/bin/python3 examples/first_analysis.py [output folder]
"""

import sys
from pathlib import Path

import numpy as np

import layered as ly

out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
out.mkdir(parents=True, exist_ok=True)

pavement = ly.Structure([
    ly.Layer(E=3000, nu=0.35, h=150),   # asphalt, 150 mm
    ly.Layer(E=300, nu=0.40, h=300),    # granular base, 300 mm
    ly.Layer(E=50, nu=0.45),            # subgrade: the half-space (no h)
])
wheels = ly.dual(P=25, p=0.7, spacing=340)   # 25 kN per wheel at 0.7 MPa, 340 mm apart
# Between the wheels (x = 0) and under a wheel (x = 170), at both interfaces.
points = ly.grid(x=[0, 170], y=0, z=[150, 450], structure=pavement, interface="both")
r = ly.analyse(ly.Model(pavement, wheels, points), method="precise")

micro = 1e6
asphalt_bottom = r[(r.layer == 1) & np.isclose(r.z, 150)]
subgrade_top = r[(r.layer == 3) & np.isclose(r.z, 450)]
print("bottom of the asphalt (microstrain):")
print((asphalt_bottom[["x", "exx", "eyy", "e1"]] * [1, micro, micro, micro]).round(1).to_string(index=False))
print("top of the subgrade (microstrain):")
print((subgrade_top[["x", "ezz", "e3"]] * [1, micro, micro]).round(1).to_string(index=False))

depths = np.linspace(0, 900, 37)
line = ly.analyse(ly.Model(pavement, wheels, ly.grid(170, 0, depths, pavement, interface="both")),
                  method="precise")
fig = ly.plot.profile(line, x=170, y=0, quantities=["exx", "ezz", "szz"])
fig.savefig(out / "profile.png", dpi=100)
print(f"wrote {out / 'profile.png'}")
