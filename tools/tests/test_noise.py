"""Repetitions: passes read once, ratios judged against their noise, pooled folders, and
error bars."""

import numpy as np
import pytest
from scipy import stats
from matplotlib.figure import Figure

from rkbench_report.charts import SPREAD_LABEL, Bar, draw_grouped_bars
from rkbench_report.loading import load_run
from rkbench_report import significance
from rkbench_report.significance import judge
from result_files import passes, repeated_result, result_document, write_result
from test_compare import fps_rows
from test_report import assert_self_contained

SEPARATE_BASE = [100.0, 101.0, 99.0, 100.5, 99.5]
SEPARATE_FASTER = [120.0, 121.0, 119.0, 120.5, 119.5]
OVERLAPPING = [101.0, 99.5, 100.2, 98.8, 100.9]


FIRM, WEAK = "U test", "Welch's t"


@pytest.mark.parametrize("base, other, kind, method", [
    (SEPARATE_BASE, SEPARATE_FASTER, "faster", FIRM),
    (SEPARATE_FASTER, SEPARATE_BASE, "slower", FIRM),
    (SEPARATE_BASE, OVERLAPPING, "same", FIRM),
    ([100.0] * 5, [100.0] * 5, "same", FIRM),  # identical passes: no difference, no error
    # Fewer than 5 on either side: Welch's t on the logs, whatever the other side has.
    (SEPARATE_BASE[:4], SEPARATE_FASTER[:4], "faster", WEAK),
    (SEPARATE_BASE[:3], SEPARATE_FASTER[:3], "faster", WEAK),
    (SEPARATE_FASTER[:3], SEPARATE_BASE[:3], "slower", WEAK),
    (SEPARATE_BASE[:3], OVERLAPPING[:3], "same", WEAK),
    (SEPARATE_BASE, SEPARATE_FASTER[:2], "faster", WEAK),
    ([100.0] * 4, [100.0] * 4, "same", WEAK),
    ([100.0] * 3, [120.0] * 3, "faster", WEAK),  # no spread at all: the difference stands
    ([100.0], [120.0], "one_pass", None),
    ([100.0], SEPARATE_FASTER, "one_pass", None),
])
def test_verdict(base, other, kind, method):
    verdict = judge(base, other)
    assert verdict.kind == kind
    base_t, other_t = 1 / np.array(base), 1 / np.array(other)
    if kind == "one_pass":
        assert verdict.low is None and verdict.text == "? one repetition: noise unknown"
        return
    assert verdict.method == method
    assert verdict.low <= verdict.ratio <= verdict.high
    if method == FIRM:
        assert verdict.ratio == pytest.approx(base_t.mean() / other_t.mean())
        assert f"{len(base)} vs {len(other)} passes" in verdict.text
        assert "weak" not in verdict.text
    else:
        assert verdict.ratio == pytest.approx(np.exp(np.log(base_t).mean() - np.log(other_t).mean()))
        assert f"(weak: Welch's t on {len(base)} vs {len(other)} passes, -n 5" in verdict.text


@pytest.mark.parametrize("base, other", [
    (SEPARATE_BASE[:3], OVERLAPPING[:3]),
    (SEPARATE_BASE[:2], SEPARATE_FASTER[:4]),
    ([100.0, 100.0, 100.0], [99.0, 103.0, 101.0]),  # one side without spread
    (SEPARATE_BASE, [104.0, 97.0, 101.0, 99.0]),
])
# SciPy warns of lost precision on the side whose logs are all equal; its p is still right.
@pytest.mark.filterwarnings("ignore:Precision loss")
def test_welch_verdict_is_scipys_test_and_its_interval_agrees(base, other):
    verdict = judge(base, other)
    logs = np.log(1 / np.array(base)), np.log(1 / np.array(other))
    assert verdict.p_value == pytest.approx(stats.ttest_ind(*logs, equal_var=False).pvalue)
    # The interval leaves out 1 exactly when the test rejects at 0.05.
    assert (verdict.low > 1 or verdict.high < 1) == (verdict.p_value < 0.05)


@pytest.mark.parametrize("n, m", [(2, 2), (3, 3), (4, 4), (3, 9), (9, 4)])
def test_no_bootstrap_of_fewer_than_five_passes(monkeypatch, n, m):
    def refuse(*_):
        raise AssertionError("bootstrap of fewer than 5 passes")
    monkeypatch.setattr(significance, "ratio_interval", refuse)
    rng = np.random.default_rng(n * 10 + m)
    assert judge(list(100 + rng.random(n)), list(120 + rng.random(m))).method == WEAK


@pytest.mark.parametrize("true_ratio, noise, count", [(1.0, 0.02, 8), (1.25, 0.03, 10),
                                                      (0.8, 0.01, 6)])
def test_interval_contains_the_true_ratio(true_ratio, noise, count):
    rng = np.random.default_rng(7)
    base = 100.0 * (1 + noise * rng.standard_normal(count))
    other = 100.0 * true_ratio * (1 + noise * rng.standard_normal(count))
    verdict = judge(list(base), list(other))
    assert verdict.low < true_ratio < verdict.high
    assert verdict.kind == ("same" if true_ratio == 1.0 else
                            "faster" if true_ratio > 1 else "slower")


def test_passes_of_an_older_file_are_read_once_and_pooled(tmp_path):
    document = repeated_result({"encode/720p/h264": [100.0, 50.0, 100.0]}, pooled=False)
    # A pass of more frames weighs more: FPS pools frames over time.
    document["benchmarks"][1]["iterations"] = 10
    # Passes may come pass after pass rather than measurement by measurement.
    document["benchmarks"][1:1] = passes("infer/yolov8n", [40.0])
    run = load_run(write_result(tmp_path / "r", document))
    assert [m.name for m in run.measurements] == ["encode/720p/h264", "infer/yolov8n"]
    h264 = run.find("encode/720p/h264")
    assert h264.pass_fps == [100.0, 50.0, 100.0]
    assert h264.fps == pytest.approx(20 / (5 / 100 + 10 / 50 + 5 / 100))
    assert h264.mean_ms == pytest.approx((5 * 10 + 10 * 20 + 5 * 10) / 20)
    assert [when for when, _ in run.samples][1:5] == [
        "encode/720p/h264 (pass 1 of 3)", "infer/yolov8n", "encode/720p/h264 (pass 2 of 3)",
        "encode/720p/h264 (pass 3 of 3)"]


def test_a_pass_that_failed_fails_the_row(tmp_path):
    document = repeated_result({"encode/720p/h265": [90.0, 91.0, 92.0]})
    document["benchmarks"][1].update(error_occurred=True, error_message="pass 2 lost the VPU")
    # A failed measurement has no aggregates.
    document["benchmarks"] = [e for e in document["benchmarks"] if e["run_type"] != "aggregate"]
    m = load_run(write_result(tmp_path / "r", document)).find("encode/720p/h265")
    assert (m.success, m.error, m.fps) == (False, "pass 2 lost the VPU", None)


def test_compare_of_runs_with_repetitions(tool, tmp_path):
    base = write_result(tmp_path / "a", repeated_result({
        "encode/720p/h264": SEPARATE_BASE, "decode/720p/mjpg": SEPARATE_BASE,
        "infer/yolov8n": SEPARATE_BASE[:3]}))
    other = write_result(tmp_path / "b", repeated_result({
        "encode/720p/h264": SEPARATE_FASTER, "decode/720p/mjpg": OVERLAPPING,
        "infer/yolov8n": SEPARATE_FASTER[:3]}, host_name="rk3576-b"))
    assert tool("compare", base, other, "-o", tmp_path / "cmp")[0] == 0
    rows = fps_rows((tmp_path / "cmp" / "comparison.md").read_text())
    assert rows["encode/720p/h264"][2] == "1.20×"
    assert rows["encode/720p/h264"][3].startswith("▲ faster (95% CI 1.1")
    assert "5 vs 5 passes" in rows["encode/720p/h264"][3]
    assert rows["decode/720p/mjpg"][3].startswith("= no significant difference (95% CI 0.9")
    assert rows["infer/yolov8n"][3].startswith(
        "▲ faster (weak: Welch's t on 3 vs 3 passes, -n 5 for a firm verdict, 95% CI 1.")
    page = (tmp_path / "cmp" / "index.html").read_text()
    assert_self_contained(page)
    assert '<span class="v v-faster">▲ faster (95% CI' in page
    assert '<span class="v v-same">= no significant difference' in page
    assert '<span class="v v-faster">▲ faster (weak: Welch&#x27;s t' in page
    assert "Mann–Whitney U" in page


def test_compare_pools_folders_per_side(tool, tmp_path):
    bases = [write_result(tmp_path / f"a{i}", repeated_result({"encode/720p/h264": [fps]}))
             for i, fps in enumerate(SEPARATE_BASE)]
    others = [write_result(tmp_path / f"b{i}", repeated_result({"encode/720p/h264": [fps]},
                                                               host_name="rk3576-b"))
              for i, fps in enumerate(SEPARATE_FASTER)]
    # One folder of the other side was measured with other settings: pooled, and said.
    changed = result_document(host_name="rk3576-b")
    changed["context"]["rk3576_bench"]["settings"]["codec_frames"] = 50
    changed["benchmarks"] = passes("encode/720p/h264", [121.5])
    others.append(write_result(tmp_path / "b9", changed))
    status, _, err = tool("compare", "--baseline", *bases, "--other", *others,
                          "-o", tmp_path / "cmp")
    assert status == 0
    assert "pooled folders measured differently" in err and "setting codec_frames: 5 / 50" in err
    markdown = (tmp_path / "cmp" / "comparison.md").read_text()
    cells = fps_rows(markdown)["encode/720p/h264"]
    assert "5 vs 6 passes" in cells[3] and cells[3].startswith("▲ faster")
    assert "rk3576-b (+5 pooled)" in markdown
    # One folder per side, as before: each run of one pass says it cannot judge.
    assert tool("compare", bases[0], others[0], "-o", tmp_path / "one")[0] == 0
    one = fps_rows((tmp_path / "one" / "comparison.md").read_text())["encode/720p/h264"]
    assert one[3] == "? one repetition: noise unknown"


@pytest.mark.parametrize("arguments", [
    ["a", "--other", "b"],
    ["--baseline", "a"],
    ["--other", "b"],
    ["a"],
])
def test_compare_forms_that_do_not_mix(tool, arguments):
    with pytest.raises(SystemExit) as stop:
        tool("compare", *arguments)
    assert stop.value.code == 2


@pytest.mark.parametrize("horizontal", [False, True])
def test_bars_of_repetitions_carry_min_max_error_bars(horizontal):
    ax = Figure().add_subplot()
    draw_grouped_bars(ax, ["720p", "1080p"], [("h264", [Bar(100.0, low=90.0, high=104.0),
                                                        Bar(50.0)])], horizontal=horizontal)
    (bars,) = ax.containers[1:]  # the bars, then their error bars
    segments = bars.lines[2][0].get_segments()
    axis = 0 if horizontal else 1
    assert len(segments) == 1
    assert sorted(point[axis] for point in segments[0]) == [90.0, 104.0]
    assert SPREAD_LABEL in [t.get_text() for t in ax.get_legend().get_texts()]


BUSY = "Board busy before the run: 99% of the CPUs used by other processes"
NOISY = "Noisy measurements (cv above 5% across 5 passes): encode/720p/h264 7.1%"


@pytest.mark.parametrize("base_warnings, other_warnings, other_idle, other_fps, said", [
    ([BUSY], [], None, SEPARATE_FASTER,
     "the load may explain the difference: rk3576-a: board busy before the run)"),
    ([], [NOISY], None, SEPARATE_FASTER,
     "the load may explain the difference: rk3576-b: noisy passes)"),
    # A file from before the warning: its idle check says the board was busy.
    ([], [], 40.0, SEPARATE_FASTER,
     "the load may explain the difference: rk3576-b: board busy before the run)"),
    ([BUSY], [BUSY, NOISY], None, OVERLAPPING,
     "the load may hide a difference: rk3576-a: board busy before the run; rk3576-b: board "
     "busy before the run; rk3576-b: noisy passes)"),
    ([], [], 2.0, SEPARATE_FASTER, None),
])
def test_verdicts_on_loaded_runs_say_so(tool, tmp_path, base_warnings, other_warnings,
                                        other_idle, other_fps, said):
    documents = [repeated_result({"encode/720p/h264": SEPARATE_BASE}),
                 repeated_result({"encode/720p/h264": other_fps}, host_name="rk3576-b")]
    for document, warnings in zip(documents, (base_warnings, other_warnings)):
        document["context"]["rk3576_bench"]["warnings"] = warnings
    if other_idle is not None:
        documents[1]["context"]["rk3576_bench"]["idle_check"] = {
            "seconds": 1.0, "other_cpu_percent": other_idle}
    folders = [write_result(tmp_path / name, d) for name, d in zip("ab", documents)]
    assert tool("compare", *folders, "-o", tmp_path / "cmp")[0] == 0
    cell = fps_rows((tmp_path / "cmp" / "comparison.md").read_text())["encode/720p/h264"][3]
    if said is None:
        assert "load" not in cell
    else:
        assert cell.endswith(said)
