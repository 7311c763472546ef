"""Viscoelastic materials and moving loads: closed forms of linear viscoelasticity."""

import numpy as np
import pytest
from conftest import run_guide_page

import layered as ly
from layered.viscoelastic import elastic_structure, loading_time

PRONY = ly.Prony(300, [(3000, 1e-3), (4000, 1e-2), (3000, 0.1)])
CREEP = ly.PowerLawCreep(1 / 20000, 1 / 100, 0.1, 0.5)
MASTER = ly.MasterCurve(0.5, 3.5, -1.0, -0.5, ly.WLF(19, 92, 21))


def test_prony_views_are_one_material():
    t = np.logspace(-5, -0.5, 40)
    # Boltzmann's identity for a step strain and a step stress:
    # the Laplace transforms satisfy Ebar(s) Dbar(s) = 1/s^2, at any s.
    s = np.logspace(-3, 4, 30)
    lam = PRONY.retardation_times()
    Dg, d = PRONY._Dg, PRONY._d
    sD = Dg + np.sum(d / (1 + s[:, None] * lam), axis=1)
    assert np.allclose(PRONY.operational_modulus(s) * sD, 1.0, rtol=1e-12)
    assert PRONY.D(0) == pytest.approx(1 / PRONY.E_glassy, rel=1e-14)
    assert PRONY.D(1e9) == pytest.approx(1 / PRONY.E_relaxed, rel=1e-12)
    assert np.all(np.diff(PRONY.D(t)) > 0) and np.all(np.diff(PRONY.E(t)) < 0)
    # Complex modulus: glassy at high, relaxed at low frequency, phase in (0, 90).
    assert PRONY.E_star(1e9) == pytest.approx(PRONY.E_glassy, rel=1e-6)
    assert PRONY.E_star(1e-9) == pytest.approx(PRONY.E_relaxed, rel=1e-6)
    assert 0 < PRONY.phase_angle(10) < 90


def test_fits_and_their_errors():
    t = np.logspace(-3, 3, 61)
    for n in (0.2, 0.5, 1.0):
        m = ly.PowerLawCreep(1e-4, 1e-1, 0.1, n)
        assert m.fit_error < 1e-4
        # The relaxation series is the fit's exact dual: its D is the law's.
        assert np.max(np.abs(ly.viscoelastic.Material.D(m, t) / m.D(t) - 1)) < 1e-4
    assert MASTER.fit_error < 5e-3
    f = np.logspace(-2, 4, 25)
    for T in (0, 21, 40):
        series = np.abs(MASTER.complex_modulus(f, T))
        assert np.max(np.abs(series / MASTER.E_star(f, T) - 1)) < 5e-3
    # Time-temperature superposition: hotter is softer, and a shift is a time scale.
    assert MASTER.E_at(0.01, 40) < MASTER.E_at(0.01, 21) < MASTER.E_at(0.01, 0)
    shifted = ly.Prony(300, [(3000, 1e-3)], shift=ly.PolynomialShift(-0.1, 0.0, 20))
    assert shifted.E(0.01, 30) == pytest.approx(shifted.E(0.1), rel=1e-12)


@pytest.mark.parametrize("bad, match", [
    (lambda: ly.Prony(-1, []), "E_inf"),
    (lambda: ly.Prony(10, [(5, 0)]), "tau_i"),
    (lambda: ly.PowerLawCreep(1e-2, 1e-3, 1, 0.5), "below Dinf"),
    (lambda: ly.MasterCurve(0.5, 3, -1, 0.5), "gamma"),
    (lambda: PRONY.E(1.0, temperature=20), "no shift"),
    (lambda: ly.analyse(ly.Model(ly.Structure([ly.Layer(PRONY, 0.35, 100), ly.Layer(50, 0.4)]),
                                 ly.Load(P=40, a=150), [(1, 0, 0, 0)])), "moving"),
    (lambda: ly.write_input(ly.Model(ly.Structure([ly.Layer(PRONY, 0.35, 100), ly.Layer(50, 0.4)]),
                                     ly.Load(P=40, a=150), [(1, 0, 0, 0)]), "/nonexistent/input.dat"),
     "no viscoelastic"),
    (lambda: ly.moving(ly.Structure([ly.Layer(PRONY, 0.35)]), ly.Load(P=40, a=150), [(1, 0, 0, 0)],
                       -1, [0]), "speed"),
    (lambda: ly.moving(ly.Structure([ly.Layer(PRONY, 0.35)]), ly.Load(P=40, a=150), [(1, 0, 0, 0)],
                       10, [0, 1], method="original"), "precise"),
    (lambda: ly.moving(ly.Structure([ly.Layer(MASTER, 0.35)]), ly.Load(P=40, a=150), [(1, 0, 0, 0)],
                       10, [0, 1], temperature=-100), "WLF"),
    (lambda: ly.moving(ly.Structure([ly.Layer(PRONY, 0.35)]), ly.Load(P=40, a=150), [(1, 0, 0, -5)],
                       10, [0, 1]), "depth"),
    (lambda: ly.moving(ly.Structure([ly.Layer(PRONY, 0.35)]), ly.Load(P=40, a=150), [(1, 0, 0, 0)],
                       10, [1, 0]), "non-decreasing"),
    # What the transformed problems cannot carry is refused, not dropped.
    (lambda: ly.moving(ly.Structure([ly.Layer(PRONY, 0.35)]), ly.Load(P=40, a=150, Qx=5),
                       [(1, 0, 0, 0)], 10, [0, 1]), "horizontal"),
    (lambda: ly.moving(ly.Structure([ly.Layer(PRONY, 0.35, 100, shear_spring=10), ly.Layer(50, 0.4)]),
                       ly.Load(P=40, a=150), [(1, 0, 0, 0)], 10, [0, 1]), "shear spring"),
])
def test_refusals(bad, match):
    with pytest.raises(ValueError, match=match):
        bad()


def test_creep_of_one_compliance_is_elastic_times_E_D():
    # Every layer of one creep compliance and Poisson's ratio: by correspondence
    # displacements and strains are the elastic ones times E D(t), stresses the elastic ones.
    s = ly.Structure([ly.Layer(CREEP, 0.35, 150), ly.Layer(CREEP, 0.35, 300, slip=0.3),
                      ly.Layer(CREEP, 0.35)])
    pts = [(1, 0, 0, 0), (1, 200, 0, 0), (1, 100, 50, 80), (2, 300, 0, 250), (3, 0, 0, 600)]
    load = ly.Load(P=40, a=150)
    times = np.logspace(-3, 3, 13)
    f = ly.moving(s, load, pts, 0, times)
    E = 1000.0
    el = ly.analyse(ly.Model(s.with_moduli([E] * 3), load, pts), method="precise")
    for t in times:
        rows = f[f.time == t]
        for c in ("ux", "uy", "uz", "exx", "eyy", "ezz", "gxz", "gyz", "ev",
                  "sxx", "syy", "szz", "sxz"):
            ref = el[c].to_numpy() * (1.0 if c[0] == "s" else E * CREEP.D(t))
            assert np.max(np.abs(rows[c].to_numpy() - ref)) <= 1e-3 * np.max(np.abs(ref)), (t, c)


def test_recovery_of_one_term_prony_half_space():
    # Homogeneous half-space, E(t) = Ei + E1 exp(-t/tau): u = E u_el(E) (D(t) - D(t - t1)),
    # D(t) = 1/Ei - (1/Ei - 1/Eg) exp(-t Ei / (Eg tau)), for a load held from 0 to t1.
    Ei, E1, tau, t1 = 200.0, 1800.0, 0.05, 0.2
    Eg = Ei + E1
    s = ly.Structure([ly.Layer(ly.Prony(Ei, [(E1, tau)]), 0.4)])
    pts = [(1, 0, 0, 0), (1, 250, 0, 100), (1, 40, 30, 300)]
    load = ly.Load(P=40, a=150)
    times = np.array([0, 0.01, 0.1, 0.2, 0.21, 0.3, 0.5, 1.0, 3.0])
    f = ly.moving(s, load, pts, 0, times, until=t1)
    el = ly.analyse(ly.Model(ly.Structure([ly.Layer(1000.0, 0.4)]), load, pts), method="precise")

    def D(t):
        return 1 / Ei - (1 / Ei - 1 / Eg) * np.exp(-t * Ei / (Eg * tau))

    peak = 1000.0 * D(t1)
    for t in times:
        fac = 1000.0 * (D(t) - (D(t - t1) if t > t1 else 0.0))
        rows = f[f.time == t]
        for c in ("ux", "uz", "ezz", "exx"):
            ref = el[c].to_numpy() * fac
            top = peak * np.max(np.abs(el[c].to_numpy()))
            assert np.allclose(rows[c].to_numpy(), ref, rtol=1e-6, atol=1e-6 * top), (t, c)


def test_moving_load_limits_and_pulse():
    s = ly.Structure([ly.Layer(PRONY, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
    pts = [(1, 0, 0, 150), (2, 0, 0, 450)]
    for speed, E in ((1e7, PRONY.E_glassy), (0.01, PRONY.E_relaxed)):
        v = speed / 3.6 * 1000
        f = ly.moving(s, ly.Load(P=40, a=150, x=-600), pts, speed, [600 / v])
        el = ly.analyse(ly.Model(s.with_moduli([E, 300, 50]), ly.Load(P=40, a=150), pts), method="precise")
        for c in ("uz", "exx", "szz"):
            ref = el[c].to_numpy()
            assert np.allclose(f[c].to_numpy(), ref, rtol=2e-3, atol=2e-3 * np.max(np.abs(ref))), (speed, c)
    # 60 km/h: the strain pulse at the bottom of the asphalt peaks after the
    # load has passed above the point (the material's lag) and its tail is
    # not the mirror of its front; travel is speed x time.
    v = 60 / 3.6 * 1000
    times = np.linspace(0, 1200 / v, 121)
    f = ly.moving(s, ly.Load(P=40, a=150, x=-600), [(1, 0, 0, 150)], 60, times, threads=2)
    assert np.allclose(f.travel, v * f.time)
    peak = f.travel.iloc[int(np.argmax(f.exx.to_numpy()))]
    assert 600 < peak < 700
    front, back = f.exx.to_numpy()[:60], f.exx.to_numpy()[61:][::-1]
    assert np.max(np.abs(front - back)) > 0.01 * f.exx.max()
    # Threads do not change the bits.
    g = ly.moving(s, ly.Load(P=40, a=150, x=-600), [(1, 0, 0, 150)], 60, times, threads=1,
                  strain_unit="micro")
    assert np.array_equal(f.exx.to_numpy() * 1e6, g.exx.to_numpy())
    assert g.attrs["units"]["exx"] == "µε" and f.attrs["units"]["time"] == "s"
    # The quasi-elastic approximation is of the same size, not the same numbers.
    q = ly.moving(s, ly.Load(P=40, a=150, x=-600), [(1, 0, 0, 150)], 60, times[::10], quasi_elastic=True)
    assert 0.5 < q.exx.max() / f.exx.max() < 2


def test_design_modulus_for_speed_and_depth():
    s = ly.Structure([ly.Layer(MASTER, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
    slow = elastic_structure(s, 10, 21)
    fast = elastic_structure(s, 80, 21)
    assert slow.layers[1:] == s.layers[1:]
    assert slow.layers[0].E < fast.layers[0].E
    assert fast.layers[0].E == MASTER.E_at(loading_time(75, 80, 150), 21)
    ly.analyse(ly.Model(fast, ly.Load(P=40, a=150), [(1, 0, 0, 150)]))
    # The design checks on speeds and temperatures: the same as on the elastic structure.
    spectrum = [("wheel", 40.0, 1e5)]
    axles = {"wheel": lambda P: ly.single(P, 0.7)}
    seasons = [("hot", s, 0.5), ("cold", s, 0.5)]
    got = ly.damage(seasons, spectrum, axles=axles, method="original", speed=80, temperature=[35, 5])
    ref = ly.damage([("hot", elastic_structure(s, 80, 35), 0.5), ("cold", elastic_structure(s, 80, 5), 0.5)],
                    spectrum, axles=axles, method="original")
    assert got.totals["damage"].to_numpy() == pytest.approx(ref.totals["damage"].to_numpy(), rel=1e-14)
    slow = ly.damage(seasons, spectrum, axles=axles, method="original", speed=10, temperature=[35, 5])
    assert slow.totals["damage"]["ezz_c top 3"] > got.totals["damage"]["ezz_c top 3"]
    c = ly.critical(s, ly.single(40, 0.7), ("exx_t", "bottom", 1), method="original", speed=80, temperature=20)
    assert c["value"].iloc[0] > 0
    with pytest.raises(ValueError, match="speed="):
        ly.critical(s, ly.single(40, 0.7), ("exx_t", "bottom", 1), method="original")


def test_history_plot():
    s = ly.Structure([ly.Layer(PRONY, 0.35, 150), ly.Layer(50, 0.45)])
    f = ly.moving(s, ly.Load(P=40, a=150, x=-300), [(1, 0, 0, 150), (1, 0, 200, 150)], 30,
                  np.linspace(0, 0.07, 15))
    fig = ly.plot.history(f, "exx", against="travel")
    assert len(fig.axes[0].lines) == 2
    with pytest.raises(ValueError, match="against"):
        ly.plot.history(f, "exx", against="x")


def test_principal_values_of_the_history():
    # The EIGEN columns of a history: in an elastic structure (speed 0, every
    # layer elastic) they are analyse's; under creep the principal strains
    # scale with E D(t) and the principal stresses stay.
    s = ly.Structure([ly.Layer(CREEP, 0.35, 150), ly.Layer(CREEP, 0.35)])
    pts = [(1, 60, 20, 40), (2, 0, 0, 300)]
    load = ly.Load(P=40, a=150)
    f = ly.moving(s, load, pts, 0, [0.01, 10.0])
    el = ly.analyse(ly.Model(s.with_moduli([1000.0, 1000.0]), load, pts), method="precise")
    assert list(f.columns[2:]) == list(ly.COLUMNS)
    for t in (0.01, 10.0):
        rows = f[f.time == t]
        k = 1000.0 * CREEP.D(t)
        for c in ("s1", "s3", "tau1", "sn2", "s1_n", "tau1_l"):
            assert np.allclose(rows[c], el[c], rtol=1e-3, atol=1e-6), c
        for c in ("e1", "e2", "e3", "gamma1", "gamma3"):
            assert np.allclose(rows[c], k * el[c], rtol=1e-3, atol=1e-3 * k * np.abs(el["e1"]).max()), c
    assert f[["w_vol", "w_dist", "w_total", "w_principal"]].isna().all().all()


def test_moving_load_on_one_compliance_is_the_convolution_of_the_influence_line():
    # Every layer of one material: by correspondence the displacement and
    # strain histories are E times the Stieltjes convolution of D(t) with the
    # elastic influence line U(tau) (modulus E) of the moving load:
    # u(t) = E [D(t) U(0) + int_0^t D(t - tau) U'(tau) dtau], D integrated
    # exactly over each step of a fine piecewise-linear U.
    mat, T = MASTER, 25.0
    s = ly.Structure([ly.Layer(mat, 0.35, 150), ly.Layer(mat, 0.35, 300), ly.Layer(mat, 0.35)])
    v, x0 = 60 / 3.6 * 1000, -1500.0
    times = np.linspace(0, 3000 / v, 21)
    pts = [(1, 0, 0, 150), (3, 0, 0, 450)]
    f = ly.moving(s, ly.Load(P=40, a=150, x=x0), pts, 60, times, temperature=T)
    E = 1000.0
    tau = np.linspace(0, times[-1], 3001)
    lam, d, Dg = mat.retardation_times(T), mat._d, mat._Dg
    for p in pts:
        line = [(p[0], p[1] - (x0 + v * t), p[2], p[3]) for t in tau]
        el = ly.analyse(ly.Model(s.with_moduli([E] * 3), ly.Load(P=40, a=150), line), method="precise")
        got = f[f.z == p[3]]
        for c in ("uz", "exx", "ezz"):
            U = el[c].to_numpy()
            ref = []
            for t in times:
                k = np.searchsorted(tau, t, side="right")
                ua, ub = t - tau[1:k], t - tau[:k - 1]
                w, a_ = (ub - ua)[:, None], ua[:, None] / lam
                x = w / lam
                rest = np.where(x < 1e-6, x / 2 - x * x / 6, (x + np.expm1(-x)) / np.maximum(x, 1e-300))
                intD = Dg * (ub - ua) + np.sum(d * w * (-np.expm1(-a_) + np.exp(-a_) * rest), axis=1)
                ref.append(E * (mat.D(t, T) * U[0] + np.sum(np.diff(U[:k]) / np.diff(tau[:k]) * intD)))
            ref = np.array(ref)
            assert np.max(np.abs(got[c].to_numpy() - ref)) < 3e-3 * np.max(np.abs(ref)), (p, c)


def test_guide_page_examples():
    run_guide_page("viscoelastic.md")


def test_elastic_structure_under_moving_loads_is_analyse_at_each_position():
    # No viscoelastic layer: every time is the elastic analysis with the
    # loads where they are (rotation to x, y, several loads and radii, points
    # on every side, on the surface inside and outside the loads).
    s = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
    loads = [ly.Load(P=25, a=120, x=-400, y=-170), ly.Load(P=25, a=120, x=-400, y=170),
             ly.Load(P=40, a=150, x=-900, y=0)]
    pts = [(1, 0, 0, 0), (1, 30, 100, 0), (1, -50, -60, 75), (2, 80, 300, 300), (3, 0, 170, 700)]
    v = 30 / 3.6 * 1000
    times = np.linspace(0, 900 / v, 7)
    f = ly.moving(s, loads, pts, 30, times)
    for t in times:
        moved = [ly.Load(P=l.P, a=l.a, x=l.x + v * t, y=l.y) for l in loads]
        el = ly.analyse(ly.Model(s, moved, pts), method="precise")
        rows = f[f.time == t]
        for c in ("ux", "uy", "uz", "sxx", "syy", "szz", "sxy", "sxz", "syz",
                  "exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev", "s1", "e3"):
            ref = el[c].to_numpy()
            assert np.allclose(rows[c].to_numpy(), ref, rtol=1e-3, atol=1e-3 * np.abs(el[c]).max() + 1e-12), (t, c)


def test_one_material_interpolated_in_modulus_equals_every_problem_solved(monkeypatch):
    # One viscoelastic material: its transformed problems solved at Chebyshev
    # nodes in log E and interpolated give the history of every problem solved.
    import sys

    s = ly.Structure([ly.Layer(MASTER, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
    v = 60 / 3.6 * 1000
    args = (s, ly.Load(P=40, a=150, x=-600), [(1, 0, 0, 0), (1, 0, 0, 150)], 60,
            np.linspace(0, 1200 / v, 41))
    fast = ly.moving(*args, temperature=25)
    monkeypatch.setattr(sys.modules["layered.moving"], "_MODULUS_PER_DECADE", 0)
    every = ly.moving(*args, temperature=25)
    assert fast.attrs["analyses"] < every.attrs["analyses"]
    for c in ("uz", "exx", "ezz", "sxx", "szz"):
        assert np.max(np.abs(fast[c] - every[c])) < 1e-4 * np.max(np.abs(every[c])), c
