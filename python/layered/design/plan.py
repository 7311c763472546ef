"""The cases of a design check and their damage: one planning helper for damage, reliability and
the thickness search.

A plan holds every (structure, season, wheel group) case; the distinct (structure, group) pairs
are searched once each, all together (one engine batch per search round), and each case then
turns its critical responses into allowed repetitions and damage.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Mapping

import numpy as np

from .criteria import allowed, default_transfer
from .search import _parse_checks, _Search, _search_all, path_profiles
from .traffic import axle_rows, check_count, groups_of, rainflow, spectrum_table


def default_checks(checks, structure) -> list[tuple]:
    """The checks as tuples; by default the asphalt's fatigue and the subgrade's rutting.

    Without materials (``Layer.material`` None throughout): the bottom of layer 1 and the top
    of the last layer. With them: the bottom of the lowest asphalt layer of the bound layers at
    the top, and the top of the first subgrade layer (or of the last layer if none says so).
    """
    if checks is not None:
        if isinstance(checks, tuple) and len(checks) == 3 and isinstance(checks[0], str):
            checks = [checks]
        out = []
        for c in checks:
            if not (isinstance(c, (tuple, list)) and len(c) == 3):
                raise ValueError(f"a check is (quantity, location, layer), e.g. ('exx_t', 'bottom', 1); got {c!r}")
            out.append(tuple(c))
        return out
    layers = structure.layers
    n = len(layers)
    materials = [l.material for l in layers]
    if all(m is None for m in materials):
        return [("exx_t", "bottom", 1), ("ezz_c", "top", n)]
    out = []
    asphalt = [i for i, m in enumerate(materials) if m == "asphalt" and layers[i].h is not None]
    if asphalt:
        last = asphalt[0]
        while last + 1 in asphalt:
            last += 1
        out.append(("exx_t", "bottom", last + 1))
    sub = [i for i, m in enumerate(materials) if m == "subgrade"]
    if sub:
        out.append(("ezz_c", "top", sub[0] + 1))
    elif materials[-1] is None:
        out.append(("ezz_c", "top", n))
    if not out:
        raise ValueError("no default checks for a structure without asphalt or subgrade layers: "
                         "give checks= and transfer=")
    return out


def transfers(checks, transfer, structure) -> list:
    """One criterion per check: the given ones, else the default of the check's layer."""
    if transfer is None:
        return [default_transfer(c, structure) for c in checks]
    if callable(transfer):
        return [transfer] * len(checks)
    if isinstance(transfer, Mapping):
        out = []
        for c in checks:
            f = transfer.get(tuple(c), transfer.get(c[0]))
            if f is None:
                raise ValueError(f"transfer has no function for check {tuple(c)!r}")
            out.append(f)
        return out
    transfer = list(transfer)
    if len(transfer) != len(checks):
        raise ValueError(f"{len(transfer)} transfer functions for {len(checks)} checks")
    for f in transfer:
        if not callable(f):
            raise TypeError(f"transfer function {f!r} is not callable")
    return transfer


def _key_structure(st):
    return (tuple((float(l.E), float(l.nu), None if l.h is None else float(l.h), float(l.slip),
                   l.shear_spring) for l in st.layers), st.base)


def _key_loads(loads):
    return tuple((float(l.P), float(l.a), float(l.x), float(l.y), l.shape, l.Qx, l.Qy) for l in loads)


@dataclass(frozen=True)
class Case:
    tag: Any            # whose case: a season's structure, a draw
    season: str
    structure: Any
    fraction: float
    axle: Any
    load: float
    key: tuple


class Plan:
    """Every case of a check, and the searches they share."""

    def __init__(self, spectrum, axles, checks: list[tuple], count: str):
        self.groups, self.reps = groups_of(spectrum_table(spectrum), axles)
        self.checks = checks
        self.count = check_count(count)
        self.searches: dict[tuple, _Search] = {}
        self.cases: list[Case] = []
        self.rows = {key: len(axle_rows(g)) for key, g in self.groups.items()}

    def add(self, tag, season: str, structure, fraction: float) -> None:
        parsed = _parse_checks(structure, self.checks)
        for (axle, load), g in self.groups.items():
            key = (_key_structure(structure), _key_loads(g))
            if key not in self.searches:
                self.searches[key] = _Search(structure, g, parsed)
            self.cases.append(Case(tag, season, structure, fraction, axle, load, key))

    def run(self, method, client=None, threads=None, progress=False) -> None:
        searches = list(self.searches.values())
        _search_all(searches, method, client=client, threads=threads, progress=progress)
        self.points = sum(len(s.cache) for s in searches)
        if self.count == "peaks":
            path_profiles(searches, axle_rows, method, client=client, threads=threads, progress=progress)
            self.points += sum(sum(len(p) for p in s.profiles) for s in searches if s.profiles)
        self.names = [c.name for c in searches[0].checks]
        self.found = {k: s.found() for k, s in self.searches.items()}

    def evaluate(self, fns):
        """Per case and check: (case, k, value, x, y, z, E, N, per_pass, repetitions, damage).

        ``per_pass`` is the repetitions of the peak response one pass of the group counts for,
        ``repetitions`` the group's passes in the season's share of the first year, and
        ``damage = repetitions * per_pass / N``.
        """
        out = []
        for case in self.cases:
            found = self.found[case.key]
            search = self.searches[case.key]
            n = case.fraction * self.reps[(case.axle, case.load)]
            axles = self.rows[(case.axle, case.load)]
            for k, chk in enumerate(self.checks):
                value, x, y, z = found[k]
                layer = case.structure.layers[chk[2] - 1]
                E = float(layer.E)
                ctx = dict(layer=layer, season=case.season, axle=case.axle, load=case.load)
                N = allowed(fns[k], value, E, self.names[k], **ctx)
                if self.count == "group" or axles == 1:
                    per_pass = 1.0
                elif self.count == "axles":
                    per_pass = float(axles)
                else:
                    per_pass = _per_pass_of_peaks(search.profiles[k], N, fns[k], E, self.names[k], ctx)
                d = n * per_pass / N if n > 0.0 and per_pass > 0.0 else 0.0
                out.append((case, k, value, x, y, z, E, N, per_pass, n, d))
        return out


def _per_pass_of_peaks(profile, N_peak, fn, E, name, ctx) -> float:
    # Rainflow cycles of the response along the path, from and back to the unloaded state; the
    # valleys no lower than that state, as the criteria count a strain rising from zero.
    signal = np.concatenate(([0.0], np.maximum(profile, 0.0), [0.0]))
    d = 0.0
    for rng, count in rainflow(signal):
        if rng > 0.0:
            d += count / allowed(fn, rng, E, name, **ctx)
    if not math.isfinite(N_peak):
        return 0.0 if d == 0.0 else math.inf
    return d * N_peak
