"""The package against the console programs: same numbers, same files."""

import numpy as np
import pytest

import layered as ly
from layered import _core
from models import EXAMPLES, mixed

PROGRAMS = {"original": "layered", "precise": "layered-precise"}


def csv_of(results) -> bytes:
    values = np.ascontiguousarray(results[list(ly.CSV_COLUMNS)].to_numpy(), dtype=np.float64)
    return _core.format_csv(values).encode("ascii")


def model_cases():
    cases = [pytest.param(path.read_text(), id=path.parent.name) for path in EXAMPLES]
    for shape in ("uniform", "parabolic", "rigid"):
        cases.append(pytest.param(shape, id=f"mixed-{shape}"))
    return cases


@pytest.fixture
def case(request, tmp_path):
    """(model, input.dat text) of a shipped example or of the mixed model."""
    text = request.param
    if text in ("uniform", "parabolic", "rigid"):
        model = mixed(text)
        path = tmp_path / "written.dat"
        ly.write_input(model, path)
        return model, path.read_text()
    path = tmp_path / "example.dat"
    path.write_text(text)
    return ly.read_input(path), text


@pytest.mark.parametrize("case", model_cases(), indirect=True)
@pytest.mark.parametrize("method", ["original", "precise"])
def test_analyse_prints_the_console_csv(case, method, run):
    model, text = case
    done, folder = run(PROGRAMS[method], text)
    assert done.returncode == 0, done.stdout + done.stderr
    results = ly.analyse(model, method=method)
    assert list(results.columns) == list(ly.COLUMNS)
    assert len(results) == len(model.points)
    assert (results["layer"].to_numpy() == model.points["layer"].to_numpy()).all()
    assert csv_of(results) == (folder / "RESPONCE.CSV").read_bytes()


@pytest.mark.parametrize("case", model_cases(), indirect=True)
def test_written_input_reads_back_equal_and_runs_the_same(case, run, tmp_path):
    model, text = case
    path = tmp_path / "again.dat"
    ly.write_input(model, path)
    again = ly.read_input(path)
    assert again == model
    assert again.loads == model.loads and again.structure == model.structure
    first, folder1 = run("layered", text)
    second, folder2 = run("layered", path.read_bytes())
    assert first.returncode == second.returncode == 0
    assert (folder1 / "RESPONCE.CSV").read_bytes() == (folder2 / "RESPONCE.CSV").read_bytes()


def test_read_results_gives_the_frame_to_printed_digits(run, tmp_path):
    model = mixed()
    ly.write_input(model, tmp_path / "input.dat")
    done, folder = run("layered", (tmp_path / "input.dat").read_bytes())
    assert done.returncode == 0
    printed = ly.read_results(folder / "RESPONCE.CSV")
    exact = ly.analyse(model, method="original")
    assert list(printed.columns) == list(ly.CSV_COLUMNS)
    assert printed.attrs["units"]["sxx"] == "MPa"
    want = exact[list(ly.CSV_COLUMNS)].to_numpy()
    # E14.6: six digits after the point, so half a unit of the sixth digit.
    assert np.allclose(printed.to_numpy(), want, rtol=5.1e-6, atol=1e-300)


def test_threads_do_not_change_a_bit():
    model = mixed()
    for method in ("original", "precise"):
        one = ly.analyse(model, method=method, threads=1)
        many = ly.analyse(model, method=method, threads=4)
        assert one.equals(many)
        assert ly.analyse(model, method=method).equals(one)
