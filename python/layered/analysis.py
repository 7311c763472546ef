"""The analysis of a model by the compiled engine, as a data frame."""

from __future__ import annotations

import numpy as np
import pandas as pd

from . import _core
from .model import SHAPE_CODES, Model

METHODS = ("original", "precise")

# The 22 values of a RESPONCE.CSV record, in its order.
CSV_COLUMNS = ("x", "y", "z", "ux", "uy", "uz", "sxx", "syy", "szz", "sxy", "sxz", "syz",
               "exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev", "w_vol", "w_dist", "w_total")

# The EIGEN report's values, in the order of the core's "principal" array.
PRINCIPAL_COLUMNS = (
    ("s1", "s2", "s3", "e1", "e2", "e3", "tau1", "tau2", "tau3",
     "gamma1", "gamma2", "gamma3", "sn1", "sn2", "sn3")
    + tuple(f"{v}_{c}" for v in ("s1", "s2", "s3", "tau1", "tau2", "tau3", "sn1", "sn2", "sn3")
            for c in "lmn")
    + ("w_principal",))

COLUMNS = CSV_COLUMNS + ("layer",) + PRINCIPAL_COLUMNS


def _unit(column: str) -> str:
    if column in ("x", "y", "z", "ux", "uy", "uz"):
        return "mm"
    if column[0] == "s" or column.startswith("tau") or column.startswith("w_"):
        return "-" if column[-2:] in ("_l", "_m", "_n") else "MPa"
    return "-"


UNITS = {column: _unit(column) for column in COLUMNS}

# Built once: inferring an index from 66 names costs more than the frame itself.
_INDEX = pd.Index(COLUMNS)


def analyse(model: Model, method: str = "original", threads: int | None = None) -> pd.DataFrame:
    """Displacements, stresses, strains and strain energies at the model's points.

    Parameters
    ----------
    model : Model
    method : {"original", "precise"}
        ``"original"``: the very doubles the console program ``layered``
        prints; ``"precise"``: those of ``layered-precise`` (accurate to the
        printed digits at every point, also near the surface).
    threads : int, optional
        Threads of the computation; ``None`` or 0 uses every CPU the process
        may run on. The numbers do not depend on it.

    Returns
    -------
    pandas.DataFrame
        One row per point, in point order, at full double precision:

        - ``x, y, z`` (mm; z the depth; as the engine reports them, from the input
          in m, so 1150 may come back as 1150.0000000000002: select rows by
          the model's points, which are in the same order, or with
          ``numpy.isclose``), ``ux, uy, uz`` (mm, uz downward),
          ``sxx, syy, szz, sxy, sxz, syz`` (MPa, tension positive),
          ``exx, eyy, ezz`` and the engineering shear strains ``gxy, gxz, gyz``
          (-), ``ev`` volumetric strain (-), ``w_vol, w_dist, w_total``
          volumetric, distortional and total strain-energy density (MPa):
          the 22 values of a ``RESPONCE.CSV`` record, in its order (as in
          the console's reports, under several loads the distortional and
          total energies are formed from the load-by-load sums of the
          components about each load's own axis, not from the superposed
          state: ``w_principal`` is the energy of the superposed state);
        - ``layer``: the point's layer (1 = top);
        - the EIGEN report: principal stresses ``s1 >= s2 >= s3`` (MPa) and
          strains ``e1, e2, e3`` (-); maximum shear stresses ``tau1..tau3``
          (MPa) and engineering shear strains ``gamma1..gamma3`` (-); normal
          stresses on those planes ``sn1..sn3`` (MPa); direction cosines
          (against x, y, z) of the principal directions ``s1_l, s1_m, s1_n``
          ... ``s3_n``, of the shear planes' normals ``tau1_l`` ...
          ``tau3_n`` and of the normal stresses ``sn1_l`` ... ``sn3_n``;
          ``w_principal`` = 0.5 (s1 e1 + s2 e2 + s3 e3) (MPa).

        ``attrs["units"]`` maps each column to its unit; ``attrs`` also holds
        ``method``, ``title``, ``base``, ``layers`` (E, nu, h, slip of each)
        and ``loads`` (P, a, x, y, shape of each), which the plots use.

    Raises
    ------
    InputError
        The console program would refuse the model; the message is its text.
    NumericError
        The numeric stop of the engine.
    """
    if not isinstance(model, Model):
        raise ValueError(f"analyse: model must be a Model, got {model!r}")
    if method not in METHODS:
        raise ValueError(f"analyse: method must be 'original' or 'precise', got {method!r}")
    if threads is None:
        threads = 0
    elif isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or threads < 0:
        raise ValueError(f"analyse: threads must be None or an integer >= 0, got {threads!r}")
    point_layers, points = model.point_arrays()
    out = _core.analyse(
        model.structure.layers_array(),
        SHAPE_CODES[model.shape],
        model.loads_array(),
        point_layers,
        points,
        method=method,
        threads=int(threads),
        base=model.structure.base,
        **model.engine_extensions(),
    )
    # One block of doubles, then the layer as integers: the cheapest frame to build.
    layer = model.points["layer"].to_numpy()
    table = np.concatenate([out["values"], layer[:, None], out["principal"]], axis=1)
    frame = pd.DataFrame(table, columns=_INDEX, copy=False)
    frame["layer"] = layer
    frame.attrs.update(_attrs(model, method))
    return frame


def _attrs(model: Model, method: str) -> dict:
    return {
        "units": dict(UNITS),
        "method": method,
        "title": model.title,
        "base": model.structure.base,
        "layers": [{"E": l.E, "nu": l.nu, "h": l.h, "slip": l.slip,
                    "shear_spring": l.shear_spring}
                   for l in model.structure.layers],
        "loads": [{"P": l.P, "a": l.a, "x": l.x, "y": l.y, "shape": l.shape,
                   "Qx": l.Qx, "Qy": l.Qy}
                  for l in model.loads],
    }
