"""fleet.csv: the measurements of many runs in one table, a board and date in every row.

The header never changes, so the files of several merges concatenate.
"""

import csv
from pathlib import Path
from typing import Optional

from .model import Measurement, Run

FLEET_CSV = "fleet.csv"
HEADER = ["board", "date", "platform", "type", "name", "resolution", "model", "codec", "success",
          "fps", "mean_ms", "p95_ms", "cpu_ms", "error"]


def fleet_rows(runs: list[Run], labels: list[str]) -> list[list[str]]:
    return [_row(run, label, m) for run, label in zip(runs, labels) for m in run.measurements]


def _row(run: Run, board: str, m: Measurement) -> list[str]:
    return [board, run.date, run.platform, m.kind, m.name, m.resolution, m.model, m.codec,
            "true" if m.success else "false", _number(m.fps), _number(m.mean_ms),
            _number(m.p95_ms), _number(m.cpu_ms), m.error]


def _number(value: Optional[float]) -> str:
    """Empty where nothing was measured (a failed row, a CSV-only run's CPU time)."""
    return "" if value is None else repr(value)


def write_fleet_csv(runs: list[Run], labels: list[str], out_dir: Path) -> list[Path]:
    out_dir.mkdir(parents=True, exist_ok=True)
    path = out_dir / FLEET_CSV
    with path.open("w", encoding="utf-8", newline="") as file:
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(HEADER)
        writer.writerows(fleet_rows(runs, labels))
    return [path]
