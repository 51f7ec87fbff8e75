"""The facts of a run's board state that decide its figures, and how two runs differ in them.

Readings that move from run to run on any board (current clocks, temperatures,
free memory) are left out: they are shown per run, not compared.
"""

from dataclasses import dataclass

from . import formatting as fmt
from .model import Run, SystemState

# Settings that name where a run wrote, not how it measured.
_IGNORED_SETTINGS = {"output_dir"}
NOT_RECORDED = "not recorded"


@dataclass
class StateDifference:
    what: str
    baseline: str
    other: str


def state_facts(system: SystemState) -> dict[str, str]:
    facts = {"board model": fmt.text(system.board_model),
             "compatible": ", ".join(system.compatible) or fmt.ABSENT,
             "kernel": fmt.text(system.kernel),
             "OS": fmt.text(system.os),
             "memory": fmt.memory_kb(system.memory_total_kb),
             "NPU runtime": fmt.text(system.npu_runtime),
             "NPU driver": fmt.text(system.npu_driver)}
    for lib in system.libraries:
        facts[f"library {lib.name} version"] = fmt.text(lib.version)
        facts[f"library {lib.name} build-id"] = fmt.text(lib.build_id)
    for p in system.cpufreq:
        facts[f"cpufreq {p.policy} governor"] = fmt.text(p.governor)
        facts[f"cpufreq {p.policy} max clock"] = fmt.mhz_from_khz(p.max_khz)
        facts[f"cpufreq {p.policy} hardware max clock"] = fmt.mhz_from_khz(p.hw_max_khz)
    for d in system.devfreq:
        facts[f"devfreq {d.name} governor"] = fmt.text(d.governor)
        facts[f"devfreq {d.name} max clock"] = fmt.mhz_from_hz(d.max_hz)
        facts[f"devfreq {d.name} hardware max clock"] = fmt.mhz_from_hz(d.hw_max_hz)
    return facts


def state_differences(baseline: Run, other: Run) -> list[StateDifference]:
    differences = _fact_differences({"platform": baseline.platform or "unknown"},
                                    {"platform": other.platform or "unknown"})
    if baseline.system is None or other.system is None:
        differences.append(StateDifference("board state", _recorded(baseline), _recorded(other)))
    else:
        differences += _fact_differences(state_facts(baseline.system), state_facts(other.system))
    if baseline.source == other.source:
        differences += _warning_differences(baseline.warnings, other.warnings)
        differences += _fact_differences(_settings(baseline), _settings(other))
    return differences


def _fact_differences(baseline: dict[str, str], other: dict[str, str]) -> list[StateDifference]:
    keys = list(baseline) + [key for key in other if key not in baseline]
    return [StateDifference(key, baseline.get(key, NOT_RECORDED), other.get(key, NOT_RECORDED))
            for key in keys if baseline.get(key) != other.get(key)]


def _warning_differences(baseline: list[str], other: list[str]) -> list[StateDifference]:
    only_baseline = [StateDifference("warning", w, "—") for w in baseline if w not in other]
    only_other = [StateDifference("warning", "—", w) for w in other if w not in baseline]
    return only_baseline + only_other


def _settings(run: Run) -> dict[str, str]:
    return {f"setting {key}": value for key, value in run.settings.items()
            if key not in _IGNORED_SETTINGS}


def _recorded(run: Run) -> str:
    if run.system is not None:
        return "recorded"
    return f"{NOT_RECORDED} (CSV files only)" if run.source == "csv" else NOT_RECORDED
