"""capacity_<mode>.json: rk3576-bench-capacity's rows in the same layout, one entry per
configuration named like capacity/encode/1080p/h264/streams:4 or
capacity/npu/yolov8n/contexts:2/cores:round-robin, with the answers it drew from them."""

import re
from pathlib import Path
from typing import Any

from .. import formatting as fmt
from ..model import CapacityRow, CapacityRun, Run
from .context import context_run, read_samples, read_settings, result_context
from .files import JsonView, ReportError, check_count, ms_per_unit, read_json_document
from .soak import SOAK_MODE, read_soak

# rk3576-bench-capacity's result file, one per mode; before it was named so, the program
# wrote benchmark_results.json, which its settings tell from the main program's.
CAPACITY_PROGRAM = "rk3576-bench-capacity"
CAPACITY_JSON = re.compile(r"capacity_[a-z][a-z0-9_-]*\.json")
_MODE_ORDER = ("encode", "decode", "camera", "npu")

# A folder holds one capacity file per mode (four today); far more is not a result folder.
MAX_CAPACITY_FILES = 16


def capacity_files(folder: Path) -> list[Path]:
    """The folder's capacity_<mode>.json files, in the order of the program's modes. A folder
    that may be entered but not listed (a drop folder) is asked for each known mode's."""
    try:
        names = [path.name for path in folder.iterdir() if CAPACITY_JSON.fullmatch(path.name)]
    except PermissionError:
        names = [f"capacity_{mode}.json" for mode in _MODE_ORDER]
    files = [folder / name for name in names if (folder / name).is_file()]
    if len(files) > MAX_CAPACITY_FILES:
        raise ReportError(folder, f"{len(files)} capacity_<mode>.json files, more than the "
                                  f"{MAX_CAPACITY_FILES} this tool reads")
    known = {mode: i for i, mode in enumerate(_MODE_ORDER)}
    return sorted(files, key=lambda path: (known.get(path.stem.removeprefix("capacity_"),
                                                     len(known)), path.name))


def is_capacity_document(document: Any) -> bool:
    try:
        return document["context"]["rk3576_bench"]["settings"]["program"] == CAPACITY_PROGRAM
    except (KeyError, TypeError, IndexError):
        return False


def load_capacity_file(path: Path, document: Any = None) -> CapacityRun:
    if document is None:
        document = read_json_document(path)
    root, bench = result_context(path, document, CAPACITY_PROGRAM)
    settings = bench["settings"]
    program = settings["program"].text()
    if program != CAPACITY_PROGRAM:
        found = "none" if program is None else repr(program)
        raise ReportError(path, f"not a result file of {CAPACITY_PROGRAM} "
                                f"(context.rk3576_bench.settings.program: {found})")
    entries = root["benchmarks"].items()
    check_count(path, len(entries), "entries in benchmarks")
    entries = [entry for entry in entries if entry["run_type"].text() != "aggregate"]
    capacity = CapacityRun(
        file=path, mode=settings["mode"].text() or path.stem.removeprefix("capacity_"),
        host_name=root["context"]["host_name"].text() or "",
        date=root["context"]["date"].text() or "",
        platform=bench["platform"].text() or "",
        settings=read_settings(settings), answers=bench["answers"].texts(),
        warnings=bench["warnings"].texts(), interrupted=settings["interrupted"].flag() is True,
        rows=[_capacity_row(entry) for entry in entries])
    if capacity.mode == SOAK_MODE:
        capacity.soak = read_soak(path, bench, entries)
    return capacity


_COUNT = re.compile(r"[0-9]{1,9}")


def _capacity_row(entry: JsonView) -> CapacityRow:
    """N and the cores from the row's name, the configuration from the rest of it."""
    name = entry["name"].required_text()
    group, n, cores = [], None, None
    for part in name.split("/"):
        key, colon, value = part.partition(":")
        if colon and key in ("streams", "contexts") and _COUNT.fullmatch(value):
            n = int(value)
        elif colon and key == "cores":
            cores = value
        else:
            group.append(part)
    if n is None:
        raise ReportError(entry.file, f"{entry.path}.name: no streams:N or contexts:N in "
                                      f"{name!r}")
    failed = entry["error_occurred"].flag() is True
    row = CapacityRow(name=name, group="/".join(group), n=n,
                      cores=cores if cores is not None else entry["cores"].text() or "",
                      success=not failed, frames=entry["frames"].figure(),
                      missed=entry["missed"].figure(), sustained=entry["sustained"].flag())
    if failed:
        row.error = entry["error_message"].text() or "failed, no error text"
        return row
    row.fps = entry["items_per_second"].figure()
    row.slowest_fps = entry["slowest_fps"].figure()
    row.mean_ms = entry["real_time"].figure(ms_per_unit(entry["time_unit"]))
    row.p95_ms = entry["p95_ms"].figure()
    return row


def capacity_only_run(folder: Path, capacity: list[CapacityRun], path: Path,
                       document: Any) -> Run:
    """A folder of capacity results alone: the first file's context stands for the run (date,
    host, board state, clocks through it); every file's warnings are the run's, and each
    file's settings stay with its rows."""
    root, bench = result_context(path, document, CAPACITY_PROGRAM)
    run = context_run(folder, root, bench, "capacity")
    run.settings = {}
    run.warnings = list(dict.fromkeys(w for c in capacity for w in c.warnings))
    if run.system is None:
        run.notes.append(f"{fmt.shown(path.name)} holds no board state")
    run.samples = read_samples(bench, root["benchmarks"].items())
    return run
