"""Repetitions pooled into one measurement: the passes of one result file, or of several
folders given as one side of a comparison.

A pooled row's figures are those over all measured frames of all passes, as the
benchmark's own CSV rows pool them: FPS is the total frames over the total
measured time, latencies are means weighted by each pass's frames. Percentiles
cannot be pooled from per-pass figures, so a pooled P95 is the median of the
passes' P95 (the pooled one lies between their lowest and highest).
"""

import statistics
from dataclasses import replace
from typing import Optional

from .comparison import state_differences
from .model import Measurement, Run


def combine_passes(passes: list[Measurement]) -> Measurement:
    """One measurement from its passes, in pass order. A pass that failed fails the row,
    with that pass's error: a figure from the passes that worked would hide it."""
    if len(passes) == 1:
        return passes[0]
    first = passes[0]
    failed = next((m for m in passes if not m.success), None)
    partial = next((m for m in passes if m.partial), None)
    combined = replace(first, passes=[p for m in passes for p in m.passes])
    if failed is not None:
        return replace(combined, success=False, error=failed.error, partial=False,
                       **{name: None for name in _FIGURES + ("fps", "p95_ms")})
    if partial is not None:
        combined = replace(combined, partial=True, error=partial.error,
                           decoded_frames=partial.decoded_frames,
                           expected_frames=partial.expected_frames)
    weights = [_frames(m) for m in passes]
    for name in _FIGURES:
        setattr(combined, name, _weighted_mean([getattr(m, name) for m in passes], weights))
    combined.fps = _pooled_fps([m.fps for m in passes], weights)
    p95s = [m.p95_ms for m in passes]
    combined.p95_ms = None if None in p95s else statistics.median(p95s)
    return combined


# Per-frame figures: a mean over all frames is the frame-weighted mean of the passes'.
_FIGURES = ("mean_ms", "cpu_ms", "preprocess_ms", "npu_ms", "npu_run_ms", "encoded_bytes")


def _frames(m: Measurement) -> float:
    """Passes without a frame count (a CSV row) weigh alike."""
    frames = [p.frames for p in m.passes]
    return sum(frames) if frames and None not in frames and sum(frames) > 0 else 1.0


def _weighted_mean(values: list[Optional[float]], weights: list[float]) -> Optional[float]:
    if None in values:
        return None
    return sum(v * w for v, w in zip(values, weights)) / sum(weights)


def _pooled_fps(values: list[Optional[float]], frames: list[float]) -> Optional[float]:
    """Total frames over total time, each pass's time being its frames over its FPS."""
    if None in values:
        return None
    if any(v <= 0 for v in values):
        return 0.0
    return sum(frames) / sum(f / v for f, v in zip(frames, values))


def pool_runs(runs: list[Run], labels: list[str]) -> Run:
    """Several folders as one run. The first folder's state stands for the side; where the
    others differ from it in platform, board state, warnings or settings, a note says so,
    since pooled passes are only one sample when they were measured alike."""
    if len(runs) == 1:
        return runs[0]
    first = runs[0]
    names = list(dict.fromkeys(m.name for run in runs for m in run.measurements))
    pooled = replace(first, folders=[f for run in runs for f in (run.folders or [run.folder])],
                     warnings=list(dict.fromkeys(w for run in runs for w in run.warnings)),
                     notes=list(dict.fromkeys(n for run in runs for n in run.notes)),
                     samples=[s for run in runs for s in run.samples])
    pooled.measurements = [combine_passes([m for run in runs if (m := run.find(name))])
                           for name in names]
    for run, label in zip(runs[1:], labels[1:]):
        differences = [d for d in state_differences(first, run) if d.what != "warning"]
        if differences:
            listed = "; ".join(f"{d.what}: {d.baseline} / {d.other}" for d in differences)
            pooled.notes.append(f"pooled folders measured differently: {labels[0]} / "
                                f"{label}: {listed}")
    missing = [name for name in names if sum(run.find(name) is not None for run in runs) < len(runs)]
    if missing:
        pooled.notes.append(f"pooled folders measured different rows; pooled from the folders "
                            f"that have them: {', '.join(missing)}")
    return pooled
