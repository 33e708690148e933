"""Builds the package ripple with the project's own CMake: the extension ripple._ripple on
filterhost's core, and the ripple module installed beside it. Offline:

    pip install --no-build-isolation ./python
    pip wheel --no-build-isolation --no-deps ./python
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

PROJECT = Path(__file__).resolve().parent.parent


def project_version() -> str:
    text = (PROJECT / "CMakeLists.txt").read_text()
    return re.search(r"project\(ripple VERSION (\S+)", text).group(1)


class CMakeBuild(build_ext):
    """The extension comes from CMake, which also installs the module and the package's files
    into the folder setuptools builds the package in."""

    def build_extension(self, ext: Extension) -> None:
        package_parent = Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run([
            "cmake", "-S", str(PROJECT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            "-DRIPPLE_BUILD_TESTS=OFF", "-DRIPPLE_BUILD_BENCH=OFF", "-DRIPPLE_BUILD_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DRIPPLE_PYTHON_INSTALL_DIR={package_parent}",
        ], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_ripple", "-j", jobs],
                       check=True)
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "python"],
                       check=True)


setup(
    version=project_version(),
    ext_modules=[Extension("ripple._ripple", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
