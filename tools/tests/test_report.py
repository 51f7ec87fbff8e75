"""`report`: one run's page and charts."""

import re
import xml.etree.ElementTree as ElementTree

import pytest
from matplotlib.figure import Figure

from rkbench_report.charts import Bar, bar_of, draw_grouped_bars
from rkbench_report.model import Measurement
from result_files import write_csv_run, write_result

CHARTS = ("encode_fps", "decode_fps", "inference_fps", "inference_latency")


def assert_self_contained(page: str) -> None:
    lowered = page.lower()
    for reference in ("http://", "https://", "<script", "<link", "src=", "@import", "url(http"):
        assert reference not in lowered, reference
    # References inside the inline charts point only at ids of the same page.
    for target in re.findall(r'href="([^"]*)"', page):
        assert target.startswith("#"), target
        assert f'id="{target[1:]}"' in page, target


def test_report_of_a_board_run(tool, retuned_board_run):
    status, out, err = tool("report", retuned_board_run)
    assert (status, err) == (0, "")
    report = retuned_board_run / "report"
    page = (report / "index.html").read_text()
    assert_self_contained(page)
    assert "Clocks not pinned at their maximum" in page
    for state in ("Rockchip RK3576 EVB1 V10 Board", "6.1.99", "simple_ondemand", "schedutil",
                  "thermal_zone4", "libjpeg-turbo", "emulated RKNN runtime"):
        assert state in page, state
    assert "FAILED" in page and "rknn_run failed, ret=-1" in page
    for chart in CHARTS:
        assert (report / f"{chart}.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
        ElementTree.parse(report / f"{chart}.svg")
        assert f'<figure id="{chart}"><svg' in page
    assert str(report / "index.html") in out


def test_page_escapes_text_from_the_files(tool, tmp_path):
    status, _, _ = tool("report", write_result(tmp_path / "r"), "-o", tmp_path / "out")
    page = (tmp_path / "out" / "index.html").read_text()
    assert status == 0
    assert_self_contained(page)
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in page
    assert "MppEncoder::Open failed &lt;b&gt;bold&lt;/b&gt;" in page
    assert "<b>bold" not in page


def test_page_of_a_csv_folder_says_what_is_missing(tool, tmp_path):
    status, _, err = tool("report", write_csv_run(tmp_path / "old"))
    page = (tmp_path / "old" / "report" / "index.html").read_text()
    assert status == 0
    assert "no board state" in page and "no CPU time" in page
    assert err.count("\n") == 1 and "no board state" in err and str(tmp_path / "old") in err


def test_charts_of_a_run_with_no_inference(tool, tmp_path):
    folder = write_csv_run(tmp_path / "old", inference=None)
    assert tool("report", folder, "-o", tmp_path / "out")[0] == 0
    assert {p.stem for p in (tmp_path / "out").glob("*.png")} == {"encode_fps", "decode_fps"}


@pytest.mark.parametrize("horizontal", [False, True])
def test_failed_bar_is_a_marked_outline_never_a_zero_bar(horizontal):
    measured = Measurement("encode/720p/h264", "encode", True, fps=40.0)
    # As a careless reader would keep it: the 0 FPS that the program writes for a failure.
    failed = Measurement("encode/1080p/h264", "encode", False, fps=0.0, error="Open failed")
    ax = Figure().add_subplot()
    draw_grouped_bars(ax, ["720p", "1080p", "4k"],
                      [("h264", [bar_of(measured), bar_of(failed), bar_of(None)])],
                      horizontal=horizontal)
    filled = [p for p in ax.patches if p.get_fill()]
    outlines = [p for p in ax.patches if not p.get_fill()]
    length = (lambda p: p.get_width()) if horizontal else (lambda p: p.get_height())
    assert [length(p) for p in filled] == [40.0]
    assert len(outlines) == 1 and outlines[0].get_hatch()
    assert length(outlines[0]) == pytest.approx((ax.get_xlim() if horizontal else ax.get_ylim())[1])
    assert {t.get_text() for t in ax.texts} >= {"failed", "not measured"}


def test_nothing_measured_shows_no_value_scale():
    ax = Figure().add_subplot()
    draw_grouped_bars(ax, ["yolov8n"], [("FPS", [Bar(failed=True)])])
    assert list(ax.get_yticks()) == []
