"""Design checks: transfer functions, the critical-response search, Miner's damage, reliability, plots."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import layered
from layered import design as D
from layered import plot_design

P_TYRE = 0.7  # MPa


def three_layer(E1=3000.0, E2=300.0, E3=50.0, h1=150.0, h2=300.0):
    return layered.Structure([layered.Layer(E1, 0.35, h1), layered.Layer(E2, 0.40, h2),
                              layered.Layer(E3, 0.45)])


def h_principal(exx, eyy, gxy):
    return 0.5 * (exx + eyy) + math.sqrt((0.5 * (exx - eyy)) ** 2 + (0.5 * gxy) ** 2)


# ---------------------------------------------------------------------------------------------
# Transfer functions and life


def test_transfer_functions_closed_forms():
    # E enters the fatigue form in psi: 3000 MPa = 435113.3 psi.
    E_psi = 3000.0 * 1e6 / 6894.757293168
    assert D.asphalt_institute_fatigue(1e-4, 3000.0) == pytest.approx(
        0.0796 * 1e-4 ** -3.291 * E_psi ** -0.854, rel=1e-14)
    assert D.asphalt_institute_rutting(2e-4) == pytest.approx(1.365e-9 * 2e-4 ** -4.477, rel=1e-14)
    # Arrays element by element; no tension or compression is no damage.
    n = D.asphalt_institute_fatigue(np.array([1e-4, 0.0, -1e-5]), np.array([3000.0, 3000.0, 3000.0]))
    assert n[0] == pytest.approx(D.asphalt_institute_fatigue(1e-4, 3000.0), rel=0) and np.isinf(n[1:]).all()
    assert np.isinf(D.asphalt_institute_rutting(-1e-4))


@pytest.mark.parametrize("D1,g", [(0.05, 0.0), (0.05, 0.03), (0.5, 0.1), (0.05, -0.02), (2.0, 0.04)])
def test_design_life_solves_the_geometric_series(D1, g):
    T = D.design_life(D1, g)
    reached = D1 * T if g == 0 else D1 * ((1 + g) ** T - 1) / g
    assert reached == pytest.approx(1.0, rel=1e-12)


def test_design_life_without_damage_or_with_fading_traffic_is_infinite():
    assert np.isinf(D.design_life(0.0, 0.03))
    # Traffic shrinking 10 % a year sums to 10 first years: a yearly damage of 0.05 never reaches 1.
    assert np.isinf(D.design_life(0.05, -0.1))
    with pytest.raises(ValueError, match="growth"):
        D.design_life(0.1, -1.0)


# ---------------------------------------------------------------------------------------------
# Critical responses


@pytest.fixture(scope="module")
def structure():
    return three_layer()


CHECKS = [("exx_t", "bottom", 1), ("ezz_c", "top", 3), ("sxx_t", "bottom", 1), ("szz_c", "top", 2)]


def brute_force(structure, group, check, step, method):
    """Largest value on a grid over the quarter of a symmetric group (and beyond its wheels)."""
    q, where, layer = check
    z = structure.tops[layer - 1] + (structure.layers[layer - 1].h if where == "bottom" else 0.0)
    a = max(l.a for l in group)
    xs = np.arange(0.0, max(l.x for l in group) + 2 * a + step / 2, step)
    ys = np.arange(0.0, max(l.y for l in group) + 2 * a + step / 2, step)
    pts = pd.DataFrame([(layer, x, y, z) for y in ys for x in xs], columns=["layer", "x", "y", "z"])
    frame = layered.analyse(layered.Model(structure, group, pts), method=method)
    v = D._quantity(q)[0](frame)
    return float(v.max()), len(pts)


@pytest.mark.parametrize("name,group", [
    ("dual", layered.dual(25.0, P_TYRE, 340.0)),
    ("tandem", layered.tandem(25.0, P_TYRE, 340.0, 1300.0)),
])
def test_critical_matches_a_grid_ten_times_finer(structure, name, group):
    res = D.critical(structure, group, CHECKS, method="original")
    assert list(res["check"]) == ["exx_t bottom 1", "ezz_c top 3", "sxx_t bottom 1", "szz_c top 2"]
    a = group[0].a
    total = 0
    for k, check in enumerate(CHECKS):
        # The search starts from points a wheel radius apart; the grid is ten times finer.
        best, n = brute_force(structure, group, check, a / 10.0, "original")
        total += n
        assert res["value"][k] == pytest.approx(best, rel=1e-3), check
        # The value is one the engine gives at the reported point.
        at = layered.analyse(layered.Model(structure, group, [(check[2], res["x"][k], res["y"][k], res["z"][k])]),
                             method="original")
        assert D._quantity(check[0])[0](at)[0] == res["value"][k]
    assert res.attrs["points"] < total / 10


def test_critical_single_wheel_is_on_the_axis(structure):
    # A depth inside a layer and a plain result column are checks too.
    checks = CHECKS[:2] + [("szz_c", 75.0, 1)]
    res = D.critical(structure, layered.single(40.0, P_TYRE), checks, method="original")
    assert (res["x"] == 0.0).all() and (res["y"] == 0.0).all()
    assert list(res["z"]) == [150.0, 450.0, 75.0]
    assert list(res["check"]) == ["exx_t bottom 1", "ezz_c top 3", "szz_c z=75 1"]
    at = layered.analyse(layered.Model(structure, layered.single(40.0, P_TYRE), [(1, 0.0, 0.0, 75.0)]),
                         method="original")
    assert res["value"][2] == -at["szz"][0]
    assert (res["points"] <= res.attrs["points"]).all()


def test_critical_without_symmetry_searches_the_whole_plane(structure):
    # Unequal wheels: the larger one governs the vertical strain; no mirror may be assumed.
    group = [layered.Load(P=20.0, p=P_TYRE, x=0.0), layered.Load(P=40.0, p=P_TYRE, x=340.0)]
    res = D.critical(structure, group, [("ezz_c", "top", 3)], method="original")
    best, _ = brute_force(structure, [layered.Load(P=l.P, a=l.a, x=l.x - 170.0, y=l.y) for l in group],
                          ("ezz_c", "top", 3), group[0].a / 10.0, "original")
    assert res["x"][0] > 170.0
    assert res["value"][0] == pytest.approx(best, rel=1e-3)


@pytest.mark.parametrize("checks,message", [
    ([("exx_q", "bottom", 1)], "unknown check quantity"),
    ([("exx_t", "bottom", 3)], "half-space"),
    ([("exx_t", "bottom", 4)], "outside 1..3"),
    ([("exx_t", 500.0, 1)], "outside layer 1"),
    ([("exx_t", "middle", 1)], "location"),
    ([("exx_t", "bottom")], "quantity, location, layer"),
    ([], "no checks"),
])
def test_critical_refuses_bad_checks(structure, checks, message):
    with pytest.raises(ValueError, match=message):
        D.critical(structure, layered.single(40.0, P_TYRE), checks)


def test_mirror_detection():
    assert D._mirror_axes(layered.tandem(20.0, P_TYRE, 340.0, 1300.0, x=100.0, y=-50.0)) == (100.0, -50.0, True, True)
    cx, cy, mx, my = D._mirror_axes([layered.Load(P=20.0, p=P_TYRE), layered.Load(P=30.0, p=P_TYRE, x=340.0)])
    assert (mx, my) == (False, True)


# ---------------------------------------------------------------------------------------------
# Damage


def on_axis(structure, P, method):
    """exx_t at the bottom of layer 1 and ezz_c on top of layer 3 under one wheel, on its axis."""
    z1 = structure.tops[1]
    z3 = structure.tops[2]
    f = layered.analyse(layered.Model(structure, layered.single(P, P_TYRE), [(1, 0.0, 0.0, z1), (3, 0.0, 0.0, z3)]),
                        method=method)
    return h_principal(f["exx"][0], f["eyy"][0], f["gxy"][0]), -f["ezz"][1]


def test_damage_of_two_seasons_and_two_levels_by_hand():
    summer, winter = three_layer(E1=1500.0, E3=40.0), three_layer(E1=6000.0, E3=60.0)
    seasons = [("summer", summer, 0.4), ("winter", winter, 0.6)]
    spectrum = pd.DataFrame({"axle": ["wheel", "wheel"], "load": [30.0, 50.0], "repetitions": [2.0e5, 5.0e4]})
    axles = {"wheel": lambda P: layered.single(P, P_TYRE)}
    res = D.damage(seasons, spectrum, axles=axles, growth=0.03, years=20, method="original")

    fat = rut = 0.0
    for _, st, frac in seasons:
        for P, n in [(30.0, 2.0e5), (50.0, 5.0e4)]:
            et, ec = on_axis(st, P, "original")
            fat += frac * n / (0.0796 * et ** -3.291 * (st.layers[0].E * 1e6 / 6894.757293168) ** -0.854)
            rut += frac * n / (1.365e-9 * ec ** -4.477)
    got = res.totals["damage"]
    assert got["exx_t bottom 1"] == pytest.approx(fat, rel=1e-12)
    assert got["ezz_c top 3"] == pytest.approx(rut, rel=1e-12)
    life = math.log(1 + 0.03 / max(fat, rut)) / math.log(1.03)
    assert res.life == pytest.approx(life, rel=1e-12)
    assert res.totals["damage_design"]["ezz_c top 3"] == pytest.approx(rut * (1.03 ** 20 - 1) / 0.03, rel=1e-12)
    # One row per season x level x check, all critical points on the axis.
    f = res.frame
    assert len(f) == 8 and (f["x"] == 0).all() and (f["y"] == 0).all()
    assert list(f["season"].unique()) == ["summer", "winter"]
    assert f["repetitions"].sum() == pytest.approx(2 * (2.0e5 + 5.0e4))
    assert "life=" in repr(res)


def test_damage_computes_each_structure_and_group_once():
    st = three_layer()
    spectrum = [("single", 80.0, 1e5), ("single", 80.0, 2e5), ("tandem", 150.0, 5e4)]
    one = D.damage([(st, 1.0)], spectrum, method="original")
    two = D.damage([("a", st, 0.5), ("b", st, 0.5)], spectrum, method="original")
    assert two.points == one.points
    # Repeated rows of the spectrum add; the same structure in two halves of the year is one year.
    assert two.totals["damage"].to_numpy() == pytest.approx(one.totals["damage"].to_numpy(), rel=1e-13)
    assert one.frame["repetitions"].sum() == pytest.approx(2 * 3e5 + 2 * 5e4)


def test_damage_is_the_same_on_threads_and_on_a_dask_client():
    distributed = pytest.importorskip("distributed")
    if not hasattr(layered, "study"):
        pytest.skip("the package does not export layered.study yet")
    seasons = [(three_layer(E1=2000.0), 0.5), (three_layer(E1=5000.0), 0.5)]
    spectrum = [("single", 80.0, 1e5), ("single", 100.0, 2e4), ("tandem", 160.0, 3e4)]
    ref = D.damage(seasons, spectrum, method="original", threads=1)
    par = D.damage(seasons, spectrum, method="original", threads=4)
    pd.testing.assert_frame_equal(ref.frame, par.frame, check_exact=True)
    # Every server of the cluster on the loopback (the HTTP ones too), stopped by the test.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                           worker_dashboard_address="127.0.0.1:0", timeout=60)
    try:
        with distributed.Client(cluster, timeout=60) as client:
            dask = D.damage(seasons, spectrum, method="original", client=client)
    finally:
        cluster.close(timeout=30)
    pd.testing.assert_frame_equal(ref.frame, dask.frame, check_exact=True)


def test_user_transfer_and_checks():
    st = three_layer()
    calls = []

    def mine(response, E):
        calls.append(E)
        return 1e6

    res = D.damage(st, [("steering", 60.0, 1e4)], checks=[("sxx_t", "bottom", 1)], transfer=mine,
                   method="original")
    assert calls == [3000.0]
    assert res.totals["damage"].iloc[0] == pytest.approx(1e-2, rel=1e-15)
    assert res.life == pytest.approx(100.0)


@pytest.mark.parametrize("kwargs,message", [
    (dict(seasons=[(three_layer(), 0.5)]), "sum to 0.5"),
    (dict(spectrum=[("quad", 80.0, 1e4)]), "no builder"),
    (dict(spectrum=pd.DataFrame({"axle": ["single"], "load": [80.0]})), "lacks"),
    (dict(spectrum=[("single", 80.0, -1.0)]), "repetitions"),
    (dict(spectrum=[("single", 0.0, 1.0)]), "load levels"),
    (dict(checks=[("sxx_t", "bottom", 1)]), "no default transfer"),
    (dict(transfer=[D.asphalt_institute_fatigue]), "1 transfer functions for 2 checks"),
    (dict(years=0), "years"),
    (dict(checks=[("exx_t", "bottom")]), "quantity, location, layer"),
    (dict(checks=[("ezz_c", "top", 3)], transfer=[lambda eps, E: 0.0]),
     r"transfer function of check ezz_c top 3: N must be positive"),
    (dict(checks=[("ezz_c", "top", 3)], transfer=[lambda eps, E: float("nan")]), "N must be positive"),
])
def test_damage_refuses_bad_input(kwargs, message):
    args = dict(seasons=[(three_layer(), 1.0)], spectrum=[("single", 80.0, 1e4)])
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        D.damage(**args, method="original")


# ---------------------------------------------------------------------------------------------
# Reliability

RANGES = [dict(E=(2000.0, 5000.0), nu=0.35, h=(120.0, 180.0)),
          layered.Layer(300.0, 0.40, 300.0),
          dict(E=(30.0, 80.0), nu=0.45)]
SPECTRUM = [("steering", 60.0, 2e5), ("single", 100.0, 1e5)]


def test_reliability_same_seed_same_frame_and_the_mean_settles():
    kw = dict(spectrum=SPECTRUM, years=20, method="original", growth=0.02,
              seasons=[("warm", {1: 0.5}, 0.5), ("cold", {1: 1.5, 3: 1.2}, 0.5)])
    a = D.reliability(RANGES, 16, 7, **kw)
    b = D.reliability(RANGES, 16, 7, **kw)
    pd.testing.assert_frame_equal(a.frame, b.frame, check_exact=True)
    assert list(a.frame.columns) == ["E1", "h1", "E3", "damage[exx_t bottom 1]", "damage[ezz_c top 3]", "life"]
    assert a.probability == np.mean(a.frame["life"] > 20)
    big = D.reliability(RANGES, 64, 8, **kw)
    # Sobol' means of a smooth function: a few per cent apart at 16 and 64 draws.
    assert big.frame["life"].mean() == pytest.approx(a.frame["life"].mean(), rel=0.1)
    assert not big.frame["life"].iloc[:16].equals(a.frame["life"])


def test_a_structure_the_engine_refuses_is_named_with_its_group():
    seasons = [(three_layer(), 0.5),
               (layered.Structure([layered.Layer(3000, 0.7, 150), layered.Layer(300, 0.4, 300),
                                   layered.Layer(50, 0.45)]), 0.5)]
    with pytest.raises(layered.InputError, match=r"structure \[E=3000 nu=0.7 h=150.*under \[P=.*layer 1: Poisson's ratio 0\.7 must be at most 0\.5") as e:
        D.damage(seasons, [("single", 80.0, 1e4), ("single", 100.0, 1e4)], method="original")
    assert (e.value.item, e.value.index, e.value.field, e.value.console) == \
        ("layer", 1, "nu", "MU(  1) SHOULD BE <= 0.50!")


def test_reliability_refuses_bad_seasons():
    with pytest.raises(ValueError, match="2 modulus factors for 3 layers"):
        D.reliability(RANGES, 4, 1, SPECTRUM, seasons=[((1.0, 1.0), 1.0)])
    with pytest.raises(ValueError, match="sum to 1"):
        D.reliability(RANGES, 4, 1, SPECTRUM, seasons=[({1: 2.0}, 0.5)])


# ---------------------------------------------------------------------------------------------
# Plots


def test_plots_return_figures_whose_bars_add_up():
    seasons = [("spring", three_layer(E1=3500.0, E3=35.0), 0.5), ("summer", three_layer(E1=1500.0), 0.5)]
    res = D.damage(seasons, [("single", 80.0, 1e5), ("tandem", 160.0, 4e4)], method="original")
    fig = plot_design.damage_bars(res)
    axes = fig.axes
    assert len(axes) == 2
    for ax, (name, total) in zip(axes, res.totals["damage"].items()):
        heights = sum(p.get_height() for p in ax.patches)
        assert heights == pytest.approx(total, rel=1e-12)
    assert axes[0].get_ylabel().startswith("damage")
    rel = D.reliability(RANGES, 8, 1, SPECTRUM, method="original")
    for kind in ("cdf", "hist"):
        f = plot_design.life_distribution(rel, kind=kind)
        assert f.axes[0].get_xlabel() == "design life T (years)"
    with pytest.raises(ValueError, match="kind"):
        plot_design.life_distribution(rel, kind="pie")
    with pytest.raises(ValueError, match="unknown check"):
        plot_design.damage_bars(res, checks="exx_t bottom 9")
