"""Bad inputs: exit status 1 and one line on stderr naming the file, never a traceback."""

import json
import os
import subprocess
from pathlib import Path

import pytest

from rkbench_report.loading import MAX_ENTRIES, MAX_INPUT_BYTES
from result_files import (INFERENCE_CSV, RESULT, VIDEO_CSV, result_document, write_csv_run,
                          write_result)

SCRIPT = Path(__file__).resolve().parent.parent / "rk3576-bench-report"
GOOGLE_BENCHMARK_OUTPUT = {"context": {"date": "2024-01-01", "host_name": "x"},
                           "benchmarks": [{"name": "BM_Foo", "real_time": 1.0}]}


def _with(path: tuple, value):
    document = result_document()
    node = document
    for key in path[:-1]:
        node = node[key]
    node[path[-1]] = value
    return json.dumps(document)


BENCH = ("context", "rk3576_bench")
SYSTEM = BENCH + ("system",)

JSON_CASES = {
    "empty file": ("", "empty file"),
    "blank file": ("\n  \n", "empty file"),
    "invalid JSON": ('{"context": {', "invalid JSON"),
    "NaN": (json.dumps(RESULT).replace("120.0", "NaN"), "invalid JSON"),
    "another tool's file": (json.dumps(GOOGLE_BENCHMARK_OUTPUT), "no context.rk3576_bench"),
    "top level list": ("[1, 2]", "not a result file of rk3576-bench"),
    "benchmarks not a list": (_with(("benchmarks",), {"a": 1}), "benchmarks: expected a list"),
    "entry not an object": (_with(("benchmarks",), [3]), "benchmarks[0]: expected an object"),
    "entry without name": (_with(("benchmarks",), [{"items_per_second": 1.0}]),
                           "benchmarks[0].name: missing"),
    "fps as text": (json.dumps(RESULT).replace("120.0", '"fast"'),
                    "benchmarks[0].items_per_second: expected a finite number, found text"),
    "negative latency": (json.dumps(RESULT).replace('"real_time": 8.0', '"real_time": -8.0'),
                         "benchmarks[0].real_time: expected a figure"),
    "absurd fps": (json.dumps(RESULT).replace("120.0", "1e300"),
                   "benchmarks[0].items_per_second: expected a figure"),
    "unknown time unit": (json.dumps(RESULT).replace('"ms"', '"fortnights"', 1),
                          "benchmarks[0].time_unit: unknown time unit"),
    "governor a number": (_with(SYSTEM + ("cpufreq",), [{"policy": "p0", "governor": 7}]),
                          "context.rk3576_bench.system.cpufreq[0].governor: expected text"),
    "system a list": (_with(SYSTEM, []), "context.rk3576_bench.system: expected an object"),
    "warnings text": (_with(BENCH + ("warnings",), "hot"), "warnings: expected a list"),
    "settings a list": (_with(BENCH + ("settings",), [1]), "settings: expected an object"),
    "error flag text": (json.dumps(RESULT).replace('"error_occurred": true', '"error_occurred": 1'),
                        "error_occurred: expected true/false"),
}

CSV_CASES = {
    "missing column": (VIDEO_CSV.replace("encode_fps,", "", 1), "video_codec_benchmark.csv",
                       "missing column encode_fps"),
    "empty CSV": ("", "video_codec_benchmark.csv", "empty file"),
    "success not a flag": (VIDEO_CSV.replace(",true,350.448", ",yes,350.448"),
                           "video_codec_benchmark.csv", "line 2, column encode_success"),
    "fps not a number": (VIDEO_CSV.replace("350.448", "fast"), "video_codec_benchmark.csv",
                         "line 2, column encode_fps: expected a figure"),
    "short row": (VIDEO_CSV + "encode,720p\n", "video_codec_benchmark.csv",
                  "line 5: 2 fields, the header has 20"),
    "unknown row type": (VIDEO_CSV.replace("decode,720p", "resize,720p"),
                         "video_codec_benchmark.csv", "line 4, column type"),
}


def assert_one_line_error(status: int, err: str, path: Path, problem: str) -> None:
    assert status == 1
    assert err.endswith("\n") and err.count("\n") == 1, err
    assert err.startswith(f"rk3576-bench-report: {path}: "), err
    assert problem in err
    assert "Traceback" not in err


@pytest.mark.parametrize("text, problem", JSON_CASES.values(), ids=JSON_CASES.keys())
def test_bad_result_file(tool, tmp_path, text, problem):
    folder = write_result(tmp_path / "r", text)
    status, _, err = tool("report", folder)
    assert_one_line_error(status, err, folder / "benchmark_results.json", problem)
    assert not (folder / "report").exists()


@pytest.mark.parametrize("video, file, problem", CSV_CASES.values(), ids=CSV_CASES.keys())
def test_bad_csv_file(tool, tmp_path, video, file, problem):
    folder = write_csv_run(tmp_path / "old", video=video)
    status, _, err = tool("report", folder)
    assert_one_line_error(status, err, folder / file, problem)


def test_non_utf8_file(tool, tmp_path):
    folder = tmp_path / "r"
    folder.mkdir()
    (folder / "benchmark_results.json").write_bytes(b'{"context": "\xff\xfe"}')
    status, _, err = tool("report", folder)
    assert_one_line_error(status, err, folder / "benchmark_results.json", "not UTF-8")


@pytest.mark.parametrize("make, problem", [
    (lambda tmp: tmp / "missing", "no such folder"),
    (lambda tmp: tmp, "no result files of rk3576-bench"),
    (lambda tmp: write_csv_run(tmp / "old") / "benchmark_summary.md", "not a folder"),
], ids=["missing folder", "folder without result files", "a file, not a folder"])
@pytest.mark.parametrize("command", ["report", "compare", "merge"])
def test_bad_folder(tool, tmp_path, make, problem, command):
    good = write_result(tmp_path / "good")
    bad = make(tmp_path / "case")
    (tmp_path / "case").mkdir(exist_ok=True)
    args = {"report": [bad], "compare": [good, bad, "-o", tmp_path / "out"],
            "merge": [good, bad, "-o", tmp_path / "out"]}[command]
    status, _, err = tool(command, *args)
    assert_one_line_error(status, err, bad, problem)


def test_unwritable_output(tool, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    status, _, err = tool("report", write_result(tmp_path / "r"), "-o", blocker)
    assert_one_line_error(status, err, blocker, "cannot write")


@pytest.mark.parametrize("args", [["report"], ["merge", "x"], ["frobnicate"], []])
def test_usage_errors_keep_argparse_status(tool, args):
    with pytest.raises(SystemExit) as stop:
        tool(*args)
    assert stop.value.code == 2


def test_script_reports_bad_input_in_one_line(tmp_path):
    folder = write_result(tmp_path / "r", "{")
    env = {**os.environ, "PYTHONDONTWRITEBYTECODE": "1"}
    result = subprocess.run([str(SCRIPT), "report", str(folder)], capture_output=True, text=True,
                            timeout=60, env=env)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.splitlines() == [
        f"rk3576-bench-report: {folder / 'benchmark_results.json'}: invalid JSON "
        "(Expecting property name enclosed in double quotes at line 1, column 2)"]
    for command in ("report", "compare", "merge"):
        shown = subprocess.run([str(SCRIPT), command, "--help"], capture_output=True, text=True,
                               timeout=60, env=env)
        assert shown.returncode == 0 and "exit status" in shown.stdout


# The outputs of a command are one set: a failure part way leaves the earlier set as it was.

@pytest.mark.parametrize("command, blocked", [
    ("report", "inference_latency.svg"), ("compare", "compare_infer_fps.png"),
    ("merge", "index.html"), ("merge", "compare_decode_fps.svg")])
def test_outputs_are_written_all_or_none(tool, tmp_path, command, blocked):
    first, second = write_result(tmp_path / "a"), write_result(tmp_path / "b")
    document = result_document(host_name="rk3576-c")
    document["benchmarks"][0]["items_per_second"] = 130.0  # every output differs, charts too
    changed = write_result(tmp_path / "c", document)
    out = tmp_path / "out"
    inputs = {"report": ([first], [changed]), "compare": ([first, second], [first, changed]),
              "merge": ([first, second], [first, changed])}[command]
    assert tool(command, *inputs[0], "-o", out)[0] == 0
    umask = os.umask(0)
    os.umask(umask)
    assert all((path.stat().st_mode & 0o777) == 0o666 & ~umask for path in out.iterdir())
    (out / blocked).unlink()
    (out / blocked / "in the way").mkdir(parents=True)
    earlier = {path.name: path.read_bytes() for path in out.iterdir() if path.is_file()}
    status, _, err = tool(command, *inputs[1], "-o", out)
    assert_one_line_error(status, err, out / blocked, "cannot write")
    assert {path.name: path.read_bytes() for path in out.iterdir() if path.is_file()} == earlier
    assert sorted(path.name for path in out.iterdir() if path.name.startswith(".")) == []


# Inputs far larger than any run are refused before they cost minutes and gigabytes.

@pytest.mark.parametrize("name", ["benchmark_results.json", "video_codec_benchmark.csv",
                                  "yolov8_inference_benchmark.csv", "benchmark_summary.md"])
def test_oversized_file_is_refused_unread(tool, tmp_path, name):
    folder = write_csv_run(tmp_path / "r")
    if name == "benchmark_results.json":
        write_result(folder)
    with (folder / name).open("r+b") as file:  # sparse: no disk and no time spent
        file.truncate(MAX_INPUT_BYTES + 1)
    status, _, err = tool("report", folder)
    assert_one_line_error(status, err, folder / name,
                          f"{MAX_INPUT_BYTES + 1} bytes, larger than the 16 MiB this tool reads")
    assert not (folder / "report").exists()


def test_result_file_at_the_size_limit_is_read(tool, tmp_path):
    text = json.dumps(RESULT)
    folder = write_result(tmp_path / "r", text + " " * (MAX_INPUT_BYTES - len(text)))
    assert tool("report", folder)[0] == 0


def _too_many_entries() -> str:
    document = result_document()
    document["benchmarks"] = [{"name": f"infer/m{i}", "items_per_second": 1.0}
                              for i in range(MAX_ENTRIES + 1)]
    return json.dumps(document)


@pytest.mark.parametrize("make, file, problem", [
    (lambda folder: write_result(folder, _too_many_entries()), "benchmark_results.json",
     f"{MAX_ENTRIES + 1} entries in benchmarks, more than the {MAX_ENTRIES}"),
    (lambda folder: write_csv_run(folder, inference=INFERENCE_CSV + "m,p,false,0,0,0,0,0,e\n"
                                  * MAX_ENTRIES), "yolov8_inference_benchmark.csv",
     f"{MAX_ENTRIES + 1} rows, more than the {MAX_ENTRIES}"),
], ids=["result file entries", "CSV rows"])
def test_too_many_entries_are_refused(tool, tmp_path, make, file, problem):
    folder = make(tmp_path / "r")
    status, _, err = tool("report", folder)
    assert_one_line_error(status, err, folder / file, problem)
