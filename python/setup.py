"""Builds the orvtextdb extension with the project's own CMake (the module links the textdb
tool's code and the library, which CMake builds) and puts the library beside the module, so that
`pip install --no-build-isolation .` from this folder gives a package that stands on its own."""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        subprocess.check_call(["cmake", "-S", os.path.dirname(ROOT), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DPython_EXECUTABLE=" + sys.executable, "-DORVTEXTDB_BUILD_TESTS=OFF",
                               "-DORVTEXTDB_BUILD_EXAMPLES=OFF", "-DORVTEXTDB_BUILD_PYTHON=ON",
                               "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DORVPY_WHEEL=ON"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.check_call(["cmake", "--build", build, "--target", "orvtextdb_core", "-j", jobs])
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        shutil.copy2(glob.glob(os.path.join(build, "python", "orvtextdb", "_core*.so"))[0],
                     self.get_ext_fullpath(ext.name))
        # The library and its layers, found beside the module ($ORIGIN).
        for lib in glob.glob(os.path.join(build, "**", "lib*.so.*"), recursive=True):
            shutil.copy2(lib, target, follow_symlinks=True)


setup(ext_modules=[Extension("orvtextdb._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
