"""Backcalculation of layer moduli: round trips through the precise engine, noise, bounds, fixed
layers, refused readings, unmatched bowls, bowl indices, surveys, the command line and the plot."""

import io
import json
import math
import re
import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import layered
from layered import Layer, Structure, _core
from layered.backcalc import backcalculate, backcalculate_survey, bowl_indices
from layered.plot_bowl import bowl_fit

OFFSETS = (0.0, 200.0, 300.0, 450.0, 600.0, 900.0, 1200.0, 1500.0, 1800.0)
IMPERIAL = (0.0, 203.0, 305.0, 457.0, 610.0, 914.0, 1219.0, 1524.0)


def structure(E, nu, h, slip=None, base="halfspace", last_h=None):
    slip = slip or (0.0,) * len(h)
    layers = [Layer(E=e, nu=v, h=t, slip=s) for e, v, t, s in zip(E, nu, h, slip)]
    layers.append(Layer(E=E[-1], nu=nu[-1], h=last_h))
    return Structure(layers, base=base)


def engine_bowl(s, offsets, load, radius=150.0):
    """Surface deflections (µm) straight from the compiled core's precise method."""
    layers = np.array([[l.E, l.nu, 0.0 if l.h is None else l.h, l.slip] for l in s.layers])
    points = np.array([[r, 0.0, 0.0] for r in offsets])
    out = _core.analyse(layers, 3, np.array([[load, radius, 0.0, 0.0]]),
                        np.ones(len(offsets), dtype=np.int32), points, method="precise", threads=1,
                        base=s.base)
    return out["values"][:, 5] * 1000.0


def rigid_base_available():
    try:
        _core.analyse(np.array([[100.0, 0.4, 200.0, 0.0], [50.0, 0.45, 2000.0, 0.0]]), 3,
                      np.array([[40.0, 150.0, 0.0, 0.0]]), np.ones(1, dtype=np.int32), np.zeros((1, 3)),
                      method="precise", threads=1, base="rigid-bonded")
    except ValueError as e:
        if "rigid base" in str(e):
            return False
        raise
    return True


needs_rigid_base = pytest.mark.skipif(not rigid_base_available(),
                                      reason="the engine of this build has no rigid base yet")

# name, moduli (MPa), Poisson's ratios, thicknesses (mm), slip, seed factors (2-5x off), offsets, load (kN)
ROUND_TRIPS = [
    ("three-layer flexible", (4000.0, 250.0, 60.0), (0.35, 0.35, 0.45), (150.0, 300.0), None,
     (3.0, 0.4, 2.5), OFFSETS, 50.0),
    ("four-layer flexible", (6000.0, 400.0, 150.0, 50.0), (0.35, 0.35, 0.40, 0.45), (120.0, 200.0, 300.0), None,
     (0.3, 2.5, 0.5, 2.0), IMPERIAL, 40.0),
    ("stiff over soft", (30000.0, 80.0, 40.0), (0.15, 0.35, 0.45), (250.0, 200.0), None,
     (0.25, 4.0, 2.0), OFFSETS, 60.0),
    ("slipping interface", (5000.0, 300.0, 70.0), (0.35, 0.35, 0.45), (150.0, 250.0), (0.5, 0.0),
     (2.0, 0.5, 3.0), OFFSETS, 50.0),
]


@pytest.mark.parametrize("name,E,nu,h,slip,factors,offsets,load", ROUND_TRIPS, ids=[c[0] for c in ROUND_TRIPS])
def test_round_trip_recovers_every_modulus(name, E, nu, h, slip, factors, offsets, load):
    true = structure(E, nu, h, slip)
    bowl = engine_bowl(true, offsets, load)
    seed = true.with_moduli([e * f for e, f in zip(E, factors)])
    res = backcalculate(seed, offsets, bowl, load)
    np.testing.assert_allclose(res.moduli, E, rtol=1e-3)
    assert res.rms < 0.01
    assert res.converged and not res.poor_fit and not any(res.at_bound)
    np.testing.assert_allclose(res.computed, bowl, rtol=1e-4)
    np.testing.assert_allclose(res.residuals, res.computed - bowl)
    assert res.structure.moduli == res.moduli
    assert [l.h for l in res.structure.layers] == [l.h for l in true.layers]
    assert 0 < res.iterations and res.iterations < res.evaluations


def test_seed_far_off_in_scale_is_rescued_by_the_subgrade_start():
    E = (5000.0, 300.0, 150.0, 60.0)
    true = structure(E, (0.35, 0.35, 0.40, 0.45), (150.0, 250.0, 300.0))
    bowl = engine_bowl(true, OFFSETS, 50.0)
    res = backcalculate(true.with_moduli([e * 30.0 for e in E]), OFFSETS, bowl, 50.0)
    assert res.start == "subgrade"
    np.testing.assert_allclose(res.moduli, E, rtol=1e-3)


def test_noisy_bowls_scatter_around_the_known_moduli_with_the_misfit_of_the_noise():
    E = np.array([5000.0, 300.0, 150.0, 60.0])
    true = structure(E, (0.35, 0.35, 0.40, 0.45), (150.0, 250.0, 300.0))
    bowl = engine_bowl(true, OFFSETS, 50.0)
    seed = true.with_moduli(E * np.array([0.4, 2.5, 0.5, 2.0]))
    rng = np.random.default_rng(15)
    fitted, rms, noise_rms = [], [], []
    for _ in range(10):
        noise = rng.uniform(-2.0, 2.0, bowl.size)
        res = backcalculate(seed, OFFSETS, bowl + noise, 50.0)
        assert res.converged
        fitted.append(res.moduli)
        rms.append(res.rms)
        noise_rms.append(100.0 * math.sqrt(np.mean((noise / (bowl + noise)) ** 2)))
    fitted = np.array(fitted)
    mean, sd = fitted.mean(axis=0), fitted.std(axis=0, ddof=1)
    assert np.all(sd > 0.0)
    assert np.all(np.abs(mean - E) <= 3.0 * sd), (mean, sd)
    # The known moduli leave exactly the noise as misfit; the fit can only do better, by about the
    # share of the sensors its four moduli absorb: E[rms^2] ~ (9 - 4) / 9 of the noise's.
    assert np.all(np.array(rms) <= np.array(noise_rms) * (1.0 + 1e-6))
    ratio = np.mean(np.square(rms)) / np.mean(np.square(noise_rms))
    assert 0.25 < ratio < 1.0


def test_bounds_hold_and_a_modulus_on_its_bound_is_flagged():
    E = (4000.0, 250.0, 60.0)
    true = structure(E, (0.35, 0.35, 0.45), (150.0, 300.0))
    bowl = engine_bowl(true, OFFSETS, 50.0)
    res = backcalculate(true.with_moduli([8000.0, 1000.0, 120.0]), OFFSETS, bowl, 50.0,
                        bounds={2: (400.0, 3000.0)})
    assert 400.0 <= res.moduli[1] < 400.0 * 1.02
    assert res.at_bound == (False, True, False)
    assert res.bounds[1] == (400.0, 3000.0)
    assert res.rms > 0.01
    assert "AT BOUND" in repr(res)


def test_fixed_layers_keep_their_modulus():
    E = (6000.0, 400.0, 150.0, 50.0)
    true = structure(E, (0.35, 0.35, 0.40, 0.45), (120.0, 200.0, 300.0))
    bowl = engine_bowl(true, OFFSETS, 40.0)
    res = backcalculate(true.with_moduli([6000.0, 1200.0, 60.0, 150.0]), OFFSETS, bowl, 40.0, fixed=(1,))
    assert res.moduli[0] == 6000.0 and res.fixed == (True, False, False, False)
    np.testing.assert_allclose(res.moduli, E, rtol=1e-3)
    wrong = backcalculate(true.with_moduli([12000.0, 400.0, 150.0, 50.0]), OFFSETS, bowl, 40.0, fixed=[1, 4])
    assert wrong.moduli[0] == 12000.0 and wrong.moduli[3] == 50.0
    assert wrong.rms > 0.01


def test_a_bowl_no_structure_matches_ends_on_a_bound_flagged():
    s = structure((4000.0, 250.0, 60.0), (0.35, 0.35, 0.45), (150.0, 300.0))
    for bowl in ([100.0] * len(OFFSETS), np.linspace(100.0, 300.0, len(OFFSETS))):  # flat; rising outward
        res = backcalculate(s, OFFSETS, bowl, 50.0)
        assert res.poor_fit and any(res.at_bound)
        assert "POOR FIT" in repr(res)


@pytest.mark.parametrize("change,message", [
    ({"deflections": [500.0, math.nan, None, math.nan, 300.0]}, "2 sensors with a reading and a positive weight for 3"),
    ({"deflections": [math.nan] * 5}, "no sensor has a reading"),
    ({"deflections": [500.0, 450.0, 400.0, math.inf, 300.0]}, "reading inf µm is not a positive"),
    ({"load": True}, "load must be a positive number, got True"),
    ({"fixed": True}, "fixed: True is not a layer number"),
    ({"fixed": (1, False)}, "fixed: False is not a layer number"),
    ({"bounds": {True: (10.0, 100.0)}}, "bounds: layer True is not a layer number"),
    ({"noise": 0.0}, "noise must be a positive number"),
    ({"temperature": 30.0}, "give both temperature and reference_temperature"),
    ({"temperature": 30.0, "reference_temperature": 20.0}, "needs a layer of material 'asphalt'"),
    ({"deflections": [500.0, 450.0, 400.0, 0.0, 300.0]}, "sensor 4 at 450 mm: reading 0 µm is not a positive"),
    ({"deflections": [500.0, 450.0, 400.0, 340.0, -3.0]}, "reading -3 µm is not a positive"),
    ({"deflections": [500.0, 450.0, 400.0]}, "3 deflections for 5 sensor offsets"),
    ({"offsets": [0.0, -200.0, 300.0, 450.0, 600.0]}, "offset -200 mm is not a distance"),
    ({"fixed": (1, 2, 3)}, "nothing to fit"),
    ({"fixed": (4,)}, "not a layer number 1..3"),
    ({"bounds": {1: (5000.0, 100.0)}}, "need 0 < lo < hi"),
    ({"bounds": [(1.0, 2.0)]}, "1 entries for 3 layers"),
    ({"shape": "square"}, "shape must be one of"),
    ({"method": "fast"}, "method must be"),
    ({"load": 0.0}, "load must be a positive number"),
    ({"weights": [1.0, 1.0, -1.0, 1.0, 1.0]}, "weights must be finite"),
    ({"weights": [1.0, 1.0, 0.0, 0.0, 0.0]}, "2 sensors with a reading and a positive weight for 3 unknowns"),
    ({"base_depth": "fit"}, "base_depth needs a rigid base"),
    ({"E": (4000.0, -250.0, 60.0)}, "layer 2: the seed modulus must be a positive number of MPa, got -250"),
    ({"base": "rigid-bonded", "base_depth": 300.0}, "base_depth 300 mm must lie below the top"),
    ({"base": "rigid-bonded", "base_depth": "fit", "base_depth_bounds": (200.0, 9000.0)},
     "base_depth_bounds: need top of the last layer"),
    ({"base": "rigid-bonded", "base_depth_bounds": (1000.0, 9000.0)}, "base_depth_bounds needs base_depth='fit'"),
])
def test_faulty_input_is_refused_with_a_clear_message(change, message):
    change = dict(change)
    E, base = change.pop("E", (4000.0, 250.0, 60.0)), change.pop("base", "halfspace")
    last_h = None if base == "halfspace" else 2000.0
    args = {"structure": structure(E, (0.35, 0.35, 0.45), (150.0, 300.0), base=base, last_h=last_h),
            "offsets": [0.0, 200.0, 300.0, 450.0, 600.0], "deflections": [500.0, 450.0, 400.0, 340.0, 300.0],
            "load": 50.0, **change}
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(".", r"\.")):
        backcalculate(**args)


def test_a_model_the_engine_refuses_raises_its_message():
    bad = structure((4000.0, 250.0, 60.0), (0.35, 0.7, 0.45), (150.0, 300.0))
    with pytest.raises(_core.InputError, match=r"^layer 2: Poisson's ratio 0\.7 must be at most 0\.5$"):
        backcalculate(bad, OFFSETS[:5], [500.0, 450.0, 400.0, 340.0, 300.0], 50.0)


def test_bowl_indices_at_40_kN():
    r = (0.0, 200.0, 300.0, 450.0, 600.0, 900.0, 1200.0)
    d = (500.0, 450.0, 400.0, 340.0, 300.0, 220.0, 170.0)
    idx = bowl_indices(r, d, 50.0)
    expected = {"D0_40kN": 400.0, "SCI": 80.0, "BDI": 80.0, "BCI": 64.0, "AREA": 150.0 * 2120.0 / 500.0}
    assert idx == pytest.approx(expected, rel=1e-12)
    # 305, 610 and 914 mm stand for 300, 600 and 900 in the differences; AREA integrates over the
    # actual spacing, 305/305/304 mm
    area = (305.0 * 900.0 + 305.0 * 700.0 + 304.0 * 520.0) / 2.0 / 500.0
    assert bowl_indices((0.0, 203.0, 305.0, 610.0, 914.0), (500.0, 450.0, 400.0, 300.0, 220.0), 40.0) == \
        pytest.approx({"D0_40kN": 500.0, "SCI": 100.0, "BDI": 100.0, "BCI": 80.0, "AREA": area})
    assert bowl_indices((0.0, 300.0, 600.0, 1200.0), (500.0, 400.0, 300.0, 100.0), 40.0)["BCI"] == \
        pytest.approx(100.0)
    assert math.isnan(bowl_indices((0.0, 300.0, 600.0), (500.0, 400.0, 300.0), 40.0)["BCI"])
    assert bowl_indices((0.0, 300.0, 600.0, 900.0), (500.0, 400.0, 300.0, 200.0), 80.0, reference=50.0)[
        "D0_50kN"] == pytest.approx(312.5)


@pytest.mark.parametrize("offsets,flat_area", [
    ((0.0, 300.0, 600.0, 900.0, 1200.0), 900.0),  # SI layout
    ((0.0, 305.0, 610.0, 914.0, 1219.0), 914.0),  # 0/12/24/36 in
    ((0.0, 203.0, 305.0, 457.0, 610.0, 914.0), 914.0),  # extra sensors do not enter AREA
])
def test_area_of_a_flat_bowl_is_its_last_offset_on_si_and_us_layouts(offsets, flat_area):
    assert bowl_indices(offsets, [100.0] * len(offsets), 40.0)["AREA"] == pytest.approx(flat_area, rel=1e-12)
    # a missing inner sensor is bridged by the trapezoid over its neighbours: still flat
    gap = [100.0] * len(offsets)
    gap[2] = math.nan
    assert bowl_indices(offsets, gap, 40.0)["AREA"] == pytest.approx(flat_area, rel=1e-12)
    # a missing outermost AREA sensor is interpolated from the sensors around it, if any lies beyond
    far = [100.0] * len(offsets)
    far[offsets.index(flat_area)] = math.nan
    got = bowl_indices(offsets, far, 40.0)["AREA"]
    assert got == pytest.approx(flat_area, abs=1.0) if offsets[-1] > flat_area else math.isnan(got)
    no_d0 = [math.nan] + [100.0] * (len(offsets) - 1)
    assert math.isnan(bowl_indices(offsets, no_d0, 40.0)["AREA"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a D0 of 0 has nothing to normalise by: NaN, no warning
        assert math.isnan(bowl_indices(offsets, [0.0] + [100.0] * (len(offsets) - 1), 40.0)["AREA"])


def test_survey_keeps_drop_order_the_measured_bowl_and_the_reason_of_a_failed_drop():
    E1, E2 = (4000.0, 250.0, 60.0), (7000.0, 150.0, 90.0)
    nu, h = (0.35, 0.35, 0.45), (150.0, 300.0)
    b1 = engine_bowl(structure(E1, nu, h), OFFSETS, 50.0)
    b2 = engine_bowl(structure(E2, nu, h), OFFSETS, 40.0)
    missing = b1.copy()
    missing[3] = math.nan
    rows = [(10.0, 50.0, b1), (20.0, 50.0, missing), (30.0, -1.0, b1), (40.0, 40.0, b2)]
    heads = [f"D{r:.0f}" for r in OFFSETS]
    table = pd.DataFrame([{"station": s, "load": P, **dict(zip(heads, b))} for s, P, b in rows])
    seed = structure((2000.0, 600.0, 150.0), nu, h)
    seen = []
    out = backcalculate_survey(table, seed, threads=2, progress=lambda done, total: seen.append((done, total)))
    assert list(out["station"]) == [10.0, 20.0, 30.0, 40.0]
    assert list(out.columns[:2 + len(heads) + 3]) == ["station", "load", *heads, "E1", "E2", "E3"]
    pd.testing.assert_frame_equal(out[table.columns], table)  # the measured bowl as read
    np.testing.assert_allclose(out.loc[0, ["E1", "E2", "E3"]].to_numpy(dtype=float), E1, rtol=1e-3)
    np.testing.assert_allclose(out.loc[3, ["E1", "E2", "E3"]].to_numpy(dtype=float), E2, rtol=1e-3)
    # the drop with a missing reading is fitted on the other eight sensors
    np.testing.assert_allclose(out.loc[1, ["E1", "E2", "E3"]].to_numpy(dtype=float), E1, rtol=1e-3)
    assert out.loc[1, "sensors_left_out"] == "D450" and out.loc[1, "sensors_used"] == 8
    assert out.loc[0, "sensors_left_out"] == "" and out.loc[0, "sensors_used"] == 9
    assert out.loc[1, "D450_computed"] == pytest.approx(b1[3], rel=1e-3) and math.isnan(out.loc[1, "D450_residual"])
    idx = ["D0_40kN", "SCI", "BDI", "BCI", "AREA"]
    assert np.isfinite(out.loc[1, idx].to_numpy(dtype=float)).all()
    computed = out.loc[3, [f"{c}_computed" for c in heads]].to_numpy(dtype=float)
    np.testing.assert_allclose(computed, b2, rtol=1e-4)
    np.testing.assert_allclose(out.loc[3, [f"{c}_residual" for c in heads]].to_numpy(dtype=float), computed - b2)
    assert "load must be a positive number" in out.loc[2, "error"]
    assert out.loc[0, "error"] == "" and out.loc[3, "error"] == ""
    assert out[["E1", "E2", "E3", "rms"]].iloc[2].isna().all() and out.loc[2, "review"]
    assert out.loc[0, "D0_40kN"] == pytest.approx(bowl_indices(OFFSETS, b1, 50.0)["D0_40kN"])
    assert out.attrs["units"]["E1"] == "MPa" and out.attrs["units"]["rms"] == "%"
    assert out.attrs["units"]["D0"] == "µm" and out.attrs["units"]["D0_computed"] == "µm"
    assert seen[-1] == (4, 4) and len(seen) == 4


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_survey_on_processes_and_on_a_dask_client_gives_the_thread_results():
    nu, h = (0.35, 0.35, 0.45), (150.0, 300.0)
    bowls = [engine_bowl(structure(E, nu, h), OFFSETS, 50.0) for E in ((4000.0, 250.0, 60.0), (3000.0, 500.0, 45.0))]
    table = pd.DataFrame([{"load": 50.0, **{f"D{r:.0f}": v for r, v in zip(OFFSETS, b)}} for b in bowls])
    seed = structure((2000.0, 600.0, 150.0), nu, h)
    ref = backcalculate_survey(table, seed, threads=1)
    pd.testing.assert_frame_equal(backcalculate_survey(table, seed, processes=2), ref)
    distributed = pytest.importorskip("dask.distributed")
    # scheduler and worker in this process; their HTTP servers listen on the loopback only
    with distributed.LocalCluster(processes=False, n_workers=1, threads_per_worker=2,
                                  dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster) as client:
        pd.testing.assert_frame_equal(backcalculate_survey(table, seed, client=client), ref)


def test_survey_refuses_a_faulty_table_structure_or_option_before_fitting():
    seed = structure((2000.0, 600.0, 150.0), (0.35, 0.35, 0.45), (150.0, 300.0))
    table = pd.DataFrame({"load": [50.0], "D0": [500.0], "D300": [400.0], "D900": [200.0]})
    with pytest.raises(ValueError, match="no deflection columns"):
        backcalculate_survey(table.rename(columns={"D0": "geo1", "D300": "geo2", "D900": "geo3"}), seed)
    with pytest.raises(ValueError, match="no column 'P'"):
        backcalculate_survey(table, seed, load_column="P")
    with pytest.raises(TypeError, match="unknown option 'radious'"):
        backcalculate_survey(table, seed, radious=150.0)
    with pytest.raises(ValueError, match="at most one of threads, processes and client"):
        backcalculate_survey(table, seed, threads=2, processes=2)
    with pytest.raises(ValueError, match="not a layer number"):
        backcalculate_survey(table, seed, fixed=(7,))
    with pytest.raises(_core.InputError):
        backcalculate_survey(table, structure((2000.0, 600.0, 150.0), (0.35, 0.35, 0.9), (150.0, 300.0)))


def run_cli(args, cwd):
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(layered.__file__)))
    env = dict(os.environ, PYTHONPATH=package_root + os.pathsep + os.environ.get("PYTHONPATH", ""))
    return subprocess.run([sys.executable, "-m", "layered", "backcalc", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_command_line_writes_moduli_and_misfits(tmp_path):
    E, nu, h = (4000.0, 250.0, 60.0), (0.35, 0.35, 0.45), (150.0, 300.0)
    bowl = engine_bowl(structure(E, nu, h), OFFSETS, 50.0)
    cells = ",".join(f"{v:.6f}" for v in bowl)
    head = ",".join(f"D{r:.0f}" for r in OFFSETS)
    (tmp_path / "survey.csv").write_text(f"station,load,{head}\n0.10,50,{cells}\n0.20,50,{cells}\n")
    settings = {"layers": [{"E": 2000, "nu": 0.35, "h": 150}, {"E": 600, "nu": 0.35, "h": 300, "bounds": [50, 3000]},
                       {"E": 150, "nu": 0.45}]}
    (tmp_path / "structure.json").write_text(json.dumps(settings))
    done = run_cli(["survey.csv", "--structure", "structure.json", "-o", "out.csv", "--threads", "2"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "" and "\r" not in done.stderr  # no bar when standard error is not a terminal
    out = pd.read_csv(tmp_path / "out.csv", keep_default_na=False)
    assert list(out["station"]) == [0.1, 0.2] and list(out["error"]) == ["", ""]
    np.testing.assert_allclose(out[["E1", "E2", "E3"]].to_numpy(dtype=float), [E, E], rtol=1e-3)

    assert (tmp_path / "out.csv").stat().st_mode & 0o777 == 0o666 & ~current_umask()

    layer3 = {"E": 150, "nu": 0.45}
    bad_files = [
        ({"layers": [settings["layers"][0], {"E": "soft"}]}, "bad.json: layer 2: E must be a number"),
        ({"layers": [*settings["layers"][:2], {**layer3, "fixed": "no"}]},
         'bad.json: layer 3: "fixed" must be true or false'),
        ({**settings, "weights": {"D1800": "half"}}, "bad.json: weights['D1800'] must be a number"),
        ({**settings, "weights": {"D1800": None}}, "bad.json: weights['D1800'] must be a number"),
    ]
    for text, message in bad_files:
        (tmp_path / "bad.json").write_text(json.dumps(text))
        bad = run_cli(["survey.csv", "--structure", "bad.json", "-o", "bad.csv"], tmp_path)
        assert bad.returncode == 1 and message in bad.stderr, (text, bad.stderr)
        assert not (tmp_path / "bad.csv").exists()
    missing = run_cli(["nowhere.csv", "--structure", "structure.json"], tmp_path)
    assert missing.returncode == 2 and "cannot read nowhere.csv" in missing.stderr


def test_shipped_example_survey_fits_every_drop_and_finds_the_soft_spot():
    from layered.__main__ import _read_structure

    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "backcalc")
    seed, options, weights = _read_structure(os.path.join(folder, "structure.json"))
    table = pd.read_csv(os.path.join(folder, "survey.csv"))
    out = backcalculate_survey(table, seed, threads=2, **options)
    assert (out["error"] == "").all() and out["converged"].all() and (out["rms"] < 1.0).all()
    assert out["E4"].idxmin() == 7 and weights == {}


def test_bowl_fit_plot_draws_both_bowls_and_the_residuals():
    E, nu, h = (4000.0, 250.0, 60.0), (0.35, 0.35, 0.45), (150.0, 300.0)
    s = structure(E, nu, h)
    bowl = engine_bowl(s, OFFSETS, 50.0) + np.linspace(-2.0, 2.0, len(OFFSETS))
    fig = bowl_fit(backcalculate(s, OFFSETS, bowl, 50.0))
    top, bottom = fig.axes[:2]
    assert top.get_ylabel() == "deflection (µm)" and "(mm)" in bottom.get_xlabel()
    assert top.get_ylim()[0] > top.get_ylim()[1]  # deflections grow downward
    assert len(bottom.patches) == len(OFFSETS)
    fig.savefig(io.BytesIO(), format="png")


@needs_rigid_base
@pytest.mark.parametrize("base", ["rigid-bonded", "rigid-smooth"])
def test_rigid_base_round_trip_and_fitted_depth(base):
    E, nu, h = (5000.0, 300.0, 80.0), (0.35, 0.35, 0.45), (150.0, 250.0)
    true = structure(E, nu, h, base=base, last_h=2600.0)  # base 3 m deep
    bowl = engine_bowl(true, OFFSETS, 50.0)
    seed = structure((2000.0, 900.0, 200.0), nu, h, base=base, last_h=2600.0)
    res = backcalculate(seed, OFFSETS, bowl, 50.0)
    np.testing.assert_allclose(res.moduli, E, rtol=1e-3)
    assert res.base_depth == pytest.approx(3000.0) and res.rms < 0.01
    deep = structure((2000.0, 900.0, 200.0), nu, h, base=base, last_h=5600.0)
    fit = backcalculate(deep, OFFSETS, bowl, 50.0, base_depth="fit", base_depth_bounds=(1000.0, 12000.0))
    assert fit.base_depth == pytest.approx(3000.0, rel=1e-3)
    np.testing.assert_allclose(fit.moduli, E, rtol=1e-3)
    assert fit.structure.layers[-1].h == pytest.approx(2600.0, rel=2e-3)


@needs_rigid_base
def test_ignoring_a_rigid_base_overestimates_the_subgrade():
    E, nu, h = (5000.0, 300.0, 80.0), (0.35, 0.35, 0.45), (150.0, 250.0)
    bowl = engine_bowl(structure(E, nu, h, base="rigid-bonded", last_h=2000.0), OFFSETS, 50.0)
    res = backcalculate(structure(E, nu, h), OFFSETS, bowl, 50.0)
    assert res.moduli[-1] > 1.1 * E[-1]


# --- practice: review, uncertainty, stiff layer, thickness and temperature per drop, stray columns, files

MATERIALS = ("asphalt", "granular", "granular", "subgrade")
SOUND = (5000.0, 300.0, 150.0, 60.0)  # MPa: asphalt, base, subbase, subgrade
SOUND_H = (150.0, 250.0, 300.0)
SOUND_NU = (0.35, 0.35, 0.40, 0.45)


def with_materials(E, h=SOUND_H, nu=SOUND_NU, materials=MATERIALS):
    layers = [Layer(E=e, nu=v, h=t, material=m) for e, v, t, m in zip(E, nu, h, materials)]
    layers.append(Layer(E=E[-1], nu=nu[-1], material=materials[-1]))
    return Structure(layers)


def test_review_flags_impossible_and_irregular_bowls_and_passes_a_sound_one():
    true = with_materials(SOUND)
    seed = with_materials((2000.0, 900.0, 50.0, 150.0))
    bowl = engine_bowl(true, OFFSETS, 50.0)
    rng = np.random.default_rng(4)
    for _ in range(3):  # a sound pavement read with 2 µm of noise
        res = backcalculate(seed, OFFSETS, bowl + rng.uniform(-2.0, 2.0, bowl.size), 50.0)
        assert not res.review and res.review_reasons == (), res.review_reasons
        assert res.bounds[0] == layered.backcalc.MATERIAL_RANGES["asphalt"]
    flat = backcalculate(seed, OFFSETS, [100.0] * len(OFFSETS), 50.0)
    assert flat.review and any("on a bound" in r for r in flat.review_reasons) and "REVIEW" in repr(flat)
    for sensor, factor in ((6, 1.15), (8, 0.7)):  # a far sensor reading high; the last one reading low
        broken = bowl.copy()
        broken[sensor] *= factor
        res = backcalculate(seed, OFFSETS, broken, 50.0)
        where = f"D at {OFFSETS[sensor]:g} mm"
        assert any(where in r and "off its neighbours' trend" in r for r in res.review_reasons), res.review_reasons
    rising = bowl.copy()
    rising[1] = rising[0] * 1.1  # D200 > D0
    res = backcalculate(seed, OFFSETS, rising, 50.0)
    assert any("D at 200 mm" in r and "exceeds D at 0 mm" in r for r in res.review_reasons)
    # two thin layers alike in stiffness: the bowl fixes their sum, not each
    thin = Structure([Layer(4000.0, 0.35, 150.0), Layer(300.0, 0.35, 100.0), Layer(300.0, 0.35, 100.0),
                      Layer(150.0, 0.4, 200.0), Layer(60.0, 0.45)])
    res = backcalculate(thin.with_moduli([3000.0, 400.0, 200.0, 100.0, 80.0]), OFFSETS,
                        engine_bowl(thin, OFFSETS, 50.0), 50.0)
    assert res.rms < 0.01 and any(r.startswith("E3 ill-determined (known to a factor of") for r in res.review_reasons)
    assert res.correlation[1, 2] < -0.9
    # seven 40 mm layers under a smooth bowl: the middle ones are not fixed at all (ln E's standard
    # error beyond exp's range), which is said in words, not an OverflowError
    stack = Structure([Layer(1000.0 + 50.0 * i, 0.35, 40.0) for i in range(7)] + [Layer(80.0, 0.45)])
    r = np.arange(19) * 100.0
    res = backcalculate(stack, r, 400.0 / np.sqrt(1.0 + (r / 300.0) ** 2) + 1.0, 50.0)
    assert res.review and any(re.fullmatch(r"E\d ill-determined \(undetermined\)", x) for x in res.review_reasons)
    # a stiff asphalt fitted within wide bounds the user gave is still outside its material's range
    hard = engine_bowl(with_materials((90000.0, 300.0, 150.0, 60.0)), OFFSETS, 50.0)
    res = backcalculate(seed, OFFSETS, hard, 50.0, bounds={1: (100.0, 200000.0)})
    assert res.moduli[0] == pytest.approx(90000.0, rel=1e-2)
    assert any("E1" in r and "outside the asphalt range" in r for r in res.review_reasons)


def test_standard_errors_match_the_scatter_of_fits_to_noisy_bowls():
    true = with_materials(SOUND)
    bowl = engine_bowl(true, OFFSETS, 50.0)
    ref = backcalculate(true, OFFSETS, bowl, 50.0, noise=2.0)
    rng = np.random.default_rng(11)
    fits = np.array([backcalculate(true, OFFSETS, bowl + rng.normal(0.0, 2.0, bowl.size), 50.0).moduli
                     for _ in range(40)])
    spread = np.log(fits).std(axis=0, ddof=1)
    predicted = np.array(ref.std_errors) / np.array(ref.moduli)
    # 40 draws fix a standard deviation to about +-11 % (1 sigma); linearisation adds a little
    np.testing.assert_allclose(spread, predicted, rtol=0.35)
    empirical = np.corrcoef(np.log(fits[:, 1]), np.log(fits[:, 2]))[0, 1]
    assert ref.correlation[1, 2] < -0.8 and abs(empirical - ref.correlation[1, 2]) < 0.15
    assert backcalculate(true, OFFSETS, bowl, 50.0, noise=4.0).std_errors == pytest.approx(
        [2.0 * s for s in ref.std_errors], rel=1e-9)
    assert ref.strongest_correlation()[:2] == (2, 3) and "strongest correlation: E2 with E3" in repr(ref)
    assert "std error (2 µm noise)" in repr(ref)


@needs_rigid_base
def test_stiff_layer_depth_is_estimated_from_the_bowl_and_starts_the_depth_fit():
    from layered.backcalc import stiff_layer_depth

    E, nu, h = (5000.0, 300.0, 80.0), (0.35, 0.35, 0.45), (150.0, 250.0)
    for depth in (2000.0, 3000.0, 5000.0):
        bowl = engine_bowl(structure(E, nu, h, base="rigid-bonded", last_h=depth - 400.0), OFFSETS, 50.0)
        est = stiff_layer_depth(OFFSETS, bowl)
        assert est == pytest.approx(depth, rel=0.4), (depth, est)
        seed = structure((2000.0, 900.0, 200.0), nu, h, base="rigid-bonded", last_h=9000.0)
        fit = backcalculate(seed, OFFSETS, bowl, 50.0, base_depth="fit")
        assert fit.stiff_layer_depth == pytest.approx(est) and fit.base_depth == pytest.approx(depth, rel=1e-3)
        assert fit.base_depth_std_error is not None and fit.base_depth_std_error < 0.2 * depth
    on_halfspace = engine_bowl(structure(E, nu, h), OFFSETS, 50.0)
    assert stiff_layer_depth(OFFSETS, on_halfspace) is None


def survey_of(rows, offsets=OFFSETS):
    return pd.DataFrame([{**extra, **{f"D{r:g}": v for r, v in zip(offsets, b)}} for extra, b in rows])


def test_per_drop_thicknesses_recover_each_drops_moduli():
    drops = [((4000.0, 250.0, 60.0), (120.0, 250.0)), ((6000.0, 400.0, 90.0), (180.0, 350.0)),
             ((3000.0, 150.0, 45.0), (90.0, 200.0)), ((5000.0, 300.0, 70.0), (150.0, 300.0))]
    nu = (0.35, 0.35, 0.45)
    rows = [({"station": k, "load": 50.0, "h1": h[0], "h2": h[1]}, engine_bowl(structure(E, nu, h), OFFSETS, 50.0))
            for k, (E, h) in enumerate(drops)]
    seed = structure((2000.0, 600.0, 150.0), nu, (150.0, 300.0))
    out = backcalculate_survey(survey_of(rows), seed, threads=2)
    np.testing.assert_allclose(out[["E1", "E2", "E3"]].to_numpy(dtype=float), [E for E, _ in drops], rtol=5e-3)
    # an empty thickness keeps the structure's
    blank = survey_of([({"load": 50.0, "h1": math.nan}, rows[3][1])])
    np.testing.assert_allclose(backcalculate_survey(blank, seed, threads=1)[["E1", "E2", "E3"]].iloc[0], drops[3][0],
                               rtol=5e-3)
    with pytest.raises(ValueError, match="no layer 3 of given thickness"):
        backcalculate_survey(survey_of([({"load": 50.0, "h3": 100.0}, rows[0][1])]), seed)


def test_asphalt_moduli_at_a_reference_temperature():
    from layered._plausible import asphalt_at_reference

    # Chen et al. (2000): E(Tr) = E(T) ((1.8 T + 32) / (1.8 Tr + 32))^2.4462
    assert asphalt_at_reference(1000.0, 30.0, 20.0) == pytest.approx(1000.0 * (86.0 / 68.0) ** 2.4462)
    assert asphalt_at_reference(1000.0, 25.0, 25.0) == 1000.0
    s = Structure([Layer(4000.0, 0.35, 150.0, material="asphalt"), Layer(250.0, 0.35, 300.0, material="granular"),
                   Layer(60.0, 0.45, material="subgrade")])
    bowl = engine_bowl(s, OFFSETS, 50.0)
    table = survey_of([({"load": 50.0, "temperature": t}, bowl) for t in (30.0, 20.0, math.nan)])
    out = backcalculate_survey(table, s, reference_temperature=20.0, threads=1)
    assert out.loc[0, "E1_ref"] == pytest.approx(asphalt_at_reference(out.loc[0, "E1"], 30.0, 20.0))
    assert out.loc[1, "E1_ref"] == pytest.approx(out.loc[1, "E1"]) and math.isnan(out.loc[2, "E1_ref"])
    assert "E2_ref" not in out.columns and out.attrs["reference_temperature"] == 20.0
    res = backcalculate(s, OFFSETS, bowl, 50.0, temperature=30.0, reference_temperature=20.0)
    assert res.moduli_at_reference[1:] == res.moduli[1:] and "at 20 C (asphalt at 30 C" in repr(res)
    with pytest.raises(ValueError, match="needs the asphalt temperature column 'T_ac'"):
        backcalculate_survey(table, s, reference_temperature=20.0, temperature_column="T_ac")
    with pytest.raises(ValueError, match="row 1: temperature 95 C is outside"):
        backcalculate_survey(table.assign(temperature=[95.0, 20.0, 20.0]), s, reference_temperature=20.0)


@pytest.mark.parametrize("name, stray", [
    ("D200mm", True), ("D_200", True), ("D-200", True), ("D 200", True), ("Defl200", True),
    ("Def_200", True), ("DF200", True), ("df200", True), ("D200_mm", True), ("D200(um)", True),
    ("D200 (µm)", True), ("DEFL 200", True), ("Deflection 200", True), ("D12in", True),
    ("D200_computed", False), ("D200_residual", False), ("D0_40kN", False), ("SCI", False),
    ("station", False), ("h1", False), ("load", False), ("drop", False), ("Date", False),
])
def test_a_column_that_looks_like_a_sensor_is_named(name, stray):
    from layered._bowl_shape import stray_sensor_columns

    assert stray_sensor_columns(["D0", "D300", name], ["D0", "D300"]) == ([name] if stray else [])


def test_survey_sensors_left_out_stray_columns_and_a_column_map():
    s = structure((4000.0, 250.0, 60.0), (0.35, 0.35, 0.45), (150.0, 300.0))
    bowl = engine_bowl(s, OFFSETS, 50.0)
    seed = s.with_moduli([2000.0, 600.0, 150.0])
    table = survey_of([({"load": 50.0}, bowl)])
    stray = table.rename(columns={"D450": "D450mm"})
    with pytest.warns(UserWarning, match="'D450mm' looks like a deflection sensor"):
        out = backcalculate_survey(stray, seed, threads=1)
    assert out.loc[0, "sensors_used"] == 8 and "D450mm" in out.columns
    # weight 0 leaves the sensor out, its bowl still computed
    weights = [1.0] * len(OFFSETS)
    weights[-1] = 0.0
    out = backcalculate_survey(table, seed, threads=1, weights=weights)
    assert out.loc[0, "sensors_left_out"] == "D1800" and out.loc[0, "D1800_computed"] == pytest.approx(bowl[-1], rel=1e-3)
    geo = {f"geo{k}": r for k, r in enumerate(OFFSETS)}
    mapped = pd.DataFrame([{"P": 50.0, **{g: v for g, v in zip(geo, bowl)}}])
    out = backcalculate_survey(mapped, seed, columns=geo, load_column="P", threads=1)
    np.testing.assert_allclose(out[["E1", "E2", "E3"]].iloc[0], (4000.0, 250.0, 60.0), rtol=1e-3)
    assert "geo3_computed" in out.columns
    # a cell that holds text is no missing reading: the drop is not fitted, and says why
    text = pd.concat([table, table], ignore_index=True).astype(object)
    text.loc[1, "D300"] = "4O0"
    out = backcalculate_survey(text, seed, threads=1)
    assert out.loc[0, "error"] == "" and out.loc[1, "error"] == "ValueError: D300: '4O0' is not a number"
    numbered = table.rename(columns={f"D{r:g}": f"D{k}" for k, r in enumerate(OFFSETS, 1)})
    with pytest.raises(ValueError, match="columns D1, D2, D3, .* would be sensors at 1, 2, 3"):
        backcalculate_survey(numbered, seed)
    twice = pd.concat([table, table[["D200"]]], axis=1)
    with pytest.raises(ValueError, match="'D200' appears twice"):
        backcalculate_survey(twice, seed)
    with pytest.raises(ValueError, match="'D200' appears twice"):
        backcalculate_survey(table.assign(**{"D200.1": table["D200"]}), seed)


SHIPPED_PDDX = os.path.join(os.path.dirname(os.path.abspath(layered.__file__)), "data", "survey.pddx")


def test_pddx_file_reads_into_the_survey_and_refuses_what_it_cannot_read(tmp_path):
    from layered.fwd_files import read_pddx

    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "backcalc")
    table = read_pddx(SHIPPED_PDDX)
    assert list(table.columns[:4]) == ["station", "drop", "load", "temperature"] and len(table) == 6
    assert table.attrs["radius"] == 150.0 and math.isnan(table.loc[3, "D450"])
    csv = pd.read_csv(os.path.join(folder, "survey.csv"))
    np.testing.assert_allclose(table.loc[[0, 1, 2, 4, 5], "D200"], csv.loc[[0, 1, 2, 4, 5], "D200"])
    us = tmp_path / "us.pddx"
    us.write_text("[PDDX]\nVersion = 1.0\n[Session]\nUnits = US\n[Device]\nPlateRadius = 5.9\n"
                  "[Sensors]\nOffset1 = 0\nOffset2 = 12\n[Station 1]\nStation = 10+00\nAsphaltTemperature = 68\n"
                  "Drop1 = 9000, 15.0, 10.0\n")
    t = read_pddx(us)
    assert list(t.columns) == ["station", "drop", "load", "temperature", "D0", "D304.8"]
    assert t.loc[0, "load"] == pytest.approx(40.034, rel=1e-4) and t.loc[0, "D0"] == pytest.approx(381.0)
    assert t.loc[0, "temperature"] == pytest.approx(20.0) and t.loc[0, "station"] == "10+00"
    for text, message in [(us.read_text().replace("Drop1 = 9000, 15.0, 10.0", "Drop1 = 9000, 15.0"),
                           "Drop1: 2 fields, expected the load and 2 deflections"),
                          (us.read_text() + "Drop1 = 9000, 1, 1\n", "not a PDDX file"),
                          (us.read_text().replace("= 12", "= twelve"), "Offset2: 'twelve' is not a number"),
                          (us.read_text().replace("[Device]", "[Dev]"), "no [Device] section")]:
        bad = tmp_path / "bad.pddx"
        bad.write_text(text)
        with pytest.raises(ValueError, match=re.escape(message)):
            read_pddx(bad)
    with pytest.raises(ValueError, match="a device, not a PDDX file"):
        read_pddx("/dev/zero")


def test_command_line_refuses_mixed_tables_and_reads_pddx(tmp_path):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "backcalc")
    head = "station,load,D0,D200,D200,D300\n1,50,300,250,250,200\n"
    ragged = "station,load,D0,D200,D300,D450\n1,50,300,250,240,200,100\n2,50,300,250,240,200\n"
    for name, text, message in [("dup.csv", head, "column 'D200' appears twice in the header"),
                                ("ragged.csv", ragged, "line 2: 7 fields, the header has 6"),
                                ("/dev/zero", None, "/dev/zero: a device, not a CSV table")]:
        if text is not None:
            (tmp_path / name).write_text(text)
        done = run_cli([name, "--structure", os.path.join(folder, "structure.json"), "-o", "out.csv"], tmp_path)
        assert done.returncode == 1 and message in done.stderr, done.stderr
        assert not (tmp_path / "out.csv").exists()
    done = run_cli([SHIPPED_PDDX, "--structure", os.path.join(folder, "structure.json"),
                    "-o", "out.csv", "--threads", "2", "--reference-temperature", "20"], tmp_path)
    assert done.returncode == 0, done.stderr
    out = pd.read_csv(tmp_path / "out.csv", keep_default_na=False)
    assert out.loc[0, "E1_ref"] < out.loc[0, "E1"] and out.loc[5, "E1_ref"] > out.loc[5, "E1"]  # 18.5 and 26 C
    assert len(out) == 6 and out.loc[3, "sensors_left_out"] == "D450" and (out["error"] == "").all()
    assert {"D0", "D0_computed", "D0_residual", "D0_40kN", "E1_se", "review"} <= set(out.columns)
