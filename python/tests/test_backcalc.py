"""Backcalculation of layer moduli: round trips through the precise engine, noise, bounds, fixed
layers, refused readings, unmatched bowls, bowl indices, surveys, the command line and the plot."""

import io
import json
import math
import os
import subprocess
import sys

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
    ({"deflections": [500.0, math.nan, 400.0, 340.0, 300.0]}, "sensor 2 at 200 mm: missing reading"),
    ({"deflections": [500.0, 450.0, None, 340.0, 300.0]}, "sensor 3 at 300 mm: missing reading"),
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
    ({"weights": [1.0, 1.0, 0.0, 0.0, 0.0]}, "2 sensors of positive weight for 3 unknowns"),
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
    expected = {"D0": 400.0, "SCI": 80.0, "BDI": 80.0, "BCI": 64.0, "AREA": 150.0 * 2120.0 / 500.0}
    assert idx == pytest.approx(expected, rel=1e-12)
    # 305, 610 and 914 mm stand for 300, 600 and 900; without a sensor near 900 the bowl is interpolated
    assert bowl_indices((0.0, 203.0, 305.0, 610.0, 914.0), (500.0, 450.0, 400.0, 300.0, 220.0), 40.0) == \
        pytest.approx({"D0": 500.0, "SCI": 100.0, "BDI": 100.0, "BCI": 80.0, "AREA": 636.0})
    assert bowl_indices((0.0, 300.0, 600.0, 1200.0), (500.0, 400.0, 300.0, 100.0), 40.0)["BCI"] == \
        pytest.approx(100.0)
    assert bowl_indices((0.0, 300.0, 600.0, 900.0), (100.0,) * 4, 80.0)["AREA"] == pytest.approx(900.0)
    assert math.isnan(bowl_indices((0.0, 300.0, 600.0), (500.0, 400.0, 300.0), 40.0)["BCI"])


def test_survey_keeps_drop_order_and_the_reason_of_a_failed_drop():
    E1, E2 = (4000.0, 250.0, 60.0), (7000.0, 150.0, 90.0)
    nu, h = (0.35, 0.35, 0.45), (150.0, 300.0)
    b1 = engine_bowl(structure(E1, nu, h), OFFSETS, 50.0)
    b2 = engine_bowl(structure(E2, nu, h), OFFSETS, 40.0)
    missing = b1.copy()
    missing[3] = math.nan
    rows = [(10.0, 50.0, b1), (20.0, 50.0, missing), (30.0, -1.0, b1), (40.0, 40.0, b2)]
    table = pd.DataFrame([{"station": s, "load": P, **{f"D{r:.0f}": v for r, v in zip(OFFSETS, b)}}
                          for s, P, b in rows])
    seed = structure((2000.0, 600.0, 150.0), nu, h)
    seen = []
    out = backcalculate_survey(table, seed, threads=2, progress=lambda done, total: seen.append((done, total)))
    assert list(out["station"]) == [10.0, 20.0, 30.0, 40.0]
    assert list(out.columns[:5]) == ["station", "load", "E1", "E2", "E3"]
    np.testing.assert_allclose(out.loc[0, ["E1", "E2", "E3"]].to_numpy(dtype=float), E1, rtol=1e-3)
    np.testing.assert_allclose(out.loc[3, ["E1", "E2", "E3"]].to_numpy(dtype=float), E2, rtol=1e-3)
    assert out.loc[1, "error"] == "ValueError: sensor 4 at 450 mm: missing reading"
    assert "load must be a positive number" in out.loc[2, "error"]
    assert out.loc[0, "error"] == "" and out.loc[3, "error"] == ""
    assert out[["E1", "E2", "E3", "rms"]].iloc[1:3].isna().all().all()
    assert out.loc[0, "D0"] == pytest.approx(bowl_indices(OFFSETS, b1, 50.0)["D0"])
    assert out.attrs["units"]["E1"] == "MPa" and out.attrs["units"]["rms"] == "%"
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
