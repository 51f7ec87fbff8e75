"""How runs differ from the first (the baseline): their measurements lined up, and the facts
of the board state, warnings and settings that decide their figures.

Readings that move from run to run on any board (current clocks, temperatures,
free memory) are left out of the state: they are shown per run, not compared.
"""

from dataclasses import dataclass, field, replace
from typing import Optional

from . import formatting as fmt
from .model import BUSY_PERCENT, Measurement, Run, SystemState
from .significance import Verdict, judge


@dataclass
class ComparisonRow:
    name: str
    kind: str
    # Per run, in the order given; None where the run has no such measurement.
    measurements: list[Optional[Measurement]]
    # Per run, its FPS over the baseline's; None for the baseline and where either did not measure.
    ratios: list[Optional[float]]
    # Per run, whether its ratio is more than noise; None where there is no ratio.
    verdicts: list[Optional[Verdict]] = field(default_factory=list)
    flags: list[str] = field(default_factory=list)

    @property
    def flagged(self) -> bool:
        return bool(self.flags)


def compare_runs(runs: list[Run], labels: list[str]) -> list[ComparisonRow]:
    return [_row(name, runs, labels) for name in _names_in_order(runs)]


def _names_in_order(runs: list[Run]) -> list[str]:
    names: dict[str, None] = {}
    for run in runs:
        names.update((m.name, None) for m in run.measurements)
    return list(names)


def _row(name: str, runs: list[Run], labels: list[str]) -> ComparisonRow:
    measurements = [run.find(name) for run in runs]
    base = measurements[0]
    kind = next(m.kind for m in measurements if m is not None)
    ratios = [None] + [_ratio(base, m) for m in measurements[1:]]
    loads = [[f"{label}: {load}" for load in run_load(run)] for run, label in zip(runs, labels)]
    verdicts = [None] + [None if ratio is None else
                         replace(judge(base.pass_fps, m.pass_fps), load=tuple(loads[0] + load))
                         for m, ratio, load in zip(measurements[1:], ratios[1:], loads[1:])]
    row = ComparisonRow(name, kind, measurements, ratios, verdicts)
    for label, m in zip(labels[1:], measurements[1:]):
        flag = _flag(base, m, labels[0], label)
        if flag:
            row.flags.append(flag)
    return row


def _ratio(base: Optional[Measurement], other: Optional[Measurement]) -> Optional[float]:
    if not (base and other and base.success and other.success):
        return None
    if base.fps is None or other.fps is None or base.fps <= 0:
        return None
    return other.fps / base.fps


def _flag(base: Optional[Measurement], other: Optional[Measurement],
          base_label: str, label: str) -> str:
    if base is None:
        return f"not in the baseline, only in {label}"
    if other is None:
        return f"not measured in {label}"
    if base.success and not other.success:
        return f"failed in {label}, not in the baseline"
    if other.success and not base.success:
        return f"failed in the baseline ({base_label}), not in {label}"
    return ""


# How the programs' warnings begin that say the board was loaded while they measured.
BUSY_WARNING = "Board busy"
NOISY_WARNING = "Noisy measurements"


def run_load(run: Run) -> list[str]:
    """What loaded a run while it measured, from its warnings (or, for a file from before the
    busy warning, its idle check): either may explain a difference between two runs as well
    as the change under test. Noisy passes are the run's warning, not only a row's: the load
    that moved one row's passes was on the board for the others too."""
    load = []
    check = run.idle_check
    if any(w.startswith(BUSY_WARNING) for w in run.warnings) or (
            check is not None and check.other_cpu_percent is not None
            and check.other_cpu_percent > BUSY_PERCENT):
        load.append("board busy before the run")
    if any(w.startswith(NOISY_WARNING) for w in run.warnings):
        load.append("noisy passes")
    return load


def verdict_text(verdict: Optional[Verdict]) -> str:
    return "—" if verdict is None else verdict.text


def fps_text(m: Optional[Measurement]) -> str:
    """One run's cell of a comparison: its FPS, or why there is none."""
    if m is None:
        return "not measured"
    if not m.success:
        return f"FAILED: {m.error}"
    text = fmt.figure(m.fps)
    return f"{text} (partial)" if m.partial else text


# The board state, warnings and settings that two runs differ in.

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


UNKNOWN_READINGS = "unknown: this machine exposes no clocks or temperatures"


def without_readings(runs: list[Run], labels: list[str]) -> list[str]:
    """The labels of runs read from a result file that holds no clock or temperature: for
    them, no difference in state means nothing was there to differ."""
    return [label for run, label in zip(runs, labels)
            if run.source != "csv" and not run.has_clock_readings]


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
