""""precise" at full precision against the homogeneous half-space under a
uniform circular load (Boussinesq's problem integrated by Love)."""

import math

import pandas as pd
import pytest
from scipy.special import ellipe, ellipk

import layered as ly

E, NU, P, A = 200.0, 0.3, 40.0, 150.0
p = 1000.0 * P / (math.pi * A * A)


def axis(z):
    """Stresses, strains and deflection on the axis at depth z."""
    R = math.hypot(A, z)
    szz = -p * (1.0 - z**3 / R**3)
    srr = -p / 2.0 * ((1.0 + 2.0 * NU) - 2.0 * (1.0 + NU) * z / R + z**3 / R**3)
    err = (srr - NU * (srr + szz)) / E
    ezz = (szz - 2.0 * NU * srr) / E
    uz = p * A * (1.0 + NU) / E * (A / R + (1.0 - 2.0 * NU) * (R - z) / A)
    return {"uz": uz, "ux": 0.0, "uy": 0.0, "szz": szz, "sxx": srr, "syy": srr,
            "exx": err, "eyy": err, "ezz": ezz, "sxz": 0.0, "syz": 0.0, "sxy": 0.0}


def surface(r):
    """Surface values at (r, 0) off the load's edge."""
    k = (1.0 - 2.0 * NU) * (1.0 + NU) * p / (2.0 * E)
    if r < A:
        uz = 4.0 * (1.0 - NU**2) * p * A / (math.pi * E) * ellipe((r / A) ** 2)
        ur = -k * r
        srr = stt = -p * (1.0 + 2.0 * NU) / 2.0
        szz = -p
    else:
        m = (A / r) ** 2
        uz = 4.0 * (1.0 - NU**2) * p * r / (math.pi * E) * (ellipe(m) - (1.0 - m) * ellipk(m))
        ur = -k * A * A / r
        srr = (1.0 - 2.0 * NU) * p * A * A / (2.0 * r * r)
        stt, szz = -srr, 0.0
    exx = (srr - NU * (stt + szz)) / E
    eyy = (stt - NU * (srr + szz)) / E
    ezz = (szz - NU * (srr + stt)) / E
    return {"uz": uz, "ux": ur, "uy": 0.0, "szz": szz, "sxx": srr, "syy": stt,
            "exx": exx, "eyy": eyy, "ezz": ezz, "sxz": 0.0, "syz": 0.0, "sxy": 0.0}


# Scales of each quantity for the values that vanish.
SCALE = {"u": p * A / E, "s": p, "e": p / E}

STRUCTURES = {
    "half-space": ly.Structure([ly.Layer(E, NU)]),
    "three equal layers": ly.Structure([ly.Layer(E, NU, 100.0), ly.Layer(E, NU, 250.0),
                                        ly.Layer(E, NU)]),
}

DEPTHS = [0.0, 5.0, 40.0, 100.0, 150.0, 350.0, 900.0, 3000.0]
RADII = [0.0, 30.0, 90.0, 140.0, 165.0, 300.0, 1200.0]


@pytest.mark.parametrize("name", STRUCTURES)
def test_precise_is_the_homogeneous_half_space(name):
    s = STRUCTURES[name]
    points = ly.grid(0.0, 0.0, DEPTHS, s, interface="both")
    points = pd.concat([points, ly.grid(RADII[1:], 0.0, 0.0, s)])
    r = ly.analyse(ly.Model(s, ly.Load(P=P, a=A), points), method="precise")
    for row in r.itertuples():
        want = axis(row.z) if row.x == 0.0 else surface(row.x)
        for q, w in want.items():
            got = getattr(row, q)
            error = abs(got - w) / (abs(w) if w != 0.0 else SCALE[q[0]])
            assert error <= 1e-10, (q, row.x, row.z, got, w)


def far_surface(x, y, loads):
    """Surface ux, uy, uz at (x, y) outside every load, by superposition; the
    complete elliptic integrals through E(m) - (1 - m) K(m) =
    (pi m / 4) 2F1(1/2, 1/2; 2; m), without cancellation at small m."""
    from scipy.special import hyp2f1
    ux = uy = uz = 0.0
    for (lx, ly_) in loads:
        dx, dy = x - lx, y - ly_
        r = math.hypot(dx, dy)
        m = (A / r) ** 2
        uz += 4.0 * (1.0 - NU**2) * p * r / (math.pi * E) * (math.pi * m / 4.0) * hyp2f1(0.5, 0.5, 2.0, m)
        ur = -(1.0 - 2.0 * NU) * (1.0 + NU) * p / (2.0 * E) * A * A / r
        ux += ur * dx / r
        uy += ur * dy / r
    return ux, uy, uz


@pytest.mark.parametrize("name", STRUCTURES)
def test_far_points_are_the_half_space(name):
    # Two loads, surface points from 30 m to 10 km: "precise" to 1e-9 of the
    # displacements' scale, "original" (its far sum from 100 load radii) to
    # 1e-6.
    s = STRUCTURES[name]
    loads = [(0.0, 0.0), (340.0, 0.0)]
    where = [(30e3, 0.0), (0.0, 100e3), (353e3, 353e3), (-10e6, 0.0)]
    model = ly.Model(s, [ly.Load(P=P, a=A, x=x, y=y) for x, y in loads], [(1, x, y, 0.0) for x, y in where])
    for method, tolerance in (("precise", 1e-9), ("original", 1e-6)):
        r = ly.analyse(model, method=method)
        for row in r.itertuples():
            want = far_surface(row.x, row.y, loads)
            scale = max(abs(w) for w in want)
            for q, w in zip(("ux", "uy", "uz"), want):
                assert abs(getattr(row, q) - w) <= tolerance * scale, (method, q, row.x, row.y)
