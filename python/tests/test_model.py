"""Model values: loads from two of P, a, p; wheel groups; grids and their layers."""

import math
import pickle

import numpy as np
import pytest

import layered as ly

S = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])


@pytest.mark.parametrize("given", [dict(P=40.0, a=150.0), dict(P=40.0, p=0.565884),
                                   dict(a=150.0, p=0.565884)])
def test_load_from_any_two_of_P_a_p(given):
    load = ly.Load(**given)
    assert load.p == pytest.approx(1000.0 * load.P / (math.pi * load.a**2), rel=1e-15)
    for name, value in given.items():
        assert getattr(load, name) == pytest.approx(value, rel=1e-14)
    assert load.p == pytest.approx(0.565884, rel=1e-6)
    assert load.shape == "uniform" and (load.x, load.y) == (0.0, 0.0)


def test_load_is_an_immutable_value():
    load = ly.Load(P=40, a=150, x=1, y=2, shape="rigid")
    assert load == ly.Load(P=40.0, a=150.0, x=1.0, y=2.0, shape="rigid")
    assert load != ly.Load(P=40.0, a=150.0, x=1.0, y=2.0)
    assert hash(load) == hash(ly.Load(P=40.0, a=150.0, x=1.0, y=2.0, shape="rigid"))
    assert pickle.loads(pickle.dumps(load)) == load
    assert eval(repr(load), {"Load": ly.Load}) == load
    with pytest.raises(AttributeError):
        load.P = 3


def test_wheel_groups():
    a = math.sqrt(1000 * 25 / (math.pi * 0.7))
    (w,) = ly.single(25, 0.7, x=10, y=20, shape="parabolic")
    assert (w.P, w.x, w.y, w.shape) == (25.0, 10.0, 20.0, "parabolic")
    assert w.a == pytest.approx(a, rel=1e-15)
    assert [(l.x, l.y) for l in ly.dual(25, 0.7, 340, x=100)] == [(-70.0, 0.0), (270.0, 0.0)]
    assert [(l.x, l.y) for l in ly.tandem(25, 0.7, 340, 1200, y=50)] == [
        (-170.0, -550.0), (170.0, -550.0), (-170.0, 650.0), (170.0, 650.0)]
    assert [(l.x, l.y) for l in ly.tridem(25, 0.7, 340, 1300)] == [
        (-170.0, -1300.0), (170.0, -1300.0), (-170.0, 0.0), (170.0, 0.0),
        (-170.0, 1300.0), (170.0, 1300.0)]
    assert all(l.P == 25.0 and l.p == pytest.approx(0.7, rel=1e-14) for l in ly.tridem(25, 0.7, 340, 1300))


@pytest.mark.parametrize("interface, layers", [
    ("upper", [1, 1, 2, 2, 2, 3, 3]),
    ("lower", [1, 2, 2, 2, 3, 3, 3]),
    ("both", [1, 1, 2, 2, 2, 2, 3, 3, 3]),
])
def test_grid_gives_each_depth_its_layer(interface, layers):
    g = ly.grid(0.0, 0.0, [0.0, 150.0, 150.0 + 1e-9, 300.0, 450.0, 451.0, 5000.0], S,
                interface=interface)
    assert list(g.columns) == ["layer", "x", "y", "z"]
    assert g["layer"].tolist() == layers


def test_grid_order_z_then_y_then_x_fastest():
    g = ly.grid([0, 10], [5, 6], [20, 30], S)
    assert list(g.itertuples(index=False, name=None)) == [
        (1, 0.0, 5.0, 20.0), (1, 10.0, 5.0, 20.0), (1, 0.0, 6.0, 20.0), (1, 10.0, 6.0, 20.0),
        (1, 0.0, 5.0, 30.0), (1, 10.0, 5.0, 30.0), (1, 0.0, 6.0, 30.0), (1, 10.0, 6.0, 30.0)]
    both = ly.grid([0, 10], 0, 150, S, interface="both")
    assert both["layer"].tolist() == [1, 2, 1, 2] and both["x"].tolist() == [0, 0, 10, 10]


def test_structure():
    assert S.tops == (0.0, 150.0, 450.0)
    assert S.moduli == (3000.0, 300.0, 50.0)
    stiffer = S.with_moduli([6000, 600, 100])
    assert stiffer.moduli == (6000.0, 600.0, 100.0)
    assert [l.h for l in stiffer.layers] == [150.0, 300.0, None]
    assert S == ly.Structure(list(S.layers)) and S != stiffer
    rigid = ly.Structure([ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45, 2000)], base="rigid-smooth")
    assert rigid.tops == (0.0, 300.0) and rigid.bottom == 2300.0
    assert S.bottom == math.inf


def test_model_points_and_equality():
    points = ly.grid([0, 170], 0, [0, 150], S, interface="both")
    m = ly.Model(S, [ly.dual(25, 0.7, 340), ly.Load(P=10, a=100, x=900)], points)
    assert len(m.loads) == 3 and m.shape == "uniform"
    same = ly.Model(S, list(m.loads), list(points.itertuples(index=False, name=None)))
    assert same == m
    assert ly.Model(S, m.loads, points.iloc[::-1]) != m
    assert ly.Model(S, m.loads, points, title="OTHER") != m
    assert m.points["layer"].dtype.kind == "i" and m.points.columns.tolist() == ["layer", "x", "y", "z"]


def test_values_pickle_for_other_processes():
    m = ly.Model(S, ly.tandem(25, 0.7, 340, 1200), ly.grid([0, 170], 0, [0, 150], S), title="T")
    again = pickle.loads(pickle.dumps(m))
    assert again == m and again.structure == S and again.loads == m.loads


@pytest.mark.parametrize("base", ["rigid-bonded", "rigid-smooth"])
def test_rigid_base_through_the_package(base):
    s = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(100, 0.4, 1000)], base=base)
    m = ly.Model(s, ly.single(40, 0.7), ly.grid([0, 300], 0, [0, 1150], s))
    r = ly.analyse(m, method="precise")
    # The frame's z is the model's own: 1150 exactly.
    at_base = r[r.z == 1150]
    assert len(at_base) == 2 and (at_base.uz.abs() < 1e-12).all()
    slides = at_base.ux.abs().max() > 1e-6
    assert slides == (base == "rigid-smooth")
    assert (r[r.z == 0].uz > 0).all()
    with pytest.raises(ValueError, match="precise"):
        ly.analyse(m, method="original")
