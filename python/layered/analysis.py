"""The analysis of a model by the compiled engine, as a data frame."""

from __future__ import annotations

import warnings

import numpy as np
import pandas as pd

from . import _engine
from .model import Model

# Names, units and columns are the engine layer's (taken from the core).
CSV_COLUMNS = _engine.CSV_COLUMNS
PRINCIPAL_COLUMNS = _engine.PRINCIPAL_COLUMNS
COLUMNS = _engine.COLUMNS
UNITS = _engine.UNITS

# A result that overflowed or became NaN (the engine layer's warning).
NonFiniteWarning = _engine.NonFiniteWarning

# Built once: inferring an index from 66 names costs more than the frame itself.
_INDEX = pd.Index(COLUMNS)


def analyse(model: Model, method: str = "precise", threads: int | None = None,
            strain_unit: str = "strain") -> pd.DataFrame:
    """Displacements, stresses, strains and strain energies at the model's points.

    Parameters
    ----------
    model : Model
    method : {"precise", "original"}
        ``"precise"`` (the default): the doubles of ``layered-precise``,
        accurate to the printed digits at every point, also near the
        surface; ``"original"``: the very doubles the console program
        ``layered`` prints (a few per cent off in shear stresses close to
        the surface of thin layers).
    threads : int, optional
        Threads of the computation; ``None`` or 0 uses every CPU the process
        may run on. The numbers do not depend on it.
    strain_unit : {"strain", "micro"}
        Strains (``exx`` ... ``gyz``, ``ev``, ``e1..e3``, ``gamma1..3``)
        dimensionless (m/m) or in microstrain (µε, 1e-6 m/m).

    Returns
    -------
    pandas.DataFrame
        One row per point, in point order, at full double precision:

        - ``x, y, z`` (mm; z the depth; the model's own values, so
          ``r[r.x == 1150]`` selects the points given at x = 1150),
          ``ux, uy, uz`` (mm, uz downward),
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
        and ``loads`` (P, a, x, y, shape of each), which the plots use, and
        ``non_finite``: None, or the console's text naming the first point and
        quantity that is not a finite number.

    Warns
    -----
    NonFiniteWarning
        Some result overflowed or is NaN (e.g. a load of 1e300 kN); the frame
        holds the values as computed.

    Raises
    ------
    InputError
        The engine refuses the model: the message names the item and the
        field in words (``layer 2: Poisson's ratio 0.7 must be at most
        0.5``); the attributes ``item``, ``index``, ``field``, ``value``,
        ``bound`` say the same for programs, ``console`` holds the console
        program's message.
    NumericError
        The numeric stop of the engine.
    """
    if not isinstance(model, Model):
        raise ValueError(f"analyse: model must be a Model, got {model!r}")
    method = _engine.method_of(method, "analyse")
    threads = _engine.threads_of(threads, "analyse")
    strain_unit = _engine.strain_unit_of(strain_unit, "analyse")
    arrays = _engine.model_arrays(model)
    values, principal, non_finite = _engine.run_flagged(arrays, method, threads,
                                                        _engine.extensions_of(model))
    # One block of doubles, then the layer as integers: the cheapest frame to build.
    layer = model.points["layer"].to_numpy()
    table = np.concatenate([values, layer[:, None], principal], axis=1)
    frame = pd.DataFrame(table, columns=_INDEX, copy=False)
    frame["layer"] = layer
    frame.attrs.update(_attrs(model, method))
    frame.attrs["non_finite"] = non_finite
    if non_finite is not None:
        warnings.warn(non_finite, NonFiniteWarning, stacklevel=2)
    _engine.scale_strains(frame, strain_unit)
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
