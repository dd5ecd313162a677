"""Builds the extension trevanta._core with this project's CMake, the
package trevanta from python/.  Everything is built in build-python/ (the
CMake build in its temporary folder); nothing is downloaded.

TREVANTA_CMAKE_ARGS adds arguments to the CMake configuration (CI passes
-DTREVANTA_WERROR=ON); TREVANTA_BUILD_JOBS sets the jobs of the build;
TREVANTA_CMAKE_BUILD_DIR names a build folder of this checkout to build the
extension in, with that folder's configuration and objects.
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
        reused = os.environ.get("TREVANTA_CMAKE_BUILD_DIR")
        if reused:
            # An existing build folder of this checkout (CI passes its
            # optimised build): its configuration is kept, the module is
            # added to it and linked with the layers it has already built.
            build = Path(reused).resolve()
            own = []
        else:
            build = Path(self.build_temp).resolve() / "cmake"
            own = ["-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DTREV_BENCH=OFF"]
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), *own,
            "-DTREVANTA_PYTHON=ON",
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
