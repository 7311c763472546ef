"""Writes the API reference pages from ``layered.__all__`` at build time.

Every public name gets a page of its own, so a name added to ``__all__``
appears in the reference without anyone editing the documentation.
"""

from __future__ import annotations

import inspect
import pprint
import re
import types
from pathlib import Path


def comment_for(package, name: str) -> str:
    """The comment above ``name = ...`` in the package's modules.

    The comment may head a group of assignments (``# ... ``, then several
    lines ``A = ...``, ``B = ...``): each name of the group gets it.
    """
    root = Path(package.__file__).parent
    for path in sorted(root.glob("*.py")):
        lines = path.read_text().splitlines()
        for i, line in enumerate(lines):
            if not re.match(rf"{re.escape(name)}\s*[:=]", line):
                continue
            j = i
            while j > 0 and lines[j - 1].strip() and not lines[j - 1].lstrip().startswith("#"):
                j -= 1  # up through the group's other assignments
            k = j
            while k > 0 and lines[k - 1].lstrip().startswith("#"):
                k -= 1
            text = " ".join(l.strip().lstrip("#:").strip() for l in lines[k:j])
            if text:
                return text
    obj = getattr(package, name)
    return f"A {type(obj).__name__} of {len(obj)} entries." if hasattr(obj, "__len__") else \
        f"A constant of ``{package.__name__}``."


def directive_for(obj) -> str:
    """The autodoc directive that documents ``obj``."""
    if isinstance(obj, types.ModuleType):
        return "automodule"
    if inspect.isclass(obj):
        return "autoexception" if issubclass(obj, BaseException) else "autoclass"
    if callable(obj):
        return "autofunction"
    return "autodata"


def pages(package) -> dict[str, str]:
    """One reST page per name of ``package.__all__``, keyed by the name."""
    out = {}
    for name in package.__all__:
        obj = getattr(package, name)
        directive = directive_for(obj)
        full = f"{package.__name__}.{name}"
        title = f"``{full}``"
        lines = [title, "=" * len(title), ""]
        if directive == "automodule":
            lines += [f".. automodule:: {full}", "   :members:", ""]
        elif directive in ("autoclass", "autoexception"):
            lines += [f".. currentmodule:: {package.__name__}", "",
                      f".. {directive}:: {name}", "   :members:", ""]
        elif directive == "autodata":
            # Constants carry no docstring: the comment above their assignment says what they are.
            lines += [f".. currentmodule:: {package.__name__}", "",
                      f".. data:: {name}", "", f"   {comment_for(package, name)}", "",
                      "   Value::", ""]
            lines += ["      " + line for line in pprint.pformat(obj, width=90).splitlines()]
            lines += [""]
        else:
            lines += [f".. currentmodule:: {package.__name__}", "",
                      f".. {directive}:: {name}", ""]
        out[name] = "\n".join(lines)
    return out


def index(package) -> str:
    """The reference's front page: summary tables and a toctree of every page."""
    names = list(package.__all__)
    data = [n for n in names if directive_for(getattr(package, n)) == "autodata"]
    lines = ["API reference", "=============", "",
             f"Every public name of ``{package.__name__}`` (its ``__all__``), generated from the",
             "docstrings when the site is built.", "",
             f".. currentmodule:: {package.__name__}", "",
             ".. autosummary::", ""]
    lines += [f"   {n}" for n in names if n not in data]
    if data:
        # autosummary would show a constant's type's docstring: its comment says more.
        lines += ["", "Constants", "---------", "", ".. list-table::", "   :widths: 30 70", ""]
        for n in data:
            lines += [f"   * - :py:data:`{n}`", f"     - {comment_for(package, n)}"]
    lines += ["", ".. toctree::", "   :hidden:", ""]
    lines += [f"   {n}" for n in names]
    return "\n".join(lines) + "\n"


def write(package, folder: Path) -> list[str]:
    """Writes the pages into ``folder`` (rewriting only those that changed)."""
    folder.mkdir(parents=True, exist_ok=True)
    texts = pages(package)
    texts["index"] = index(package)
    for old in folder.glob("*.rst"):
        if old.stem not in texts:
            old.unlink()
    for name, text in texts.items():
        path = folder / f"{name}.rst"
        if not path.exists() or path.read_text() != text:
            path.write_text(text)
    return sorted(texts)
