"""Runs the example scripts at build time; their figures go into the site.

The scripts run side by side, each in a process of its own, and are run again
only when the script or the package changed (a hash of both is kept beside
the figures), so a rebuild of the text costs nothing. What a script prints is
kept as <script>.out, for the pages to quote.
"""

from __future__ import annotations

import hashlib
import os
import subprocess
import sys
from pathlib import Path

# Script, its arguments after the output folder, the figures it writes.
EXAMPLES = [
    ("first_analysis.py", [], ["profile.png"]),
    ("study.py", ["1000"], ["asphalt_strain.png"]),
    ("backcalculation.py", [], ["bowl_fit.png"]),
    ("design_check.py", ["32"], ["design_damage.png", "design_life.png"]),
]


def _stamp(root: Path, script: Path) -> str:
    h = hashlib.sha256(script.read_bytes())
    for path in sorted((root / "python" / "layered").glob("*")):
        if path.is_file():
            st = path.stat()
            h.update(f"{path.name} {st.st_size} {st.st_mtime_ns}".encode())
    return h.hexdigest()


def make(root: Path, folder: Path) -> None:
    """Runs every example whose figures are missing or stale; raises if one fails."""
    folder.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([str(root / "python"), os.environ.get("PYTHONPATH", "")]))
    running = []
    for name, args, outputs in EXAMPLES:
        script = root / "examples" / name
        stamp_file = folder / f"{script.stem}.stamp"
        stamp = _stamp(root, script)
        fresh = stamp_file.exists() and stamp_file.read_text() == stamp
        if fresh and all((folder / o).exists() for o in [*outputs, f"{script.stem}.out"]):
            continue
        stamp_file.unlink(missing_ok=True)
        proc = subprocess.Popen([sys.executable, str(script), str(folder), *args], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        running.append((name, proc, stamp_file, stamp))
    failed = []
    for name, proc, stamp_file, stamp in running:
        text, _ = proc.communicate(timeout=600)
        (folder / f"{Path(name).stem}.out").write_text(text)
        if proc.returncode == 0:
            stamp_file.write_text(stamp)
        else:
            failed.append(f"examples/{name} (status {proc.returncode}):\n{text}")
    if failed:
        raise RuntimeError("an example failed while making the figures:\n" + "\n".join(failed))
