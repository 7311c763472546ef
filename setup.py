"""Builds the compiled core `layered._core` through the project's CMake.

The metadata is in pyproject.toml; this file only adds the build step, so
that the console programs, the C++ tests and the wheel share one build
description (CMakeLists.txt, option LAYERED_PYTHON).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name: str, target: str) -> None:
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext: CMakeExtension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        out = build / "module"  # not the source tree's python/layered/
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DLAYERED_PYTHON=ON",
            f"-DLAYERED_PYTHON_DIR={out}",
            "-DBUILD_TESTING=OFF",
            "-DLAYERED_BENCH=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs],
                       check=True)
        built = sorted(out.glob("_core*.so"))
        if not built:
            raise RuntimeError(f"the CMake build produced no _core module in {out}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    ext_modules=[CMakeExtension("layered._core", target="_core")],
    cmdclass={"build_ext": CMakeBuild},
    # The project's CMake build lives in build/; setuptools keeps to its own folder.
    options={"build": {"build_base": "build-python"}},
)
