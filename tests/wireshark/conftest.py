"""The dissector's tests meet the real server on its fixed ports, so they run
in a network namespace of their own (tests/support/in-netns.sh) and need
tshark and dumpcap; without either the run ends with status 77, which CTest
reports as skipped."""

import shutil

import pytest

from fixed_ports import NETNS_SKIP_REASON, in_own_net_namespace

SKIPPED_STATUS = 77


def pytest_sessionstart(session):
    if not in_own_net_namespace():
        pytest.exit(f"Skipped: {NETNS_SKIP_REASON}", returncode=SKIPPED_STATUS)
    for tool in ("tshark", "dumpcap"):
        if shutil.which(tool) is None:
            pytest.exit(f"Skipped: {tool} is not installed", returncode=SKIPPED_STATUS)
