"""Builds the extension trevanta._core with this project's CMake, the
package trevanta from python/.  Everything is built in build-python/ (the
CMake build in its temporary folder); nothing is downloaded.

TREVANTA_CMAKE_ARGS adds arguments to the CMake configuration (CI passes
-DTREVANTA_WERROR=ON); TREVANTA_BUILD_JOBS sets the jobs of the build.
"""

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
BUILD = "build-python"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(trevanta VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        output = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTREVANTA_PYTHON=ON",
            "-DBUILD_TESTING=OFF",
            "-DTREV_BENCH=OFF",
            "-DPYTHON_EXECUTABLE=" + sys.executable,
            "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=" + str(output),
        ] + shlex.split(os.environ.get("TREVANTA_CMAKE_ARGS", ""))
        jobs = os.environ.get("TREVANTA_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_core", "-j", jobs], check=True)


(ROOT / BUILD).mkdir(exist_ok=True)
setup(
    version=project_version(),
    packages=["trevanta"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("trevanta._core")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD}, "egg_info": {"egg_base": BUILD}},
    zip_safe=False,
)
