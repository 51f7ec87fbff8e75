"""Reading result folders: the result file, nulls in it, and the CSV fallback."""

import os
import shutil
from pathlib import Path

import pytest

from rkbench_report.loading import load_run
from rkbench_report.model import Measurement, Run, run_labels
from result_files import entry, result_document, write_csv_run, write_result


def test_failed_rows_carry_their_error_and_no_figures(tmp_path):
    run = load_run(write_result(tmp_path / "r"))
    h265 = run.find("encode/720p/h265")
    assert not h265.success
    assert h265.error == "MppEncoder::Open failed <b>bold</b>"
    assert (h265.fps, h265.mean_ms, h265.p95_ms, h265.cpu_ms) == (None, None, None, None)
    assert run.find("infer/yolov8m").error == "rknn_init failed, ret=-6"


def test_partial_decode_is_a_measurement_with_its_text(tmp_path):
    decode = load_run(write_result(tmp_path / "r")).find("decode/720p/mjpg")
    assert (decode.success, decode.partial, decode.fps) == (True, True, 400.0)
    assert decode.error == "decoded 4 of 5 frames"


def test_nulls_read_as_absent(tmp_path):
    run = load_run(write_result(tmp_path / "r"))
    assert run.system.board_model is None and run.system.os is None
    assert run.system.cpufreq[0].governor is None
    assert run.find("infer/yolov8s").cpu_ms is None
    assert [when for when, _ in run.samples] == ["start", "encode/720p/h264",
                                                 "decode/720p/mjpg", "infer/yolov8n",
                                                 "infer/yolov8s"]


@pytest.mark.parametrize("mean, preprocess, npu, rest", [
    (20.0, 4.0, 12.0, 4.0),
    (10.0, 4.0, 7.0, 0.0),  # parts measured apart may exceed the mean
    (10.0, None, 7.0, None),
])
def test_rest_of_latency_is_never_negative(mean, preprocess, npu, rest):
    m = Measurement("infer/x", "infer", True, mean_ms=mean, preprocess_ms=preprocess, npu_ms=npu)
    assert m.rest_ms == (None if rest is None else pytest.approx(rest))


@pytest.mark.parametrize("unit, real_time, mean_ms", [
    ("ns", 2_500_000.0, 2.5), ("us", 2500.0, 2.5), ("ms", 2.5, 2.5), ("s", 0.0025, 2.5)])
def test_time_unit_is_converted_to_ms(tmp_path, unit, real_time, mean_ms):
    document = result_document()
    document["benchmarks"] = [entry("encode/720p/h264", 400.0, real_time, time_unit=unit)]
    m = load_run(write_result(tmp_path / "r", document)).find("encode/720p/h264")
    assert m.mean_ms == pytest.approx(mean_ms)
    assert m.cpu_ms == pytest.approx(mean_ms / 2)


def test_csv_folder_reads_figures_and_says_what_it_lacks(tmp_path):
    run = load_run(write_csv_run(tmp_path / "old"))
    assert (run.source, run.system, run.date) == ("csv", None, "2024-06-01T10:00:00")
    assert run.settings["target_fps"] == "30"
    assert [m.name for m in run.measurements] == ["encode/720p/mjpg", "encode/720p/h264",
                                                  "decode/720p/mjpg", "infer/yolov8n"]
    h264 = run.find("encode/720p/h264")
    assert (h264.success, h264.fps, h264.error) == (False, None, "MppEncoder::Open failed, ret=-1")
    assert run.find("infer/yolov8n").rest_ms == pytest.approx(2.5)
    assert any("no board state" in note and "no CPU time" in note for note in run.notes)


def test_csv_folder_without_summary_is_dated_by_its_files(tmp_path):
    folder = write_csv_run(tmp_path / "old", summary=None)
    os.utime(folder / "video_codec_benchmark.csv", (1700000000, 1700000000))
    os.utime(folder / "yolov8_inference_benchmark.csv", (1600000000, 1600000000))
    run = load_run(folder)
    assert run.date == "2023-11-14T22:13:20+00:00"
    assert any("modification time" in note for note in run.notes)


def test_measurements_of_unknown_kinds_are_noted(tmp_path):
    document = result_document()
    document["benchmarks"].append(entry("resize/720p", 900.0, 1.1))
    run = load_run(write_result(tmp_path / "r", document))
    assert any(note.endswith("tables: resize/720p") for note in run.notes)


def test_csv_folder_with_one_file_notes_the_other(tmp_path):
    run = load_run(write_csv_run(tmp_path / "old", inference=None))
    assert not run.of_kind("infer")
    assert any("yolov8_inference_benchmark.csv" in note for note in run.notes)


def test_csv_fallback_reads_the_same_figures_as_the_result_file(board_run, retuned_board_run,
                                                                tmp_path):
    for run_folder in (board_run, retuned_board_run):
        old = tmp_path / run_folder.name
        old.mkdir()
        for name in ("video_codec_benchmark.csv", "yolov8_inference_benchmark.csv"):
            shutil.copy(run_folder / name, old)
        from_json, from_csv = load_run(run_folder), load_run(old)
        assert [m.name for m in from_csv.measurements] == [m.name for m in from_json.measurements]
        for a, b in zip(from_json.measurements, from_csv.measurements):
            assert (a.success, a.error, a.partial) == (b.success, b.error, b.partial)
            for figure in ("fps", "mean_ms", "p95_ms", "preprocess_ms", "npu_ms"):
                assert getattr(b, figure) == pytest.approx(getattr(a, figure), rel=1e-3)


def _run(folder: str, host: str) -> Run:
    return Run(folder=Path(folder), source="json", host_name=host)


@pytest.mark.parametrize("runs, labels", [
    ([("/r/a", "board1"), ("/r/b", "board2")], ["board1", "board2"]),
    ([("/r/a", ""), ("/r/b", "  ")], ["a", "b"]),
    ([("/r/a", "vm"), ("/r/b", "vm"), ("/r/c", "other")], ["a", "b", "other"]),
    ([("/x/out", "vm"), ("/y/out", "vm")], ["/x/out", "/y/out"]),
    ([("/r/a", "vm"), ("/r/a", "vm")], ["/r/a", "/r/a (2)"]),
    # A host name that another run's folder happens to share must not merge them.
    ([("/r/board1", ""), ("/r/z", "board1")], ["board1", "z"]),
])
def test_board_names_stay_apart(runs, labels):
    assert run_labels([_run(folder, host) for folder, host in runs]) == labels
