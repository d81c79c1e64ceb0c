"""The package installs offline with the system's own setuptools."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE_SOURCE = Path(__file__).resolve().parents[1]


def test_pip_installs_the_package_without_a_download(tmp_path):
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip(f"no pip for {sys.executable} (Debian: python3-pip)")
    # A copy, since setuptools builds in the source folder.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_SOURCE, source, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    target = tmp_path / "site"
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index", "--no-deps",
         "--target", str(target), str(source)],
        check=True,
    )
    imported = subprocess.run(
        [sys.executable, "-c", "import zelnor; print(zelnor.__file__)"],
        cwd=tmp_path, env={"PYTHONPATH": str(target)}, capture_output=True, text=True, check=True,
    )
    assert Path(imported.stdout.strip()).parent == target / "zelnor"
    assert (target / "zelnor" / "py.typed").is_file()
