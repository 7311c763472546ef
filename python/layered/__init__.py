"""layered: linear-elastic analysis of layered pavements.

The package is a front end over the compiled engine of the console programs
``layered`` and ``layered-precise``: the same checks, messages and numbers,
without files. Units as in ``input.dat``: mm, MPa, kN; z is the depth.

>>> import layered as ly
>>> s = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
>>> m = ly.Model(s, ly.dual(P=25, p=0.7, spacing=340), ly.grid([0, 170], 0, [150, 450], s))
>>> r = ly.analyse(m)                       # a DataFrame, one row per point

Plots are in ``layered.plot`` (imported on first use).
"""

from ._engine import InputError, NumericError
from .analysis import COLUMNS, CSV_COLUMNS, PRINCIPAL_COLUMNS, UNITS, NonFiniteWarning, analyse
from .backcalc import BackcalcResult, backcalculate, backcalculate_survey, bowl_indices
from .design import (DesignResult, ReliabilityResult, ThicknessResult, asphalt_institute_fatigue,
                     asphalt_institute_rutting, austroads_asphalt_fatigue, austroads_subgrade,
                     critical, damage, default_axles, design_life, mepdg_fatigue, reliability,
                     shell_fatigue, shell_subgrade)
from .fwd_files import read_pddx
from .io import read_input, read_results, write_input
from .moving import moving
from .viscoelastic import MasterCurve, PolynomialShift, PowerLawCreep, Prony, WLF
from . import viscoelastic
from .model import Layer, Load, Model, Structure, dual, grid, single, tandem, tridem
from .sample import sample
from .study import study
from .units import UnitsWarning, to_units

__all__ = [
    "Layer", "Structure", "Load", "single", "dual", "tandem", "tridem", "grid", "Model",
    "analyse", "read_input", "write_input", "read_results", "InputError", "NumericError",
    "NonFiniteWarning",
    "COLUMNS", "CSV_COLUMNS", "PRINCIPAL_COLUMNS", "UNITS", "plot",
    "backcalculate", "backcalculate_survey", "bowl_indices", "BackcalcResult", "read_pddx",
    "study", "sample",
    "critical", "damage", "reliability", "design_life", "default_axles",
    "moving", "viscoelastic", "Prony", "PowerLawCreep", "MasterCurve", "WLF", "PolynomialShift",
    "asphalt_institute_fatigue", "asphalt_institute_rutting", "DesignResult", "ReliabilityResult",
    "shell_fatigue", "shell_subgrade", "mepdg_fatigue", "austroads_asphalt_fatigue",
    "austroads_subgrade", "ThicknessResult",
    "to_units", "UnitsWarning",
]

__version__ = "0.1.0"


def __getattr__(name):
    # matplotlib is imported only by those who plot.
    if name == "plot":
        import layered.plot  # sets the attribute: later lookups do not come here

        return layered.plot
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
