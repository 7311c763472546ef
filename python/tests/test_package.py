"""The package as a user meets it: the default method, coordinates as given, the engine layer's
names, strains in microstrain, the inputs as frames."""

import numpy as np
import pandas as pd
import pytest

import layered as ly
from layered import _core, _engine

S = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])


def _model():
    return ly.Model(S, ly.dual(25, 0.7, 340), ly.grid([0, 170, 1150], [0, 0.1], [0, 0.3, 150, 449.9], S))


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
        assert len(r[r.x == 1150]) == 8 and len(r[r.z == 0.3]) == 6 and len(r[r.y == 0.1]) == 12


def test_column_names_and_choices_are_the_cores():
    assert ly.CSV_COLUMNS == tuple(_core.VALUE_COLUMNS)
    assert ly.PRINCIPAL_COLUMNS == tuple(_core.PRINCIPAL_COLUMNS)
    assert len(ly.COLUMNS) == 22 + 1 + 43 and len(set(ly.COLUMNS)) == len(ly.COLUMNS)
    assert _engine.METHODS[0] == "precise" and set(_engine.METHODS) == {"precise", "original"}
    assert ly.model.SHAPE_CODES == {"rigid": 1, "parabolic": 2, "uniform": 3}
