"""The API reference of the documentation site is written from layered.__all__:
every name, including names added later, gets its page with the right entry."""

import sys
import types
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "docs" / "_ext"))

import apigen  # noqa: E402

import layered  # noqa: E402


def test_every_public_name_has_a_page(tmp_path):
    written = apigen.write(layered, tmp_path)
    assert set(written) == set(layered.__all__) | {"index"}
    index = (tmp_path / "index.rst").read_text()
    for name in layered.__all__:
        page = (tmp_path / f"{name}.rst").read_text()
        assert f"layered.{name}" in page
        assert f"   {name}\n" in index


def test_kinds_of_entries(tmp_path):
    apigen.write(layered, tmp_path)
    expect = {"analyse": ".. autofunction:: analyse", "Model": ".. autoclass:: Model",
              "InputError": ".. autoexception:: InputError", "plot": ".. automodule:: layered.plot",
              "UNITS": ".. data:: UNITS"}
    for name, directive in expect.items():
        assert directive in (tmp_path / f"{name}.rst").read_text(), name
    # A constant is described by the comment above its assignment.
    assert "RESPONCE.CSV" in (tmp_path / "CSV_COLUMNS.rst").read_text()


def test_a_name_added_later_gets_a_page_and_a_removed_one_loses_it(tmp_path):
    pkg = types.ModuleType("layered")
    pkg.__file__ = layered.__file__
    pkg.analyse = layered.analyse
    pkg.extra = lambda: None
    pkg.__all__ = ["analyse", "extra"]
    (tmp_path / "gone.rst").write_text("old page")
    apigen.write(pkg, tmp_path)
    assert ".. autofunction:: extra" in (tmp_path / "extra.rst").read_text()
    assert not (tmp_path / "gone.rst").exists()
