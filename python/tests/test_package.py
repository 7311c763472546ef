"""The package as a user meets it: the default method, coordinates as given, the engine layer's
names, strains in microstrain, the inputs as frames."""

import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pint
import pytest

import layered as ly
from layered import _core, _engine

S = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])


def _model():
    return ly.Model(S, ly.dual(25, 0.7, 340), ly.grid([0, 170, 1150], [0, 0.1, 200], [0, 0.3, 150, 449.9], S))


def test_every_entry_is_precise_by_default():
    m = _model()
    r = ly.analyse(m)
    assert r.attrs["method"] == "precise"
    pd.testing.assert_frame_equal(r, ly.analyse(m, method="precise"), check_exact=True)
    assert not r.equals(ly.analyse(m, method="original"))
    s = ly.study([m])
    assert s.attrs["method"] == "precise"
    assert s.drop(columns="case").to_numpy().tobytes() == r.to_numpy().tobytes()


def test_coordinates_are_the_values_given():
    m = _model()
    for r in (ly.analyse(m), ly.analyse(m, method="original"), ly.study([m]).drop(columns="case")):
        assert (r[["x", "y", "z"]].to_numpy() == m.points[["x", "y", "z"]].to_numpy()).all()
        assert len(r[r.x == 1150]) == 12 and len(r[r.z == 0.3]) == 9 and len(r[r.y == 0.1]) == 12


def test_column_names_and_choices_are_the_cores():
    assert ly.CSV_COLUMNS == tuple(_core.VALUE_COLUMNS)
    assert ly.PRINCIPAL_COLUMNS == tuple(_core.PRINCIPAL_COLUMNS)
    assert len(ly.COLUMNS) == 22 + 1 + 43 and len(set(ly.COLUMNS)) == len(ly.COLUMNS)
    assert _engine.METHODS[0] == "precise" and set(_engine.METHODS) == {"precise", "original"}
    assert ly.model.SHAPE_CODES == {"rigid": 1, "parabolic": 2, "uniform": 3}


def test_strains_in_microstrain_on_request():
    m = _model()
    plain, micro = ly.analyse(m), ly.analyse(m, strain_unit="micro")
    strains = list(_engine.STRAIN_COLUMNS)
    assert (micro[strains].to_numpy() == plain[strains].to_numpy() * 1e6).all()
    others = [c for c in plain.columns if c not in strains]
    assert micro[others].equals(plain[others])
    assert micro.attrs["units"]["exx"] == "µε" and micro.attrs["units"]["sxx"] == "MPa"
    assert plain.attrs["units"]["exx"] == "-"
    s = ly.study([m], strain_unit="micro")
    assert (s["e1"].to_numpy() == micro["e1"].to_numpy()).all()
    with pytest.raises(ValueError, match="strain_unit"):
        ly.analyse(m, strain_unit="percent")


def test_inputs_as_frames():
    s = ly.Structure([ly.Layer(3000, 0.35, 150, material="asphalt"), ly.Layer(300, 0.4, 300),
                      ly.Layer(50, 0.45)])
    f = s.frame
    assert f["layer"].tolist() == [1, 2, 3] and f["top"].tolist() == [0.0, 150.0, 450.0]
    assert f["E"].tolist() == [3000.0, 300.0, 50.0] and np.isnan(f["h"].iloc[2])
    assert f["material"].tolist() == ["asphalt", None, None] and f.attrs["units"]["E"] == "MPa"
    m = ly.Model(s, ly.dual(25, 0.7, 340), [(1, 0, 0, 0)])
    loads = m.loads_frame
    assert loads["x"].tolist() == [-170.0, 170.0] and np.allclose(loads["p"], 0.7)
    assert loads.attrs["units"]["P"] == "kN"
    assert m.points_frame.attrs["units"]["z"] == "mm" and "units" not in m.points.attrs
    assert ly.critical is ly.design.critical and "critical" in ly.__all__


# ----------------------------------------------------------------------------------------------
# Units

U = pint.UnitRegistry()


def test_quantities_in_us_units_give_the_si_models_numbers():
    # 6 in of asphalt (500 ksi) on 12 in of base (40000 psi) on a 7 ksi subgrade; 9 kip duals at
    # 100 psi, 13.5 in apart; depths off the interfaces.
    inch, ksi = U.inch, U.ksi
    us_s = ly.Structure([ly.Layer(500 * ksi, 0.35, 6 * inch), ly.Layer(40000 * U.psi, 0.4, 1 * U.ft),
                         ly.Layer(7 * ksi, 0.45)])
    us = ly.Model(us_s, ly.dual(9 * U.kip, 100 * U.psi, 13.5 * inch, y=2 * inch),
                  ly.grid([0, 6.75] * inch, [0 * inch, 2 * inch], [0, 3, 10, 24] * inch, us_s))
    mpa, mm = 6.894757293168361e-3, 25.4  # MPa per psi, mm per inch
    si_s = ly.Structure([ly.Layer(500e3 * mpa, 0.35, 6 * mm), ly.Layer(40000 * mpa, 0.4, 12 * mm),
                         ly.Layer(7e3 * mpa, 0.45)])
    si = ly.Model(si_s, ly.dual(9 * 4.4482216152605, 100 * mpa, 13.5 * mm, y=2 * mm),
                  ly.grid([0, 6.75 * mm], [0, 2 * mm], [0, 3 * mm, 10 * mm, 24 * mm], si_s))
    a, b = ly.analyse(si), ly.analyse(us)
    assert (a.layer.to_numpy() == b.layer.to_numpy()).all() and len(a) == 16
    np.testing.assert_allclose(b.drop(columns="layer").to_numpy(), a.drop(columns="layer").to_numpy(),
                               rtol=1e-11, atol=1e-13)
    with pytest.raises(ValueError, match=r"Layer\.E: 3 inch is no stress"):
        ly.Layer(3 * U.inch, 0.35, 150)
    with pytest.raises(ValueError, match=r"Load\.P: .* is no force"):
        ly.Load(P=25 * U.MPa, a=150)


@pytest.mark.parametrize("thicknesses, z", [
    ([6 * U.inch, 12 * U.inch], [6 * U.inch, 18 * U.inch]),        # 152.4 + 304.8 != 457.2
    ([150 * U.mm, (300 * U.mm).to("ft")], [150 * U.mm, (450 * U.mm).to("inch")]),
    ([(150 * U.mm).to("inch"), 1 * U.ft, 1 * U.ft],
     [(150 * U.mm).to("inch"), (150 * U.mm).to("inch") + 12 * U.inch]),
])
def test_grid_finds_interfaces_given_in_other_units(thicknesses, z):
    # Converted thicknesses and depths differ from their sums by rounding: a depth on an
    # interface still lies on it, and a model of the SI numbers gives the same layers.
    s = ly.Structure([ly.Layer(3000, 0.35, h) for h in thicknesses] + [ly.Layer(50, 0.45)])
    interfaces = s.tops[1:len(z) + 1]
    for interface, layers in (("both", [1, 2, 2, 3]), ("upper", [1, 2]), ("lower", [2, 3])):
        g = ly.grid(0, 0, z, s, interface=interface)
        assert g["layer"].tolist() == layers
        assert g["z"].tolist() == pytest.approx(np.repeat(interfaces, len(layers) // 2), rel=1e-13)
    r = ly.analyse(ly.Model(s, ly.single(40, 0.7), ly.grid(0, 0, z, s, interface="both")))
    assert r["layer"].tolist() == [1, 2, 2, 3] and np.isfinite(r["uz"]).all()


def test_grid_takes_the_rigid_base_depth_given_in_other_units():
    rigid = ly.Structure([ly.Layer(3000, 0.35, 6 * U.inch), ly.Layer(50, 0.45, 12 * U.inch)],
                         base="rigid-bonded")
    assert rigid.bottom < (18 * U.inch).to("mm").magnitude  # by rounding
    assert ly.grid(0, 0, 18 * U.inch, rigid)["layer"].tolist() == [2]
    with pytest.raises(ValueError, match="below the rigid base"):
        ly.grid(0, 0, 18.001 * U.inch, rigid)


# (call, the field and the package's unit the warning names)
IMPLAUSIBLE = [
    (lambda: ly.Layer(3000, 0.35, 0.15), r"Layer\.h = 0\.15 mm .*thinner than 5 mm"),
    (lambda: ly.Layer(0.3, 0.35, 150), r"Layer\.E = 0\.3 MPa .*below 5 MPa"),
    (lambda: ly.Layer(3e6, 0.35, 150), r"Layer\.E = 3e\+06 MPa .*above 1e\+06 MPa.*kPa would be 3000 MPa"),
    (lambda: ly.Load(P=25, a=0.15), r"Load\.a = 0\.15 mm .*below 20 mm"),
    (lambda: ly.single(25, 700), r"Load\.p = 700 MPa .*above 3 MPa.*kPa"),
    (lambda: ly.Load(P=25, a=150 * U.um), r"Load\.a = 0\.15 mm"),
    (lambda: ly.grid([0, 0.3], 0, 100, S), r"grid\.x: .* within 5 mm .*largest 0\.3 mm"),
    (lambda: ly.grid(100, 0, [0, 0.15, 0.45], S), r"grid\.z: .*depths .* mm"),
    (lambda: ly.Model(S, ly.single(25, 0.7), [(1, 0, 0.2, 0), (1, 0, 0.1, 0.1)]),
     r"Model\.points\.y: .* within 5 mm .*largest 0\.2 mm"),
    (lambda: ly.dual(25, 0.7, 0.34), r"dual\.spacing = 0\.34 mm .*below 20 mm"),
    (lambda: ly.tandem(25, 0.7, 340, 1.2), r"tandem\.axle_spacing = 1\.2 mm"),
]


@pytest.mark.parametrize("call, message", IMPLAUSIBLE, ids=[m for _, m in IMPLAUSIBLE])
def test_values_plausible_only_in_another_unit_warn(call, message):
    with pytest.warns(ly.UnitsWarning, match=message) as record:
        call()
    assert record[0].filename == __file__  # the warning points at the caller's line


def test_a_model_of_a_grid_warns_once():
    with pytest.warns(ly.UnitsWarning) as record:
        ly.Model(S, ly.single(25, 0.7), ly.grid(0, 0, [0, 0.15], S))
    assert [str(w.message).split(":")[0] for w in record] == ["grid.z"]


def test_plausible_values_do_not_warn():
    with warnings.catch_warnings():
        warnings.simplefilter("error", ly.UnitsWarning)
        ly.analyse(_model())
        ly.Model(S, ly.single(40, 0.9, x=2000), ly.grid(0, 0, [0, 4, 40], S))
        ly.Layer(6 * U.ksi, 0.35, 2 * U.inch)


def test_frames_to_us_units_and_back():
    r = ly.analyse(_model())
    us = ly.to_units(r, "US")
    assert us.attrs["units"]["x"] == "in" and us.attrs["units"]["sxx"] == "psi"
    assert us.attrs["units"]["exx"] == "-" and r.attrs["units"]["x"] == "mm"
    np.testing.assert_allclose(us["uz"], r["uz"] / 25.4, rtol=1e-15)
    np.testing.assert_allclose(us["s1"], r["s1"] * 1e6 / 6894.757293168361, rtol=1e-14)
    assert us["exx"].equals(r["exx"]) and us["s1_l"].equals(r["s1_l"]) and us["layer"].equals(r["layer"])
    assert us.attrs["layers"][0]["h"] == pytest.approx(150 / 25.4)
    back = ly.to_units(us, "SI")
    assert back.attrs["units"] == r.attrs["units"]
    np.testing.assert_allclose(back.to_numpy(), r.to_numpy(), rtol=1e-14, atol=1e-300)
    loads = ly.to_units(ly.Model(S, ly.single(40, 0.7), [(1, 0, 0, 0)]).loads_frame, "US")
    assert loads["P"].iloc[0] == pytest.approx(40e3 / 4.4482216152605)
    with pytest.raises(ValueError, match="'US' or 'SI'"):
        ly.to_units(r, "imperial")
    with pytest.raises(ValueError, match="units"):
        ly.to_units(pd.DataFrame({"x": [1.0]}), "US")


def test_plots_label_the_units_they_draw():
    pytest.importorskip("matplotlib")
    r = ly.to_units(ly.analyse(_model(), strain_unit="micro"), "US")
    fig = ly.plot.profile(r, 0, 0, ["exx", "szz"])
    assert fig.axes[0].get_ylabel() == "depth z (in)"
    assert "(µε)" in fig.axes[0].get_xlabel() and "(psi)" in fig.axes[1].get_xlabel()


def test_pint_is_not_imported_with_the_package():
    code = "import sys, layered; print('pint' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(ly.__file__))})
    assert done.stdout.strip() == "False", done.stderr
