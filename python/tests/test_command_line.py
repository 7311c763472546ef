"""The package's command line as documented, and worker processes started from a script."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import ROOT

PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
ENV = {**os.environ, "PYTHONPATH": str(ROOT / "python")}


def _python(args, cwd, timeout=60):
    return subprocess.run([PY, *args], cwd=cwd, env=ENV, capture_output=True, text=True,
                          timeout=timeout)


def test_module_command_line_answers_help_and_version(tmp_path):
    done = _python(["-m", "layered", "--help"], tmp_path)
    assert done.returncode == 0 and done.stdout.startswith("usage: python3 -m layered")
    done = _python(["-m", "layered", "--version"], tmp_path)
    assert done.returncode == 0 and done.stdout.strip().endswith(__import__("layered").__version__)
    done = _python(["-m", "layered", "frobnicate"], tmp_path)
    assert done.returncode == 2 and "invalid choice" in done.stderr
    assert sorted(os.listdir(tmp_path)) == []


SURVEY_CALL = """\
    import pandas as pd
    import layered as ly

    s = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
    table = pd.DataFrame({"load": [40.0], "D0": [400.0], "D300": [200.0], "D600": [90.0]})
"""


def test_processes_from_a_script_without_the_main_guard_say_what_to_add(tmp_path):
    script = tmp_path / "survey.py"
    script.write_text(textwrap.dedent(SURVEY_CALL) + "ly.backcalculate_survey(table, s, processes=2)\n")
    done = _python([str(script)], tmp_path, timeout=30)
    assert done.returncode == 1
    assert "BrokenProcessPool" not in done.stderr
    assert "RuntimeError" in done.stderr and "if __name__ == \"__main__\":" in done.stderr, done.stderr
    # the call is the script's sixth line
    assert "survey.py" in done.stderr and "(line 6)" in done.stderr


@pytest.mark.parametrize("body, refused", [
    ("if __name__ == '__main__':\n    check()\n", False),
    ("def main():\n    check()\n\nif '__main__' == __name__:\n    main()\n", False),
    ("def main():\n    check()\n\nmain()\n", True),
    ("if True:\n    check()\n", True),
])
def test_the_main_guard_is_found_from_the_running_line(tmp_path, body, refused):
    script = tmp_path / "s.py"
    script.write_text("from layered import _engine\n\n"
                      "def check():\n    _engine.check_main_guard('f(processes=...)')\n\n" + body)
    done = _python([str(script)], tmp_path, timeout=30)
    assert (done.returncode != 0) == refused, done.stderr
    assert ("put the script's top-level code under" in done.stderr) == refused


def test_console_programs_and_package_share_one_version(tmp_path):
    import layered
    from conftest import console

    for program in ("layered", "layered-precise"):
        done = subprocess.run([str(console(program)), "--version"], cwd=tmp_path, capture_output=True,
                              text=True, timeout=30)
        assert done.returncode == 0 and done.stdout == f"{program} {layered.__version__}\n"
    pyproject = (ROOT / "pyproject.toml").read_text()
    assert f'version = "{layered.__version__}"' in pyproject
    assert os.listdir(tmp_path) == []
