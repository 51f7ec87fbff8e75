"""Lines up the measurements of several runs against the first (the baseline)."""

from dataclasses import dataclass, field
from typing import Optional

from . import formatting as fmt
from .model import Measurement, Run


@dataclass
class ComparisonRow:
    name: str
    kind: str
    # Per run, in the order given; None where the run has no such measurement.
    measurements: list[Optional[Measurement]]
    # Per run, its FPS over the baseline's; None for the baseline and where either did not measure.
    ratios: list[Optional[float]]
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
    row = ComparisonRow(name, kind, measurements, ratios)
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


def fps_text(m: Optional[Measurement]) -> str:
    """One run's cell of a comparison: its FPS, or why there is none."""
    if m is None:
        return "not measured"
    if not m.success:
        return f"FAILED: {m.error}"
    text = fmt.figure(m.fps)
    return f"{text} (partial)" if m.partial else text
