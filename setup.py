"""Builds the confkit Python module with CMake (see pyproject.toml).

The extension, the shared library it links, the XML module the library
loads and the library's data files (device list, device database) go into
the package directory together: the extension finds the library beside
itself and the library finds its data beside itself.

CONFKIT_BUILD_DIR names a CMake build of this repository to take them from
(built first if needed); without it a Release build is made in
build-python/ of the repository.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("CONFKIT_BUILD_DIR") or SOURCE / "build-python").resolve()
        if not (build / "CMakeCache.txt").exists():
            subprocess.check_call([
                "cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=Release", "-DCONFKIT_TESTS=OFF", "-DCONFKIT_BENCH=OFF",
                f"-DPython3_EXECUTABLE={sys.executable}",
            ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "8")
        subprocess.check_call(["cmake", "--build", str(build), "--target", "confkit_python", "-j", jobs])

        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        package.mkdir(parents=True, exist_ok=True)
        built = build / "python" / "confkit"
        shutil.copy2(next(built.glob("_confkit*.so")), self.get_ext_fullpath(ext.name))
        lib = build / "lib"
        soname = next(p for p in lib.glob("libconfkit.so.*") if p.name.count(".") == 2)
        # The library under its soname, the name the extension asks the loader for.
        copy_stripped(soname.resolve(), package / soname.name)
        for item in lib.iterdir():
            if item.name.startswith("libconfkit.so"):
                continue
            target = package / item.name
            if item.is_dir():
                shutil.rmtree(target, ignore_errors=True)
                shutil.copytree(item, target, ignore=shutil.ignore_patterns(".*"))
            elif item.suffix == ".so":
                copy_stripped(item, target)
            else:
                shutil.copy2(item, target)


def copy_stripped(source, target):
    """Copies a shared object without its debugging information."""
    shutil.copy2(source, target)
    if shutil.which("strip"):
        subprocess.check_call(["strip", "--strip-debug", str(target)])


setup(ext_modules=[Extension("confkit._confkit", sources=[])], cmdclass={"build_ext": CMakeBuild})
