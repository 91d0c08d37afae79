"""The package's version: the project's, from the file VERSION."""

from pathlib import Path


def _version():
    # In a checkout the file is two folders up; once installed, the version is
    # the one the package was built with, in its metadata.
    root = Path(__file__).resolve().parents[2]
    if (root / "VERSION").is_file() and (root / "pyproject.toml").is_file():
        return (root / "VERSION").read_text().strip()
    try:
        from importlib.metadata import version

        return version("tovrel")
    except Exception:
        return "unknown"


__version__ = _version()
