"""Whether a ratio of two runs is more than their noise: a verdict per row from the passes.

Each pass is one sample: its time per frame (1 / FPS). Frames within a pass are
not independent (clocks, caches and the scheduler move them together), so the
spread that matters is between passes.

- The verdict is a two-sided Mann–Whitney U test at alpha 0.05, as google/benchmark's
  compare.py makes it: rank-based, so it assumes no distribution, and one odd pass
  moves it little.
- The ratio is the baseline's mean time per frame over the other's (above 1 is
  faster); with passes of equal frame counts it is the ratio of the pooled FPS. Its
  95% interval is a percentile bootstrap of that ratio of means, with a fixed seed
  so that a page drawn twice is the same page. With few passes a bootstrap interval
  is narrower than it should be: it describes the passes, it does not promise 95%.
- With n and m passes the U test cannot reach p below 2 / C(n + m, n): 3 against 3
  gives at least 0.1. Then the verdict comes from the bootstrap interval instead
  (faster or slower when it leaves out 1), and the row says which method spoke:
  three passes a side is what users run, and a test that can never answer would
  leave them with none.
"""

import math
import warnings
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np
from scipy import stats

ALPHA = 0.05
CONFIDENCE = 0.95
RESAMPLES = 9999
SEED = 3576

FASTER, SLOWER, SAME = "faster", "slower", "same"
ONE_PASS, UNKNOWN = "one_pass", "unknown"
U_TEST, BOOTSTRAP = "U test", "bootstrap"
# The verdicts a colour speaks for; every other kind is "unknown" to the eye.
COLOURED = (FASTER, SLOWER, SAME)


@dataclass(frozen=True)
class Verdict:
    kind: str
    ratio: Optional[float] = None
    low: Optional[float] = None
    high: Optional[float] = None
    p_value: Optional[float] = None
    passes: tuple[int, int] = (0, 0)
    method: str = U_TEST

    @property
    def colour_class(self) -> str:
        return self.kind if self.kind in COLOURED else UNKNOWN

    @property
    def label(self) -> str:
        """The verdict in words, never in colour alone."""
        n, m = self.passes
        return {FASTER: "faster", SLOWER: "slower", SAME: "no significant difference",
                ONE_PASS: "one repetition: noise unknown",
                UNKNOWN: "no verdict"}[self.kind]

    @property
    def symbol(self) -> str:
        return {FASTER: "▲", SLOWER: "▼", SAME: "="}.get(self.kind, "?")

    @property
    def interval_text(self) -> str:
        if self.low is None or self.high is None:
            return ""
        return f"95% CI {self.low:.2f}–{self.high:.2f}×"

    @property
    def text(self) -> str:
        """One cell: the verdict, then its interval, p-value and passes where it has them."""
        head = f"{self.symbol} {self.label}"
        if self.kind not in COLOURED:
            return head
        n, m = self.passes
        if self.method == BOOTSTRAP:
            details = [f"by the bootstrap: {self.interval_text}",
                       f"U test {_p_text(self.p_value)} cannot reach {ALPHA:g} with {n} vs {m} "
                       "passes"]
        else:
            details = [self.interval_text, _p_text(self.p_value), f"{n} vs {m} passes"]
        return f"{head} ({', '.join(d for d in details if d)})"


def _p_text(p: Optional[float]) -> str:
    if p is None:
        return ""
    return "p < 0.001" if p < 0.001 else f"p = {p:.3f}"


def smallest_p(n: int, m: int) -> float:
    """The lowest two-sided p the exact U test can give for samples of n and m."""
    return min(1.0, 2 / math.comb(n + m, n))


def judge(baseline_fps: Sequence[float], other_fps: Sequence[float]) -> Verdict:
    """The verdict on the other run against the baseline, from their passes' FPS."""
    n, m = len(baseline_fps), len(other_fps)
    if n == 0 or m == 0 or min(list(baseline_fps) + list(other_fps)) <= 0:
        return Verdict(UNKNOWN, passes=(n, m))
    base_t = 1.0 / np.asarray(baseline_fps, dtype=float)
    other_t = 1.0 / np.asarray(other_fps, dtype=float)
    ratio = float(base_t.mean() / other_t.mean())
    if min(n, m) < 2:
        return Verdict(ONE_PASS, ratio, passes=(n, m))
    low, high = ratio_interval(base_t, other_t)
    p = float(stats.mannwhitneyu(other_t, base_t, alternative="two-sided").pvalue)
    if smallest_p(n, m) >= ALPHA:
        kind = FASTER if low > 1.0 else SLOWER if high < 1.0 else SAME
        return Verdict(kind, ratio, low, high, p, (n, m), BOOTSTRAP)
    if math.isnan(p) or p >= ALPHA or ratio == 1.0:
        kind = SAME
    else:
        kind = FASTER if ratio > 1.0 else SLOWER
    return Verdict(kind, ratio, low, high, p, (n, m))


def ratio_interval(base_times: np.ndarray, other_times: np.ndarray) -> tuple[float, float]:
    """Percentile bootstrap of mean(base) / mean(other), resampling each side apart."""
    def statistic(base, other, axis):
        return np.mean(base, axis=axis) / np.mean(other, axis=axis)

    with warnings.catch_warnings():
        # Passes of identical times give a degenerate, yet correct, interval of one point.
        warnings.simplefilter("ignore")
        result = stats.bootstrap((base_times, other_times), statistic, vectorized=True,
                                 paired=False, confidence_level=CONFIDENCE,
                                 n_resamples=RESAMPLES, method="percentile",
                                 random_state=np.random.default_rng(SEED))
    interval = result.confidence_interval
    return float(interval.low), float(interval.high)


def spread(fps: Sequence[float]) -> Optional[tuple[float, float, float]]:
    """Lowest and highest FPS across passes and the cv of their time per frame (a fraction),
    the cv google/benchmark's aggregates give; None for fewer than two passes."""
    if len(fps) < 2 or min(fps) <= 0:
        return None
    times = 1.0 / np.asarray(fps, dtype=float)
    return min(fps), max(fps), float(stats.variation(times, ddof=1))
