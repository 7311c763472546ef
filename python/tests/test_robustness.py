"""The package as sturdy as the console: memory limits, Ctrl-C, special files, strict readers,
non-finite results. Probes that need a limit or a signal run in a child process."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import layered as ly
from layered import _core
from models import mixed

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(ly.__file__)))


def child(code: str, *, limits=(), timeout=120, **kw) -> subprocess.Popen:
    """A Python child running `code` with the package on its path and resource limits set."""
    import resource

    def preexec():
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    env = dict(os.environ, PYTHONPATH=PACKAGE)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=env, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=preexec if limits else None, **kw)


MODEL = """
    import numpy as np, pandas as pd, layered as ly
    def model(n, loads=1):
        s = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
        pts = pd.DataFrame({"layer": 1, "x": np.linspace(0, 2000, n), "y": 0.0, "z": 10.0})
        return ly.Model(s, [ly.Load(P=40, a=150, x=300 * i) for i in range(loads)], pts)
"""


def test_threads_calling_at_once_under_a_memory_limit_get_exceptions_not_death():
    # Without the arena cap, glibc ended such a process with "cannot allocate memory for
    # thread-local data: ABORT" (exit 127), no exception.
    import resource

    code = MODEL + """
    import threading
    m, out = model(3000), []
    def go():
        try:
            for _ in range(3):
                ly.analyse(m, method="original")
            out.append("ok")
        except MemoryError:
            out.append("MemoryError")
    team = [threading.Thread(target=go) for _ in range(16)]
    for t in team: t.start()
    for t in team: t.join()
    print(sorted(set(out)), len(out))
    """
    p = child(code, limits=[(resource.RLIMIT_AS, 1_500_000 * 1024)])
    out, err = p.communicate(timeout=120)
    assert p.returncode == 0, err
    kinds, count = out.strip().rsplit(" ", 1)
    assert int(count) == 16 and set(eval(kinds)) <= {"ok", "MemoryError"}, (out, err)


def interrupt(code: str, after: float = 0.5):
    """Runs `code` in a child that prints "go" before its long call; SIGINT follows `after` s
    later. Returns (seconds from the signal to the child's end, stdout, stderr)."""
    p = child(code)
    assert p.stdout.readline().strip() == "go", p.stderr.read()
    time.sleep(after)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    return time.monotonic() - sent, out, err


@pytest.mark.parametrize("method", ["original", "precise"])
def test_ctrl_c_stops_a_long_analyse_and_the_process_goes_on(method):
    # Some minutes of work on two threads; the interrupt comes after half a second.
    code = MODEL + f"""
    m = model(400_000, loads=2)
    print("go", flush=True)
    try:
        ly.analyse(m, method={method!r}, threads=2)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    small = ly.analyse(model(10), method={method!r})
    print(len(small), bool(np.isfinite(small["uz"]).all()))
    """
    took, out, err = interrupt(code)
    assert out.split("\n")[:2] == ["interrupted", "10 True"], (out, err)
    assert took < 10, took  # the whole call would take minutes


def test_ctrl_c_stops_a_study_and_its_models():
    code = MODEL + """
    import threading
    models = [model(20_000) for _ in range(40)]
    print("go", flush=True)
    try:
        ly.study(models, method="original", threads=2)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", threading.active_count())
    """
    took, out, err = interrupt(code)
    assert out.strip() == "interrupted 1", (out, err)  # no study thread computes on
    assert took < 10, took


def test_a_study_with_more_threads_than_the_system_starts_runs_on_those_it_has(monkeypatch):
    models = [mixed()] * 6
    want = ly.study(models, threads=1)
    real_start, started = threading.Thread.start, []

    def start(self):
        if self.name.startswith("layered-study-") and len(started) >= 2:
            raise RuntimeError("can't start new thread")
        started.append(self.name)
        real_start(self)

    monkeypatch.setattr(threading.Thread, "start", start)
    got = ly.study(models, threads=5000)
    pd.testing.assert_frame_equal(got, want)


def test_non_finite_results_are_named_in_a_warning_and_in_the_study():
    s = ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])
    pts = [(1, 0.0, 0.0, 10.0), (1, 300.0, 0.0, 100.0)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a pressure far beyond a tyre's
        huge = ly.Model(s, ly.Load(P=1e300, a=150), pts)
    with pytest.warns(ly.NonFiniteWarning, match=r"^non-finite result at point 1: \w"):
        r = ly.analyse(huge)
    assert r.attrs["non_finite"].startswith("non-finite result at point 1")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ly.analyse(mixed()).attrs["non_finite"] is None
    with pytest.warns(ly.NonFiniteWarning, match="case 'huge'"):
        st = ly.study({"fine": mixed(), "huge": huge}, threads=2)
    assert list(st.attrs["non_finite"]) == ["huge"] and st.attrs["errors"] == {}
    assert set(st["case"]) == {"fine", "huge"}  # the rows are kept, as computed


# ------------------------------------------------------------------------------------------------
# One writer for every output


def test_write_input_targets_as_the_console_writes_its_reports(tmp_path):
    model = mixed()
    ly.write_input(model, tmp_path / "want.dat")
    want = (tmp_path / "want.dat").read_bytes()

    (tmp_path / "real.dat").write_bytes(b"old")
    os.symlink("real.dat", tmp_path / "link.dat")
    ly.write_input(model, tmp_path / "link.dat")
    assert os.path.islink(tmp_path / "link.dat") and (tmp_path / "real.dat").read_bytes() == want

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    start = time.monotonic()
    with pytest.raises(OSError, match="no process reads the FIFO"):
        ly.write_input(model, fifo)
    assert time.monotonic() - start < 5
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    for _ in range(100):  # the reader opens the FIFO soon
        try:
            ly.write_input(model, fifo)
            break
        except OSError:
            time.sleep(0.05)
    reader.join(10)
    assert got == [want] and os.path.exists(fifo) and not os.path.isfile(fifo)

    ly.write_input(model, os.devnull)
    assert not os.path.isfile(os.devnull)


def test_a_file_size_limit_leaves_the_old_file_whole(tmp_path):
    import resource

    (tmp_path / "input.dat").write_bytes(b"old file")
    code = MODEL + """
    try:
        ly.write_input(model(5000), "input.dat")
    except OSError as e:
        print("OSError", e)
    """
    p = child(code, limits=[(resource.RLIMIT_FSIZE, 4096)], cwd=tmp_path)
    out, err = p.communicate(timeout=60)
    assert p.returncode == 0 and "File too large" in out, (out, err)
    assert (tmp_path / "input.dat").read_bytes() == b"old file"
    assert os.listdir(tmp_path) == ["input.dat"]  # no temporary file left


def test_write_input_refuses_what_would_not_read_back_the_same(tmp_path):
    m = mixed()
    for name in ["n" * 51, " lead.txt", ""]:
        with pytest.raises(ValueError, match="xyz_name"):
            ly.write_input(ly.Model(m.structure, m.loads, m.points, xyz_name=name), tmp_path / "a.dat")
    fifty = ly.Model(m.structure, m.loads, m.points, xyz_name="n" * 50, title="Überbau")
    ly.write_input(fifty, tmp_path / "b.dat")
    assert ly.read_input(tmp_path / "b.dat") == fifty
    with pytest.raises(ValueError, match="Latin-1"):
        ly.write_input(ly.Model(m.structure, m.loads, m.points, title="Ωmega"), tmp_path / "c.dat")
    assert not (tmp_path / "a.dat").exists() and not (tmp_path / "c.dat").exists()


# ------------------------------------------------------------------------------------------------
# Readers


def test_read_input_reads_bytes_as_the_console_and_refuses_special_files_at_once(tmp_path):
    ly.write_input(mixed(), tmp_path / "good.dat")
    text = (tmp_path / "good.dat").read_bytes()
    latin = tmp_path / "latin.dat"
    latin.write_bytes(b"Stra\xdfe" + text[text.index(b"\n"):])
    assert ly.read_input(latin).title == "Straße"

    # The console's message, whatever bytes the record holds.
    bad = tmp_path / "bad.dat"
    bad.write_bytes(b"''\x7f\xff")
    with pytest.raises(ly.InputError, match=r"line 1: malformed value in record"):
        ly.read_input(bad)

    for selector in (b"3.0", b"2.5", b"abc", b"2147483648"):
        bad.write_bytes(text.replace(b"\n0\n", b"\n" + selector + b"\n", 1))
        with pytest.raises(ly.InputError, match=rf'line 2: malformed value in record "{selector.decode()}"'):
            ly.read_input(bad)

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    start = time.monotonic()
    for special in (os.devnull, "/dev/zero", fifo, tmp_path):
        with pytest.raises(OSError, match="file not opened"):
            ly.read_input(special)
    assert time.monotonic() - start < 5


def test_read_results_refuses_what_the_console_does_not_write(tmp_path, run):
    ly.write_input(mixed(), tmp_path / "input.dat")
    done, folder = run("layered", (tmp_path / "input.dat").read_bytes())
    assert done.returncode == 0
    good = (folder / "RESPONCE.CSV").read_bytes()
    assert len(ly.read_results(folder / "RESPONCE.CSV")) == len(mixed().points)
    first = good.split(b",")[0]
    cases = [
        ("cut inside its last number", good[:-12], "incomplete"),
        ("overflow", good.replace(first, b"      0.1E+999", 1), "is not a number"),
        ("underscores", good.replace(first, b"     1_000_000", 1), "is not a number"),
        ("other form", good.replace(first, b"         1.5e5", 1), "is not a number"),
        ("a field short", good.replace(first + b",", b"", 1), "21 values"),
    ]
    path = tmp_path / "R.CSV"
    for name, data, message in cases:
        path.write_bytes(data)
        with pytest.raises(ValueError, match=message):
            ly.read_results(path)
    path.write_bytes(good.replace(first, b"          +Inf", 1).replace(b"\r\n", b"\n"))
    assert ly.read_results(path)["x"][0] == np.inf
    with pytest.raises(OSError, match="file not opened"):
        ly.read_results("/dev/zero")


# ------------------------------------------------------------------------------------------------
# The command line


def test_command_line_keeps_its_inputs_and_special_targets(tmp_path):
    from test_backcalc import run_cli

    folder = os.path.join(PACKAGE, "..", "examples", "backcalc")
    survey = open(os.path.join(folder, "survey.csv"), "rb").read()
    (tmp_path / "survey.csv").write_bytes(survey)
    (tmp_path / "structure.json").write_bytes(open(os.path.join(folder, "structure.json"), "rb").read())
    (tmp_path / "deep.json").write_text("[" * 100_000 + "]" * 100_000)
    os.mkfifo(tmp_path / "fifo")
    args = ["--threads", "2", "--no-progress"]
    # The structure file through the console's reader: a FIFO refused at once.
    # (The survey's reader is the survey's own, which reads pipes.)
    cases = [
        (["survey.csv", "--structure", "structure.json", "-o", "survey.csv"],
         "would overwrite the input file survey.csv"),
        (["survey.csv", "--structure", "structure.json", "-o", "structure.json"],
         "would overwrite the input file structure.json"),
        (["survey.csv", "--structure", "/dev/zero"], "cannot read /dev/zero: file not opened"),
        (["survey.csv", "--structure", "deep.json"], "nested too deeply"),
        (["survey.csv", "--structure", "fifo"], "cannot read fifo: file not opened"),
    ]
    for argv, message in cases:
        done = run_cli(argv + args, tmp_path)
        assert done.returncode == 2 and message in done.stderr and "Traceback" not in done.stderr, \
            (argv, done.stderr)
    assert (tmp_path / "survey.csv").read_bytes() == survey
    os.symlink("real.csv", tmp_path / "link.csv")
    done = run_cli(["survey.csv", "--structure", "structure.json", "-o", "link.csv"] + args, tmp_path)
    assert done.returncode == 0 and os.path.islink(tmp_path / "link.csv"), done.stderr
    assert len(pd.read_csv(tmp_path / "real.csv")) == survey.count(b"\n") - 1


def test_a_model_beyond_the_machines_memory_is_refused_before_it_is_allocated(tmp_path):
    # Overcommitted memory would let these allocations succeed and the process be killed on touch.
    s = ly.Structure([ly.Layer(3000, 0.35, 1e12), ly.Layer(50, 0.45)])  # a billion 1 m sublayers
    with pytest.raises(ly.InputError, match="too large for the memory"):
        ly.analyse(ly.Model(s, ly.single(40, 0.7), [(1, 0, 0, 0)]))
    ly.write_input(mixed(), tmp_path / "good.dat")
    lines = (tmp_path / "good.dat").read_text().splitlines()
    at = lines.index(next(l for l in lines if l.startswith("LAYERS-LOADS-POINTS"))) + 1
    lines[at] = "400000000 1 1"  # counts that state 32 GB of layer arrays and no records
    (tmp_path / "huge.dat").write_text("\n".join(lines) + "\n")
    with pytest.raises(ly.InputError, match="too large for the memory"):
        ly.read_input(tmp_path / "huge.dat")
