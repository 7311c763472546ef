"""Horizontal loads (Load.Qx, Load.Qy) and shear-spring interfaces
(Layer.shear_spring) through the package: superposition, the axes, the
slip rate's spring, the refusals, and the paths that reach the engine
(threads, study, backcalculation)."""

import math
import re
import pickle

import numpy as np
import pytest
from conftest import run_guide_page

import layered as ly

LINEAR = ["ux", "uy", "uz", "sxx", "syy", "szz", "sxy", "sxz", "syz",
          "exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev"]
POINTS = [(1, 0.0, 0.0, 0.0), (1, 120.0, 40.0, 0.0), (1, 60.0, -30.0, 40.0), (1, 200.0, 0.0, 120.0),
          (2, 200.0, 0.0, 120.0), (2, -80.0, 90.0, 300.0), (3, 10.0, 400.0, 900.0)]


def structure(slip=0.0, spring=None):
    return ly.Structure([ly.Layer(3000.0, 0.35, 120.0, slip=slip, shear_spring=spring),
                         ly.Layer(400.0, 0.4, 250.0), ly.Layer(60.0, 0.45)])


def values(model, **kw):
    return ly.analyse(model, method="precise", **kw)[LINEAR].to_numpy()


def close(a, b, tol):
    scale = np.maximum(np.abs(b).max(axis=0), 1e-300)
    return np.max(np.abs(a - b) / scale) < tol


def test_superposes_with_vertical_loads_and_takes_pure_horizontal_ones():
    s = structure(spring=0.5)
    both = ly.Model(s, [ly.Load(P=40, a=150, Qx=8, Qy=-3), ly.Load(P=30, a=120, x=340, Qy=5)], POINTS)
    vertical = ly.Model(s, [ly.Load(P=40, a=150), ly.Load(P=30, a=120, x=340)], POINTS)
    # P = 0 with a given: the horizontal force alone, not skipped.
    horizontal = ly.Model(s, [ly.Load(P=0, a=150, Qx=8, Qy=-3), ly.Load(P=0, a=120, x=340, Qy=5)], POINTS)
    h = values(horizontal)
    assert np.abs(h).max() > 0
    assert close(values(both), values(vertical) + h, 1e-12)


def test_results_follow_the_input_axes():
    # A force along +y seen from a point at (0, d) is the force along +x seen
    # from (d, 0), with x and y exchanged (and x-shears turned).
    s = structure()
    along_x = values(ly.Model(s, [ly.Load(P=0, a=150, Qx=10)], [(1, 90.0, 0.0, 30.0), (2, 250.0, 0.0, 200.0)]))
    along_y = values(ly.Model(s, [ly.Load(P=0, a=150, Qy=10)], [(1, 0.0, 90.0, 30.0), (2, 0.0, 250.0, 200.0)]))
    i = {c: LINEAR.index(c) for c in LINEAR}
    swap = [("ux", "uy"), ("uz", "uz"), ("sxx", "syy"), ("szz", "szz"), ("sxz", "syz"),
            ("exx", "eyy"), ("ev", "ev")]
    for a, b in swap:
        np.testing.assert_allclose(along_y[:, i[b]], along_x[:, i[a]], rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(along_y[:, i["sxy"]], along_x[:, i["sxy"]], rtol=1e-12, atol=1e-15)


def test_the_spring_of_a_slip_rate():
    # The console's slip rate alpha is the spring k = 1 / (alpha / (1 - alpha)
    # * a_max * ((1 + nu1) / E1 + (1 + nu2) / E2)), a_max the largest radius (mm).
    alpha, a_max = 0.3, 150.0
    k = 1 / (alpha / (1 - alpha) * a_max * ((1 + 0.35) / 3000 + (1 + 0.4) / 400))
    loads = [ly.Load(P=40, a=a_max, Qx=6)]
    by_slip = values(ly.Model(structure(slip=alpha), loads, POINTS))
    by_spring = values(ly.Model(structure(spring=k), loads, POINTS))
    assert close(by_spring, by_slip, 1e-11)


def test_same_numbers_on_every_thread_count_and_through_study():
    m = ly.Model(structure(spring=0.2), [ly.Load(P=40, a=150, Qx=8), ly.Load(P=0, a=150, x=340, Qy=-4)],
                 POINTS * 3)
    one = ly.analyse(m, method="precise", threads=1)
    three = ly.analyse(m, method="precise", threads=3)
    assert one.drop(columns="layer").to_numpy().tobytes() == three.drop(columns="layer").to_numpy().tobytes()
    frame = ly.study([m, m], method="precise")
    for case in (0, 1):
        got = frame[frame["case"] == case][LINEAR].to_numpy()
        assert got.tobytes() == one[LINEAR].to_numpy().tobytes()


def test_backcalculation_of_a_structure_with_a_spring():
    s = ly.Structure([ly.Layer(3000.0, 0.35, 150.0, shear_spring=0.3), ly.Layer(300.0, 0.4, 300.0),
                      ly.Layer(60.0, 0.45)])
    offsets = [0.0, 200.0, 300.0, 450.0, 600.0, 900.0, 1200.0, 1500.0]
    m = ly.Model(s, [ly.Load(P=50, a=150)], [(1, r, 0.0, 0.0) for r in offsets])
    bowl = ly.analyse(m, method="precise")["uz"].to_numpy() * 1000  # µm
    seed = s.with_moduli([1500.0, 500.0, 100.0])
    fit = ly.backcalculate(seed, offsets, bowl, load=50, radius=150)
    np.testing.assert_allclose(fit.moduli, [3000.0, 300.0, 60.0], rtol=1e-4)


def test_loads_keep_their_horizontal_force():
    load = ly.Load(P=0, a=150, Qx=2.5, Qy=-1)
    assert pickle.loads(pickle.dumps(load)) == load
    assert load != ly.Load(P=0, a=150, Qx=2.5)
    assert "Qx=2.5" in repr(load)


# (case, structure, loads, what the message says)
BAD = [
    ("negative spring", dict(spring=-1.0), dict(), "Layer.shear_spring of layer 1: a finite stiffness >= 0"),
    ("infinite spring", dict(spring=math.inf), dict(), "Layer.shear_spring of layer 1: a finite stiffness >= 0"),
    ("spring with slip", dict(spring=1.0, slip=0.2), dict(), "a spring and a slip rate exclude each other"),
    ("frictionless under a horizontal force", dict(spring=0.0), dict(Qx=1.0),
     "a frictionless interface (0) under a horizontal force"),
    ("NaN force", dict(), dict(Qx=math.nan), "Load.Qx of load 1: a finite force (kN) expected, got nan"),
    ("infinite force", dict(), dict(Qy=-math.inf), "Load.Qy of load 1: a finite force (kN) expected, got -inf"),
]


@pytest.mark.parametrize("case,layer,load,says", BAD, ids=[b[0] for b in BAD])
def test_bad_values_are_refused_by_the_engine(case, layer, load, says):
    m = ly.Model(structure(**layer), [ly.Load(P=40, a=150, **load)], [(1, 0.0, 0.0, 10.0)])
    with pytest.raises(ly.InputError, match=re.escape(says)) as refused:
        ly.analyse(m, method="precise")
    # The same for programs: the item, its number and the field.
    field = "shear_spring" if "spring" in case or "frictionless" in case else next(iter(load))
    item = "layer" if field == "shear_spring" else "load"
    assert (refused.value.item, refused.value.index, refused.value.field) == (item, 1, field)


def test_spring_on_the_half_space_and_bad_types():
    with pytest.raises(ly.InputError, match="the last layer has no interface below it"):
        ly.analyse(ly.Model(ly.Structure([ly.Layer(3000.0, 0.35, 120.0), ly.Layer(60.0, 0.45, shear_spring=1.0)]),
                            [ly.Load(P=40, a=150)], [(1, 0.0, 0.0, 10.0)]), method="precise")
    with pytest.raises(ValueError, match="Layer.shear_spring must be a real number"):
        ly.Layer(3000.0, 0.35, 120.0, shear_spring="stiff")
    with pytest.raises(ValueError, match="Layer.shear_spring must be a stiffness"):
        ly.Layer(3000.0, 0.35, 120.0, shear_spring=math.nan)
    with pytest.raises(ValueError, match="Load.Qx must be a real number"):
        ly.Load(P=40, a=150, Qx=None)


@pytest.mark.parametrize("kind", ["horizontal", "spring"])
def test_original_method_and_input_file_refuse_them(kind, tmp_path):
    s = structure(spring=0.5 if kind == "spring" else None)
    m = ly.Model(s, [ly.Load(P=40, a=150, Qx=3.0 if kind == "horizontal" else 0.0)], [(1, 0.0, 0.0, 10.0)])
    with pytest.raises(ValueError, match='method="original" has no solution'):
        ly.analyse(m, method="original")
    with pytest.raises(ValueError, match="write_input: the console's input format has no"):
        ly.write_input(m, tmp_path / "input.dat")
    assert not (tmp_path / "input.dat").exists()


def test_traction_just_below_the_surface_is_the_applied_shear():
    # 1e-10 radii below the surface: outside the load the traction vanishes
    # to 1e-9 of the state (it grows like z), inside it is the applied shear.
    s = ly.Structure([ly.Layer(3000.0, 0.35, 120.0), ly.Layer(400.0, 0.4, 250.0, shear_spring=0.5),
                      ly.Layer(60.0, 0.45)])
    z = 1.5e-8
    pts = [(1, x, y, z) for x, y in [(200.0, 0.0), (0.0, 180.0), (300.0, -200.0), (100.0, 40.0), (0.0, 0.0)]]
    # (A deeper point too: depths all below 5 mm would look like metres to the units check.)
    f = ly.analyse(ly.Model(s, [ly.Load(P=20, a=150, Qx=8, Qy=3)], pts + [(1, 0.0, 0.0, 100.0)]),
                   method="precise").iloc[:-1]
    state = f[["sxx", "syy", "szz", "sxy", "sxz", "syz"]].abs().max(axis=1).to_numpy()
    q = 1000 / (math.pi * 150.0 ** 2)  # MPa per kN
    p = 20 * q
    inside = np.hypot(f["x"], f["y"]).to_numpy() < 150
    want = np.column_stack([np.where(inside, -8 * q, 0), np.where(inside, -3 * q, 0), np.where(inside, -p, 0)])
    got = f[["sxz", "syz", "szz"]].to_numpy()
    assert np.all(np.abs(got - want).max(axis=1) < 1e-9 * state)


def test_section_under_a_braking_wheel_marks_the_force():
    s = structure()
    pts = ly.grid(np.linspace(-300, 300, 7), 0.0, np.linspace(0, 300, 5), s)
    res = ly.analyse(ly.Model(s, [ly.Load(P=40, a=150, Qx=-20)], pts), method="precise")
    fig = ly.plot.section(res, "sxz")
    ax = fig.axes[0]
    arrows = [t for t in ax.texts if getattr(t, "arrow_patch", None) is not None]
    assert len(arrows) == 1
    (x0, _), (x1, _) = arrows[0].xyann, arrows[0].xy
    assert x1 < x0  # pointing along -x, as the force


def test_deflections_alone_are_the_analysis_uz():
    from layered import _core
    m = ly.Model(structure(spring=0.4), [ly.Load(P=40, a=150, Qx=6, Qy=2)], POINTS)
    point_layers, points = m.point_arrays()
    uz = _core.deflections(m.structure.layers_array(), 3, m.loads_array(), point_layers, points,
                           **m.engine_extensions())
    assert uz.tobytes() == ly.analyse(m, method="precise")["uz"].to_numpy().tobytes()


def test_command_line_structure_takes_a_shear_spring(tmp_path):
    import json

    from layered.__main__ import _read_structure, _Usage

    path = tmp_path / "structure.json"
    path.write_text(json.dumps({"layers": [{"E": 3000, "nu": 0.35, "h": 150, "shear_spring": 0.3},
                                           {"E": 60, "nu": 0.45}]}))
    seed, _, _ = _read_structure(str(path))
    assert seed.layers[0].shear_spring == 0.3 and seed.layers[1].shear_spring is None
    path.write_text(json.dumps({"layers": [{"E": 3000, "nu": 0.35, "h": 150, "shear_spring": "stiff"},
                                           {"E": 60, "nu": 0.45}]}))
    with pytest.raises(_Usage, match="layer 1: shear_spring must be a number"):
        _read_structure(str(path))


def test_web_api_takes_horizontal_forces_and_springs():
    pytest.importorskip("fastapi")
    from fastapi.testclient import TestClient

    from layered.web import create_app

    s = structure(spring=0.5)
    m = ly.Model(s, [ly.Load(P=40, a=150, Qx=8, Qy=-3)], POINTS[:3])
    expected = ly.analyse(m, method="precise")
    body = {"layers": [{"E": 3000, "nu": 0.35, "h": 120, "shear_spring": 0.5}, {"E": 400, "nu": 0.4, "h": 250},
                       {"E": 60, "nu": 0.45}],
            "loads": [{"P": 40, "a": 150, "Qx": 8, "Qy": -3}],
            "points": [{"layer": p[0], "x": p[1], "y": p[2], "z": p[3]} for p in POINTS[:3]]}
    with TestClient(create_app()) as client:
        got = client.post("/api/analyse", json=body).json()["results"]
        assert [r["sxz"] for r in got] == list(expected["sxz"])
        refused = client.post("/api/analyse", json={**body, "method": "original"})
        assert refused.status_code == 422 and "no solution for horizontal loads" in refused.json()["error"]


def test_a_split_layer_carries_its_spring_at_its_bottom():
    # A 2.4 m layer is worked as three 0.8 m sublayers: its spring acts below the third.
    one = ly.Structure([ly.Layer(3000.0, 0.35, 150.0), ly.Layer(300.0, 0.4, 2400.0, shear_spring=0.05),
                        ly.Layer(60.0, 0.45)])
    three = ly.Structure([ly.Layer(3000.0, 0.35, 150.0), ly.Layer(300.0, 0.4, 800.0), ly.Layer(300.0, 0.4, 800.0),
                          ly.Layer(300.0, 0.4, 800.0, shear_spring=0.05), ly.Layer(60.0, 0.45)])
    loads = [ly.Load(P=40, a=150, Qx=10)]
    pts = [(1, 0.0, 0.0, 50.0), (2, 100.0, 0.0, 1000.0), (3, 100.0, 0.0, 2600.0)]
    pts3 = [(1, 0.0, 0.0, 50.0), (3, 100.0, 0.0, 1000.0), (5, 100.0, 0.0, 2600.0)]
    a = values(ly.Model(one, loads, pts))
    b = values(ly.Model(three, loads, pts3))
    assert close(a, b, 1e-10)
    bonded = values(ly.Model(ly.Structure([ly.Layer(3000.0, 0.35, 150.0), ly.Layer(300.0, 0.4, 2400.0),
                                           ly.Layer(60.0, 0.45)]), loads, pts))
    assert not close(a, bonded, 1e-3)


def test_sampled_structures_keep_or_vary_their_springs():
    s = structure(spring=0.5)
    kept = ly.sample(s, 2, seed=1)
    assert all(st.layers[0].shear_spring == 0.5 for st in kept)
    drawn = ly.sample([{"E": 3000, "nu": 0.35, "h": 120, "shear_spring": (0.1, 1.0)}, {"E": 60, "nu": 0.45}],
                      4, seed=1)
    k = [st.layers[0].shear_spring for st in drawn]
    assert all(0.1 <= v <= 1.0 for v in k) and len(set(k)) == 4


def test_energies_are_those_of_the_superposed_state():
    # With horizontal forces the total energy is the superposed state's, the
    # principal values' energy too.
    m = ly.Model(structure(spring=0.5), [ly.Load(P=40, a=150, Qx=8), ly.Load(P=30, a=150, x=340, Qy=-5)],
                 POINTS)
    f = ly.analyse(m, method="precise")
    np.testing.assert_allclose(f["w_total"], f["w_principal"], rtol=1e-9)
    np.testing.assert_allclose(f["w_total"], f["w_vol"] + f["w_dist"], rtol=1e-12)


@pytest.mark.parametrize("layers", [1, 3])
def test_far_points_are_cerrutis_point_force(layers):
    # 30 m to 10 km: a one-material structure (as layers, or the lone
    # half-space) gives Cerruti's point force to the circle's own size
    # effect, (a / r)^2; a pavement's gap to its last layer closes like 1 / r.
    E, nu, a, Q = 50.0, 0.45, 150.0, 10.0
    G = E / (2 * (1 + nu))
    s = ly.Structure([ly.Layer(E, nu, 150.0)] * (layers - 1) + [ly.Layer(E, nu)])
    where = [(30e3, 0.0), (0.0, 100e3), (300e3, -400e3), (-3e6, 0.0), (7071e3, 7071e3)]
    r = ly.analyse(ly.Model(s, [ly.Load(P=0, a=a, Qx=Q)], [(1, x, y, 0.0) for x, y in where]),
                   method="precise")
    for row in r.itertuples():
        x, y = row.x / 1000, row.y / 1000
        d = math.hypot(x, y)
        c = Q * 1e-3 / (2 * math.pi * G) * 1000  # mm m
        want = (c * ((1 - nu) / d + nu * x * x / d**3), c * nu * x * y / d**3,
                c * (1 - 2 * nu) / 2 * x / d**2)
        scale = max(abs(w) for w in want)
        for q, w in zip(("ux", "uy", "uz"), want):
            assert abs(getattr(row, q) - w) <= (a / 1000 / d) ** 2 * scale, (q, x, y)


def test_pavement_far_away_tends_to_its_last_layer_and_edges_are_finite():
    s = ly.Structure([ly.Layer(3000.0, 0.35, 150.0), ly.Layer(300.0, 0.4, 300.0), ly.Layer(50.0, 0.45)])
    G, nu = 50.0 / 2.9, 0.45
    rs = [300.0, 1000.0, 3000.0, 10000.0]
    r = ly.analyse(ly.Model(s, [ly.Load(P=0, a=150, Qx=10)], [(1, d * 1000, 0.0, 0.0) for d in rs]),
                   method="precise")
    gaps = [abs(u / (10e-3 / (2 * math.pi * G) / d * 1000) - 1) for u, d in zip(r.ux, rs)]
    assert gaps == sorted(gaps, reverse=True) and gaps[-1] < 1e-4
    assert all(g * d < 2.0 for g, d in zip(gaps, rs))
    # On the load's edge the in-plane strains are those 1 mm inside.
    e = ly.analyse(ly.Model(s, [ly.Load(P=0, a=150, Qx=10)], [(1, 150.0, 0.0, 0.0), (1, 149.0, 0.0, 0.0)]),
                   method="precise")
    assert np.isfinite(e.exx).all()
    assert e.exx.iloc[0] == pytest.approx(e.exx.iloc[1], rel=1e-9)


def test_guide_page_examples():
    run_guide_page("horizontal-loads.md")
