"""The package installs offline with the system's own setuptools, leaves
the source folder as it was, and says how to recover where the Python
running pip cannot build a wheel."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE_SOURCE = Path(__file__).resolve().parents[1]

# Run as the backend's host process, with neither place of the bdist_wheel
# command importable, as in a Python that has an older setuptools alone.
WITHOUT_WHEEL_COMMAND = """
import sys
sys.modules["wheel"] = sys.modules["setuptools.command.bdist_wheel"] = None
sys.path.insert(0, "build_backend")
import zelnor_build
zelnor_build.prepare_metadata_for_build_wheel(sys.argv[1])
"""


def files_under(folder: Path) -> set:
    return {path.relative_to(folder) for path in folder.rglob("*")}


@pytest.fixture
def source(tmp_path):
    """A copy of the package's source, which the test may build in."""
    copy = tmp_path / "source"
    shutil.copytree(PACKAGE_SOURCE, copy, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    return copy


def test_pip_installs_the_package_without_a_download_and_leaves_the_source_as_it_was(source, tmp_path):
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip(f"no pip for {sys.executable} (Debian: python3-pip)")
    before = files_under(source)
    target = tmp_path / "site"
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index", "--no-deps",
         "--target", str(target), str(source)],
        check=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )
    imported = subprocess.run(
        [sys.executable, "-c", "import zelnor; print(zelnor.__file__)"],
        cwd=tmp_path, env={"PYTHONPATH": str(target)}, capture_output=True, text=True, check=True,
    )
    assert Path(imported.stdout.strip()).parent == target / "zelnor"
    assert (target / "zelnor" / "py.typed").is_file()
    assert files_under(source) == before


def test_a_python_that_cannot_build_a_wheel_is_told_how_to_recover(source, tmp_path):
    ran = subprocess.run(
        [sys.executable, "-c", WITHOUT_WHEEL_COMMAND, str(tmp_path)],
        cwd=source, capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )
    assert ran.returncode != 0
    assert "invalid command 'bdist_wheel'" in ran.stderr
    assert "/usr/bin/python3 -m venv --system-site-packages" in ran.stderr
