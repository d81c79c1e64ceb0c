"""zelnor.discover's arguments; browsing itself is tested across network
namespaces of the test's own (tests/discovery/discovery-test.sh), never on
the host's network."""

import math

import pytest

import zelnor


@pytest.mark.parametrize("timeout", [0, -1.0, math.nan, math.inf])
def test_a_timeout_that_is_no_positive_number_is_refused_before_browsing(timeout):
    with pytest.raises(ValueError, match="timeout"):
        zelnor.discover(timeout=timeout)

