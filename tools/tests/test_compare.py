"""`compare`: board-state differences first, FPS side by side, runs that failed apart flagged."""

import re

import pytest

from result_files import result_document, write_csv_run, write_result
from test_report import assert_self_contained


def fps_rows(markdown: str) -> dict[str, list[str]]:
    """The FPS table's cells by measurement name."""
    table = markdown.split("## FPS", 1)[1]
    rows = {}
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
        name = cells[0].strip("*")
        if re.fullmatch(r"(encode|decode|infer)/[\w/]+", name):
            rows[name] = cells[1:]
    return rows


def state_rows(markdown: str) -> list[str]:
    """The lines of the board-state difference tables, without their headers."""
    section = markdown.split("## Board state against the baseline", 1)[1].split("\n## ", 1)[0]
    lines = [line for line in section.splitlines() if line.startswith("| ")]
    return [line for line in lines if not line.startswith(("| What |", "| --- |"))]


def test_compare_shows_state_differences_and_flags_failures(tool, board_run, retuned_board_run,
                                                            tmp_path):
    status, _, err = tool("compare", board_run, retuned_board_run, "-o", tmp_path / "cmp")
    assert (status, err) == (0, "")
    markdown = (tmp_path / "cmp" / "comparison.md").read_text()
    page = (tmp_path / "cmp" / "index.html").read_text()
    state = markdown.split("## Board state against the baseline", 1)[1].split("## FPS")[0]
    assert "| devfreq 27700000.npu governor | rknpu_ondemand | performance |" in state
    assert re.search(r"\| kernel \| Linux 6\.1\.75 [^|]* \| Linux 6\.1\.99 ", state)
    # The start warning names the NPU in the baseline only.
    assert "| warning | Clocks not pinned" in state and "devfreq 27700000.npu (governor" in state
    rows = fps_rows(markdown)
    assert rows["infer/yolov8n"][1].startswith("FAILED: rknn_run failed")
    assert rows["infer/yolov8n"][-1] == "failed in retuned, not in the baseline"
    assert re.fullmatch(r"\d+(\.\d+)?×", rows["encode/720p/h264"][2])
    assert rows["encode/720p/h264"][-1] == ""
    assert_self_contained(page)
    assert "failed in retuned, not in the baseline" in page
    assert "rknpu_ondemand" in page and "6.1.99" in page
    for kind in ("encode", "decode", "infer"):
        assert (tmp_path / "cmp" / f"compare_{kind}_fps.png").is_file()
        assert (tmp_path / "cmp" / f"compare_{kind}_fps.svg").is_file()


def test_run_against_itself_has_no_differences(tool, board_run, tmp_path):
    assert tool("compare", board_run, board_run, "-o", tmp_path / "cmp")[0] == 0
    markdown = (tmp_path / "cmp" / "comparison.md").read_text()
    assert "No difference in board state, warnings or settings." in markdown
    rows = fps_rows(markdown)
    assert rows and all(cells[2] == "1.00×" and cells[-1] == "" for cells in rows.values())


def _edit_library(document):
    document["context"]["rk3576_bench"]["system"]["libraries"][0]["build_id"] = "ffee99"


def _edit_clock(document):
    document["context"]["rk3576_bench"]["system"]["devfreq"][0]["max_hz"] = 600000000


def _edit_warning(document):
    document["context"]["rk3576_bench"]["warnings"] = []


def _edit_board(document):
    document["context"]["rk3576_bench"]["system"]["board_model"] = "Other board"


@pytest.mark.parametrize("edit, difference", [
    (_edit_library, "| library librknnrt build-id | 00aa11 | ffee99 |"),
    (_edit_clock, "| devfreq 27700000.npu max clock | 950 MHz | 600 MHz |"),
    (_edit_warning, "| warning | Figures may be throttled: &lt;script&gt;"),
    (_edit_board, "| board model | absent | Other board |"),
])
def test_hand_edited_state_difference_is_shown(tool, tmp_path, edit, difference):
    other = result_document(host_name="rk3576-b")
    edit(other)
    base, changed = write_result(tmp_path / "a"), write_result(tmp_path / "b", other)
    assert tool("compare", base, changed, "-o", tmp_path / "cmp")[0] == 0
    rows = state_rows((tmp_path / "cmp" / "comparison.md").read_text())
    assert len(rows) == 1 and rows[0].startswith(difference)


def test_csv_folder_in_a_comparison(tool, tmp_path):
    base, old = write_result(tmp_path / "a"), write_csv_run(tmp_path / "old")
    status, _, err = tool("compare", base, old, "-o", tmp_path / "cmp")
    markdown = (tmp_path / "cmp" / "comparison.md").read_text()
    assert status == 0 and "no board state" in err
    assert "| board state | recorded | not recorded (CSV files only) |" in markdown
    rows = fps_rows(markdown)
    assert rows["encode/720p/h264"][-1] == "failed in old, not in the baseline"
    assert rows["encode/720p/h265"][-1] == "not measured in old"
    assert rows["encode/720p/mjpg"][-1] == "not in the baseline, only in old"
    # Both failed: a shared failure is not a difference between the runs.
    assert rows["infer/yolov8m"] == ["FAILED: rknn_init failed, ret=-6", "not measured", "—",
                                     "—", "not measured in old"]
