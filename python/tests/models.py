"""Models shared by the tests."""

from pathlib import Path

import pandas as pd

import layered as ly

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*/input.dat"))


def mixed(shape: str = "uniform") -> ly.Model:
    """Slipping interfaces, a thick layer, loads of different size and a wheel
    group, and points on the surface (inside, on the edge of and outside a
    load), on interfaces (both layers) and in the half-space."""
    s = ly.Structure([
        ly.Layer(4200.0, 0.35, 120.0, slip=0.25),
        ly.Layer(450.0, 0.4, 250.0),
        ly.Layer(180.0, 0.4, 1300.0, slip=0.6),
        ly.Layer(60.0, 0.45),
    ])
    loads = [*ly.dual(P=30.0, p=0.8, spacing=350.0, shape=shape),
             ly.Load(P=45.0, a=160.0, x=60.0, y=900.0, shape=shape),
             ly.Load(a=120.0, p=0.55, x=-400.0, y=-250.0, shape=shape)]
    surface = ly.grid([0.0, 175.0, 175.0 + loads[1].a, 600.0], [0.0, 900.0], 0.0, s)
    inside = ly.grid([0.0, 175.0], 0.0, [60.0, 120.0, 370.0, 1000.0, 1670.0, 2500.0], s,
                     interface="both")
    return ly.Model(s, loads, pd.concat([surface, inside]),
                    title="MIXED", xyz_name="MIXED_XYZ.TXT", eigen_name="MIXED_EIGEN.TXT")
