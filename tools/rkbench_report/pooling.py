"""Repetitions pooled into one measurement: the passes of an older result file, or the rows
of several folders given as one side of a comparison.

A result file of today carries each row's pooled figures (its `<name>_pooled` entry),
which the loader reads as they are; this module pools only what no file pooled. It
follows the benchmark's own rule where the parts allow it:

- FPS is the total frames over the total measured time; mean latencies, CPU time and
  the preprocessing and NPU times are means over all frames, that is the parts' means
  weighted by their frames.
- Sizes and counts are totals over the parts, as the benchmark's rows total them over
  passes: encoded bytes, decoded and expected frames. A side pooled from several
  folders shows the bytes of all their passes.
- A P95 over all frames cannot be formed from the parts' P95s, yet it lies between
  the lowest and the highest of them. So a pooled P95 is that range (p95_range), never
  one figure; the one exception is parts of one and the same P95 that is not below the
  pooled mean, which is then the P95 over all frames exactly. The fleet CSV leaves such
  a row's p95_ms empty rather than print a guess. (A P95 that a file gives is shown as
  it is: it is what the program measured over all frames, and its own rows print it.)
"""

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
                       p95_range=None,
                       **{name: None for name in _MEANS + ("encoded_bytes", "fps", "p95_ms")})
    if partial is not None:
        combined = replace(combined, partial=True, error=partial.error)
    weights = [_frames(m) for m in passes]
    for name in _MEANS:
        setattr(combined, name, _weighted_mean([getattr(m, name) for m in passes], weights))
    for name in _TOTALS:
        setattr(combined, name, _total([getattr(m, name) for m in passes]))
    combined.fps = _pooled_fps([m.fps for m in passes], weights)
    combined.p95_ms, combined.p95_range = _pooled_p95(passes, combined.mean_ms)
    return combined


# Per-frame figures: a mean over all frames is the frame-weighted mean of the passes'.
_MEANS = ("mean_ms", "cpu_ms", "preprocess_ms", "npu_ms", "npu_run_ms")
# What the benchmark totals over passes.
_TOTALS = ("encoded_bytes", "decoded_frames", "expected_frames")


def _frames(m: Measurement) -> float:
    """Passes without a frame count (a CSV row) weigh alike."""
    frames = [p.frames for p in m.passes]
    return sum(frames) if frames and None not in frames and sum(frames) > 0 else 1.0


def _weighted_mean(values: list[Optional[float]], weights: list[float]) -> Optional[float]:
    if None in values:
        return None
    return sum(v * w for v, w in zip(values, weights)) / sum(weights)


def _total(values: list[Optional[float]]) -> Optional[float]:
    return None if None in values else sum(values)


def _pooled_fps(values: list[Optional[float]], frames: list[float]) -> Optional[float]:
    """Total frames over total time, each pass's time being its frames over its FPS."""
    if None in values:
        return None
    if any(v <= 0 for v in values):
        return 0.0
    return sum(frames) / sum(f / v for f, v in zip(frames, values))


def _pooled_p95(parts: list[Measurement], mean_ms: Optional[float]
                ) -> tuple[Optional[float], Optional[tuple[float, float]]]:
    """(P95, None) where the P95 over all frames is known, else (None, its bounds).

    At any latency below every part's P95, fewer than 95% of each part's frames lie at
    or below it, so fewer than 95% of all frames do; at the highest part's P95 at least
    95% of each part's do. The P95 over all frames lies between the two.
    """
    bounds = [m.p95_range or (m.p95_ms, m.p95_ms) for m in parts]
    if any(low is None or high is None for low, high in bounds):
        return None, None
    low, high = min(b[0] for b in bounds), max(b[1] for b in bounds)
    if low == high and (mean_ms is None or low >= mean_ms):
        return low, None
    return None, (low, high)


def pool_runs(runs: list[Run], labels: list[str]) -> Run:
    """Several folders as one run. The first folder's state stands for the side; where the
    others differ from it in platform, board state, warnings or settings, a note says so,
    since pooled passes are only one sample when they were measured alike. The number of
    repetitions is the one setting pooling is meant to change: the side's is their sum."""
    if len(runs) == 1:
        return runs[0]
    first = runs[0]
    names = list(dict.fromkeys(m.name for run in runs for m in run.measurements))
    pooled = replace(first, folders=[f for run in runs for f in (run.folders or [run.folder])],
                     warnings=list(dict.fromkeys(w for run in runs for w in run.warnings)),
                     notes=list(dict.fromkeys(n for run in runs for n in run.notes)),
                     samples=[s for run in runs for s in run.samples],
                     settings=dict(first.settings))
    pooled.measurements = [combine_passes([m for run in runs if (m := run.find(name))])
                           for name in names]
    repetitions = [run.settings.get(REPETITIONS, "") for run in runs]
    if all(r.isdigit() for r in repetitions):
        pooled.settings[REPETITIONS] = str(sum(int(r) for r in repetitions))
    for run, label in zip(runs[1:], labels[1:]):
        differences = [d for d in state_differences(first, run)
                       if d.what not in ("warning", f"setting {REPETITIONS}")]
        if differences:
            listed = "; ".join(f"{d.what}: {d.baseline} / {d.other}" for d in differences)
            pooled.notes.append(f"pooled folders measured differently: {labels[0]} / "
                                f"{label}: {listed}")
    missing = [name for name in names if sum(run.find(name) is not None for run in runs) < len(runs)]
    if missing:
        pooled.notes.append(f"pooled folders measured different rows; pooled from the folders "
                            f"that have them: {', '.join(missing)}")
    return pooled


REPETITIONS = "repetitions"
