"""Plots drawn headless to PNG: labelled with units and not blank."""

import io

import matplotlib.image
import numpy as np
import pytest
from matplotlib.figure import Figure

import layered as ly
import layered.plot

S = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])


@pytest.fixture(scope="module")
def results():
    points = ly.grid(np.linspace(-600, 900, 16), 0.0, [0, 50, 150, 300, 450, 700, 1000], S,
                     interface="both")
    return ly.analyse(ly.Model(S, ly.dual(25, 0.7, 340), points))


def png(fig: Figure) -> np.ndarray:
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=100)
    buffer.seek(0)
    return matplotlib.image.imread(buffer, format="png")


@pytest.mark.parametrize("draw, labels", [
    (lambda r: ly.plot.basin(r), ["offset from the load centre, along x (mm)", "surface deflection uz (mm)"]),
    (lambda r: ly.plot.profile(r, 0.0, 0.0, ["exx", "ezz", "szz"]),
     ["strain exx (-)", "strain ezz (-)", "stress szz (MPa)", "depth z (mm)"]),
    (lambda r: ly.plot.profile(r, 100.0, 0.0, "uz"), ["deflection uz (mm)", "depth z (mm)"]),
    (lambda r: ly.plot.section(r, "szz"), ["x (mm)", "depth z (mm)", "stress szz (MPa)"]),
], ids=["basin", "profile", "profile-one", "section"])
def test_plot_draws_a_labelled_figure(results, draw, labels):
    fig = draw(results)
    assert isinstance(fig, Figure)
    texts = {t for ax in fig.axes for t in (ax.get_xlabel(), ax.get_ylabel())}
    assert set(labels) <= texts
    image = png(fig)
    width, height = fig.get_size_inches() * 100
    assert image.shape[:2] == (round(height), round(width))
    # Not blank: many colours, and much of the canvas not background white.
    pixels = image[..., :3].reshape(-1, 3)
    assert len(np.unique(np.round(pixels, 2), axis=0)) > 20
    assert (pixels.min(axis=1) < 0.9).mean() > 0.03


def test_plots_refuse_what_they_cannot_draw(results):
    with pytest.raises(ValueError, match="no points at x = 55"):
        ly.plot.profile(results, 55.0, 0.0, "uz")
    with pytest.raises(ValueError, match="no column 'stress'"):
        ly.plot.profile(results, 0.0, 0.0, "stress")
    with pytest.raises(ValueError, match="span no x-z area"):
        ly.plot.section(results[results["z"] == 0.0], "uz")
