#!/usr/bin/env python3
"""Writes the benchmark models into bench/inputs/ (they are shipped; rerun
only to change them). Deterministic: the same files on every run.

  make_inputs.py                  the shipped models
  make_inputs.py --grid N DIR     DIR/input.dat: the five-layer profile under
                                  the dual wheels at N points (columns of 25,
                                  as b_dual_wheel_*), for whole-process timing
                                  of larger runs than the shipped ones
"""
import os
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inputs")

# Five-layer pavement: asphalt surface and binder, granular base, subbase
# (E MPa, nu, thickness mm, slip below), subgrade half-space.
FIVE = [(5000.0, 0.35, 150.0, 0.0), (3000.0, 0.35, 200.0, 0.0),
        (400.0, 0.35, 300.0, 0.0), (150.0, 0.40, 400.0, 0.0)]
SUBGRADE = (60.0, 0.45)
# Dual wheels: 40 kN each, radius 150 mm, centres 340 mm apart.
DUAL = [(3, 40.0, 150.0, 0.0, 0.0), (3, 40.0, 150.0, 340.0, 0.0)]


class lcg:
    """Small deterministic generator (no dependence on Python's random)."""
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) % 2**64
        return (self.s >> 11) / float(2**53)


def write(name, title, layers, half, loads, points, folder=None):
    with open(os.path.join(folder or HERE, name), "w", newline="\n") as f:
        f.write(title + "\n1\nREPORT-FILES\nXYZ.TXT\nEIGEN.TXT\nLAYERS-LOADS-POINTS\n")
        f.write("%d %d %d\n" % (len(layers) + 1, len(loads), len(points)))
        f.write("LAYERS:E(MPa)-NU-THICKNESS(mm)-SLIP\nPROFILE\n")
        for e, nu, h, a in layers:
            f.write("%.1f  %.2f  %.1f  %.2f\n" % (e, nu, h, a))
        f.write("%.1f  %.2f\n" % half)
        f.write("LOADS:SHAPE-FORCE(kN)-RADIUS(mm)-X(mm)-Y(mm)\nWHEELS\n")
        for l in loads:
            f.write("%d  %.1f  %.1f  %.1f  %.1f\n" % l)
        f.write("POINTS:LAYER-X(mm)-Y(mm)-Z(mm)\nPOINTS\n")
        for p in points:
            f.write("%d  %.1f  %.1f  %.1f\n" % p)


def columns(n, seed):
    """n plan positions (mm) around and between the wheels, 1 mm grid."""
    g = lcg(seed)
    return [(round(-300.0 + 1000.0 * g.next()), round(600.0 * g.next())) for _ in range(n)]


def pavement_depths():
    """Five depths in every layer, (layer, z mm): its top (the surface for
    layer 1, the interface for the others), which is within 0.1 m below the
    top, and four deeper ones down to its bottom (2 m for the half-space)."""
    out = []
    top = 0.0
    for i in range(len(FIVE) + 1):
        thick = FIVE[i][2] if i < len(FIVE) else 2000.0
        out.append((i + 1, top))
        for q in range(1, 5):
            out.append((i + 1, top + 100.0 + (thick - 100.0) * q / 4.0))
        top += thick
    return out


def grid_points(ncolumns, seed=1):
    """A column of 25 points (five in every layer) under each position."""
    return [(la, x, y, round(z, 1)) for (x, y) in columns(ncolumns, seed)
            for (la, z) in pavement_depths()]


def scattered_points(per_layer, seed=1):
    """per_layer points in every layer, each at its own position and depth;
    a fifth of them within 0.1 m below the top of their layer (0, 20, 40,
    60, 80 mm below it), the rest deeper."""
    g = lcg(seed)
    pts = []
    top = 0.0
    for i in range(len(FIVE) + 1):
        thick = FIVE[i][2] if i < len(FIVE) else 2000.0
        near = per_layer // 5
        for n in range(per_layer):
            x = round(-300.0 + 1000.0 * g.next(), 1)
            y = round(600.0 * g.next(), 1)
            if n < near:
                dz = 20.0 * (n % 5)
            else:
                # strictly between 0.1 m and the layer's bottom
                dz = 100.0 + 1.0 + (thick - 102.0) * g.next()
            pts.append((i + 1, x, y, round(top + dz, 1)))
        top += thick
    return pts


def layered_points(nlayers):
    """The same 55 points for every profile of 200 mm layers: five surface
    points and fifty points 150 mm below a multiple of 200 mm, which lie
    more than 0.1 m below the top of their layer whatever the count."""
    pts = []
    xs = [0.0, 75.0, 150.0, 170.0, 400.0]
    for x in xs:
        pts.append((1, x, 0.0, 0.0))
    for i in range(10):
        z = 150.0 + 200.0 * i
        la = min(i + 1, nlayers)
        for x in xs:
            pts.append((la, x, 50.0, z))
    return pts


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--grid":
        n, folder = int(sys.argv[2]), sys.argv[3]
        os.makedirs(folder, exist_ok=True)
        write("input.dat", "FIVE-LAYERS-DUAL-WHEELS-%d-POINTS" % n, FIVE, SUBGRADE, DUAL,
              grid_points(n // 25, seed=7), folder)
        return
    os.makedirs(HERE, exist_ok=True)
    write("a_dual_wheel_2500.dat", "FIVE-LAYERS-DUAL-WHEELS-100-COLUMNS-OF-25", FIVE, SUBGRADE,
          DUAL, grid_points(100))
    write("a_dual_wheel_2500_scattered.dat", "FIVE-LAYERS-DUAL-WHEELS-2500-SCATTERED", FIVE,
          SUBGRADE, DUAL, scattered_points(500))
    for n in (50, 500, 5000):
        write("b_dual_wheel_%d.dat" % n, "FIVE-LAYERS-DUAL-WHEELS-%d-POINTS" % n, FIVE,
              SUBGRADE, DUAL, grid_points(n // 25, seed=7))
    for nl in (2, 5, 10, 20):
        layers = []
        for i in range(nl - 1):
            e = 5000.0 * (0.75 ** i)
            layers.append((round(e, 1), 0.35, 200.0, 0.0))
        write("c_layers_%02d.dat" % nl, "%d-LAYERS-OF-200-MM-55-POINTS" % nl, layers,
              SUBGRADE, DUAL, layered_points(nl))


if __name__ == "__main__":
    main()
