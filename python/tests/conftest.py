"""Test set-up: the package of the source tree, whose compiled core the CMake
build writes into python/layered/ (option LAYERED_PYTHON); the console
programs come from the build folder (build/, or $LAYERED_BUILD).
"""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LAYERED_BUILD", ROOT / "build")).resolve()

if not list((ROOT / "python" / "layered").glob("_core*.so")):
    raise RuntimeError(
        "python/layered/ has no compiled core: build it with "
        "cmake -S . -B build -DLAYERED_PYTHON=ON && cmake --build build")
sys.path.insert(0, str(ROOT / "python"))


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


def run_guide_page(name: str) -> None:
    """The doctest fences of docs/guide/<name>, run as written in one
    namespace (as Sphinx runs a page); fails if any output differs."""
    import doctest

    page = ROOT / "docs" / "guide" / name
    blocks = re.findall(r"```\{doctest\}\n(.*?)```", page.read_text(), flags=re.S)
    assert blocks, f"{name} has no doctest fences"
    parser, runner = doctest.DocTestParser(), doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    globs = {}
    for i, text in enumerate(blocks):
        test = parser.get_doctest(text, globs, f"{name}[{i}]", str(page), 0)
        runner.run(test, clear_globs=False)
        globs = test.globs
    assert runner.failures == 0
