"""A rigid base through the package: the engine's kept per-thread records must
follow the base and the last layer's thickness, so the order in which models
run changes no bit."""

import numpy as np

import layered as ly


def structure(base, h_last):
    return ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300),
                         ly.Layer(50, 0.45, h_last if base != "halfspace" else None)], base=base)


CASES = [("halfspace", None), ("rigid-bonded", 3000.0), ("rigid-bonded", 2000.0),
         ("rigid-smooth", 2000.0), ("rigid-smooth", 3000.0)]


def run(base, h_last):
    points = ly.grid([0.0, 300.0, 900.0], 0.0, 0.0, structure(base, h_last))
    model = ly.Model(structure(base, h_last), [ly.Load(P=40, a=150)], points)
    return ly.analyse(model, method="precise", threads=1)["uz"].to_numpy()


def test_results_do_not_depend_on_the_models_run_before():
    forward = [run(*c) for c in CASES]
    backward = [run(*c) for c in reversed(CASES)][::-1]
    for f, b in zip(forward, backward):
        assert np.array_equal(f, b)
    # A base under the subgrade stiffens the surface; the bonded more than the smooth.
    assert forward[0][0] > forward[4][0] > forward[1][0] > forward[2][0]
