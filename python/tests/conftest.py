"""Shared set-up of the package's tests.

Most tests meet the server on its fixed TCP ports, so they run in a network
namespace of their own (tests/support/in-netns.sh); elsewhere they skip. With
--require-netns (as CTest runs the suite) the whole run instead ends at once
with status 77, which CTest reports as skipped.
"""

import pytest

from fixed_ports import NETNS_SKIP_REASON, in_own_net_namespace

SKIPPED_STATUS = 77


def pytest_addoption(parser):
    parser.addoption(
        "--require-netns",
        action="store_true",
        help=f"end with status {SKIPPED_STATUS} when not in a network namespace of its own",
    )


def pytest_sessionstart(session):
    if session.config.getoption("--require-netns") and not in_own_net_namespace():
        pytest.exit(f"Skipped: {NETNS_SKIP_REASON}", returncode=SKIPPED_STATUS)
