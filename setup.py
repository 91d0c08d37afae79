"""Bundling for the Python package (its metadata is in pyproject.toml).

With TOVREL_BUNDLE_LIBRARY set to one or more shared libraries (separated by
os.pathsep), the build copies them into the package folder, where the
package looks for its libraries first, and the wheel is tagged for this
platform. Without it the package finds the library installed on the system,
in a build tree or through TOVREL_LIBRARY.
"""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution


def _bundled():
    return [p for p in os.environ.get("TOVREL_BUNDLE_LIBRARY", "").split(os.pathsep) if p]


class _BuildPy(build_py):
    def run(self):
        super().run()
        for path in _bundled():
            if not os.path.isfile(path):
                raise SystemExit(f"TOVREL_BUNDLE_LIBRARY: no such file: {path}")
            target = os.path.join(self.build_lib, "tovrel", os.path.basename(path))
            shutil.copyfile(path, target)


class _Distribution(Distribution):
    def has_ext_modules(self):
        # A bundled library makes the wheel specific to this platform.
        return bool(_bundled())


setup(cmdclass={"build_py": _BuildPy}, distclass=_Distribution)
