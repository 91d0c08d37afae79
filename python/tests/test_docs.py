"""The linking commands of docs/usage.md work when pasted: against an
install of this build into a scratch prefix, the block builds a program
that runs without LD_LIBRARY_PATH and prints the library's results."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from conftest import REPO, library_path, same_bits

USAGE = REPO / "docs" / "usage.md"


def pkg_config_block():
    blocks = re.findall(r"```sh\n(.*?)```", USAGE.read_text(), re.DOTALL)
    found = [b for b in blocks if "pkg-config --cflags" in b]
    assert len(found) == 1, "docs/usage.md should have one sh block that links with pkg-config"
    return found[0]


def test_pkg_config_block_runs_as_written(tmp_path, direct):
    for tool in ("cmake", "pkg-config", "c++"):
        if not shutil.which(tool):
            pytest.skip(f"no {tool}")
    build = Path(library_path()).resolve().parents[1]
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True,
                   timeout=120)
    script = pkg_config_block().replace("/opt/tovrel", str(prefix))
    env = {k: v for k, v in os.environ.items() if k not in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH")}
    r = subprocess.run(["bash", "-e", "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    printed = [float(v) for v in r.stdout.split()]
    assert same_bits(printed, direct.ssapca(np.array([3, 1, 4, 1, 5, 9, 2, 6, 5, 3.0]), 4, 0))
