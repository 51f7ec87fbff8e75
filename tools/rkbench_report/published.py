"""A run's NPU figures beside the vendor's published ones, and the known causes of a gap
that the run's own state shows.

The published figures time rknn_run alone, so they are set beside the run's
rknn_run-only FPS (1000 / npu_run_avg_ms), never beside its end-to-end FPS.
"""

import json
import re
from dataclasses import dataclass, field
from functools import lru_cache
from pathlib import Path
from typing import Optional

from . import formatting as fmt
from .model import Measurement, Run

FIGURES_FILE = Path(__file__).with_name("published_figures.json")
PLATFORM = "RK3576"
# Below this share of the published figure, the page looks for a cause.
LOW_RATIO = 0.8


@dataclass(frozen=True)
class PublishedFigure:
    platform: str
    model: str
    fps: float
    runtime: str
    source: str
    precision: str = ""
    input: str = ""


@lru_cache(maxsize=None)
def published_figures() -> tuple[PublishedFigure, ...]:
    document = json.loads(FIGURES_FILE.read_text(encoding="utf-8"))
    return tuple(PublishedFigure(platform=row["platform"], model=row["model"],
                                 fps=float(row["fps"]), runtime=row["runtime"],
                                 source=row["source"], precision=row.get("precision", ""),
                                 input=row.get("input", ""))
                 for row in document["figures"])


@dataclass
class NpuAgainstPublished:
    model: str
    run_only_fps: Optional[float]
    published: Optional[PublishedFigure]
    # Other platforms' figures for the same model, for context.
    elsewhere: list[PublishedFigure]
    ratio: Optional[float] = None
    # Why there is no ratio, or what the ratio does not mean; empty when it stands.
    remark: str = ""
    causes: list[str] = field(default_factory=list)

    @property
    def low(self) -> bool:
        return self.ratio is not None and self.ratio < LOW_RATIO


def against_published(run: Run) -> list[NpuAgainstPublished]:
    return [_line(run, m) for m in run.of_kind("infer")]


def _line(run: Run, m: Measurement) -> NpuAgainstPublished:
    figures = [f for f in published_figures() if f.model == m.model]
    published = next((f for f in figures if f.platform == PLATFORM), None)
    elsewhere = [f for f in figures if f.platform != PLATFORM]
    ours = 1000.0 / m.npu_run_ms if m.success and m.npu_run_ms else None
    line = NpuAgainstPublished(m.model, ours, published, elsewhere)
    if not m.success:
        line.remark = "failed: no figure"
    elif m.npu_run_ms is None:
        line.remark = ("missing: no npu_run_avg_ms in the result file (an older result file, "
                       "or read from the CSV files)")
    elif published is None:
        line.remark = f"no published {PLATFORM} figure for this model"
    elif run.platform == "emulated":
        line.remark = ("emulated platform: the ratio means nothing, the emulator's NPU is "
                       "not an RK3576's")
    else:
        line.ratio = ours / published.fps
        if line.low:
            line.causes = causes_in_state(run, published) or [
                "none of the known causes shows in this run's state"]
    return line


def causes_in_state(run: Run, published: PublishedFigure) -> list[str]:
    """The known causes of a low NPU figure that the run recorded about itself."""
    causes = []
    system = run.system
    if system is None:
        return ["no board state recorded: clocks, governors and versions unknown"]
    npus = [d for d in system.devfreq if "npu" in d.name.lower()]
    if not npus:
        causes.append("no NPU clock readable: its governor and clock are unknown")
    for d in npus:
        if not _pinned(d.governor, d.cur_hz, d.max_hz):
            causes.append(f"NPU governor {fmt.text(d.governor)} ({d.name}), not performance")
        if d.cur_hz is not None and d.max_hz is not None and d.cur_hz < d.max_hz:
            causes.append(f"NPU clock {fmt.mhz_from_hz(d.cur_hz)} below its maximum "
                          f"{fmt.mhz_from_hz(d.max_hz)} ({d.name})")
        if d.max_hz is not None and d.hw_max_hz is not None and d.max_hz < d.hw_max_hz:
            causes.append(f"NPU maximum clock capped at {fmt.mhz_from_hz(d.max_hz)}, below the "
                          f"hardware's {fmt.mhz_from_hz(d.hw_max_hz)} ({d.name})")
    unpinned = [f"{p.policy} ({fmt.text(p.governor)})" for p in system.cpufreq
                if not _pinned(p.governor, p.cur_khz, p.max_khz)]
    if unpinned:
        causes.append(f"CPU governors not performance: {', '.join(unpinned)}")
    runtime = version_of(system.npu_runtime)
    wanted = version_of(published.runtime)
    if runtime is None:
        causes.append(f"NPU runtime version unknown (the figures are of {published.runtime})")
    elif wanted is not None and runtime < wanted:
        causes.append(f"NPU runtime {system.npu_runtime} older than the figures' "
                      f"{published.runtime}")
    if run.build_type is not None and run.build_type != "release":
        causes.append(f"a build that is not optimised (library_build_type {run.build_type})")
    return causes


def _pinned(governor: Optional[str], current: Optional[float], maximum: Optional[float]) -> bool:
    """As the benchmark's own start warning judges: performance, or userspace at its maximum."""
    if governor == "performance":
        return True
    return governor == "userspace" and current is not None and current == maximum


def version_of(text: Optional[str]) -> Optional[tuple[int, ...]]:
    """The leading dotted number of a version text: "2.3.0 (c949ad889d@...)" is (2, 3, 0)."""
    if not text:
        return None
    match = re.match(r"\s*v?(\d+(?:\.\d+)*)", text)
    return tuple(int(part) for part in match.group(1).split(".")) if match else None
