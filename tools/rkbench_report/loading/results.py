"""benchmark_results.json: the main program's result file, Google Benchmark's layout plus
context.rk3576_bench."""

from pathlib import Path
from typing import Any

from ..model import Measurement, Pass, Run
from ..pooling import combine_passes
from .context import context_run, read_samples, result_context
from .files import JsonView, check_count, ms_per_unit, read_json_document

RESULT_JSON = "benchmark_results.json"


def load_json_run(folder: Path, path: Path, document: Any = None) -> Run:
    """The main program's result file; `document` is its parsed text where already read."""
    if document is None:
        document = read_json_document(path)
    root, bench = result_context(path, document)
    run = context_run(folder, root, bench, "json")
    if run.system is None:
        run.notes.append("the result file holds no board state")
    entries = root["benchmarks"].items()
    check_count(path, len(entries), "entries in benchmarks")
    run.measurements = _measurements(entries)
    run.samples = read_samples(bench, entries)
    return run


def _measurements(entries: list[JsonView]) -> list[Measurement]:
    """One measurement per run_name, pooling its passes. Aggregate entries (mean, median,
    stddev, cv) are summaries of those same passes: counting them too would count twice."""
    passes: dict[str, list[Measurement]] = {}
    for entry in entries:
        if entry["run_type"].text() == "aggregate":
            continue
        m = _measurement(entry)
        passes.setdefault(entry["run_name"].text() or m.name, []).append(m)
    return [combine_passes(group) for group in passes.values()]


def _measurement(entry: JsonView) -> Measurement:
    name = entry["name"].required_text()
    kind, first, second = (name.split("/") + ["", ""])[:3]
    failed = entry["error_occurred"].flag() is True
    m = Measurement(name=name, kind=kind, success=not failed)
    if failed:
        m.error = entry["error_message"].text() or "failed, no error text"
    if kind == "infer":
        m.model = first
    else:
        m.resolution, m.codec = first, second
    m.partial = bool(entry["decode_partial"].flag())
    if m.partial and not failed:
        m.error = entry["partial_message"].text() or "partial decode"
    m.bitrate_bps = entry["bitrate_bps"].figure()
    m.decoded_frames = entry["decoded_frames"].figure()
    m.expected_frames = entry["expected_decoded_frames"].figure()
    if m.success:
        _read_figures(m, entry)
    return m


def _read_figures(m: Measurement, entry: JsonView) -> None:
    scale = ms_per_unit(entry["time_unit"])
    m.fps = entry["items_per_second"].figure()
    m.mean_ms = entry["real_time"].figure(scale)
    m.cpu_ms = entry["cpu_time"].figure(scale)
    m.p95_ms = entry["p95_ms"].figure()
    m.preprocess_ms = entry["preprocess_avg_ms"].figure()
    m.npu_ms = entry["npu_avg_ms"].figure()
    m.encoded_bytes = entry["encoded_bytes"].figure()
    m.npu_run_ms = entry["npu_run_avg_ms"].figure()
    m.passes = [Pass(m.fps, m.mean_ms, entry["iterations"].figure())]
