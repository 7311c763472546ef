"""Sphinx configuration of the layered documentation site.

Built with Debian's Sphinx, numpydoc, MyST and furo (scripts/setup.sh
installs them); ``scripts/docs.sh`` builds the site with warnings as errors
and runs every doctest of the guides.
"""

import re
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
root = here.parent
sys.path.insert(0, str(root / "python"))  # the source tree's package, core built into it
sys.path.insert(0, str(here / "_ext"))

import apigen  # noqa: E402
import figures  # noqa: E402
import layered  # noqa: E402

project = "layered"
author = "the layered developers"
copyright = "2026, the layered developers"
release = version = layered.__version__

extensions = [
    "myst_parser",
    "numpydoc",
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.doctest",
    "sphinx.ext.mathjax",
]

# |E*|, the dynamic modulus, is written so in docstrings; reST would read it
# as a substitution: it stands for itself.
rst_prolog = r"""
.. |E*| replace:: \|E*\|
"""

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "_ext", "_figures", "Thumbs.db", ".DS_Store"]
myst_enable_extensions = ["dollarmath", "colon_fence", "deflist"]
myst_heading_anchors = 3
# The formulas are typeset by MathJax 2 (below), which MyST need not configure.
myst_update_mathjax = False

# numpydoc: members are listed by autodoc; no autosummary stubs of its own.
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False
autosummary_generate = False
autodoc_member_order = "bysource"
autodoc_typehints = "none"  # the docstrings give the types, in numpydoc's words

# Only the explicit doctest blocks of the pages run; docstring examples are
# the package's own business (pytest), so another module's docstring cannot
# break the site.
doctest_test_doctest_blocks = ""
# Exception messages are checked too (Sphinx ignores their detail by default).
import doctest  # noqa: E402

doctest_default_flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE | doctest.DONT_ACCEPT_TRUE_FOR_1
doctest_global_setup = f"""
import pathlib
import numpy as np
import pandas as pd
import layered as ly
pd.set_option("display.width", 120)
pd.set_option("display.max_columns", 20)
EXAMPLES = pathlib.Path({str(root / "examples")!r})
"""

# MathJax from Debian's libjs-mathjax, copied into the site (the part that
# typesets TeX as HTML), so the formulas show without a network.
MATHJAX = Path("/usr/share/javascript/mathjax")
MATHJAX_PARTS = ["MathJax.js", "config/TeX-AMS_CHTML.js", "jax/input/TeX", "jax/element",
                 "jax/output/CommonHTML", "fonts/HTML-CSS/TeX/woff", "extensions",
                 "localization/en"]
if (MATHJAX / "MathJax.js").exists():
    mathjax_path = "mathjax/MathJax.js?config=TeX-AMS_CHTML"

# Debian's furo ships its script as an ES module importing gumshoe, and its
# style sheet imports normalize.css from the web server's /javascript/: both
# are made self-contained in the built site, so it works from a folder.
NORMALIZE = Path("/usr/share/javascript/normalize.css/normalize.css")


def _static_fixes(app, exception):
    import shutil

    if exception is not None or app.builder.format != "html":
        return
    static = Path(app.outdir) / "_static"
    if (MATHJAX / "MathJax.js").exists():
        for part in MATHJAX_PARTS:
            source, dest = MATHJAX / part, static / "mathjax" / part
            if source.is_dir():
                shutil.copytree(source, dest, dirs_exist_ok=True)
            else:
                dest.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(source, dest)
    css = static / "styles" / "furo.css"
    if css.exists() and NORMALIZE.exists():
        shutil.copyfile(NORMALIZE, css.parent / "normalize.css")
        text = css.read_text()
        css.write_text(text.replace("@import url(/javascript/normalize.css/normalize.css);",
                                    "@import url(normalize.css);"))
    js, gumshoe = static / "scripts" / "furo.js", static / "scripts" / "gumshoe-patched.js"
    line = 'import Gumshoe from "./gumshoe-patched.js";'
    if js.exists() and gumshoe.exists() and line in js.read_text():
        js.write_text(js.read_text().replace(line, gumshoe.read_text()))


def setup(app):
    app.connect("build-finished", _static_fixes)


html_theme = "furo"
# Unlabelled code blocks (file contents, reports) are shown as they are.
highlight_language = "none"
html_title = "layered"
html_static_path = []
html_last_updated_fmt = None

# The API reference is written from layered.__all__ at every build.
apigen.write(layered, here / "reference")

# Figures come from the examples, run at build time (cached by input hash).
figures.make(root, here / "_figures")

# The benchmarks' account, for the speed page: its links point into the
# source tree, so they become plain names there.
_bench_text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (`\2`)", (root / "bench" / "README.md").read_text())
_bench = here / "_figures" / "bench.md"
if not _bench.exists() or _bench.read_text() != _bench_text:
    _bench.write_text(_bench_text)
