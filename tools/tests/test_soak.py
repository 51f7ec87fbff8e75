"""`report` of a soak (capacity_soak.json of rk3576-bench-capacity): its answers and figures,
its timeline and its intervals; alone, beside other results, cut short, or malformed."""

import copy
import json

import pytest

from rkbench_report.loading import MAX_ENTRIES
from result_files import soak_document, write_result
from test_bad_input import assert_one_line_error


def _soak_entry(document) -> dict:
    return document["benchmarks"][0]


def _too_many_intervals(document) -> None:
    _soak_entry(document)["intervals"] = [{"start_s": 0, "end_s": 1}] * (MAX_ENTRIES + 1)


BAD_SOAK = {
    "soak a list": (lambda d: _soak_entry(d).update(soak=[1]),
                    "benchmarks[0].soak: expected an object, found a list"),
    "two entries": (lambda d: d["benchmarks"].append(copy.deepcopy(_soak_entry(d))),
                    "benchmarks: 2 entries, where a soak has one"),
    "rate as text": (lambda d: _soak_entry(d)["intervals"][1].update(rate="fast"),
                     "benchmarks[0].intervals[1].rate: expected a finite number, found text"),
    "no end": (lambda d: _soak_entry(d)["intervals"][0].pop("end_s"),
               "benchmarks[0].intervals[0].end_s: missing"),
    "negative time": (lambda d: _soak_entry(d)["intervals"][0].update(start_s=-5),
                      "benchmarks[0].intervals[0].start_s: expected a figure"),
    "temperature as text": (
        lambda d: _soak_entry(d)["intervals"][0]["thermal_mc"].update(thermal_zone0="hot"),
        "benchmarks[0].intervals[0].thermal_mc.thermal_zone0: expected a finite number"),
    "power a number": (lambda d: _soak_entry(d)["intervals"][0].update(power_w=3.2),
                       "benchmarks[0].intervals[0].power_w: expected an object"),
    "drop without clock": (lambda d: _soak_entry(d)["soak"]["first_clock_drop"].pop("clock"),
                           "benchmarks[0].soak.first_clock_drop.clock: missing"),
    "sensors as text": (lambda d: _soak_entry(d)["soak"].update(power_sensors="ina226"),
                        "benchmarks[0].soak.power_sensors: expected a list"),
    "too many intervals": (_too_many_intervals,
                           f"{MAX_ENTRIES + 1} soak intervals, more than the {MAX_ENTRIES}"),
}


@pytest.mark.parametrize("change, problem", BAD_SOAK.values(), ids=BAD_SOAK.keys())
def test_bad_soak_file(tool, tmp_path, change, problem):
    document = soak_document(measured=20.0, step=5.0, drop_at=10.0)
    change(document)
    folder = write_result(tmp_path / "r")
    (folder / "capacity_soak.json").write_text(json.dumps(document))
    status, _, err = tool("report", folder)
    assert_one_line_error(status, err, folder / "capacity_soak.json", problem)
    assert not (folder / "report").exists()
