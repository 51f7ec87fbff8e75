"""What a page says about the run's own state: clocks it could not read, a busy board, and
the NPU beside the vendor's published figures."""

import pytest

from rkbench_report.loading import load_run
from rkbench_report.published import against_published
from result_files import entry, result_document, without_readings, write_result

UNKNOWN = "unknown: this machine exposes no clocks or temperatures"


def test_no_readings_is_unknown_never_good_news(tool, tmp_path):
    quiet = write_result(tmp_path / "a", without_readings(result_document()))
    other = write_result(tmp_path / "b", without_readings(result_document(host_name="b")))
    assert tool("report", quiet, "-o", tmp_path / "report")[0] == 0
    page = (tmp_path / "report" / "index.html").read_text()
    assert '<div class="box neutral"><h3>Clocks and temperatures unknown</h3>' in page
    assert UNKNOWN.capitalize() in page and "No warnings" not in page
    assert tool("compare", quiet, other, "-o", tmp_path / "cmp")[0] == 0
    markdown = (tmp_path / "cmp" / "comparison.md").read_text()
    compared = (tmp_path / "cmp" / "index.html").read_text()
    assert "No difference in board state" not in markdown and "Same state" not in compared
    assert f"- rk3576-a: {UNKNOWN}" in markdown and f"- b: {UNKNOWN}" in markdown
    assert '<div class="box neutral">' in compared


def test_same_state_needs_readings_on_both_sides(tool, tmp_path):
    with_clocks = write_result(tmp_path / "a")
    quiet = write_result(tmp_path / "b", without_readings(result_document(host_name="b")))
    assert tool("compare", with_clocks, quiet, "-o", tmp_path / "cmp")[0] == 0
    markdown = (tmp_path / "cmp" / "comparison.md").read_text()
    assert f"- b: {UNKNOWN}" in markdown and "rk3576-a: unknown" not in markdown


@pytest.mark.parametrize("share, busy", [(23.5, True), (2.0, False)])
def test_idle_check_on_the_page(tool, tmp_path, share, busy):
    document = result_document()
    document["context"]["rk3576_bench"]["idle_check"] = {
        "seconds": 1.0, "other_cpu_percent": share,
        "busiest": {"pid": 4242, "name": "<stress-ng>", "cpu_percent": share - 1}}
    assert tool("report", write_result(tmp_path / "r", document), "-o", tmp_path / "out")[0] == 0
    page = (tmp_path / "out" / "index.html").read_text()
    line = (f"other processes used {share:.1f}% of the CPU time over 1 s before the first "
            f"measurement; busiest: &lt;stress-ng&gt; (pid 4242, {share - 1:.1f}%)")
    assert line in page
    assert ("<h3>Board busy before the run</h3>" in page) == busy


def _inference_run(tmp_path, npu_run_ms, platform="vendor", **changes):
    document = result_document()
    bench = document["context"]["rk3576_bench"]
    bench["platform"] = platform
    for key, value in changes.items():
        if key == "library_build_type":
            document["context"][key] = value
        else:
            bench["system"][key] = value
    extra = {} if npu_run_ms is None else {"npu_run_avg_ms": npu_run_ms}
    document["benchmarks"] = [entry("infer/yolov8n", 50.0, 20.0, npu_avg_ms=12.0, **extra),
                              entry("infer/custom", 50.0, 20.0, npu_run_avg_ms=5.0)]
    return write_result(tmp_path / "r", document)


PINNED = {"devfreq": [{"name": "27700000.npu", "governor": "performance", "cur_hz": 950000000,
                       "max_hz": 950000000, "hw_max_hz": 950000000}],
          "cpufreq": [{"policy": "policy0", "governor": "performance", "cur_khz": 2208000,
                       "max_khz": 2208000}],
          "npu": {"runtime": "2.3.2 (abc@2025)", "driver": "0.9.8"},
          "library_build_type": "release"}


@pytest.mark.parametrize("npu_run_ms, platform, changes, ratio, causes, remark", [
    # The fixture board: NPU on demand at 300 of 950 MHz, CPU governor unread, runtime 2.3.0.
    (22.17, "vendor", {"library_build_type": "debug"}, 0.5,
     ["NPU governor rknpu_ondemand (27700000.npu), not performance",
      "NPU clock 300 MHz below its maximum 950 MHz (27700000.npu)",
      "CPU governors not performance: policy0 (absent)",
      "NPU runtime 2.3.0 (c949ad889d@2024-11-07T11:35:33) older than the figures' 2.3.2",
      "a build that is not optimised (library_build_type debug)"], ""),
    (22.17, "vendor", PINNED, 0.5, ["none of the known causes shows in this run's state"], ""),
    (11.7, "vendor", {}, 0.948, [], ""),
    (22.17, "emulated", {}, None, [], "emulated platform: the ratio means nothing"),
    (None, "vendor", {}, None, [], "missing: no npu_run_avg_ms in the result file"),
])
def test_npu_against_the_published_figures(tmp_path, npu_run_ms, platform, changes, ratio,
                                           causes, remark):
    yolo, custom = against_published(load_run(_inference_run(tmp_path, npu_run_ms, platform,
                                                             **changes)))
    assert yolo.published.fps == 90.2 and [f.fps for f in yolo.elsewhere] == [73.5]
    assert yolo.ratio == (None if ratio is None else pytest.approx(ratio, abs=1e-3))
    assert yolo.causes == causes
    assert yolo.remark.startswith(remark)
    assert custom.published is None and custom.remark == "no published RK3576 figure for this model"


def test_published_figures_on_the_report_page(tool, tmp_path):
    folder = _inference_run(tmp_path, 22.17)
    assert tool("report", folder, "-o", tmp_path / "out")[0] == 0
    page = (tmp_path / "out" / "index.html").read_text()
    assert "NPU against the vendor's published RK3576 figures" in page
    assert "<td class=\"num\">45.11</td><td class=\"num\">90.2</td><td class=\"num\">0.50×</td>" in page
    assert "<li>NPU clock 300 MHz below its maximum 950 MHz (27700000.npu)</li>" in page
    assert "Rockchip RKNN Model Zoo 2.3.2" in page
