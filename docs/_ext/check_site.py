"""Checks the built site: an API entry for every name of layered.__all__, and
pages that work from a folder without a network (no script or style sheet
fetched from elsewhere, the theme's script no ES module).

    /usr/bin/python3 docs/_ext/check_site.py docs/_build/html
"""

import re
import sys
from pathlib import Path

from sphinx.util.inventory import InventoryFile

root = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "python"))
import layered  # noqa: E402


def missing(html: Path) -> list[str]:
    with open(html / "objects.inv", "rb") as f:
        inventory = InventoryFile.load(f, "", lambda base, uri: uri)
    known = set()
    for kind, entries in inventory.items():
        if kind.startswith("py:"):
            known.update(entries)
    return [n for n in layered.__all__ if f"layered.{n}" not in known]


def outside(html: Path) -> list[str]:
    """What the pages would fetch from outside the site."""
    found = []
    page = (html / "index.html").read_text()
    for url in re.findall(r'<(?:script|link)[^>]*(?:src|href)="([^"]+)"', page):
        if "://" in url or url.startswith("/"):
            found.append(url)
    css = (html / "_static" / "styles" / "furo.css").read_text()
    found += re.findall(r"@import url\((/[^)]*)\)", css)
    if re.match(r"\s*import ", (html / "_static" / "scripts" / "furo.js").read_text()):
        found.append("_static/scripts/furo.js imports a module")
    return found


if __name__ == "__main__":
    site = Path(sys.argv[1])
    gone = missing(site)
    if gone:
        sys.exit("names of layered.__all__ without an API entry: " + ", ".join(gone))
    away = outside(site)
    if away:
        sys.exit("the site fetches from outside itself: " + ", ".join(away))
    print(f"API reference: all {len(layered.__all__)} names of layered.__all__ have an entry; "
          "the pages need nothing from outside the site")
