"""Reads a run from benchmark_results.json (Google Benchmark's layout plus context.rk3576_bench)."""

import json
from pathlib import Path
from typing import Any

from .errors import ReportError
from .json_view import JsonView
from .model import (CpuPolicy, DevfreqDevice, Library, Measurement, Run, Sample, SystemState,
                    ThermalZone)

KNOWN_SCHEMA = 1
_MS_PER_UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}


def read_json_document(path: Path) -> Any:
    try:
        raw = path.read_bytes()
    except OSError as error:
        raise ReportError(path, f"cannot read ({error.strerror})") from None
    if not raw.strip():
        raise ReportError(path, "empty file")
    try:
        return json.loads(raw.decode("utf-8"), parse_constant=_reject_constant)
    except UnicodeDecodeError:
        raise ReportError(path, "not UTF-8 text") from None
    except json.JSONDecodeError as error:
        raise ReportError(path, f"invalid JSON ({error.msg} at line {error.lineno}, "
                                f"column {error.colno})") from None
    except (ValueError, RecursionError) as error:
        raise ReportError(path, f"invalid JSON ({error})") from None


def _reject_constant(name: str) -> None:
    raise ValueError(f"{name} is not a JSON number")


def load_json_run(folder: Path, path: Path) -> Run:
    document = read_json_document(path)
    context = document.get("context") if isinstance(document, dict) else None
    if not isinstance(context, dict) or not isinstance(context.get("rk3576_bench"), dict):
        raise ReportError(path, "not a result file of rk3576-bench (no context.rk3576_bench)")
    root = JsonView(document, path)
    bench = root["context"]["rk3576_bench"]
    run = Run(folder=folder, source="json",
              host_name=root["context"]["host_name"].text() or "",
              date=root["context"]["date"].text() or "",
              platform=bench["platform"].text() or "",
              settings=_settings(bench["settings"]),
              system=_system(bench["system"]) if bench["system"].present else None,
              warnings=bench["warnings"].texts())
    _check_schema(run, bench["schema_version"])
    if run.system is None:
        run.notes.append("the result file holds no board state")
    run.measurements = [_measurement(entry) for entry in root["benchmarks"].items()]
    run.samples = _samples(bench, root["benchmarks"].items())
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
        if entry["samples_after"].present:
            samples.append((entry["name"].text() or "?", _sample(entry["samples_after"])))
    samples.append(("end", _sample(bench["sample_at_end"])))
    return [(when, sample) for when, sample in samples if any(sample.values())]


def _sample(sample: JsonView) -> Sample:
    return {group: {node: value.number() for node, value in sample[group].entries()}
            for group in ("cpufreq_khz", "devfreq_hz", "thermal_mc")}
