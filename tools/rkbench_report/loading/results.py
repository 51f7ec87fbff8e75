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
    if REPETITIONS not in run.settings:
        run.settings[REPETITIONS] = str(_repetitions_of_entries(entries))
    return run


REPETITIONS = "repetitions"
POOLED = "pooled"


def _repetitions_of_entries(entries: list[JsonView]) -> int:
    """How many passes a file ran whose settings do not say (written before they did): its
    passes name their count since the program first ran several; a file whose entries name
    none comes from a program that ran each measurement once."""
    counts = [entry["repetitions"].number() for entry in entries
              if entry["run_type"].text() != "aggregate"]
    return max((int(c) for c in counts if c is not None and c >= 1), default=1)


def _measurements(entries: list[JsonView]) -> list[Measurement]:
    """One measurement per run_name. Its figures are the program's own row: the
    `<name>_pooled` aggregate where it ran several passes (pooled over all their frames, as
    its Markdown and CSV rows), else its one pass. The passes stay as the samples of the
    verdicts and the spread. The other aggregates (mean, median, stddev, cv) summarise those
    same passes and are not read. A file written before the program pooled its rows has no
    pooled entry: its passes are pooled here, as far as their figures allow
    (pooling.combine_passes)."""
    passes: dict[str, list[Measurement]] = {}
    pooled: dict[str, Measurement] = {}
    for entry in entries:
        if entry["run_type"].text() == "aggregate":
            if entry["aggregate_name"].text() == POOLED:
                name = entry["run_name"].text() or \
                    entry["name"].required_text().removesuffix(f"_{POOLED}")
                pooled[name] = _measurement(entry, name)
                passes.setdefault(name, [])
            continue
        m = _measurement(entry)
        passes.setdefault(entry["run_name"].text() or m.name, []).append(m)
    rows = []
    for name, group in passes.items():
        row = pooled.get(name)
        if row is None:
            rows.append(combine_passes(group))
            continue
        if group:
            row.passes = [p for m in group for p in m.passes]
        rows.append(row)
    return rows


def _measurement(entry: JsonView, name: str = "") -> Measurement:
    name = name or entry["name"].required_text()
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
