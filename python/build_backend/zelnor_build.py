"""The package's build backend: setuptools, run on a copy of the source in a
temporary folder, so that a build leaves nothing behind in the checkout (a
stale build/ folder would otherwise be packed into the next wheel), and
stopped with a way out where the Python running it cannot make a wheel."""

import contextlib
import importlib
import os
import shutil
import sys
import tempfile

from setuptools import build_meta as _setuptools

# What setuptools writes into the folder it builds in.
_BUILD_LEFTOVERS = ("build", "*.egg-info", "__pycache__")

_NO_WHEEL_COMMAND = """\
zelnor: {python} cannot build a wheel ("invalid command 'bdist_wheel'"):
its setuptools {version} has no bdist_wheel command, and the 'wheel' package
is missing. This is the case where another Python (pyenv's, say) comes first
on the PATH. Offline, install with the system's Python, which has both
(Debian: python3-setuptools, python3-wheel):

    /usr/bin/python3 -m venv --system-site-packages ~/zelnor-env
    ~/zelnor-env/bin/pip install --no-build-isolation ./python

or give this Python the 'wheel' package first."""


def _require_wheel_command() -> None:
    for module in ("setuptools.command.bdist_wheel", "wheel.bdist_wheel"):
        try:
            importlib.import_module(module)
            return
        except ImportError:
            pass
    import setuptools

    raise SystemExit(_NO_WHEEL_COMMAND.format(python=sys.executable, version=setuptools.__version__))


@contextlib.contextmanager
def _in_a_copy():
    source = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="zelnor-build-") as folder:
        copy = os.path.join(folder, "source")
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns(*_BUILD_LEFTOVERS))
        os.chdir(copy)
        try:
            yield
        finally:
            os.chdir(source)


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings=None):
    return _setuptools.get_requires_for_build_sdist(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _require_wheel_command()
    metadata_directory = os.path.abspath(metadata_directory)
    with _in_a_copy():
        return _setuptools.prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _require_wheel_command()
    wheel_directory = os.path.abspath(wheel_directory)
    if metadata_directory is not None:
        metadata_directory = os.path.abspath(metadata_directory)
    with _in_a_copy():
        return _setuptools.build_wheel(wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    sdist_directory = os.path.abspath(sdist_directory)
    with _in_a_copy():
        return _setuptools.build_sdist(sdist_directory, config_settings)


# An editable install points at the checkout itself, so it builds there.
if hasattr(_setuptools, "build_editable"):

    def get_requires_for_build_editable(config_settings=None):
        return _setuptools.get_requires_for_build_editable(config_settings)

    def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
        _require_wheel_command()
        return _setuptools.prepare_metadata_for_build_editable(metadata_directory, config_settings)

    def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
        _require_wheel_command()
        return _setuptools.build_editable(wheel_directory, config_settings, metadata_directory)
