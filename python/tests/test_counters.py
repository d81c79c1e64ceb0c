"""The counters the server keeps of each port, as read_counters and the
metrics page report them, against the real server."""

import time
import urllib.request

import pytest
from prometheus_client.parser import text_string_to_metric_families

import zelnor
from fixed_ports import INPUT_PORTS, listening_on, require_fixed_ports
from server_process import DEFAULT_DEVICES, running_server

METRICS_ADDRESS = "127.0.0.1:9464"
METRICS_URL = f"http://{METRICS_ADDRESS}/metrics"
PORTS = ("in0", "in1", "in2", "out")
# About 1000 packets a second, read far less often than 400 arrive.
STREAM_HZ = 200_000
READ_EVERY_SECONDS = 0.7
READS = 3
SETTLE_SECONDS = 0.3

# Each counter of the page and the field read_counters gives for it.
COUNTER_FIELDS = {
    ("zelnor_packets", ()): "packets",
    ("zelnor_packets_dropped", (("reason", "queue_full"),)): "queue_full_drops",
    ("zelnor_packets_dropped", (("reason", "too_long"),)): "too_long_drops",
    ("zelnor_device_bytes", ()): "device_bytes",
    ("zelnor_device_transfer_failures", ()): "device_failures",
    ("zelnor_device_reconnects", ()): "device_reconnects",
    ("zelnor_connections_accepted", ()): "connections_accepted",
    ("zelnor_connections_cut_off", ()): "connections_cut_off",
    ("zelnor_requests", ()): "requests",
    ("zelnor_connections_refused", (("reason", "not allowed"),)): "connections_not_allowed",
}
GAUGE_FIELDS = {"zelnor_packets_queued": "queued", "zelnor_port_working": "working", "zelnor_port_status": "status"}


def settled_counters(port: str) -> zelnor.PortCounters:
    """The counters once the port captures nothing more."""
    while True:
        before = zelnor.read_counters(port=port)
        time.sleep(SETTLE_SECONDS)
        after = zelnor.read_counters(port=port)
        if after.packets == before.packets:
            return after


def page_samples(text: str) -> dict:
    """{(family, port, other labels): value} of every sample, the families
    checked for their type on the way."""
    samples = {}
    for family in text_string_to_metric_families(text):
        assert family.name.startswith("zelnor_")
        assert family.type in ("counter", "gauge"), family.name
        assert family.documentation, family.name
        for sample in family.samples:
            if sample.name.endswith("_created"):
                continue
            labels = dict(sample.labels)
            port = labels.pop("port")
            samples[(family.name, port, tuple(sorted(labels.items())))] = sample.value
    return samples


def test_metrics_page_parses_and_matches_the_counters_after_losses():
    with running_server(DEFAULT_DEVICES, ["--metrics", METRICS_ADDRESS]), zelnor.connect(port="in0") as port:
        port.freq = STREAM_HZ
        port.go()
        received = 0
        for _ in range(READS):
            time.sleep(READ_EVERY_SECONDS)
            received += len(port.all())
        port.freq = 0
        counted = {name: settled_counters(name) for name in PORTS}
        received += len(port.all())
        # The last read is a request of in0 too; ask again so that both see it.
        counted["in0"] = zelnor.read_counters(port="in0")
        with urllib.request.urlopen(METRICS_URL, timeout=10) as response:
            content_type = response.headers["Content-Type"]
            samples = page_samples(response.read().decode("utf-8"))

    assert content_type.startswith("text/plain; version=0.0.4")
    assert counted["in0"].queue_full_drops > 0, "the reader was not slow enough to test anything"
    assert received == counted["in0"].packets - counted["in0"].queue_full_drops
    for name, counters in counted.items():
        for (family, labels), field in COUNTER_FIELDS.items():
            assert samples[(family, name, labels)] == getattr(counters, field), (name, family, labels)
        for family, field in GAUGE_FIELDS.items():
            assert samples[(family, name, ())] == int(getattr(counters, field)), (name, family)


def test_a_server_that_never_answers_reports_no_counters():
    with listening_on(INPUT_PORTS["in0"]):
        assert zelnor.read_counters(port="in0", timeout=0.3) is None


def test_nothing_listening_refuses():
    require_fixed_ports()
    with pytest.raises(zelnor.ConnectRefusedError):
        zelnor.read_counters(port="in1", timeout=0.3)


# Time-outs the library's 32-bit milliseconds cannot hold, or that are not
# positive, are refused before anything is asked.
@pytest.mark.parametrize(
    "timeout, error",
    [(4294967.296, OverflowError), (1e12, OverflowError), (0, ValueError), (-1, ValueError), (float("nan"), ValueError)],
)
def test_time_outs_out_of_range_are_refused(timeout, error):
    with pytest.raises(error):
        zelnor.read_counters(port="in0", timeout=timeout)
