"""`report` of a soak (capacity_soak.json of rk3576-bench-capacity): its answers and figures,
its timeline and its intervals; alone, beside other results, cut short, or malformed."""

import copy
import json
import re
from pathlib import Path

import pytest

from rkbench_report.loading import MAX_ENTRIES, load_run
from rkbench_report.timeline import DROP_LINE, soak_figure
from result_files import (ENCODE_ANSWER, ENCODE_CAPACITY, POWER_SENSOR, SOAK_ANSWER,
                          soak_document, without_readings, write_capacity, write_result)
from test_bad_input import assert_one_line_error
from test_report import CHARTS, assert_self_contained

SOAK_CHART = "capacity_soak_camera_1080p_yolov8n"


def report_of(tool, folder: Path, out: Path) -> tuple[str, str, str]:
    """The page, capacity.md and the timeline's SVG of a report that must succeed."""
    status, _, err = tool("report", folder, "-o", out)
    assert (status, err) == (0, "")
    svg = "".join(path.read_text() for path in out.glob("capacity_soak_*.svg"))
    return (out / "index.html").read_text(), (out / "capacity.md").read_text(), svg


def interval_rows(page: str) -> list[str]:
    """The first cell of each row of the page's intervals table."""
    table = page[page.index("<h3>Intervals</h3>"):]
    table = table[:table.index("</table>")]
    return re.findall(r'<tr(?: class="\w+")?><td class="num">([^<]*)</td>', table)


def test_a_long_soak_with_a_power_sensor_and_a_clock_drop(tool, tmp_path):
    """600 intervals of 1 s; policy4 falls in interval 185, the hottest reading is at 545 s."""
    folder = write_capacity(tmp_path / "soak", soak_document())
    page, markdown, svg = report_of(tool, folder, tmp_path / "out")
    assert_self_contained(page)
    # A soak alone: no capacity search section beside it.
    assert "<h2>Capacity" not in page
    assert "<h2>Soak: camera 1080p yolov8n, 1 stream for 600 s</h2>" in page
    # The answers, then the figures, then the timeline, then the intervals.
    order = [SOAK_ANSWER, "0.98× (29.4 frames/s in the last 60 s, 30 in the first)",
             f'<figure id="{SOAK_CHART}"><svg', "<h3>Intervals</h3>"]
    assert [page.index(text) for text in order] == sorted(page.index(text) for text in order)
    for figure in ("600 s of the 600 s asked in 600 intervals",
                   "soc-thermal (thermal_zone0): 71.2 °C at 545 s",
                   "policy4 (cpufreq): 2208 MHz to 1800 MHz in interval 185, at 185 s",
                   "50.0 MiB after the first 60 s, 50.1 MiB at the end: +0.13%", "0 per minute",
                   f"{POWER_SENSOR}: 2100 J in all, 116.7 mJ per frame"):
        assert figure in page and figure in markdown, figure
    # The drop is marked and named on the chart; names with "$" stay text.
    assert "<!-- first clock drop: policy4 2208 MHz → 1800 MHz (interval 185) -->" in svg
    assert f"<!-- {POWER_SENSOR}: mean -->" in svg and f"<!-- {POWER_SENSOR}: peak -->" in svg
    # One row in ten, and the rows the figures name.
    rows = interval_rows(page)
    assert rows[:3] == ["1", "11", "21"] and rows[-1] == "600"
    assert {"185", "545"} <= set(rows) and len(rows) == 63
    assert "One in 10 of the 600 intervals" in page
    assert "<th>soc-thermal (thermal_zone0) (°C)</th><th>thermal_zone1 (°C)</th>" in page
    assert '<td class="num">3.2 / 3.9</td>' in page
    assert f"![Soak timeline: camera 1080p yolov8n, 1 stream for 600 s]({SOAK_CHART}.png)" \
        in markdown
    assert markdown.count("\n| 185 | 184.0 | 185.0 | 30 | 0 |") == 1


@pytest.mark.parametrize("sensors, drop_at, panels", [
    ((POWER_SENSOR,), 185.0, ["frames/s", "°C", "MHz", "W"]),
    ((), 185.0, ["frames/s", "°C", "MHz"]),
    ((POWER_SENSOR,), None, ["frames/s", "°C", "MHz", "W"]),
], ids=["sensor and drop", "no sensor", "no drop"])
def test_timeline_panels_and_the_drop_line_across_all_of_them(tmp_path, sensors, drop_at,
                                                              panels):
    folder = write_capacity(tmp_path / "soak", soak_document(step=5.0, sensors=sensors,
                                                             drop_at=drop_at))
    figure = soak_figure(load_run(folder).soaks[0])
    axes = figure.axes[:len(panels)]
    assert [ax.get_ylabel() for ax in axes] == panels
    assert {ax.get_xlim() for ax in axes} == {(0.0, 600.0)}
    for ax in axes:
        marks = [list(line.get_xdata()) for line in ax.get_lines()
                 if line.get_label() == DROP_LINE]
        assert marks == ([[drop_at, drop_at]] if drop_at else [])


def test_a_soak_on_a_board_without_power_sensors_or_clock_samples(tool, tmp_path):
    """The context holds no clocks or temperatures; the intervals do."""
    document = without_readings(soak_document(step=10.0, sensors=()))
    page, markdown, svg = report_of(tool, write_capacity(tmp_path / "soak", document),
                                    tmp_path / "out")
    assert "Power</th><td>no power sensor on this board</td>" in page
    assert "| Power | no power sensor on this board |" in markdown
    assert "mJ per" not in page and "(W, mean / peak)" not in page
    assert "<!-- W -->" not in svg and "<!-- MHz -->" in svg
    assert "Clocks and temperatures unknown" not in page


@pytest.mark.parametrize("interrupted, failure, box", [
    (True, {}, "The soak was interrupted"),
    (False, dict(error_occurred=True, error_message="Instance 1: camera <stalled>"),
     "The soak failed</h3><ul><li>Instance 1: camera &lt;stalled&gt;"),
], ids=["interrupted", "failed"])
def test_a_soak_cut_short(tool, tmp_path, interrupted, failure, box):
    """12.5 s of the 600 asked in intervals of 5 s: the last interval is half as long; no
    zone was read, no clock fell, and the windows are too short for a ratio."""
    document = soak_document(measured=12.5, step=5.0, sensors=(), drop_at=None, zones=False,
                             interrupted=interrupted, **failure)
    folder = write_capacity(tmp_path / "soak", document)
    page, markdown, svg = report_of(tool, folder, tmp_path / "out")
    assert box in page
    for figure in ("12.5 s of the 600 s asked in 3 intervals", "not computable",
                   "no thermal zone read", "none: no clock read below its value at the start"):
        assert figure in page and figure in markdown, figure
    assert interval_rows(page) == ["1", "2", "3"] and "Every interval" in page
    assert '<td class="num">10.0</td><td class="num">12.5</td><td class="num">75</td>' in page
    assert "<!-- no thermal zone read -->" in svg
    figure = soak_figure(load_run(folder).soaks[0])
    rates = figure.axes[0].get_lines()[0]
    assert list(rates.get_xdata()) == [5.0, 10.0, 12.5] and rates.get_marker() == "o"
    assert figure.axes[0].get_xlim() == (0.0, 12.5)


def test_an_npu_soak_counts_inferences_of_its_contexts(tool, tmp_path):
    document = soak_document(step=60.0)
    document["benchmarks"][0]["name"] = "capacity/soak/npu/yolov8n/contexts:2"
    document["context"]["rk3576_bench"]["settings"].update(workload="npu",
                                                           core_mask="round-robin")
    page, _, svg = report_of(tool, write_capacity(tmp_path / "soak", document), tmp_path / "out")
    assert "<h2>Soak: npu yolov8n, 2 contexts on cores round-robin for 600 s</h2>" in page
    assert "29.9 inferences/s" in page and "116.7 mJ per inference" in page
    assert "<!-- inferences/s (no deadline missed) -->" in svg


def test_a_soak_beside_a_main_run_and_a_capacity_search(tool, tmp_path):
    folder = write_capacity(write_result(tmp_path / "both"), ENCODE_CAPACITY)
    write_capacity(folder, soak_document(step=5.0, measured=60.0))
    page, markdown, _ = report_of(tool, folder, tmp_path / "out")
    capacity = page.index("<h2>Capacity")
    soak = page.index("<h2>Soak:")
    assert page.index("<h2>Charts</h2>") < capacity < soak < page.index("<h2>Settings</h2>")
    # Each file's answers in its own section.
    assert capacity < page.index(ENCODE_ANSWER) < soak < page.index(SOAK_ANSWER)
    assert page.count(SOAK_ANSWER) == 1 and "capacity_soak" not in page[capacity:soak]
    assert "read from capacity_encode.json." in page
    assert {p.stem for p in (tmp_path / "out").glob("*.png")} == set(CHARTS) | {
        "capacity_encode_720p_h264", SOAK_CHART}
    assert markdown.index(ENCODE_ANSWER) < markdown.index("## Soak:") < markdown.index(
        SOAK_ANSWER)


@pytest.mark.parametrize("command", ["compare", "merge"])
def test_compare_and_merge_leave_a_soak_out(tool, tmp_path, command):
    main = write_result(tmp_path / "main")
    soak = write_capacity(write_result(tmp_path / "soak"), soak_document(step=60.0))
    status, _, err = tool(command, main, soak, "-o", tmp_path / "out")
    assert status == 0
    assert "(capacity_soak.json) are not compared" in err
    written = "".join(p.read_text() for p in (tmp_path / "out").iterdir() if p.suffix != ".png")
    assert "capacity/soak" not in written and SOAK_ANSWER not in written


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
