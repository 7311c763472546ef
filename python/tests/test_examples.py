"""The runnable examples: every script of examples/ and the README's example
run to the end and print what their text says they print."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def run(args, folder: Path) -> str:
    env = dict(os.environ, MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([str(ROOT / "python"), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, *map(str, args)], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


# Script, its arguments after the output folder (small sizes), figures, and lines its output must hold.
CASES = [
    ("first_analysis.py", [], ["profile.png"], [r"170\.0 +139\.6 +205\.0 +205\.0", r"0\.0 +-487\.1 +-487\.1"]),
    ("study.py", ["64"], ["asphalt_strain.png"], [r"count +64\.0"]),
    ("backcalculation.py", [], ["bowl_fit.png"], [r"BackcalcResult\(converged", r"'D0[^']*': 332\.0"]),
    ("design_check.py", ["8"], ["design_damage.png", "design_life.png"],
     [r"DesignResult\(life=[0-9.]+ years", r"exx_t bottom 1", r"ezz_c top 3", r"ReliabilityResult\(n=8"]),
]


@pytest.mark.parametrize("script, args, figures, expected", CASES, ids=[c[0] for c in CASES])
def test_example_script(tmp_path, script, args, figures, expected):
    out = run([ROOT / "examples" / script, tmp_path / "figures", *args], tmp_path)
    for pattern in expected:
        assert re.search(pattern, out), f"{pattern!r} not in the output of {script}:\n{out}"
    for name in figures:
        png = tmp_path / "figures" / name
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", name


def test_every_script_is_run():
    scripts = {p.name for p in (ROOT / "examples").glob("*.py")}
    assert scripts == {c[0] for c in CASES}


def test_readme_example(tmp_path):
    text = (ROOT / "README.md").read_text()
    code = re.search(r"## A first analysis\n+```python\n(.*?)```", text, re.S).group(1)
    assert len(code.splitlines()) <= 10
    (tmp_path / "example.py").write_text(code)
    out = run([tmp_path / "example.py"], tmp_path)
    # The figures the README quotes: 205 microstrain at the bottom of the asphalt, 487 on the subgrade.
    assert "0.000205" in out and "-0.000487" in out
    assert (tmp_path / "profile.png").is_file()
