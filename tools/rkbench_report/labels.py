"""Names that tell runs apart on pages and in the fleet CSV's board column."""

from collections import Counter
from typing import Callable

from .model import Run


def run_labels(runs: list[Run]) -> list[str]:
    """The host name where it is recorded and unique among the runs; else the folder's
    name; where that is shared too, the folder's path; a folder given twice is numbered."""
    fallbacks: list[Callable[[Run], str]] = [lambda run: run.folder.name,
                                             lambda run: str(run.folder)]
    labels = [run.host_name.strip() or run.folder.name for run in runs]
    for fallback in fallbacks:
        counts = Counter(labels)
        labels = [fallback(run) if counts[label] > 1 else label
                  for run, label in zip(runs, labels)]
    seen: Counter = Counter()
    numbered = []
    for label in labels:
        seen[label] += 1
        numbered.append(label if seen[label] == 1 else f"{label} ({seen[label]})")
    return numbered
