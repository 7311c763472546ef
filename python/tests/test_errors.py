"""Refused models: the engine's messages through the package, and the fields
Python names itself."""

import math

import pandas as pd
import pytest

import layered as ly
from models import mixed

NAN = math.nan


def model(layers=None, loads=None, points=None):
    layers = layers or [(3000.0, 0.35, 150.0, 0.0), (300.0, 0.4, 300.0, 0.0), (50.0, 0.45)]
    built = [ly.Layer(*row) for row in layers[:-1]] + [ly.Layer(*layers[-1])]
    loads = [ly.Load(P=P, a=a, x=x) for P, a, x in
             (loads if loads is not None else [(25.0, 150.0, 0.0), (25.0, 150.0, 340.0)])]
    if points is None:
        points = [(1, 0.0, 0.0, 0.0), (2, 170.0, 0.0, 300.0), (3, 0.0, 0.0, 800.0)]
    return ly.Model(ly.Structure(built), loads, points)


# (case, model, the console's message, the package's words)
BAD = [
    ("E of layer 2 zero", dict(layers=[(3000.0, 0.35, 150.0, 0.0), (0.0, 0.4, 300.0, 0.0), (50.0, 0.45)]),
     "ERROR: PROPERTIES OF LAYER-  2!",
     "layer 2: Young's modulus 0 MPa must be positive"),
    ("nu of layer 1 zero", dict(layers=[(3000.0, 0.0, 150.0, 0.0), (300.0, 0.4, 300.0, 0.0), (50.0, 0.45)]),
     "ERROR: PROPERTIES OF LAYER-  1!",
     "layer 1: Poisson's ratio 0 must be positive"),
    ("thickness of layer 2 negative",
     dict(layers=[(3000.0, 0.35, 150.0, 0.0), (300.0, 0.4, -1.0, 0.0), (50.0, 0.45)]),
     "ERROR: PROPERTIES OF LAYER-  2!",
     "layer 2: thickness -1 mm must be positive"),
    ("E of layer 1 NaN", dict(layers=[(NAN, 0.35, 150.0, 0.0), (300.0, 0.4, 300.0, 0.0), (50.0, 0.45)]),
     "ERROR: PROPERTIES OF LAYER-  1!",
     "layer 1: Young's modulus nan MPa is not a finite number"),
    ("nu of layer 1 above 0.5",
     dict(layers=[(3000.0, 0.51, 150.0, 0.0), (300.0, 0.4, 300.0, 0.0), (50.0, 0.45)]),
     "MU(  1) SHOULD BE <= 0.50!",
     "layer 1: Poisson's ratio 0.51 must be at most 0.5"),
    ("negative slip", dict(layers=[(3000.0, 0.35, 150.0, 0.0), (300.0, 0.4, 300.0, -0.1), (50.0, 0.45)]),
     "SLIP RATE NO.   2 SHOULD BE > 0!",
     "layer 2: slip rate -0.1 must be at least 0"),
    ("full slip", dict(layers=[(3000.0, 0.35, 150.0, 1.0), (300.0, 0.4, 300.0, 0.0), (50.0, 0.45)]),
     "SLIP RATE NO.   1 SHOULD BE < 1.0!",
     "layer 1: slip rate 1 must be less than 1"),
    ("half-space E negative", dict(layers=[(3000.0, 0.35, 150.0, 0.0), (300.0, 0.4, 300.0, 0.0), (-5.0, 0.45)]),
     "ERROR: PROPERTIES OF LAYER-  3!",
     "layer 3 (the half-space): Young's modulus -5 MPa must be positive"),
    ("half-space nu above 0.5",
     dict(layers=[(3000.0, 0.35, 150.0, 0.0), (300.0, 0.4, 300.0, 0.0), (50.0, 0.7)]),
     "MU(  3) SHOULD BE <= 0.50",
     "layer 3 (the half-space): Poisson's ratio 0.7 must be at most 0.5"),
    ("load radius zero", dict(loads=[(25.0, 150.0, 0.0), (25.0, 0.0, 340.0)]), "ERROR: DATA OF LOAD-  2!",
     "load 2: radius 0 mm must be positive"),
    ("load force NaN", dict(loads=[(NAN, 150.0, 0.0)]), "ERROR: DATA OF LOAD-  1!",
     "load 1: force nan kN is not a finite number"),
    ("no loads", dict(loads=[]), "ERROR: NUMBER OF LAYERS, LOAD OR MEASUREMENT POINTS!",
     "model: number of loads 0 must be at least 1"),
    ("no points", dict(points=[]), "ERROR: NUMBER OF LAYERS, LOAD OR MEASUREMENT POINTS!",
     "model: number of points 0 must be at least 1"),
    ("point x NaN", dict(points=[(1, 0.0, 0.0, 0.0), (1, NAN, 0.0, 10.0)]), "ERROR: MEASUREMENT POINT-   2!",
     "point 2: x nan mm is not a finite number"),
    ("point layer beyond the half-space", dict(points=[(1, 0.0, 0.0, 0.0), (4, 0.0, 0.0, 900.0)]),
     "ERROR: LAYER NUMBER FOR MEASUREMENT POINT-    2",
     "point 2: layer number 4 must be from 1 to 3"),
    ("point layer zero", dict(points=[(0, 0.0, 0.0, 0.0)]), "ERROR: LAYER NUMBER FOR MEASUREMENT POINT-    1",
     "point 1: layer number 0 must be from 1 to 3"),
    ("point below its layer", dict(points=[(1, 0.0, 0.0, 150.5)]),
     "ERROR: LAYER NUMBER OR Z-COORDINATE OF MEASUREMENT POINT-    1",
     "point 1: depth 150.5 mm must be at most 150 mm, the bottom of layer 1"),
    ("point above its layer", dict(points=[(1, 0.0, 0.0, 0.0), (3, 0.0, 0.0, 449.0)]),
     "ERROR: LAYER NUMBER OR Z-COORDINATE OF MEASUREMENT POINT-    2",
     "point 2: depth 449 mm must be at least 450 mm, the top of layer 3"),
]


def console_message(stdout: bytes) -> str:
    lines = [line.strip() for line in stdout.decode().splitlines()]
    return "\n".join(line for line in lines if line)


# (case, item, index, field, value, bound): the fault for programs
FIELDS_OF = {
    "E of layer 2 zero": ("layer", 2, "E", 0.0, 0.0),
    "nu of layer 1 above 0.5": ("layer", 1, "nu", 0.51, 0.5),
    "thickness of layer 2 negative": ("layer", 2, "h", -1.0, 0.0),
    "full slip": ("layer", 1, "slip", 1.0, 1.0),
    "load radius zero": ("load", 2, "a", 0.0, 0.0),
    "no loads": ("model", None, "loads", 0.0, 1.0),
    "point layer beyond the half-space": ("point", 2, "layer", 4.0, 3.0),
    "point above its layer": ("point", 2, "z", 449.0, 450.0),
}


@pytest.mark.parametrize("case, fields, message, words", BAD, ids=[b[0] for b in BAD])
def test_input_error_names_the_field_and_keeps_the_console_message(case, fields, message, words, run,
                                                                   tmp_path):
    m = model(**fields)
    for method in ("original", "precise"):
        with pytest.raises(ly.InputError) as error:
            ly.analyse(m, method=method)
        assert str(error.value) == words
        assert error.value.console == message
        if case in FIELDS_OF:
            e = error.value
            assert (e.item, e.index, e.field, e.value, e.bound) == FIELDS_OF[case]
    ly.write_input(m, tmp_path / "input.dat")
    done, _ = run("layered", (tmp_path / "input.dat").read_bytes())
    assert done.returncode == 1
    assert console_message(done.stdout) == message


def test_error_classes():
    assert issubclass(ly.InputError, ValueError)
    assert issubclass(ly.NumericError, RuntimeError)
    assert ly.InputError is ly._core.InputError and ly.NumericError is ly._core.NumericError


def test_read_input_refuses_with_the_console_message(tmp_path):
    good = (tmp_path / "good.dat")
    ly.write_input(mixed(), good)
    lines = good.read_text().splitlines()
    lines[3] = "   "  # the XYZ report's name blank
    bad = tmp_path / "bad.dat"
    bad.write_text("\n".join(lines) + "\n")
    with pytest.raises(ly.InputError, match=r"^model: the XYZ report's file name is blank$") as e:
        ly.read_input(bad)
    assert e.value.console == "ERROR: XYZ-FILE IS MISSING!" and e.value.field == "xyz_name"
    with pytest.raises(OSError):
        ly.read_input(tmp_path / "missing.dat")


S3 = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])

# (call, the field the message names)
PYTHON_SIDE = [
    (lambda: ly.Layer("3000", 0.35, 150), r"Layer\.E"),
    (lambda: ly.Layer(3000, None, 150), r"Layer\.nu"),
    (lambda: ly.Layer(3000, 0.35, "thick"), r"Layer\.h"),
    (lambda: ly.Layer(3000, 0.35, 150, slip=True), r"Layer\.slip"),
    (lambda: ly.Structure([]), r"Structure\.layers"),
    (lambda: ly.Structure([ly.Layer(3000, 0.35), ly.Layer(50, 0.45)]), r"layers\[0\]\.h"),
    (lambda: ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(50, 0.45, 100)]), r"layers\[1\]\.h"),
    (lambda: ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(50, 0.45, slip=0.2)]), r"layers\[1\]\.slip"),
    (lambda: ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(50, 0.45)], base="rigid-bonded"),
     r"layers\[1\]\.h"),
    (lambda: ly.Structure([ly.Layer(50, 0.45)], base="rock"), r"Structure\.base"),
    (lambda: ly.Structure([3000, 0.35]), r"Structure\.layers\[0\]"),
    (lambda: ly.Load(P=25), r"two of P"),
    (lambda: ly.Load(P=25, a=150, p=0.35), r"two of P"),
    (lambda: ly.Load(P=25, p=0.0), r"Load\.p"),
    (lambda: ly.Load(P=25, p=-0.7), r"Load\.p"),
    (lambda: ly.Load(P="25", a=150), r"Load\.P"),
    (lambda: ly.Load(P=25, a=150, x="0"), r"Load\.x"),
    (lambda: ly.Load(P=25, a=150, shape="square"), r"Load\.shape"),
    (lambda: ly.dual(25, 0.7, spacing="wide"), r"dual\.spacing"),
    (lambda: ly.grid(0, 0, [0, -1], S3), r"grid\.z"),
    (lambda: ly.grid(0, 0, "deep", S3), r"grid\.z"),
    (lambda: ly.grid(0, 0, 10, S3, interface="middle"), r"grid\.interface"),
    (lambda: ly.grid(0, 0, 10, [ly.Layer(50, 0.45)]), r"grid\.structure"),
    (lambda: ly.grid(0, 0, 500,
                     ly.Structure([ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45, 100)], base="rigid-smooth")),
     r"grid\.z.*rigid base"),
    (lambda: ly.Model(S3, [ly.Load(P=25, a=150), ly.Load(P=25, a=150, shape="rigid")], [(1, 0, 0, 0)]),
     r"Model\.loads.*one pressure shape"),
    (lambda: ly.Model(S3, [ly.Layer(50, 0.45)], [(1, 0, 0, 0)]), r"Model\.loads"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), [(1, 0, 0)]), r"Model\.points\[0\]"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), [(1.5, 0, 0, 0)]), r"Model\.points\[0\]\.layer"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), [(1, 0, "y", 0)]), r"Model\.points\[0\]\.y"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), pd.DataFrame({"layer": [1], "x": [0.0], "y": [0.0]})),
     r"Model\.points: the frame lacks the columns z"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), pd.DataFrame({"layer": [1.5], "x": [0.0], "y": [0.0], "z": [0.0]})),
     r"Model\.points\.layer"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), pd.DataFrame({"layer": [1], "x": ["0"], "y": [0.0], "z": [0.0]})),
     r"Model\.points\.x"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), [(1, 0, 0, 0)], title="TWO WORDS"), r"Model\.title"),
    (lambda: ly.Model(S3, ly.single(25, 0.7), [(1, 0, 0, 0)], xyz_name="A\nB"), r"Model\.xyz_name"),
    (lambda: ly.Model("S3", ly.single(25, 0.7), [(1, 0, 0, 0)]), r"Model\.structure"),
    (lambda: ly.analyse(ly.Model(S3, ly.single(25, 0.7), [(1, 0, 0, 0)]), method="fast"), r"method"),
    (lambda: ly.analyse(ly.Model(S3, ly.single(25, 0.7), [(1, 0, 0, 0)]), threads=-1), r"threads"),
    (lambda: ly.write_input(
        ly.Model(ly.Structure([ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45, 100)], base="rigid-bonded"),
                 ly.single(25, 0.7), [(1, 0, 0, 0)]), "unused.dat"),
     r"rigid base"),
]


@pytest.mark.parametrize("call, field", PYTHON_SIDE, ids=[p[1] for p in PYTHON_SIDE])
def test_python_names_the_field(call, field):
    with pytest.raises(ValueError, match=field):
        call()


@pytest.mark.parametrize("base", ["rigid-bonded", "rigid-smooth"])
def test_slip_on_the_rigid_base_is_refused(base):
    # Partial friction on the base is not modelled: a slip rate there is
    # refused by the engine, not ignored.
    structure = ly.Structure([ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45, 100, slip=0.5)], base=base)
    with pytest.raises(ly.InputError) as error:
        ly.analyse(ly.Model(structure, ly.single(25, 0.7), [(1, 0, 0, 0)]), method="precise")
    assert str(error.value) == "SLIP RATE NO.   2 ON THE RIGID BASE SHOULD BE 0 (BONDED OR SMOOTH BASE)!"
