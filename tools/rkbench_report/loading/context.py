"""The context every result file of these programs carries (context.rk3576_bench): the run's
date, host, platform, settings, warnings, board state and its clock readings."""

import json
from pathlib import Path
from typing import Any, Optional

from ..model import (CpuPolicy, DevfreqDevice, IdleCheck, Library, Run, Sample, SystemState,
                     ThermalZone)
from .files import JsonView, ReportError

KNOWN_SCHEMA = 1


def result_context(path: Path, document: Any,
                    program: str = "rk3576-bench") -> tuple[JsonView, JsonView]:
    """The document and its context.rk3576_bench, which every result file of these programs
    has."""
    context = document.get("context") if isinstance(document, dict) else None
    if not isinstance(context, dict) or not isinstance(context.get("rk3576_bench"), dict):
        raise ReportError(path, f"not a result file of {program} (no context.rk3576_bench)")
    root = JsonView(document, path)
    return root, root["context"]["rk3576_bench"]


def context_run(folder: Path, root: JsonView, bench: JsonView, source: str) -> Run:
    """A run's date, host, platform, settings and board state from a result file's context."""
    run = Run(folder=folder, source=source,
              host_name=root["context"]["host_name"].text() or "",
              date=root["context"]["date"].text() or "",
              platform=bench["platform"].text() or "",
              settings=read_settings(bench["settings"]),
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


def read_settings(settings: JsonView) -> dict[str, str]:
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
        thermal=[read_zone(z) for z in system["thermal"].items()],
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


def read_zone(z: JsonView) -> ThermalZone:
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


def read_samples(bench: JsonView, entries: list[JsonView]) -> list[tuple[str, Sample]]:
    samples = [("start", read_sample(bench["sample_at_start"]))]
    for entry in entries:
        if entry["samples_after"].present and entry["run_type"].text() != "aggregate":
            samples.append((_sample_label(entry), read_sample(entry["samples_after"])))
    samples.append(("end", read_sample(bench["sample_at_end"])))
    return [(when, sample) for when, sample in samples if any(sample.values())]


def _sample_label(entry: JsonView) -> str:
    name = entry["name"].text() or "?"
    repetitions, index = entry["repetitions"].number(), entry["repetition_index"].number()
    if repetitions is None or repetitions <= 1 or index is None:
        return name
    return f"{name} (pass {index + 1:g} of {repetitions:g})"


def read_sample(sample: JsonView) -> Sample:
    return {group: {node: value.number() for node, value in sample[group].entries()}
            for group in ("cpufreq_khz", "devfreq_hz", "thermal_mc")}
