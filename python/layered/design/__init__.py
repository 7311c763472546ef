"""Mechanistic design checks: critical responses, transfer functions, damage, reliability, thickness.

A design check turns layered-elastic responses into allowed load repetitions and sums the
damage of the traffic over the seasons of the year (Miner's rule):

- :func:`critical` finds the largest response of a check (e.g. the horizontal tensile strain at
  the bottom of the asphalt) under one wheel group (module ``search``);
- the criteria ``N = f(response, E)`` of the Asphalt Institute, Shell, the AASHTO
  mechanistic-empirical method and Austroads are in ``criteria``; any callable of that form is
  accepted, and one that takes ``layer=``, ``season=``, ``axle=`` or ``load=`` receives them;
- axle groups, the spectrum, the seasons and the life with traffic growth are in ``traffic``;
- :func:`damage` sums the damage of a load spectrum over seasons and gives the design life;
- :func:`reliability` repeats the check on structures drawn from distributions;
- :func:`thickness` finds the thickness of a layer whose life is the design period.

:func:`damage`, :func:`reliability` and :func:`thickness` share one planning helper (``plan``):
each distinct structure and wheel group is searched once, all of them together.

Units as everywhere in the package: mm, MPa, kN; strains dimensionless (m/m), tension positive.
"""
from .criteria import (MPA_TO_PSI, asphalt_institute_fatigue, asphalt_institute_rutting,
                       austroads_asphalt_fatigue, austroads_subgrade, mepdg_fatigue, shell_fatigue,
                       shell_subgrade)
from .damage import DesignResult, damage
from .reliability import ReliabilityResult, clopper_pearson, reliability
from .search import _mirror_axes, _quantity, critical, describe
from .thickness import ThicknessResult, thickness
from .traffic import COUNTS, default_axles, design_life

__all__ = [
    "critical", "damage", "reliability", "thickness", "asphalt_institute_fatigue",
    "asphalt_institute_rutting", "shell_fatigue", "shell_subgrade", "mepdg_fatigue",
    "austroads_asphalt_fatigue", "austroads_subgrade", "default_axles", "design_life",
    "describe", "clopper_pearson", "DesignResult", "ReliabilityResult", "ThicknessResult",
    "MPA_TO_PSI", "COUNTS",
]
