"""Names are text, never markup or a crash: folders whose names are not UTF-8, texts with
lone surrogates from JSON escapes, and "$" signs that matplotlib would typeset as math."""

import json
import os
from pathlib import Path

import pytest

from result_files import result_document, write_result

# What the page shows for each odd name: bytes that are not UTF-8 as \xNN, a lone
# surrogate escape of the JSON file as \uXXXX, "$" as itself.
FOLDER = os.fsdecode(b"rk3576 \xff\xfe $^$")
FOLDER_SHOWN = "rk3576 \\xff\\xfe $^$"
MODEL = "yolo$\\foo$ \ud800"
MODEL_SHOWN = "yolo$\\foo$ \\ud800"


@pytest.fixture
def odd_run(tmp_path) -> Path:
    """A run without a host name, so that its folder's name labels it, and a model whose
    name neither parses as math nor encodes as UTF-8."""
    document = result_document(host_name="")
    for entry in document["benchmarks"]:
        entry["name"] = entry["run_name"] = entry["name"].replace("yolov8n", MODEL)
    return write_result(tmp_path / FOLDER, json.dumps(document))


@pytest.mark.parametrize("command", ["report", "compare", "merge"])
def test_odd_names_are_shown_as_text(tool, tmp_path, odd_run, command):
    other = write_result(tmp_path / "other")
    out = tmp_path / "out"
    args = [odd_run, "-o", out] if command == "report" else [other, odd_run, "-o", out]
    status, printed, err = tool(command, *args)
    assert (status, err) == (0, ""), err
    assert printed.startswith(f"Wrote {out}")
    page = (out / "index.html").read_text(encoding="utf-8")
    assert FOLDER_SHOWN in page and MODEL_SHOWN in page
    charts = "".join(path.read_text(encoding="utf-8") for path in out.glob("*.svg"))
    # The SVG keeps each text as drawn in a comment: the name itself, not typeset math.
    assert f"<!-- {MODEL_SHOWN} -->" in charts
    if command != "report":
        assert f"<!-- {FOLDER_SHOWN} -->" in charts
        markdown = (out / "comparison.md").read_text(encoding="utf-8")
        assert FOLDER_SHOWN in markdown and MODEL_SHOWN in markdown
    if command == "merge":
        fleet = (out / "fleet.csv").read_text(encoding="utf-8")
        assert f"{FOLDER_SHOWN},2025" in fleet and f"infer/{MODEL_SHOWN}," in fleet


def test_report_beside_a_folder_named_in_another_encoding(tool, odd_run):
    """The default output folder lies inside the odd one: its real name is used to write,
    its shown name to tell."""
    status, printed, err = tool("report", odd_run)
    assert (status, err) == (0, "")
    assert (odd_run / "report" / "index.html").is_file()
    assert f"Wrote {odd_run.parent}/{FOLDER_SHOWN}/report/index.html" in printed


def test_errors_name_odd_folders_in_one_line(tool, tmp_path):
    folder = write_result(tmp_path / FOLDER, "{")
    status, _, err = tool("report", folder)
    assert status == 1 and err.count("\n") == 1
    assert err.startswith(f"rk3576-bench-report: {tmp_path}/{FOLDER_SHOWN}/benchmark_results.json")
