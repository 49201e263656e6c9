"""Installs the Python package meshlod (python/meshlod) with its extension module, built by
CMake from this checkout: `pip install --no-build-isolation .` needs no network, only the Debian
packages scripts/setup.sh installs (the viewer is left out of the build)."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build = os.path.join(TOP, "build", "pip")
        subprocess.check_call([
            "cmake", "-S", TOP, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DMESHLOD_VIEWER=OFF", f"-DMESHLOD_PYTHON_EXECUTABLE={sys.executable}",
        ])
        subprocess.check_call(["cmake", "--build", build, "-j", str(os.cpu_count() or 2),
                               "--target", "meshlod_python"])
        built = os.path.join(build, "python", "meshlod")
        module = next(name for name in os.listdir(built) if name.startswith("_core."))
        target = self.get_ext_fullpath(extension.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, module), target)


setup(
    name="meshlod",
    version="0.1.0",
    description="Triangle-mesh simplification recorded as a progressive mesh",
    packages=["meshlod"],
    package_dir={"": "python"},
    package_data={"meshlod": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("meshlod._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"dask": ["distributed"]},
)
