"""Checks that the built site's inventory has an entry for every name of layered.__all__.

    /usr/bin/python3 docs/_ext/check_api.py docs/_build/html
"""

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


if __name__ == "__main__":
    gone = missing(Path(sys.argv[1]))
    if gone:
        sys.exit("names of layered.__all__ without an API entry: " + ", ".join(gone))
    print(f"API reference: all {len(layered.__all__)} names of layered.__all__ have an entry")
