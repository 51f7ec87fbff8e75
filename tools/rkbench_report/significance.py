"""Whether a ratio of two runs is more than their noise: a verdict per row from the passes.

Each pass is one sample: its time per frame (1 / FPS). Frames within a pass are
not independent (clocks, caches and the scheduler move them together), so the
spread that matters is between passes.

- With 5 or more passes a side, the verdict is a two-sided Mann–Whitney U test at
  alpha 0.05, as google/benchmark's compare.py makes it: rank-based, so it assumes
  no distribution, and one odd pass moves it little. The ratio is the baseline's
  mean time per frame over the other's (above 1 is faster); with passes of equal
  frame counts it is the ratio of the pooled FPS. Its 95% interval is a percentile
  bootstrap of that ratio of means, with a fixed seed so that a page drawn twice is
  the same page.
- With 2 to 4 passes on a side the U test can hardly speak (3 against 3 cannot reach
  p below 0.1), and a bootstrap of so few values is narrower than the data allow. The
  verdict then comes from Welch's t interval on the log of time per frame: the
  difference of the mean logs, back through exp() to a ratio (of geometric means),
  with the Welch–Satterthwaite degrees of freedom. Logs, because times are positive
  and skewed and a ratio is what is asked. Faster or slower when the interval leaves
  out 1. It assumes roughly normal log times, which so few passes cannot check, so the
  cell calls it weak and names the passes; `-n 5` is what a firm verdict needs.
- No verdict, and no interval, rests on a bootstrap of fewer than 5 values.
- With one pass on a side there is no noise to judge against: no verdict.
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
# Passes a side from which the U test (and its bootstrap interval) decide.
FIRM_PASSES = 5

FASTER, SLOWER, SAME = "faster", "slower", "same"
ONE_PASS, UNKNOWN = "one_pass", "unknown"
U_TEST, WELCH = "U test", "Welch's t"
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
    # What loaded either run while it measured (a busy board, noisy passes), by run.
    load: tuple[str, ...] = ()

    @property
    def colour_class(self) -> str:
        return self.kind if self.kind in COLOURED else UNKNOWN

    @property
    def weak(self) -> bool:
        return self.method == WELCH

    @property
    def label(self) -> str:
        """The verdict in words, never in colour alone."""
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
    def load_text(self) -> str:
        if not self.load or self.kind not in COLOURED:
            return ""
        effect = "hide a difference" if self.kind == SAME else "explain the difference"
        return f"the load may {effect}: {'; '.join(self.load)}"

    @property
    def text(self) -> str:
        """One cell: the verdict, then its interval, p-value and passes where it has them, and
        what loaded the runs."""
        head = f"{self.symbol} {self.label}"
        if self.kind not in COLOURED:
            return head
        n, m = self.passes
        if self.weak:
            details = [f"weak: {WELCH} on {n} vs {m} passes, -n {FIRM_PASSES} for a firm "
                       f"verdict", self.interval_text, _p_text(self.p_value)]
        else:
            details = [self.interval_text, _p_text(self.p_value), f"{n} vs {m} passes"]
        details.append(self.load_text)
        return f"{head} ({', '.join(d for d in details if d)})"


def _p_text(p: Optional[float]) -> str:
    if p is None:
        return ""
    return "p < 0.001" if p < 0.001 else f"p = {p:.3f}"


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
    if min(n, m) < FIRM_PASSES:
        ratio, low, high, p = welch_log_interval(base_t, other_t)
        kind = FASTER if low > 1.0 else SLOWER if high < 1.0 else SAME
        return Verdict(kind, ratio, low, high, p, (n, m), WELCH)
    low, high = ratio_interval(base_t, other_t)
    p = float(stats.mannwhitneyu(other_t, base_t, alternative="two-sided").pvalue)
    if math.isnan(p) or p >= ALPHA or ratio == 1.0:
        kind = SAME
    else:
        kind = FASTER if ratio > 1.0 else SLOWER
    return Verdict(kind, ratio, low, high, p, (n, m), U_TEST)


def welch_log_interval(base_times: np.ndarray, other_times: np.ndarray
                       ) -> tuple[float, float, float, float]:
    """(ratio, low, high, p): the ratio of geometric mean times per frame, baseline over
    other, its 95% Welch t interval and the two-sided p of no difference."""
    base, other = np.log(base_times), np.log(other_times)
    difference = float(base.mean() - other.mean())
    base_var, other_var = base.var(ddof=1) / len(base), other.var(ddof=1) / len(other)
    error = math.sqrt(base_var + other_var)
    if error == 0.0:
        # Passes of identical times on both sides: the difference is exactly what it is.
        ratio = math.exp(difference)
        return ratio, ratio, ratio, 1.0 if difference == 0.0 else 0.0
    # Welch–Satterthwaite: where one side has no spread, its term drops out.
    df = (base_var + other_var) ** 2 / sum(v * v / (len(x) - 1) for v, x in
                                           ((base_var, base), (other_var, other)) if v > 0)
    reach = float(stats.t.ppf(0.5 + CONFIDENCE / 2, df)) * error
    p = float(2 * stats.t.sf(abs(difference) / error, df))
    return (math.exp(difference), math.exp(difference - reach), math.exp(difference + reach), p)


def ratio_interval(base_times: np.ndarray, other_times: np.ndarray) -> tuple[float, float]:
    """Percentile bootstrap of mean(base) / mean(other), resampling each side apart; only for
    FIRM_PASSES or more a side, where resamples of the passes are not mostly repeats."""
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
