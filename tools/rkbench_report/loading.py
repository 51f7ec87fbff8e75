"""Reads a result folder into a Run: its benchmark_results.json, or else, for older runs,
its two CSV files; and the capacity program's capacity_<mode>.json files beside them, or
alone.

Whatever cannot be read is a ReportError, which the command shows as one line.
"""

import csv
import io
import json
import math
import os
import re
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, Optional

from . import formatting as fmt
from .model import (KINDS, MAX_FIGURE, CapacityRow, CapacityRun, ClockDrop, CpuPolicy,
                    DevfreqDevice, HottestReading, IdleCheck, Library, Measurement, Pass, Run,
                    Sample, Soak, SoakInterval, SystemState, ThermalZone)
from .pooling import combine_passes

RESULT_JSON = "benchmark_results.json"
VIDEO_CSV = "video_codec_benchmark.csv"
INFERENCE_CSV = "yolov8_inference_benchmark.csv"
SUMMARY_MD = "benchmark_summary.md"
# rk3576-bench-capacity's result file, one per mode; before it was named so, the program
# wrote benchmark_results.json, which its settings tell from the main program's.
CAPACITY_PROGRAM = "rk3576-bench-capacity"
CAPACITY_JSON = re.compile(r"capacity_[a-z][a-z0-9_-]*\.json")
_MODE_ORDER = ("encode", "decode", "camera", "npu")

# Far above any real run (a full run's files are a few kB; 420 repetitions of all 23
# measurements of a full run make 9752 entries, compared in seconds), far below what
# would take minutes and gigabytes to draw: larger files are refused unread, more entries or rows refused before
# any figure is drawn. Each folder is held to them alone, so a fleet of any size passes.
MAX_INPUT_BYTES = 16 * 1024 * 1024
MAX_ENTRIES = 10_000
# A folder holds one capacity file per mode (four today); far more is not a result folder.
MAX_CAPACITY_FILES = 16


class ReportError(Exception):
    """A result folder or file that cannot be read; shown as one line, `<path>: <problem>`."""

    def __init__(self, path: Path | str, problem: str):
        super().__init__(f"{path}: {problem}")
        self.path = str(path)
        self.problem = problem


def load_run(folder_argument: str) -> Run:
    try:
        return _load_run(folder_argument)
    except OSError as error:  # a folder it may not enter, a file gone meanwhile
        raise ReportError(error.filename or folder_argument,
                          f"cannot read ({error.strerror or error})") from None


def _load_run(folder_argument: str) -> Run:
    folder = Path(folder_argument)
    if not folder.exists():
        raise ReportError(folder, "no such folder")
    if not folder.is_dir():
        raise ReportError(folder, "not a folder")
    folder = folder.resolve()
    run: Optional[Run] = None
    # (file, its parsed text) of each capacity result.
    documents: list[tuple[Path, Any]] = []
    has_csv = (folder / VIDEO_CSV).is_file() or (folder / INFERENCE_CSV).is_file()
    if (folder / RESULT_JSON).is_file():
        document = read_json_document(folder / RESULT_JSON)
        if _is_capacity_document(document):
            # An older capacity run's file under the main program's name.
            documents.append((folder / RESULT_JSON, document))
            if has_csv:
                run = load_csv_run(folder, f"{RESULT_JSON} is {CAPACITY_PROGRAM}'s")
        else:
            run = load_json_run(folder, folder / RESULT_JSON, document)
    elif has_csv:
        run = load_csv_run(folder)
    documents += [(path, read_json_document(path)) for path in _capacity_files(folder)]
    capacity = [load_capacity_file(path, document) for path, document in documents]
    _check_count(folder, sum(len(c.rows) for c in capacity), "capacity rows")
    if run is None and capacity:
        run = _capacity_only_run(folder, capacity, *documents[0])
    if run is None:
        raise ReportError(folder, f"no result files of rk3576-bench ({RESULT_JSON}, {VIDEO_CSV} "
                                  f"or {INFERENCE_CSV}) or of {CAPACITY_PROGRAM} "
                                  f"(capacity_<mode>.json)")
    _note_unknown_kinds(run)
    run.folders = [run.folder]
    run.capacity = capacity
    return run


def _note_unknown_kinds(run: Run) -> None:
    unknown = [m.name for m in run.measurements if m.kind not in KINDS]
    if unknown:
        run.notes.append(f"measurements of kinds this tool does not know, left out of the "
                         f"charts and the run's tables: {', '.join(unknown)}")


# benchmark_results.json: Google Benchmark's layout plus context.rk3576_bench.

KNOWN_SCHEMA = 1
_MS_PER_UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
_TYPE_NAMES = {dict: "an object", list: "a list", str: "text", bool: "true/false",
               int: "a number", float: "a number", type(None): "null"}


class JsonView:
    """Typed access to a parsed JSON document that names the place of a wrong type.

    A missing key and a JSON null both read as None: the benchmark records a node
    it could not read as null, and older files may lack newer keys.
    """

    def __init__(self, value: Any, file: Path, path: str = ""):
        self.value = value
        self.file = file
        self.path = path

    def __getitem__(self, key: str) -> "JsonView":
        child = f"{self.path}.{key}" if self.path else key
        if self.value is None:
            return JsonView(None, self.file, child)
        self._expect(isinstance(self.value, dict), "an object")
        return JsonView(self.value.get(key), self.file, child)

    @property
    def present(self) -> bool:
        return self.value is not None

    def text(self) -> Optional[str]:
        if self.value is None:
            return None
        self._expect(isinstance(self.value, str), "text")
        return self.value

    def number(self) -> Optional[float]:
        if self.value is None:
            return None
        is_number = isinstance(self.value, (int, float)) and not isinstance(self.value, bool)
        self._expect(is_number and math.isfinite(self.value), "a finite number")
        return float(self.value)

    def figure(self, scale: float = 1.0) -> Optional[float]:
        """A measured figure: FPS, milliseconds or bytes, which are never negative or absurd."""
        number = self.number()
        if number is None:
            return None
        self._expect(0 <= number * scale <= MAX_FIGURE, f"a figure from 0 to {MAX_FIGURE:g}")
        return number * scale

    def flag(self) -> Optional[bool]:
        if self.value is None:
            return None
        self._expect(isinstance(self.value, bool), "true/false")
        return self.value

    def items(self) -> list["JsonView"]:
        if self.value is None:
            return []
        self._expect(isinstance(self.value, list), "a list")
        return [JsonView(v, self.file, f"{self.path}[{i}]") for i, v in enumerate(self.value)]

    def entries(self) -> list[tuple[str, "JsonView"]]:
        if self.value is None:
            return []
        self._expect(isinstance(self.value, dict), "an object")
        return [(k, self[k]) for k in self.value]

    def texts(self) -> list[str]:
        return [item.text() or "" for item in self.items()]

    def required_text(self) -> str:
        value = self.text()
        if value is None:
            raise ReportError(self.file, f"{self.path}: missing")
        return value

    def required_figure(self) -> float:
        value = self.figure()
        if value is None:
            raise ReportError(self.file, f"{self.path}: missing")
        return value

    def _expect(self, ok: bool, wanted: str) -> None:
        if not ok:
            found = _TYPE_NAMES.get(type(self.value), type(self.value).__name__)
            if isinstance(self.value, (int, float)) and not isinstance(self.value, bool):
                found = repr(self.value)
            where = self.path or "top level"
            raise ReportError(self.file, f"{where}: expected {wanted}, found {found}")




def read_input(path: Path) -> bytes:
    """A result folder's file, refused without reading it when above MAX_INPUT_BYTES."""
    try:
        with path.open("rb") as file:
            size = os.fstat(file.fileno()).st_size
            # Bounded read: the file may grow meanwhile, or not be a regular file at all.
            data = file.read(MAX_INPUT_BYTES + 1) if size <= MAX_INPUT_BYTES else b""
    except OSError as error:
        raise ReportError(path, f"cannot read ({error.strerror})") from None
    if size > MAX_INPUT_BYTES or len(data) > MAX_INPUT_BYTES:
        raise ReportError(path, f"{max(size, len(data))} bytes, larger than the "
                                f"{MAX_INPUT_BYTES // 1024 // 1024} MiB this tool reads")
    return data


def _check_count(path: Path, count: int, what: str) -> None:
    if count > MAX_ENTRIES:
        raise ReportError(path, f"{count} {what}, more than the {MAX_ENTRIES} this tool reads")


def read_json_document(path: Path) -> Any:
    raw = read_input(path)
    if not raw.strip():
        raise ReportError(path, "empty file")
    try:
        return _displayable(json.loads(raw.decode("utf-8"), parse_constant=_reject_constant))
    except UnicodeDecodeError:
        raise ReportError(path, "not UTF-8 text") from None
    except json.JSONDecodeError as error:
        raise ReportError(path, f"invalid JSON ({error.msg} at line {error.lineno}, "
                                f"column {error.colno})") from None
    except (ValueError, RecursionError) as error:
        raise ReportError(path, f"invalid JSON ({error})") from None


def _reject_constant(name: str) -> None:
    raise ValueError(f"{name} is not a JSON number")


def _displayable(document: Any) -> Any:
    """The document with every key and text shown as fmt.shown shows it: a JSON escape of a
    lone surrogate (\\udcff) is valid JSON, yet no UTF-8 page, table or terminal can hold it.
    Walked without recursion, as the document may nest as deep as the parser allowed."""
    if isinstance(document, str):
        return fmt.shown(document)
    pending = [document]
    while pending:
        node = pending.pop()
        if isinstance(node, dict):
            items = [(fmt.shown(k), v) for k, v in node.items()]
            node.clear()
            node.update((k, fmt.shown(v) if isinstance(v, str) else v) for k, v in items)
            pending.extend(v for v in node.values() if isinstance(v, (dict, list)))
        elif isinstance(node, list):
            for i, v in enumerate(node):
                if isinstance(v, str):
                    node[i] = fmt.shown(v)
                elif isinstance(v, (dict, list)):
                    pending.append(v)
    return document


def load_json_run(folder: Path, path: Path, document: Any = None) -> Run:
    """The main program's result file; `document` is its parsed text where already read."""
    if document is None:
        document = read_json_document(path)
    root, bench = _result_context(path, document)
    run = _context_run(folder, root, bench, "json")
    if run.system is None:
        run.notes.append("the result file holds no board state")
    entries = root["benchmarks"].items()
    _check_count(path, len(entries), "entries in benchmarks")
    run.measurements = _measurements(entries)
    run.samples = _samples(bench, entries)
    return run


def _result_context(path: Path, document: Any,
                    program: str = "rk3576-bench") -> tuple[JsonView, JsonView]:
    """The document and its context.rk3576_bench, which every result file of these programs
    has."""
    context = document.get("context") if isinstance(document, dict) else None
    if not isinstance(context, dict) or not isinstance(context.get("rk3576_bench"), dict):
        raise ReportError(path, f"not a result file of {program} (no context.rk3576_bench)")
    root = JsonView(document, path)
    return root, root["context"]["rk3576_bench"]


def _context_run(folder: Path, root: JsonView, bench: JsonView, source: str) -> Run:
    """A run's date, host, platform, settings and board state from a result file's context."""
    run = Run(folder=folder, source=source,
              host_name=root["context"]["host_name"].text() or "",
              date=root["context"]["date"].text() or "",
              platform=bench["platform"].text() or "",
              settings=_settings(bench["settings"]),
              system=_system(bench["system"]) if bench["system"].present else None,
              warnings=bench["warnings"].texts(),
              idle_check=_idle_check(bench["idle_check"]),
              build_type=root["context"]["library_build_type"].text())
    _check_schema(run, bench["schema_version"])
    return run


def _check_schema(run: Run, version: JsonView) -> None:
    number = version.number()
    if number is not None and number > KNOWN_SCHEMA:
        run.notes.append(f"schema_version {number:g} is newer than this tool knows "
                         f"({KNOWN_SCHEMA}); what it added is not shown")


def _settings(settings: JsonView) -> dict[str, str]:
    return {key: _setting_text(value.value) for key, value in settings.entries()}


def _setting_text(value: Any) -> str:
    if isinstance(value, list):
        return ",".join(_setting_text(v) for v in value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    if isinstance(value, (dict, float)):
        return json.dumps(value)
    return str(value)


def _system(system: JsonView) -> SystemState:
    return SystemState(
        board_model=system["board_model"].text(),
        compatible=system["compatible"].texts(),
        kernel=system["kernel"].text(),
        os=system["os"].text(),
        memory_total_kb=system["memory"]["total_kb"].number(),
        memory_available_kb=system["memory"]["available_kb"].number(),
        cpufreq=[_cpu_policy(p) for p in system["cpufreq"].items()],
        devfreq=[_devfreq(d) for d in system["devfreq"].items()],
        thermal=[_zone(z) for z in system["thermal"].items()],
        libraries=[_library(lib) for lib in system["libraries"].items()],
        npu_runtime=system["npu"]["runtime"].text(),
        npu_driver=system["npu"]["driver"].text())


def _cpu_policy(p: JsonView) -> CpuPolicy:
    return CpuPolicy(policy=p["policy"].text() or "?", cpus=p["cpus"].text() or "",
                     governor=p["governor"].text(), cur_khz=p["cur_khz"].number(),
                     min_khz=p["min_khz"].number(), max_khz=p["max_khz"].number(),
                     hw_max_khz=p["hw_max_khz"].number())


def _devfreq(d: JsonView) -> DevfreqDevice:
    return DevfreqDevice(name=d["name"].text() or "?", governor=d["governor"].text(),
                         cur_hz=d["cur_hz"].number(), min_hz=d["min_hz"].number(),
                         max_hz=d["max_hz"].number(), hw_max_hz=d["hw_max_hz"].number())


def _zone(z: JsonView) -> ThermalZone:
    return ThermalZone(zone=z["zone"].text() or "?", type=z["type"].text(),
                       temp_mc=z["temp_mc"].number(),
                       passive_trip_mc=z["passive_trip_mc"].number())


def _library(lib: JsonView) -> Library:
    return Library(name=lib["name"].text() or "?", version=lib["version"].text(),
                   path=lib["path"].text(), build_id=lib["build_id"].text(),
                   emulation=lib["emulation"].flag())


def _idle_check(check: JsonView) -> Optional[IdleCheck]:
    if not check.present:
        return None
    busiest = check["busiest"]
    return IdleCheck(seconds=check["seconds"].number(),
                     other_cpu_percent=check["other_cpu_percent"].number(),
                     busiest_pid=busiest["pid"].number(), busiest_name=busiest["name"].text(),
                     busiest_cpu_percent=busiest["cpu_percent"].number())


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
    scale = _ms_per_unit(entry["time_unit"])
    m.fps = entry["items_per_second"].figure()
    m.mean_ms = entry["real_time"].figure(scale)
    m.cpu_ms = entry["cpu_time"].figure(scale)
    m.p95_ms = entry["p95_ms"].figure()
    m.preprocess_ms = entry["preprocess_avg_ms"].figure()
    m.npu_ms = entry["npu_avg_ms"].figure()
    m.encoded_bytes = entry["encoded_bytes"].figure()
    m.npu_run_ms = entry["npu_run_avg_ms"].figure()
    m.passes = [Pass(m.fps, m.mean_ms, entry["iterations"].figure())]


def _ms_per_unit(unit: JsonView) -> float:
    text = unit.text()
    if text is None:
        return 1.0
    if text not in _MS_PER_UNIT:
        raise ReportError(unit.file, f"{unit.path}: unknown time unit {text!r}")
    return _MS_PER_UNIT[text]


def _samples(bench: JsonView, entries: list[JsonView]) -> list[tuple[str, Sample]]:
    samples = [("start", _sample(bench["sample_at_start"]))]
    for entry in entries:
        if entry["samples_after"].present and entry["run_type"].text() != "aggregate":
            samples.append((_sample_label(entry), _sample(entry["samples_after"])))
    samples.append(("end", _sample(bench["sample_at_end"])))
    return [(when, sample) for when, sample in samples if any(sample.values())]


def _sample_label(entry: JsonView) -> str:
    name = entry["name"].text() or "?"
    repetitions, index = entry["repetitions"].number(), entry["repetition_index"].number()
    if repetitions is None or repetitions <= 1 or index is None:
        return name
    return f"{name} (pass {index + 1:g} of {repetitions:g})"


def _sample(sample: JsonView) -> Sample:
    return {group: {node: value.number() for node, value in sample[group].entries()}
            for group in ("cpufreq_khz", "devfreq_hz", "thermal_mc")}


# capacity_<mode>.json: rk3576-bench-capacity's rows in the same layout, one entry per
# configuration named like capacity/encode/1080p/h264/streams:4 or
# capacity/npu/yolov8n/contexts:2/cores:round-robin, with the answers it drew from them.

def _capacity_files(folder: Path) -> list[Path]:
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


def _is_capacity_document(document: Any) -> bool:
    try:
        return document["context"]["rk3576_bench"]["settings"]["program"] == CAPACITY_PROGRAM
    except (KeyError, TypeError, IndexError):
        return False


def load_capacity_file(path: Path, document: Any = None) -> CapacityRun:
    if document is None:
        document = read_json_document(path)
    root, bench = _result_context(path, document, CAPACITY_PROGRAM)
    settings = bench["settings"]
    program = settings["program"].text()
    if program != CAPACITY_PROGRAM:
        found = "none" if program is None else repr(program)
        raise ReportError(path, f"not a result file of {CAPACITY_PROGRAM} "
                                f"(context.rk3576_bench.settings.program: {found})")
    entries = root["benchmarks"].items()
    _check_count(path, len(entries), "entries in benchmarks")
    entries = [entry for entry in entries if entry["run_type"].text() != "aggregate"]
    capacity = CapacityRun(
        file=path, mode=settings["mode"].text() or path.stem.removeprefix("capacity_"),
        host_name=root["context"]["host_name"].text() or "",
        date=root["context"]["date"].text() or "",
        platform=bench["platform"].text() or "",
        settings=_settings(settings), answers=bench["answers"].texts(),
        warnings=bench["warnings"].texts(), interrupted=settings["interrupted"].flag() is True,
        rows=[_capacity_row(entry) for entry in entries])
    if capacity.mode == SOAK_MODE:
        capacity.soak = _soak(path, bench, entries)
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
    row.mean_ms = entry["real_time"].figure(_ms_per_unit(entry["time_unit"]))
    row.p95_ms = entry["p95_ms"].figure()
    return row


# The soak mode: one entry, the whole soak, with its figures and its intervals.

SOAK_MODE = "soak"


def _soak(path: Path, bench: JsonView, entries: list[JsonView]) -> Soak:
    if len(entries) != 1:
        raise ReportError(path, f"benchmarks: {len(entries)} entries, where a soak has one")
    entry = entries[0]
    figures, intervals = entry["soak"], entry["intervals"].items()
    _check_count(path, len(intervals), "soak intervals")
    return Soak(
        measured_s=figures["measured_s"].figure(), window_s=figures["window_s"].figure(),
        first_window_rate=figures["first_window_rate"].figure(),
        last_window_rate=figures["last_window_rate"].figure(),
        throughput_ratio=figures["throughput_ratio"].figure(),
        hottest=_hottest(figures["hottest"]),
        first_clock_drop=_clock_drop(figures["first_clock_drop"]),
        rss_start_kb=figures["rss_start_kb"].figure(), rss_end_kb=figures["rss_end_kb"].figure(),
        # Memory may shrink as well as grow.
        rss_growth_pct=figures["rss_growth_pct"].number(),
        missed_per_minute=figures["missed_per_minute"].figure(),
        power_sensors=figures["power_sensors"].texts(), energy_j=figures["energy_j"].figure(),
        energy_per_item_mj=figures["energy_per_item_mj"].figure(),
        intervals=[_soak_interval(interval, position)
                   for position, interval in enumerate(intervals, 1)],
        zone_types={z.zone: z.type for z in map(_zone, bench["system"]["thermal"].items())
                    if z.type})


def _hottest(hottest: JsonView) -> Optional[HottestReading]:
    if not hottest.present:
        return None
    return HottestReading(zone=hottest["zone"].required_text(), type=hottest["type"].text(),
                          temp_mc=hottest["temp_mc"].number(), at_s=hottest["at_s"].figure())


def _clock_drop(drop: JsonView) -> Optional[ClockDrop]:
    if not drop.present:
        return None
    interval = drop["interval"].figure()
    return ClockDrop(clock=drop["clock"].required_text(), kind=drop["kind"].text() or "",
                     unit=drop["unit"].text() or "", at_s=drop["at_s"].figure(),
                     interval=None if interval is None else int(interval),
                     start=drop["start"].figure(), value=drop["value"].figure())


def _soak_interval(interval: JsonView, position: int) -> SoakInterval:
    index = interval["index"].figure()
    return SoakInterval(
        index=position if index is None else int(index),
        start_s=interval["start_s"].required_figure(), end_s=interval["end_s"].required_figure(),
        items=interval["items"].figure(), missed=interval["missed"].figure(),
        rate=interval["rate"].figure(), mean_ms=interval["mean_ms"].figure(),
        p95_ms=interval["p95_ms"].figure(), readings=_sample(interval),
        rss_kb=interval["rss_kb"].figure(), cma_free_kb=interval["cma_free_kb"].figure(),
        power_w={sensor: (watts["mean"].figure(), watts["peak"].figure())
                 for sensor, watts in interval["power_w"].entries()})


def _capacity_only_run(folder: Path, capacity: list[CapacityRun], path: Path,
                       document: Any) -> Run:
    """A folder of capacity results alone: the first file's context stands for the run (date,
    host, board state, clocks through it); every file's warnings are the run's, and each
    file's settings stay with its rows."""
    root, bench = _result_context(path, document, CAPACITY_PROGRAM)
    run = _context_run(folder, root, bench, "capacity")
    run.settings = {}
    run.warnings = list(dict.fromkeys(w for c in capacity for w in c.warnings))
    if run.system is None:
        run.notes.append(f"{fmt.shown(path.name)} holds no board state")
    run.samples = _samples(bench, root["benchmarks"].items())
    return run


# The CSV files (and the summary's header) of older runs.

_VIDEO_COLUMNS = ("type", "resolution", "codec_name", "encode_success", "encode_fps",
                  "encode_avg_ms", "encode_p95_ms", "decode_success", "decode_fps",
                  "decode_avg_ms", "decode_p95_ms", "encode_error", "decode_error")
_INFERENCE_COLUMNS = ("model_name", "success", "infer_fps", "infer_avg_ms", "infer_p95_ms",
                      "error")


class _Row:
    """One CSV row whose cells are parsed with the file, line and column in any error."""

    def __init__(self, path: Path, line: int, cells: dict[str, str]):
        self.path, self.line, self.cells = path, line, cells

    def text(self, column: str) -> str:
        return self.cells.get(column) or ""

    def flag(self, column: str) -> bool:
        value = self.text(column).strip().lower()
        if value not in ("true", "false"):
            self._fail(column, f"expected true or false, found {value!r}")
        return value == "true"

    def number(self, column: str) -> Optional[float]:
        value = self.text(column).strip()
        if not value:
            return None
        try:
            number = float(value)
        except ValueError:
            number = math.nan
        if not 0 <= number <= MAX_FIGURE:  # also false for NaN
            self._fail(column, f"expected a figure from 0 to {MAX_FIGURE:g}, found {value!r}")
        return number

    def _fail(self, column: str, problem: str) -> None:
        raise ReportError(self.path, f"line {self.line}, column {column}: {problem}")


def read_csv_rows(path: Path, required: tuple[str, ...]) -> list[_Row]:
    try:
        text = read_input(path).decode("utf-8-sig")
    except UnicodeDecodeError:
        raise ReportError(path, "not UTF-8 text") from None
    if not text.strip():
        raise ReportError(path, "empty file")
    reader = csv.reader(io.StringIO(text, newline=""))
    try:
        header = next(reader)
        missing = [column for column in required if column not in header]
        if missing:
            raise ReportError(path, f"missing column{'s' if len(missing) > 1 else ''} "
                                    f"{', '.join(missing)}")
        rows = []
        for cells in reader:
            if cells:
                rows.append(_row(path, reader.line_num, header, cells))
                _check_count(path, len(rows), "rows")
        return rows
    except csv.Error as error:
        raise ReportError(path, f"line {reader.line_num}: {error}") from None


def _row(path: Path, line: int, header: list[str], cells: list[str]) -> _Row:
    if len(cells) != len(header):
        raise ReportError(path, f"line {line}: {len(cells)} fields, the header has {len(header)}")
    return _Row(path, line, dict(zip(header, cells)))


def load_csv_run(folder: Path, why: str = "no benchmark_results.json") -> Run:
    run = Run(folder=folder, source="csv")
    run.notes.append(f"{why}, read from the CSV files: no board state, "
                     "no warnings, no CPU time per frame, no clocks or temperatures")
    _read_summary_header(run, folder / SUMMARY_MD)
    video, inference = folder / VIDEO_CSV, folder / INFERENCE_CSV
    if not run.date:
        _date_of_files(run, [path for path in (video, inference) if path.is_file()])
    if video.is_file():
        run.measurements += [_video_measurement(row)
                             for row in read_csv_rows(video, _VIDEO_COLUMNS)]
    else:
        run.notes.append(f"no {VIDEO_CSV}: no encode or decode figures")
    if inference.is_file():
        run.measurements += [_inference_measurement(row)
                             for row in read_csv_rows(inference, _INFERENCE_COLUMNS)]
    else:
        run.notes.append(f"no {INFERENCE_CSV}: no inference figures")
    return run


def _video_measurement(row: _Row) -> Measurement:
    kind = row.text("type")
    if kind not in ("encode", "decode"):
        raise ReportError(row.path, f"line {row.line}, column type: expected encode or decode, "
                                    f"found {kind!r}")
    codec = row.text("codec_name")
    m = Measurement(name=f"{kind}/{row.text('resolution')}/{codec}", kind=kind,
                    resolution=row.text("resolution"), codec=codec,
                    success=row.flag(f"{kind}_success"),
                    bitrate_bps=row.number("bitrate_bps"))
    m.partial = kind == "decode" and "decode_partial" in row.cells and row.flag("decode_partial")
    if not m.success or m.partial:
        fallback = "partial decode" if m.success else "failed, no error text"
        m.error = row.text(f"{kind}_error") or fallback
    if kind == "decode":
        m.decoded_frames = row.number("decoded_frames")
        m.expected_frames = row.number("expected_decoded_frames")
    if m.success:
        m.fps = row.number(f"{kind}_fps")
        m.mean_ms = row.number(f"{kind}_avg_ms")
        m.p95_ms = row.number(f"{kind}_p95_ms")
        if kind == "encode":
            m.encoded_bytes = row.number("encoded_bytes")
        m.passes = [Pass(m.fps, m.mean_ms)]
    return m


def _inference_measurement(row: _Row) -> Measurement:
    model = row.text("model_name")
    m = Measurement(name=f"infer/{model}", kind="infer", model=model, success=row.flag("success"))
    if not m.success:
        m.error = row.text("error") or "failed, no error text"
        return m
    m.fps = row.number("infer_fps")
    m.mean_ms = row.number("infer_avg_ms")
    m.p95_ms = row.number("infer_p95_ms")
    m.preprocess_ms = row.number("preprocess_avg_ms")
    m.npu_ms = row.number("npu_avg_ms")
    m.passes = [Pass(m.fps, m.mean_ms)]
    return m


_SETTING_LINE = re.compile(r"^- ([a-z_]+): (.*)$")


def _read_summary_header(run: Run, path: Path) -> None:
    """The summary's leading `- key: value` lines carry the run's date and settings."""
    if not path.is_file():
        return
    text = read_input(path).decode("utf-8", errors="replace")
    for line in text.split("\n## ", 1)[0].splitlines():
        match = _SETTING_LINE.match(line.strip())
        if match and match.group(1) == "generated_at":
            # The board's local time, zone unknown; ISO 8601's separator as in the result file.
            run.date = match.group(2).strip().replace(" ", "T", 1)
        elif match:
            run.settings[match.group(1)] = match.group(2)
    if "software emulation" in text:
        run.platform = "emulated"


def _date_of_files(run: Run, files: list[Path]) -> None:
    """Without the summary's date, the newest CSV file's time stands in for the run's."""
    newest = max(path.stat().st_mtime for path in files)
    run.date = datetime.fromtimestamp(newest, timezone.utc).isoformat(timespec="seconds")
    run.notes.append("no date in benchmark_summary.md: the date is the CSV files' "
                     "modification time")
