"""Design checks in practice: the published criteria, defaults by layer, axle counting, both ends
of the axle, the reliability interval, the thickness search, refusals of meaningless input."""
import math
from collections import Counter

import numpy as np
import pandas as pd
import pytest
from scipy import stats

import layered
from layered import design as D
from layered import plot_design
from layered.design.traffic import rainflow

P_TYRE = 0.7
PSI = 1e6 / 6894.757293168          # psi per MPa


def three_layer(E1=3000.0, E3=50.0, h1=150.0, materials=(None, None, None)):
    m1, m2, m3 = materials
    return layered.Structure([layered.Layer(E1, 0.35, h1, material=m1),
                              layered.Layer(300.0, 0.40, 300.0, material=m2),
                              layered.Layer(E3, 0.45, material=m3)])


MATERIALS = ("asphalt", "granular", "subgrade")

# ---------------------------------------------------------------------------------------------
# Criteria against the published forms, evaluated by hand


def _h_in(h_mm):
    return h_mm / 25.4


CRITERIA = [
    # Shell fatigue, E in psi inside.
    ("shell fatigue", lambda: D.shell_fatigue(1e-4, 3000.0),
     0.0685 * (1e-4) ** -5.671 * (3000.0 * PSI) ** -2.363),
    # Shell subgrade: eps = k N^-0.25 with k = 2.8e-2, 2.1e-2, 1.8e-2.
    ("shell subgrade 50", lambda: D.shell_subgrade(50)(4e-4), (2.8e-2 / 4e-4) ** 4),
    ("shell subgrade 85", lambda: D.shell_subgrade(85)(4e-4), (2.1e-2 / 4e-4) ** 4),
    ("shell subgrade 95", lambda: D.shell_subgrade(95)(4e-4), (1.8e-2 / 4e-4) ** 4),
    # AASHTO ME, bottom-up, 7 % air voids, 11 % binder, 150 mm of asphalt.
    ("mepdg bottom-up", lambda: D.mepdg_fatigue(7.0, 11.0)(1e-4, 3000.0, layer=layered.Layer(3000, 0.35, 150.0)),
     0.007566 * 10 ** (4.84 * (11.0 / 18.0 - 0.69))
     / (0.000398 + 0.003602 / (1 + math.exp(11.02 - 3.49 * _h_in(150.0))))
     * (1e-4) ** -3.9492 * (3000.0 * PSI) ** -1.281),
    ("mepdg top-down", lambda: D.mepdg_fatigue(5.0, 12.0, cracking="top-down", h=100.0)(2e-4, 5000.0),
     0.007566 * 10 ** (4.84 * (12.0 / 17.0 - 0.69))
     / (0.01 + 12.0 / (1 + math.exp(15.676 - 2.8186 * _h_in(100.0))))
     * (2e-4) ** -3.9492 * (5000.0 * PSI) ** -1.281),
    # Austroads: strains in microstrain, E in MPa, RF 2.0 at 85 %.
    ("austroads asphalt", lambda: D.austroads_asphalt_fatigue(11.0, reliability=85)(1e-4, 3000.0),
     2.0 * (6918.0 * (0.856 * 11.0 + 1.08) / (3000.0 ** 0.36 * 100.0)) ** 5),
    ("austroads subgrade", lambda: D.austroads_subgrade(3e-4), (9300.0 / 300.0) ** 7),
]


@pytest.mark.parametrize("name,got,hand", CRITERIA, ids=[c[0] for c in CRITERIA])
def test_criteria_give_the_published_forms(name, got, hand):
    assert got() == pytest.approx(hand, rel=1e-12)


def test_shell_subgrade_at_published_points():
    # The published curve: at one million repetitions the allowed strain is k / 10**1.5;
    # Huang's tabulated 50 % form is 6.15e-7 eps**-4.
    for R, k in ((50, 2.8e-2), (85, 2.1e-2), (95, 1.8e-2)):
        assert D.shell_subgrade(R)(k * 1e6 ** -0.25) == pytest.approx(1e6, rel=1e-12)
    assert D.shell_subgrade(50)(5e-4) == pytest.approx(6.15e-7 * 5e-4 ** -4, rel=1e-3)
    # No compression, no damage; arrays element by element.
    n = D.shell_subgrade(95)(np.array([5e-4, 0.0, -1e-4]))
    assert np.isinf(n[1:]).all() and n[0] == D.shell_subgrade(95)(5e-4)


def test_mepdg_thickness_correction_follows_the_layer():
    f = D.mepdg_fatigue(7.0, 11.0)
    thin, thick = (f(1e-4, 3000.0, layer=layered.Layer(3000, 0.35, h)) for h in (50.0, 250.0))
    # At one strain a thin layer allows more repetitions (C_H tends to 1/0.000398 for thin
    # layers, 1/0.004 for thick ones): the ratio is that of the corrections alone.
    CH = [1 / (0.000398 + 0.003602 / (1 + math.exp(11.02 - 3.49 * _h_in(h)))) for h in (50.0, 250.0)]
    assert thin / thick == pytest.approx(CH[0] / CH[1], rel=1e-12) and thin > thick
    # More binder, more life at the same strain; h given explicitly overrides the layer's.
    assert D.mepdg_fatigue(7.0, 13.0, h=50.0)(1e-4, 3000.0) > thin
    assert D.mepdg_fatigue(7.0, 11.0, h=50.0)(1e-4, 3000.0, layer=layered.Layer(3000, 0.35, 250.0)) == thin


@pytest.mark.parametrize("call,message", [
    (lambda: D.shell_subgrade(70), "50, 85 or 95"),
    (lambda: D.shell_subgrade(True), "50, 85 or 95"),
    (lambda: D.mepdg_fatigue(7.0, 11.0)(1e-4, 3000.0), "thickness is unknown"),
    (lambda: D.mepdg_fatigue(7.0, 11.0, cracking="sideways"), "cracking"),
    (lambda: D.mepdg_fatigue(float("nan"), 11.0), "air_voids"),
    (lambda: D.austroads_asphalt_fatigue(11.0, reliability=99), "reliability"),
    (lambda: D.shell_fatigue(1e-4, -3000.0), "modulus"),
    # A NaN strain is no strain: refused, not an infinite life.
    (lambda: D.asphalt_institute_fatigue(float("nan"), 3000.0), "NaN"),
    (lambda: D.asphalt_institute_rutting(np.array([1e-4, float("nan")])), "NaN"),
    (lambda: D.shell_subgrade(50)(float("nan")), "NaN"),
    (lambda: D.austroads_subgrade(float("nan")), "NaN"),
])
def test_criteria_refuse_what_they_cannot_evaluate(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("D1,g,message", [
    (float("nan"), 0.0, "damage"), (-0.05, 0.0, "damage"), (np.array([0.1, -0.05]), 0.02, "damage"),
    (0.05, float("nan"), "growth"), (0.05, float("inf"), "growth"), (0.05, -1.0, "growth"),
])
def test_design_life_refuses_nan_and_negative(D1, g, message):
    with pytest.raises(ValueError, match=message):
        D.design_life(D1, g)


def test_damage_refuses_nan_growth_and_a_nan_response():
    with pytest.raises(ValueError, match="growth"):
        D.damage(three_layer(), [("single", 80.0, 1e4)], growth=float("nan"), method="original")
    # A criterion given a NaN: the allowed-repetitions helper names the check.
    from layered.design.criteria import allowed
    with pytest.raises(ValueError, match="check exx_t bottom 1: the response is nan"):
        allowed(D.asphalt_institute_fatigue, float("nan"), 3000.0, "exx_t bottom 1", season="1")


# ---------------------------------------------------------------------------------------------
# Transfer functions receive their layer; defaults by layer material


def test_a_transfer_function_receives_its_layer_season_and_load():
    summer, winter = three_layer(E1=1500.0, h1=140.0), three_layer(E1=6000.0, h1=140.0)
    seen = []

    def mine(eps, E, layer, season, load):
        seen.append((E, layer.E, layer.h, season, load))
        return 1e7

    def rest(eps, E, **context):
        assert set(context) == {"layer", "season", "axle", "load"}
        return 1e8

    res = D.damage([("summer", summer, 0.5), ("winter", winter, 0.5)], [("single", 80.0, 1e4)],
                   transfer=[mine, rest], method="original")
    assert sorted(seen) == [(1500.0, 1500.0, 140.0, "summer", 80.0), (6000.0, 6000.0, 140.0, "winter", 80.0)]
    assert res.totals["damage"].iloc[0] == pytest.approx(1e4 / 1e7, rel=1e-14)


def test_reliability_passes_the_drawn_thickness():
    ranges = [dict(E=3000.0, nu=0.35, h=(120.0, 180.0), material="asphalt"),
              layered.Layer(300.0, 0.40, 300.0, material="granular"),
              dict(E=50.0, nu=0.45, material="subgrade")]
    seen = set()

    def f(eps, E, layer=None):
        seen.add(layer.h)
        return D.mepdg_fatigue(7.0, 11.0)(eps, E, layer=layer)

    rel = D.reliability(ranges, 8, 3, [("single", 80.0, 1e5)], transfer={"exx_t": f,
                        "ezz_c": D.asphalt_institute_rutting}, method="original")
    assert seen == set(rel.frame["h1"])


def test_sample_keeps_each_layers_material():
    drawn = layered.sample([layered.Layer(3000.0, 0.35, 150.0, material="asphalt"),
                            dict(E=(200.0, 400.0), nu=0.4, h=300.0, material="granular"),
                            dict(E=50.0, nu=0.45)], 4, 1)
    assert {tuple(l.material for l in s.layers) for s in drawn} == {("asphalt", "granular", None)}
    with pytest.raises(ValueError, match="material"):
        layered.sample([dict(E=50.0, nu=0.45, material="clay")], 2, 1)


def test_defaults_follow_the_layer_material():
    st = three_layer(materials=MATERIALS)
    spectrum = [("single", 80.0, 1e4)]
    plain = D.damage(three_layer(), spectrum, method="original")
    named = D.damage(st, spectrum, method="original")
    pd.testing.assert_frame_equal(plain.totals, named.totals)
    assert named.words["exx_t bottom 1"] == "horizontal tensile strain, bottom of the asphalt (layer 1)"
    # Asphalt fatigue on the granular base is refused by default, accepted when asked for.
    with pytest.raises(ValueError, match="layer 2 is granular.*asphalt layers.*transfer="):
        D.damage(st, spectrum, checks=[("exx_t", "bottom", 2)], method="original")
    with pytest.raises(ValueError, match="layer 1 is asphalt"):
        D.damage(st, spectrum, checks=[("ezz_c", "top", 1)], method="original")
    D.damage(st, spectrum, checks=[("exx_t", "bottom", 2)], transfer=D.asphalt_institute_fatigue,
             method="original")
    # Two asphalt layers: the default fatigue check is at the bottom of the lower one.
    two = layered.Structure([layered.Layer(3000, 0.35, 50, material="asphalt"),
                             layered.Layer(2500, 0.35, 100, material="asphalt"),
                             layered.Layer(300, 0.4, 300, material="granular"),
                             layered.Layer(50, 0.45, material="subgrade")])
    assert list(D.damage(two, spectrum, method="original").totals.index) == ["exx_t bottom 2", "ezz_c top 4"]


# ---------------------------------------------------------------------------------------------
# Counting the axles of a group; both ends of the axle


def test_rainflow_counts_the_standards_example():
    # ASTM E1049-85, the example of rainflow counting: ranges 3, 4, 6, 8, 9 counted 0.5, 1.5, 0.5, 1, 0.5.
    c = Counter()
    for r, n in rainflow([-2, 1, -3, 5, -1, 3, -4, 4, -2]):
        c[r] += n
    assert dict(c) == {3: 0.5, 4: 1.5, 6: 0.5, 8: 1.0, 9: 0.5}
    # Two equal peaks from rest with a valley between: the peak once and the rise once.
    assert sorted(rainflow([0, 5, 2, 5, 0])) == [(3, 1.0), (5, 0.5), (5, 0.5)]


def test_per_axle_counting_is_shorter_than_per_group_on_a_tandem_spectrum():
    st = three_layer(E1=4000.0)
    spectrum = [("tandem", 160.0, 2e4), ("tandem", 190.0, 5e3), ("steering", 50.0, 3e4)]
    res = {c: D.damage(st, spectrum, count=c, method="original") for c in D.COUNTS}
    g, a, p = (res[c].frame for c in ("group", "axles", "peaks"))
    tandem = g["axle"] == "tandem"
    # Per axle: twice the tandem's damage of per group, the single axle's unchanged.
    assert a["damage"][tandem].to_numpy() == pytest.approx(2 * g["damage"][tandem].to_numpy(), rel=1e-14)
    assert (a["damage"][~tandem].to_numpy() == g["damage"][~tandem].to_numpy()).all()
    assert (a["per_pass"][tandem] == 2).all() and (g["per_pass"] == 1).all()
    # The peaks: one full cycle and a smaller rise, between the two.
    assert ((p["per_pass"][tandem] > 1.0) & (p["per_pass"][tandem] <= 2.0)).all()
    assert res["axles"].life < res["peaks"].life < res["group"].life
    assert res["peaks"].points > res["axles"].points == res["group"].points
    with pytest.raises(ValueError, match="count"):
        D.damage(st, spectrum, count="wheels")


def test_peaks_count_the_rise_from_the_valley_by_hand():
    # A tandem: the peak under one axle, its mirror under the other, the valley between.
    st = three_layer(E1=4000.0)
    res = D.damage(st, [("tandem", 160.0, 2e4)], count="peaks", method="original")
    group = D.default_axles()["tandem"](160.0)
    for (check, fn, N), (_, row) in zip(((("exx_t", "bottom", 1), D.asphalt_institute_fatigue, None),
                                         (("ezz_c", "top", 3), D.asphalt_institute_rutting, None)),
                                        res.frame.iterrows()):
        x, y, z = row["x"], row["y"], row["z"]
        # The other peak at the mirror point; the valley the least of nine points between the axles.
        between = np.linspace(-650.0, 650.0, 11)[1:-1]
        pts = [(check[2], x, y, z), (check[2], x, -y, z)] + [(check[2], x, b, z) for b in between]
        f = layered.analyse(layered.Model(st, group, pts), method="original")
        values = D._quantity(check[0])[0](f)
        p, p2, v = values[0], values[1], values[2:].min()
        assert p == row["response"] and p2 == pytest.approx(p, rel=1e-12) and 0.0 < v < min(p, p2)
        # Rainflow of 0, p2, v, p, 0: the larger peak a full cycle from rest, the smaller one's
        # rise from the valley another.
        E = row["E"]
        d = 1.0 / fn(max(p, p2), E) + 1.0 / fn(min(p, p2) - v, E)
        assert row["per_pass"] == pytest.approx(d * row["N"], rel=1e-9)
        assert 1.0 < row["per_pass"] < 2.0


def test_both_ends_of_the_axle():
    one = D.default_axles()["single"](80.0)
    both = D.default_axles(track=1800.0)["single"](80.0)
    assert [(w.x, w.P) for w in both] == [(-1050.0, 20.0), (-750.0, 20.0), (750.0, 20.0), (1050.0, 20.0)]
    assert [w.P for w in one] == [20.0, 20.0]
    st = three_layer()
    a = D.damage(st, [("single", 100.0, 1e5)], method="original")
    b = D.damage(st, [("single", 100.0, 1e5)], track=1800.0, method="original")
    # The other end, 1.8 m away, changes the damage by a few per cent, not by a factor.
    ratio = b.totals["damage"] / a.totals["damage"]
    assert ((ratio > 0.8) & (ratio < 1.25)).all() and (ratio != 1.0).all()
    with pytest.raises(ValueError, match="track"):
        D.damage(st, [("single", 100.0, 1e5)], track=1800.0, axles=D.default_axles())
    with pytest.raises(ValueError, match="track"):
        D.default_axles(track=200.0)


# ---------------------------------------------------------------------------------------------
# Reliability interval; thickness


def test_reliability_interval_and_percentiles():
    ranges = [dict(E=(2000.0, 5000.0), nu=0.35, h=(100.0, 180.0)), layered.Layer(300.0, 0.40, 300.0),
              dict(E=(30.0, 80.0), nu=0.45)]
    rel = D.reliability(ranges, 16, 5, [("single", 100.0, 2e4)], years=20, method="original")
    life = rel.frame["life"].to_numpy()
    k = int(np.sum(life > 20))
    assert 0 < k < 16
    lo, hi = rel.p_interval
    assert lo < rel.probability < hi
    assert (lo, hi) == pytest.approx((stats.beta.ppf(0.025, k, 17 - k), stats.beta.ppf(0.975, k + 1, 16 - k)),
                                     rel=1e-12)
    assert list(rel.percentiles.index) == [5, 10, 50, 90, 95]
    assert rel.percentiles[50] == pytest.approx(np.median(life), rel=1e-15)
    assert "95 % interval" in repr(rel)
    # All or nothing: the bound on the other side is 0 or 1.
    assert D.clopper_pearson(0, 10)[0] == 0.0 and D.clopper_pearson(10, 10)[1] == 1.0
    assert D.clopper_pearson(124, 128) == pytest.approx((0.922, 0.991), abs=5e-4)


def seasons_of(h):
    return [("warm", three_layer(E1=2000.0, E3=45.0, h1=h), 0.5), ("cold", three_layer(E1=6000.0, E3=70.0, h1=h), 0.5)]


SPECTRUM = [("single", 80.0, 2e5), ("single", 120.0, 2e4)]


def test_thickness_lasts_the_design_period_and_five_per_cent_less_does_not():
    res = D.thickness(seasons_of, SPECTRUM, years=20, growth=0.02, bounds=(60.0, 400.0), method="original")
    assert res.found and 60.0 < res.h < 400.0
    again = D.damage(seasons_of(res.h), SPECTRUM, years=20, growth=0.02, method="original")
    assert again.life == pytest.approx(20.0, rel=0.01) and res.life == again.life
    assert D.damage(seasons_of(0.95 * res.h), SPECTRUM, years=20, growth=0.02, method="original").life < 20.0
    assert res.design.governing in res.design.totals.index
    assert list(res.trials.columns) == ["h", "life"] and len(res.trials) >= 3
    # Bounds that bracket no root: no thickness, and the life at each bound says why.
    none = D.thickness(seasons_of, SPECTRUM, years=20, growth=0.02, bounds=(1.2 * res.h, 1.5 * res.h),
                       method="original")
    assert not none.found and math.isnan(none.h)
    assert min(none.life_at_bounds) > 20.0 and "lasts exactly" in repr(none)


@pytest.mark.parametrize("bounds", [(100.0, 50.0), (0.0, 100.0), (50.0, float("inf")), "ab"])
def test_thickness_refuses_bad_bounds(bounds):
    with pytest.raises(ValueError, match="bounds"):
        D.thickness(seasons_of, SPECTRUM, bounds=bounds)


# ---------------------------------------------------------------------------------------------
# Figures in words


def test_figures_are_titled_in_words_and_mark_the_governing_check():
    st = three_layer(materials=MATERIALS)
    res = D.damage(st, [("single", 80.0, 1e5), ("tandem", 160.0, 4e4)], method="original")
    fig = plot_design.damage_bars(res)
    titles = [ax.get_title() for ax in fig.axes]
    assert titles[0].startswith("horizontal tensile strain,\nbottom of the asphalt (layer 1)")
    assert titles[1].startswith("vertical compressive strain,\ntop of the subgrade (layer 3)")
    assert [t.endswith("(governs)") for t in titles] == [n == res.governing for n in res.totals.index]
    assert f"design life {res.life:.3g} years" in fig._suptitle.get_text()
    rel = D.reliability([dict(E=(2000.0, 5000.0), nu=0.35, h=150.0), layered.Layer(300.0, 0.4, 300.0),
                         dict(E=50.0, nu=0.45)], 8, 2, [("single", 80.0, 1e5)], method="original")
    ax = plot_design.life_distribution(rel).axes[0]
    assert ax.get_title().startswith("Cumulative distribution of the design life over 8 draws")
    assert any(t.get_text().startswith("median life") for t in ax.get_legend().get_texts())
    assert plot_design.life_distribution(rel, kind="hist").axes[0].get_title().startswith("Histogram")


def test_search_points_near_the_origin_raise_no_units_warning():
    # A refinement stencil a few mm around a wheel's centre is no model given in metres.
    import warnings
    from layered.design import search
    with warnings.catch_warnings():
        warnings.simplefilter("error", layered.UnitsWarning)
        m = search._model(three_layer(), layered.single(40.0, P_TYRE), [(1, -2.0, 1.0, 0.0), (1, 2.0, -1.0, 0.0)])
    assert list(m.points["x"]) == [-2.0, 2.0] and list(m.points["layer"]) == [1, 1]
    # What the search's models skip is checked once per group: one pressure shape, a Structure.
    mixed = {"mixed": lambda L: [layered.Load(P=L / 2, p=P_TYRE, shape="uniform"),
                                 layered.Load(P=L / 2, p=P_TYRE, x=300.0, shape="parabolic")]}
    with pytest.raises(ValueError, match="one pressure shape"):
        D.damage(three_layer(), [("mixed", 80.0, 1e4)], axles=mixed)
    with pytest.raises(ValueError, match="Structure"):
        D.critical("pavement", layered.single(40.0, P_TYRE), [("exx_t", "bottom", 1)])


def test_checks_in_words():
    st = three_layer(materials=MATERIALS)
    assert D.describe(("ezz_c", "top", 3), st) == "vertical compressive strain, top of the subgrade (layer 3)"
    assert D.describe("sxx_t z=75 1") == "horizontal tensile stress, 75 mm deep in layer 1"
    assert D.describe(("e3_c", "bottom", 2)) == "e3 (largest compression), bottom of layer 2"
