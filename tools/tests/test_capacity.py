"""`report` of capacity results (capacity_<mode>.json of rk3576-bench-capacity): a folder of
them alone, beside a main run, and the older name benchmark_results.json."""

import copy
import json
import os
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from rkbench_report.loading import load_run
from result_files import (ENCODE_ANSWER, ENCODE_CAPACITY, NPU_ANSWER, NPU_CAPACITY,
                          capacity_failed, write_capacity, write_csv_run,
                          write_result)
from test_bad_input import assert_one_line_error
from test_report import CHARTS, assert_self_contained

CAPACITY_CHARTS = {"capacity_encode_720p_h264", "capacity_npu_yolov8n"}


def capacity_folder(folder: Path) -> Path:
    """The npu file written first: the page still follows the program's order of modes."""
    write_capacity(folder, NPU_CAPACITY)
    return write_capacity(folder, ENCODE_CAPACITY)


def capacity_section(page: str) -> str:
    start = page.index("<h2>Capacity")
    ends = [i for i in (page.find("<h2>Settings</h2>", start), page.find("<h2>Board state", start))
            if i >= 0]
    return page[start:min(ends)]


def test_a_capacity_folder_is_read_in_the_order_of_the_modes(tmp_path):
    run = load_run(capacity_folder(tmp_path / "cap"))
    assert (run.source, run.measurements, run.host_name) == ("capacity", [], "rk3576-a")
    assert [c.mode for c in run.capacity] == ["encode", "npu"]
    encode, npu = run.capacity
    assert encode.answers == [ENCODE_ANSWER] and npu.answers == [NPU_ANSWER]
    assert list(encode.groups()) == ["capacity/encode/720p/h264"]
    assert [(r.n, r.sustained) for r in encode.rows] == [(1, True), (2, True), (4, False),
                                                         (3, True)]
    assert list(npu.groups()) == ["capacity/npu/yolov8n"]
    failed = next(r for r in npu.rows if not r.success)
    assert (failed.n, failed.cores, failed.fps, failed.error) == (
        4, "auto", None, "rknn_dup_context returned -1")
    assert run.system is not None and run.samples[0][0] == "start"
    assert not run.notes


def test_report_of_a_capacity_folder_answers_then_charts_then_rows(tool, tmp_path):
    folder = capacity_folder(tmp_path / "cap")
    status, out, err = tool("report", folder)
    assert (status, err) == (0, "")
    report = folder / "report"
    page = (report / "index.html").read_text()
    assert_self_contained(page)
    # The capacity results alone: no empty sections of a main run.
    assert "<h2>Charts</h2>" not in page and "No measurements." not in page
    assert "read from capacity_encode.json, capacity_npu.json in" in page
    # One chart per configuration, as PNG and SVG, each inline.
    assert {p.stem for p in report.glob("*.png")} == CAPACITY_CHARTS
    for chart in CAPACITY_CHARTS:
        assert (report / f"{chart}.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
        ElementTree.parse(report / f"{chart}.svg")
        assert f'<figure id="{chart}"><svg' in page
    # The answers first, then the charts, then the rows.
    answers = page.index(ENCODE_ANSWER)
    assert answers < page.index(NPU_ANSWER) < page.index("<figure id=") < page.index("<table")
    assert page.index('<figure id="capacity_encode') < page.index('<figure id="capacity_npu')
    assert ('<tr class="flagged"><td class="num">4</td><td class="num">113</td>' in page)
    assert "missed deadlines" in page and "3 / 60" in page
    assert ('<span class="status-failed">FAILED</span>: rknn_dup_context returned -1'
            in page)
    assert "<th>Inferences/s</th>" in page and "<td>round-robin</td>" in page
    assert "Settings: model yolov8n, 0.5 s measured per configuration." in page
    # The board's state of the capacity run.
    assert "<h2>Board state</h2>" in page and "rknpu_ondemand" in page
    markdown = (report / "capacity.md").read_text()
    assert (markdown.index(ENCODE_ANSWER) < markdown.index("![")
            < markdown.index("| N | Aggregate FPS |") < markdown.index("| Contexts | Cores |"))
    assert "(capacity_encode_720p_h264.png)" in markdown and "(capacity_npu_yolov8n.png)" in markdown
    assert "| 4 | auto | — | — | — | — | — | FAILED: rknn_dup_context returned -1 |" in markdown
    assert str(report / "capacity.md") in out


def test_capacity_files_beside_a_main_run_add_their_section_and_nothing_else(tool, tmp_path):
    folder = write_result(tmp_path / "both")
    assert tool("report", folder, "-o", tmp_path / "main")[0] == 0
    main_page = (tmp_path / "main" / "index.html").read_text()
    write_capacity(folder, ENCODE_CAPACITY)
    status, _, err = tool("report", folder, "-o", tmp_path / "out")
    assert (status, err) == (0, "")
    page = (tmp_path / "out" / "index.html").read_text()
    section = capacity_section(page)
    # The main run's page as it was, with the capacity results before its settings.
    assert page.replace(section, "") == main_page
    assert section.index(ENCODE_ANSWER) < section.index("<figure") < section.index("<table")
    assert {p.stem for p in (tmp_path / "out").glob("*.png")} == set(CHARTS) | {
        "capacity_encode_720p_h264"}
    assert (tmp_path / "out" / "capacity.md").is_file()
    assert not (tmp_path / "main" / "capacity.md").exists()


def test_the_older_name_benchmark_results_json_is_read_as_capacity_results(tool, tmp_path):
    alone = write_capacity(tmp_path / "alone", ENCODE_CAPACITY, "benchmark_results.json")
    status, _, err = tool("report", alone)
    assert (status, err) == (0, "")
    page = (alone / "report" / "index.html").read_text()
    assert ENCODE_ANSWER in page and "kinds this tool does not know" not in page
    # As the fault left it: the main run's CSV files beside the capacity run's JSON.
    beside = write_csv_run(tmp_path / "beside")
    write_capacity(beside, ENCODE_CAPACITY, "benchmark_results.json")
    status, _, err = tool("report", beside)
    assert status == 0
    assert "benchmark_results.json is rk3576-bench-capacity's, read from the CSV files" in err
    page = (beside / "report" / "index.html").read_text()
    assert "encode_fps" in page and ENCODE_ANSWER in capacity_section(page)


@pytest.mark.parametrize("command", ["compare", "merge"])
def test_compare_and_merge_say_they_leave_capacity_results_out(tool, tmp_path, command):
    main = write_result(tmp_path / "main")
    both = write_capacity(write_result(tmp_path / "both"), ENCODE_CAPACITY)
    status, _, err = tool(command, main, both, capacity_folder(tmp_path / "cap"),
                          "-o", tmp_path / "out")
    assert status == 0
    assert err.count("(capacity_encode.json) are not compared") == 1
    assert "(capacity_encode.json, capacity_npu.json) are not compared" in err


def test_a_failed_n_and_missed_deadlines_are_marked_never_drawn_as_figures(tool, tmp_path):
    document = copy.deepcopy(ENCODE_CAPACITY)
    document["benchmarks"][1] = capacity_failed("capacity/encode/720p/h264/streams:2", 2,
                                                "Instance 2: MppEncoder::Open failed")
    document["benchmarks"][0]["name"] = "capacity/encode/720p/$x^2$/streams:1"
    assert tool("report", write_capacity(tmp_path / "r", document), "-o", tmp_path / "out")[0] == 0
    svgs = {p.stem: p.read_text() for p in (tmp_path / "out").glob("*.svg")}
    assert set(svgs) == {"capacity_encode_720p_h264", "capacity_encode_720p_x_2"}
    assert "<!-- failed -->" in svgs["capacity_encode_720p_h264"]
    assert "<!-- failed: no measurement -->" in svgs["capacity_encode_720p_h264"]
    assert "<!-- missed deadlines (not sustained) -->" in svgs["capacity_encode_720p_h264"]
    # A name is text on the chart, never typeset math.
    assert "<!-- encode 720p $x^2$, 30 fps per stream: aggregate FPS against N -->" in svgs[
        "capacity_encode_720p_x_2"]


def _capacity_with(change) -> str:
    document = copy.deepcopy(ENCODE_CAPACITY)
    change(document)
    return json.dumps(document)


def _settings(document) -> dict:
    return document["context"]["rk3576_bench"]["settings"]


BAD_CAPACITY = {
    "another program": (lambda d: _settings(d).update(program="rk3576-bench"),
                        "not a result file of rk3576-bench-capacity (context.rk3576_bench."
                        "settings.program: 'rk3576-bench')"),
    "no N in a name": (lambda d: d["benchmarks"][0].update(name="capacity/encode/720p/h264"),
                       "benchmarks[0].name: no streams:N or contexts:N"),
    "fps as text": (lambda d: d["benchmarks"][2].update(items_per_second="fast"),
                    "benchmarks[2].items_per_second: expected a finite number, found text"),
    "answers text": (lambda d: d["context"]["rk3576_bench"].update(answers="3"),
                     "context.rk3576_bench.answers: expected a list"),
}


@pytest.mark.parametrize("change, problem", BAD_CAPACITY.values(), ids=BAD_CAPACITY.keys())
def test_bad_capacity_file(tool, tmp_path, change, problem):
    folder = write_result(tmp_path / "r")
    (folder / "capacity_encode.json").write_text(_capacity_with(change))
    status, _, err = tool("report", folder)
    assert_one_line_error(status, err, folder / "capacity_encode.json", problem)


def test_real_capacity_run_beside_a_real_main_run(tool, host_run, tmp_path):
    """The capacity program's own file, written into a copy of a main run's folder."""
    binary = os.environ.get("RKBENCH_CAPACITY_BINARY")
    if not binary:
        pytest.skip("RKBENCH_CAPACITY_BINARY is not set: no built rk3576-bench-capacity")
    folder = tmp_path / "both"
    shutil.copytree(host_run, folder)
    result = subprocess.run([binary, "encode", "--codec", "mjpg", "--resolution", "720p",
                             "--fps", "2", "--seconds", "0.5", "--max-streams", "1",
                             "--output-dir", str(folder)], cwd=tmp_path, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    answer = json.loads((folder / "capacity_encode.json").read_text())[
        "context"]["rk3576_bench"]["answers"][0]
    status, _, err = tool("report", folder, "-o", tmp_path / "out")
    assert (status, err) == (0, "")
    page = (tmp_path / "out" / "index.html").read_text()
    assert_self_contained(page)
    assert answer.startswith("MJPEG 720p2 encode: ") and answer in capacity_section(page)
    assert '<figure id="encode_fps">' in page and '<figure id="capacity_encode_720p_mjpg">' in page
