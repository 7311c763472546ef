"""_core.deflections: the precise method's uz alone, bit for bit analyse's values[:, 5], with the
same argument checks and engine messages."""

import numpy as np
import pytest

from layered import _core

OFFSETS = (0.0, 200.0, 300.0, 450.0, 600.0, 900.0, 1200.0, 1500.0, 1800.0)


def surface(offsets=OFFSETS):
    points = np.zeros((len(offsets), 3))
    points[:, 0] = offsets
    return np.ones(len(offsets), dtype=np.int32), points


# name, layers (E, nu, h, slip), shape, loads (P, a, x, y), point layers, points, base
MODELS = [
    ("bowl, four layers", [[5000, 0.35, 150, 0], [300, 0.35, 250, 0], [150, 0.4, 300, 0], [60, 0.45, 0, 0]],
     3, [[50, 150, 0, 0]], *surface(), "halfspace"),
    ("slip, parabolic, dual wheels, interior points",
     [[3000, 0.35, 120, 0.3], [400, 0.4, 200, 0.5], [80, 0.45, 0, 0]], 2,
     [[25, 110, -170, 0], [25, 110, 170, 0]], np.array([1, 1, 1, 2, 2, 3], dtype=np.int32),
     np.array([[0, 0, 0], [170, 0, 0], [0, 50, 60], [0, 0, 120], [300, 40, 250], [0, 0, 900.0]]), "halfspace"),
    ("rigid plate on a rigid bonded base", [[4000, 0.35, 100, 0], [250, 0.4, 250, 0], [100, 0.45, 1200, 0]],
     1, [[40, 150, 0, 0]], *surface(), "rigid-bonded"),
    ("rigid smooth base, two loads", [[2500, 0.35, 180, 0.4], [120, 0.45, 900, 0]], 3,
     [[50, 150, 0, 0], [40, 150, 0, 600]], np.array([1, 1, 2], dtype=np.int32),
     np.array([[0, 0, 0], [300, 0, 0], [0, 300, 700.0]]), "rigid-smooth"),
]


@pytest.mark.parametrize("name, layers, shape, loads, point_layers, points, base", MODELS,
                         ids=[m[0] for m in MODELS])
def test_deflections_are_the_bits_of_analyse(name, layers, shape, loads, point_layers, points, base):
    layers = np.array(layers, dtype=float)
    loads = np.array(loads, dtype=float)
    for E in (layers[:, 0], layers[:, 0] * 1.37):  # a fit's next trial in the same process
        trial = layers.copy()
        trial[:, 0] = E
        want = _core.analyse(trial, shape, loads, point_layers, points, method="precise", threads=1,
                             base=base)["values"][:, 5]
        for threads in (1, 2):
            got = _core.deflections(trial, shape, loads, point_layers, points, threads=threads, base=base)
            assert got.shape == (len(points),) and got.dtype == np.float64
            assert np.array_equal(got.view(np.int64), want.view(np.int64)), (got, want)


GOOD = dict(layers=np.array([[3000, 0.35, 150, 0], [50, 0.45, 0, 0.0]]), shape=3,
            loads=np.array([[40, 150, 0, 0.0]]), point_layers=np.ones(1, dtype=np.int32), points=np.zeros((1, 3)))

# what changes, the exception raised by both
REFUSED = [
    ("layers of 3 columns", dict(layers=np.ones((2, 3))), ValueError),
    ("points of 2 columns", dict(points=np.zeros((1, 2))), ValueError),
    ("more point layers than points", dict(point_layers=np.ones(2, dtype=np.int32)), ValueError),
    ("E of layer 2 zero", dict(layers=np.array([[3000, 0.35, 150, 0], [0, 0.45, 0, 0.0]])), _core.InputError),
    ("point below its layer", dict(point_layers=np.array([3], dtype=np.int32)), _core.InputError),
    ("unknown base", dict(base="rock"), ValueError),
]


@pytest.mark.parametrize("case, change, error", REFUSED, ids=[r[0] for r in REFUSED])
def test_deflections_refuse_as_analyse_does(case, change, error):
    args = {**GOOD, **change}
    base = args.pop("base", "halfspace")
    with pytest.raises(error) as by_analyse:
        _core.analyse(**args, method="precise", base=base)
    with pytest.raises(error) as by_deflections:
        _core.deflections(**args, base=base)
    assert str(by_deflections.value) == str(by_analyse.value)
