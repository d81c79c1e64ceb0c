"""Asking again until the server has something, within a generous deadline."""

import time

# Long enough for a loaded machine; a passing test waits far less.
DEADLINE_SECONDS = 20
POLL_SECONDS = 0.02


def poll(fetch, done=bool):
    """Calls fetch until done(result) holds and returns that result."""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while True:
        result = fetch()
        if done(result):
            return result
        assert time.monotonic() < deadline, f"nothing within {DEADLINE_SECONDS} s"
        time.sleep(POLL_SECONDS)


def collect(fetch_many, count):
    """At least count items from repeated calls of fetch_many, in order."""
    items = []
    poll(lambda: items.extend(fetch_many()) or items, lambda got: len(got) >= count)
    return items
