"""The package installs with pip from the checkout's pyproject.toml, without a
network, into a prefix of its own; it imports from there, reports the
project's version, carries the licence, and finds the library bundled beside
it (TOVREL_BUNDLE_LIBRARY), giving the library's bits."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import REPO, library_path, make_series, same_bits


def _missing_tools():
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        return "pip (python3-pip)"
    for module, package in (("setuptools", "python3-setuptools"), ("wheel", "python3-wheel")):
        try:
            __import__(module)
        except ImportError:
            return f"{module} ({package})"
    return None


def test_installs_into_a_prefix_and_imports(tmp_path, direct):
    missing = _missing_tools()
    if missing:
        if os.environ.get("CI") == "true":
            pytest.fail(f"{missing} is missing; CI installs it from scripts/deps/python.txt")
        pytest.skip(f"{missing} is missing (scripts/install-deps.sh python installs it)")

    # The files pip reads, copied, so that the build writes nothing into the checkout.
    source = tmp_path / "source"
    source.mkdir()
    for name in ("pyproject.toml", "setup.py", "VERSION", "LICENSE", "README.md"):
        shutil.copy(REPO / name, source / name)
    shutil.copytree(REPO / "python" / "tovrel", source / "python" / "tovrel",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dylib", "*.dll"))

    env = {k: v for k, v in os.environ.items()
           if k not in ("TOVREL_LIBRARY", "TOVREL_ANALYSIS_LIBRARY", "TOVREL_BUILD", "PYTHONPATH")}
    prefix = tmp_path / "prefix"
    pip = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
         "--no-cache-dir", "--disable-pip-version-check", "--target", str(prefix), str(source)],
        env={**env, "TOVREL_BUNDLE_LIBRARY": os.path.realpath(library_path())},
        capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout + pip.stderr

    series = make_series(80).tolist()
    probe = ("import json, sys, tovrel, tovrel._library as found\n"
             "series = json.loads(sys.argv[1])\n"
             "print(json.dumps([tovrel.__version__, tovrel.__file__, found.library()._name,\n"
             "                  tovrel.ssapca(series, 12, 1).tolist()]))\n")
    run = subprocess.run([sys.executable, "-c", probe, json.dumps(series)], cwd=tmp_path,
                         env={**env, "PYTHONPATH": str(prefix)}, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    version, init, loaded, values = json.loads(run.stdout)

    assert version == (REPO / "VERSION").read_text().strip()
    assert Path(init).parent == prefix / "tovrel"
    assert Path(loaded).parent == prefix / "tovrel"
    # JSON carries a double's shortest repr, which reads back to the same bits.
    assert same_bits(np.array(values), direct.ssapca(series, 12, 1))

    info = next(prefix.glob("tovrel-*.dist-info"))
    assert (info / "LICENSE").read_text() == (REPO / "LICENSE").read_text()
    assert "License: MIT" in (info / "METADATA").read_text()
