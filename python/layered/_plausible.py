"""Plausible moduli by material and the temperature adjustment of asphalt moduli."""

from __future__ import annotations

import math

import numpy as np

# Typical in-situ moduli (MPa) of backcalculated layers, rounded from the ranges of ASTM D5858
# (equivalent elastic moduli by layered elastic theory) and of the LTPP backcalculation screening
# (Von Quintus and Simpson 2002, FHWA-RD-01-113). They are the default fit bounds of a layer whose
# material is known; a modulus outside them is implausible for that material.
MATERIAL_RANGES = {
    "asphalt": (500.0, 30000.0),  # hot summer mix to cold winter, dense-graded hot mix
    "cemented": (500.0, 40000.0),  # cracked cement-treated base to lean concrete
    "granular": (50.0, 1500.0),  # unbound base and subbase
    "subgrade": (15.0, 1000.0),  # soft clay to dense gravel
}

# Asphalt temperature adjustment of Chen, Bilyeu, Lin and Murphy (2000), "Temperature correction on
# falling weight deflectometer measurements", Transportation Research Record 1716, pp. 30-39:
# E(Tr) = E(T) ((1.8 T + 32) / (1.8 Tr + 32)) ** 2.4462, temperatures in degrees C of the asphalt
# (the correlation was made in degrees F, hence 1.8 T + 32).
CHEN_EXPONENT = 2.4462
TEMPERATURE_RANGE = (-10.0, 70.0)  # degrees C: about the span of the measurements behind it
TEMPERATURE_SOURCE = "Chen et al. (2000), TRR 1716"


def check_temperature(t: float, name: str) -> float:
    if isinstance(t, bool) or not isinstance(t, (int, float, np.integer, np.floating)):
        raise ValueError(f"{name} must be a temperature in degrees C, got {t!r}")
    t = float(t)
    lo, hi = TEMPERATURE_RANGE
    if not (lo <= t <= hi):
        raise ValueError(f"{name} {t:g} C is outside {lo:g} .. {hi:g} C, the range of the asphalt "
                         f"temperature adjustment ({TEMPERATURE_SOURCE})")
    return t


def asphalt_at_reference(E: float, temperature: float, reference: float) -> float:
    """Asphalt modulus (MPa) measured at ``temperature`` moved to ``reference`` (degrees C), Chen et al. 2000."""
    return E * ((1.8 * temperature + 32.0) / (1.8 * reference + 32.0)) ** CHEN_EXPONENT


def material_bounds(materials: list[str | None], default: tuple[float, float]) -> np.ndarray:
    """Per-layer bounds (MPa): the material's range, or ``default`` where the material is not said."""
    return np.array([MATERIAL_RANGES.get(m, default) if m else default for m in materials], dtype=float)


def outside_range(E: float, material: str | None) -> bool:
    if not material:
        return False
    lo, hi = MATERIAL_RANGES[material]
    return not (lo <= E <= hi) or math.isnan(E)
