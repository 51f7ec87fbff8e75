"""`merge`: fleet.csv of many boards, and their comparison page."""

import csv
import os
import struct
import subprocess
from pathlib import Path

from matplotlib.figure import Figure

from rkbench_report.charts import save_chart
from rkbench_report.cli import FLEET_HEADER
from result_files import result_document, write_csv_run, write_result

SCRIPT = Path(__file__).resolve().parent.parent / "rk3576-bench-report"


def read_csv(path: Path) -> list[dict[str, str]]:
    with path.open(newline="") as file:
        return list(csv.DictReader(file))


def test_merge_of_a_fleet(tool, tmp_path):
    folders = [write_result(tmp_path / "a"),
               write_result(tmp_path / "b", result_document(host_name="rk3576-b")),
               write_csv_run(tmp_path / "old")]
    status, _, err = tool("merge", *folders, "-o", tmp_path / "fleet")
    assert status == 0 and "no board state" in err
    rows = read_csv(tmp_path / "fleet" / "fleet.csv")
    assert list(rows[0]) == FLEET_HEADER
    assert {r["board"] for r in rows} == {"rk3576-a", "rk3576-b", "old"}
    assert all(r["board"] and r["date"] for r in rows)
    assert len(rows) == 6 + 6 + 4
    failed = next(r for r in rows if r["board"] == "rk3576-a" and r["name"] == "encode/720p/h265")
    assert (failed["success"], failed["fps"], failed["error"]) == (
        "false", "", "MppEncoder::Open failed <b>bold</b>")
    old = next(r for r in rows if r["board"] == "old" and r["name"] == "infer/yolov8n")
    assert (old["date"], old["model"], old["fps"], old["cpu_ms"]) == (
        "2024-06-01T10:00:00", "yolov8n", "60.5", "")
    page = (tmp_path / "fleet" / "index.html").read_text()
    assert "Baseline: <b>rk3576-a</b>" in page
    assert (tmp_path / "fleet" / "comparison.md").is_file()


def test_fleet_files_concatenate(tool, tmp_path):
    """Boards of one name (or none) in several merges keep apart, under one header."""
    first, second = tmp_path / "m1", tmp_path / "m2"
    assert tool("merge", write_result(tmp_path / "x" / "a"), write_result(tmp_path / "x" / "b"),
                "-o", first)[0] == 0
    assert tool("merge", write_csv_run(tmp_path / "y" / "c"), "-o", second)[0] == 0
    lines = [(folder / "fleet.csv").read_text().splitlines() for folder in (first, second)]
    assert lines[0][0] == lines[1][0] == ",".join(FLEET_HEADER)
    boards = [r["board"] for r in read_csv(first / "fleet.csv")]
    assert set(boards) == {"a", "b"}  # both recorded host rk3576-a: the folders tell them apart


def test_merge_as_the_playbook_calls_it(board_run, retuned_board_run, tmp_path):
    result = subprocess.run([str(SCRIPT), "merge", str(board_run), str(retuned_board_run),
                             "-o", str(tmp_path / "fleet")],
                            capture_output=True, text=True, timeout=120,
                            env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})
    assert result.returncode == 0, result.stderr
    rows = read_csv(tmp_path / "fleet" / "fleet.csv")
    assert {r["board"] for r in rows} == {"board", "retuned"}
    assert all(r["date"] and r["platform"] == "emulated" for r in rows)
    assert sum(r["success"] == "false" for r in rows) == 1


def test_chart_of_a_large_fleet_fits_a_png():
    """A comparison chart grows a bar per board and measurement: 44 measurements of 50
    boards stand 450 inches tall, above the 2^16 pixels Agg can draw at 150 dots per inch,
    so its PNG gets fewer dots per inch, and the SVG all of them."""
    fig = Figure(figsize=(8, 1.2 + 0.2 * 44 * 51))
    fig.add_subplot().barh([0], [1.0])
    chart = save_chart(fig, "compare_infer_fps", "tall")
    png = chart.files["compare_infer_fps.png"]
    width, height = struct.unpack(">II", png[16:24])
    assert 2 ** 15 < height < 2 ** 16 and width > 0
    assert chart.files["compare_infer_fps.svg"].startswith(b"<?xml")
