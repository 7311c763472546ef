"""Backcalculation: the layer moduli of a four-layer pavement from one deflection bowl.

Fits the moduli to a falling-weight deflectometer bowl (50 kN on a 150 mm
plate, nine geophones), prints the fit and the bowl indices, saves the
measured and computed bowls as bowl_fit.png; then fits the twelve drops of
examples/backcalc/survey.csv.

    /usr/bin/python3 examples/backcalculation.py [output folder]
"""

import json
import sys
from pathlib import Path

import pandas as pd

import layered
from layered import Layer, Structure

out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
out.mkdir(parents=True, exist_ok=True)
here = Path(__file__).resolve().parent

seed = Structure([Layer(E=3000, nu=0.35, h=160),     # asphalt; E is the seed modulus (MPa)
                  Layer(E=300, nu=0.35, h=250),      # granular base
                  Layer(E=150, nu=0.40, h=300),      # subbase
                  Layer(E=50, nu=0.45)])             # subgrade, the half-space
offsets = [0, 200, 300, 450, 600, 900, 1200, 1500, 1800]                 # mm
measured = [415, 366, 333, 288, 253, 201, 159, 134, 112]                 # µm
fit = layered.backcalculate(seed, offsets, measured, load=50.0)           # kN, plate radius 150 mm
print(fit)
print(layered.bowl_indices(offsets, measured, load=50.0))
layered.plot.bowl_fit(fit).savefig(out / "bowl_fit.png", dpi=100)
print(f"wrote {out / 'bowl_fit.png'}")

# A survey: one drop per row; the structure's seed moduli and options from its JSON file.
survey = pd.read_csv(here / "backcalc" / "survey.csv")
described = json.loads((here / "backcalc" / "structure.json").read_text())
layers = Structure([Layer(E=l["E"], nu=l["nu"], h=l.get("h")) for l in described["layers"]])
moduli = layered.backcalculate_survey(survey, layers, radius=described.get("radius", 150.0), threads=2)
print(moduli[["E1", "E2", "E3", "E4", "rms"]].round(1).to_string())
