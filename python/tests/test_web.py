"""The web calculator: its JSON API against the package, its limits, and the
page in headless Chromium."""

import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

pytest.importorskip("fastapi")
pytest.importorskip("uvicorn")

import layered as ly
from layered.web import LIMITS, create_app

ROOT = Path(__file__).resolve().parents[2]

STRUCTURE = [{"E": 3000, "nu": 0.35, "h": 150}, {"E": 300, "nu": 0.4, "h": 300}, {"E": 50, "nu": 0.45}]
MODEL = {"layers": STRUCTURE, "loads": [{"group": "dual", "P": 25, "p": 0.7, "spacing": 340}],
         "grid": {"x": [0, 170], "y": 0, "z": [0, 150, 450]}}


def _structure():
    return ly.Structure([ly.Layer(3000, 0.35, 150), ly.Layer(300, 0.4, 300), ly.Layer(50, 0.45)])


@pytest.fixture(scope="module")
def client():
    from fastapi.testclient import TestClient

    with TestClient(create_app()) as c:
        yield c


def _same(records, frame):
    assert [r for r in records[0]] == list(frame.columns)
    for record, (_, row) in zip(records, frame.iterrows()):
        for c in frame.columns:
            v = row[c]
            if isinstance(v, float) and not math.isfinite(v):
                assert record[c] is None
            else:
                assert record[c] == v, c  # the very doubles: JSON carries them exactly


@pytest.mark.parametrize("method", ["precise", "original"])
def test_api_gives_the_numbers_of_analyse(client, method):
    s = _structure()
    expected = ly.analyse(ly.Model(s, ly.dual(P=25, p=0.7, spacing=340),
                                   ly.grid([0, 170], 0, [0, 150, 450], s)), method=method)
    r = client.post("/api/analyse", json={**MODEL, "method": method})
    assert r.status_code == 200
    body = r.json()
    assert len(body["results"]) == len(expected)
    _same(body["results"], expected)
    assert body["units"]["uz"] == "mm" and body["units"]["sxx"] == "MPa"

    # Free loads and a list of points: the same model, the same numbers.
    loads = [{"P": l.P, "a": l.a, "x": l.x, "y": l.y} for l in ly.dual(P=25, p=0.7, spacing=340)]
    points = [{"layer": int(p.layer), "x": p.x, "y": p.y, "z": p.z}
              for p in expected[["layer", "x", "y", "z"]].itertuples(index=False)]
    r = client.post("/api/analyse", json={"layers": STRUCTURE, "loads": loads, "points": points,
                                          "method": method})
    _same(r.json()["results"], expected)

    micro = ly.analyse(ly.Model(s, ly.dual(P=25, p=0.7, spacing=340),
                                ly.grid([0, 170], 0, [0, 150, 450], s)), method=method, strain_unit="micro")
    r = client.post("/api/analyse", json={**MODEL, "method": method, "strain_unit": "micro"})
    _same(r.json()["results"], micro)
    assert r.json()["units"]["exx"] == micro.attrs["units"]["exx"]


BAD = [
    # (what is wrong, request, status, words in the error)
    ("Poisson's ratio", {**MODEL, "layers": [{"E": 3000, "nu": 0.7, "h": 150}, {"E": 50, "nu": 0.45}]},
     422, "0.5"),
    ("a negative modulus", {**MODEL, "layers": [{"E": -3000, "nu": 0.3, "h": 150}, {"E": 50, "nu": 0.45}]},
     422, ""),
    ("a load with one value", {**MODEL, "loads": [{"P": 25}]}, 422, "two of P"),
    ("an unknown group", {**MODEL, "loads": [{"group": "quad", "P": 25, "p": 0.7}]}, 422, "group"),
    ("an unknown key", {**MODEL, "layers": [{"E": 3000, "nu": 0.3, "h": 150, "Nu": 1}, {"E": 50, "nu": 0.45}]},
     422, "Nu"),
    ("no layers list", {**MODEL, "layers": "3000"}, 422, "layers"),
    ("a depth below a rigid base", {**MODEL, "base": "rigid-bonded", "grid": {"x": 0, "y": 0, "z": 9000},
                                    "layers": [{"E": 3000, "nu": 0.35, "h": 150}, {"E": 50, "nu": 0.45, "h": 500}]},
     422, "rigid base"),
    ("points and grid", {**MODEL, "points": [{"layer": 1, "x": 0, "y": 0, "z": 0}]}, 422, "either"),
    ("a million points", {**MODEL, "grid": {"x": list(range(1000)), "y": list(range(1000)), "z": 0}},
     413, "points"),
    ("too many layers", {**MODEL, "layers": [{"E": 100, "nu": 0.3, "h": 10}] * 40 + [{"E": 50, "nu": 0.4}]},
     413, "layers"),
    # Layers over 100 m in all (the engine's ~1 m sublayers: 1e12 mm would take more memory than
    # the machine has); just over the bound here, so that a regression stays cheap.
    ("layers 100.001 m thick", {**MODEL, "layers": [{"E": 3000, "nu": 0.35, "h": 100_001}, {"E": 50, "nu": 0.45}]},
     413, "thick in all"),
    ("a rigid base 100.15 m down", {**MODEL, "base": "rigid-smooth", "grid": {"x": 0, "y": 0, "z": 0},
                                    "layers": [{"E": 3000, "nu": 0.35, "h": 150}, {"E": 50, "nu": 0.45, "h": 1e5}]},
     413, "thick in all"),
]


@pytest.mark.parametrize("what,request_body,status,words", BAD, ids=[b[0] for b in BAD])
def test_bad_requests_are_refused_with_the_message(client, what, request_body, status, words):
    r = client.post("/api/analyse", json=request_body)
    assert r.status_code == status
    assert words in r.json()["error"]
    assert r.json()["error"]
    # The server is still there and right.
    assert client.post("/api/analyse", json=MODEL).status_code == 200


def test_an_engine_refusal_names_the_item_and_field(client):
    body = client.post("/api/analyse", json=BAD[0][1]).json()
    assert body["error"] == "layer 1: Poisson's ratio 0.7 must be at most 0.5"
    assert (body["item"], body["index"]) == ("layer", 1) and body["console"]


def test_a_body_over_the_bound_is_refused_before_it_is_read(client):
    r = client.post("/api/analyse", content=b"{" + b" " * (LIMITS["body_bytes"] + 1) + b"}",
                    headers={"Content-Type": "application/json"})
    assert r.status_code == 413


def test_input_dat_round_trip_and_plots(client):
    text = client.post("/api/input/export", json=MODEL).text
    assert text.splitlines()[0] == "LAYERED"
    back = client.post("/api/input/import", json={"text": text}).json()
    assert [l["E"] for l in back["layers"]] == [3000, 300, 50]
    assert len(back["loads"]) == 2 and len(back["points"]) == 6
    bad = client.post("/api/input/import", json={"text": "T\n0\nR\nX\nE\nC\nnot numbers\n"})
    assert bad.status_code == 422 and bad.json()["error"]
    # Counts over the bounds are refused before the file is read: the reader allocates for the
    # stated counts first (6 GB for 2e8 layers).
    lines = text.splitlines()
    for counts, words in (("31 2 6", "layers"), ("3 2 20001", "points"), ("3, 65 6", "loads")):
        huge = "\n".join(lines[:6] + [counts] + lines[7:])
        r = client.post("/api/input/import", json={"text": huge})
        assert r.status_code == 413 and words in r.json()["error"]
    for kind in ("basin", "profile", "section"):
        r = client.post("/api/plot", json={**MODEL, "kind": kind, "quantity": "szz"})
        assert r.status_code == 200 and r.json()["svg"].lstrip().startswith("<?xml")


def test_backcalculation_recovers_the_moduli(client):
    s = _structure()
    offsets = [0, 200, 300, 450, 600, 900, 1200, 1500, 1800]
    bowl = ly.analyse(ly.Model(s, [ly.Load(P=50, a=150)], [(1, x, 0, 0) for x in offsets]))
    seed = [{**l, "E": l["E"] * 1.5} for l in STRUCTURE]
    r = client.post("/api/backcalculate", json={"layers": seed, "offsets": offsets, "load": 50,
                                                "deflections": list(bowl["uz"] * 1000)})
    assert r.status_code == 200
    for fitted, true in zip(r.json()["moduli"], (3000, 300, 50)):
        assert fitted == pytest.approx(true, rel=1e-3)
    # a missing reading is left out of the fit and comes back as null
    gap = list(bowl["uz"] * 1000)
    gap[3] = None
    r = client.post("/api/backcalculate", json={"layers": seed, "offsets": offsets, "load": 50, "deflections": gap})
    assert r.status_code == 200 and r.json()["measured"][3] is None
    assert r.json()["moduli"][1] == pytest.approx(300, rel=1e-3)
    assert r.json()["review"] is False and r.json()["review_reasons"] == []
    assert all(0 < e < 0.5 * E for e, E in zip(r.json()["std_errors"], r.json()["moduli"]))
    # A flat bowl on layers of named materials: flagged for review, the reasons given.
    materials = [{**l, "material": m} for l, m in zip(STRUCTURE, ("asphalt", "granular", "subgrade"))]
    r = client.post("/api/backcalculate", json={"layers": materials, "offsets": offsets, "load": 50,
                                                "deflections": [100] * len(offsets)})
    assert r.status_code == 200 and r.json()["review"] is True
    assert any("on a bound" in reason for reason in r.json()["review_reasons"])


@pytest.mark.parametrize("body, status", [
    (b"[" * 100_000, 400),          # nested too deep to parse
    (b'{"layers": [', 422),          # cut short
    (b"\xff\xfe", 422),             # not text
    (b"", 422),
])
def test_a_body_that_is_no_json_model_is_refused_in_the_apis_shape(client, body, status):
    r = client.post("/api/analyse", content=body, headers={"Content-Type": "application/json"})
    assert r.status_code == status and r.json()["error"]
    assert client.post("/api/analyse", json=MODEL).status_code == 200


def test_design_check_gives_the_life_of_damage(client):
    from layered import design

    layers = [{"E": 4000, "nu": 0.35, "h": 180, "material": "asphalt"},
              {"E": 300, "nu": 0.4, "h": 300, "material": "granular"},
              {"E": 70, "nu": 0.45, "material": "subgrade"}]
    spectrum = [["single", 80.0, 40000], ["tandem", 160.0, 20000]]
    s = ly.Structure([ly.Layer(**l) for l in layers])
    expected = design.damage(s, [tuple(r) for r in spectrum], growth=0.02, years=20)
    r = client.post("/api/design", json={"layers": layers, "spectrum": spectrum, "growth": 0.02})
    assert r.status_code == 200
    body = r.json()
    assert body["life"] == expected.life and body["governing"] == expected.governing
    assert [c["life"] for c in body["checks"]] == list(expected.totals["life"])
    bad = client.post("/api/design", json={"layers": layers, "spectrum": [["quad", 80, 1]]})
    assert bad.status_code == 422 and "quad" in bad.json()["error"]


class _Server:
    """uvicorn on a socket of our own on the loopback, in a thread."""

    def __init__(self) -> None:
        import uvicorn

        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.server = uvicorn.Server(uvicorn.Config(create_app(), log_level="warning"))
        self.thread = threading.Thread(target=self.server.run, kwargs={"sockets": [self.sock]},
                                       daemon=True)

    def __enter__(self):
        self.thread.start()
        deadline = time.monotonic() + 20
        while not self.server.started:
            assert time.monotonic() < deadline, "the server did not start"
            time.sleep(0.05)
        return f"http://127.0.0.1:{self.port}/"

    def __exit__(self, *exc):
        self.server.should_exit = True
        self.thread.join(timeout=10)
        self.sock.close()


def _browser():
    chromium = shutil.which("chromium") or os.environ.get("LAYERED_CHROMIUM")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        pytest.skip("Chromium and its driver are not installed (scripts/setup.sh installs them)")
    webdriver = pytest.importorskip("selenium.webdriver")
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,1000"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver), options=options)


def test_page_analyses_and_draws_in_a_browser(tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait

    with _Server() as url:
        browser = _browser()
        try:
            browser.set_page_load_timeout(30)
            browser.get(url)
            browser.find_element(By.ID, "analyse").click()
            wait = WebDriverWait(browser, 60)
            wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "#results th[data-column='uz']")))
            wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "#figure svg")))
            rows = browser.find_elements(By.CSS_SELECTOR, "#results tbody tr")
            assert len(rows) == 4  # the README's example: 2 x, 1 y, 2 z
            header = [th.text for th in browser.find_elements(By.CSS_SELECTOR, "#results th")]
            assert "uz (mm)" in header and "exx (µε)" in header
            svg = browser.find_element(By.CSS_SELECTOR, "#figure svg")
            assert svg.size["width"] > 100 and svg.size["height"] > 100

            # A bad modulus: the engine's message on the page, and the page still works.
            first = browser.find_element(By.CSS_SELECTOR, "#layers tbody tr input[data-field='nu']")
            first.clear()
            first.send_keys("0.7")
            browser.find_element(By.ID, "analyse").click()
            wait.until(ec.visibility_of_element_located((By.ID, "error")))
            assert "0.5" in browser.find_element(By.ID, "error").text
            browser.save_screenshot(str(tmp_path / "page.png"))

            # The design tab checks its prefilled pavement and draws the damage.
            browser.find_element(By.ID, "tab-design").click()
            browser.find_element(By.ID, "d-check").click()
            wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "#d-figure svg")))
            assert "years" in browser.find_element(By.ID, "d-life").text

            # The backcalculation tab fits its prefilled bowl (made from the prefilled structure).
            browser.find_element(By.ID, "tab-backcalc").click()
            browser.find_element(By.ID, "bc-fit").click()
            wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, "#bc-figure svg")))
            moduli = [float(td.text) for td in
                      browser.find_elements(By.CSS_SELECTOR, "#bc-moduli tbody tr td:nth-child(2)")]
            assert [round(E, -1) for E in moduli] == [3000, 300, 50]
            errors = [e for e in browser.get_log("browser")
                      if e["level"] == "SEVERE" and "/api/analyse" not in e["message"]]
            assert errors == []
        finally:
            browser.quit()


def test_serve_command_binds_the_loopback_and_stops_on_ctrl_c():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    proc = subprocess.Popen([sys.executable, "-m", "layered", "serve", "--port", str(port)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        line = proc.stdout.readline()
        assert f"http://127.0.0.1:{port}/" in line
        import httpx

        deadline = time.monotonic() + 20
        while True:
            try:
                assert httpx.get(f"http://127.0.0.1:{port}/api/health", timeout=5).json()["status"] == "ok"
                break
            except httpx.TransportError:
                assert time.monotonic() < deadline
                time.sleep(0.1)
        # The port taken: a clear message and status 2, not a traceback.
        second = subprocess.run([sys.executable, "-m", "layered", "serve", "--port", str(port)],
                                capture_output=True, text=True, env=env, timeout=30)
        assert second.returncode == 2 and "cannot listen" in second.stderr
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=15) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
