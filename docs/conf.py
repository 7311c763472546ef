"""Sphinx configuration of the layered documentation site.

Built with Debian's Sphinx, numpydoc, MyST and furo (scripts/setup.sh
installs them); ``scripts/docs.sh`` builds the site with warnings as errors
and runs every doctest of the guides.
"""

import os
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

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "_ext", "Thumbs.db", ".DS_Store"]
myst_enable_extensions = ["dollarmath", "colon_fence", "deflist"]
myst_heading_anchors = 3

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

html_theme = "furo"
html_title = "layered"
html_static_path = []
html_last_updated_fmt = None

# The API reference is written from layered.__all__ at every build.
apigen.write(layered, here / "reference")

# Figures come from the examples, run at build time (cached by input hash).
figures.make(root, here / "_figures")
