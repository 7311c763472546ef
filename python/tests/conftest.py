"""Test set-up: the package from the source tree over the core of the CMake build.

Without an installed package, python/layered/* and the built ``_core`` module
(``build/**/_core*.so``, or under $LAYERED_BUILD) are linked into
``<build>/python-test/layered`` and that folder goes first on sys.path. The
console programs come from the same build folder.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LAYERED_BUILD", ROOT / "build")).resolve()
SOURCE = ROOT / "python" / "layered"


def _stage() -> None:
    stage = BUILD / "python-test" / "layered"
    cores = sorted(p for p in BUILD.rglob("_core*.so")
                   if p.is_file() and "python-test" not in p.parts)
    if not cores:
        raise RuntimeError(
            f"no compiled layered._core under {BUILD}: build it with "
            "cmake -S . -B build -DLAYERED_PYTHON=ON && cmake --build build")
    core = max(cores, key=lambda p: p.stat().st_mtime)
    stage.mkdir(parents=True, exist_ok=True)
    for old in stage.iterdir():
        if old.is_symlink():
            old.unlink()
    for entry in SOURCE.iterdir():
        if entry.name != "__pycache__" and not entry.name.startswith("_core"):
            (stage / entry.name).symlink_to(entry)
    (stage / core.name).symlink_to(core)
    sys.path.insert(0, str(stage.parent))


_stage()


def console(program: str) -> Path:
    path = BUILD / program
    if not path.is_file():
        raise RuntimeError(f"{path} is not built")
    return path


def run_console(program: str, input_text: str | bytes, folder: Path) -> subprocess.CompletedProcess:
    """Run a console program in ``folder`` on ``input_text`` as input.dat."""
    folder.mkdir(parents=True, exist_ok=True)
    data = input_text.encode() if isinstance(input_text, str) else input_text
    (folder / "input.dat").write_bytes(data)
    return subprocess.run([str(console(program))], cwd=folder, input=b"\n",
                          capture_output=True, timeout=120)


@pytest.fixture
def run(tmp_path):
    """run(program, input_text) -> (CompletedProcess, folder)."""
    count = [0]

    def _run(program, text):
        count[0] += 1
        folder = tmp_path / f"run{count[0]}"
        return run_console(program, text, folder), folder

    return _run
