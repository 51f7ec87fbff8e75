"""Finds what a result folder holds and reads it: the result file, or else the CSV files."""

from pathlib import Path

from .errors import ReportError
from .load_csv import INFERENCE_CSV, VIDEO_CSV, load_csv_run
from .load_json import load_json_run
from .model import KINDS, Run

RESULT_JSON = "benchmark_results.json"


def load_run(folder_argument: str) -> Run:
    folder = Path(folder_argument)
    if not folder.exists():
        raise ReportError(folder, "no such folder")
    if not folder.is_dir():
        raise ReportError(folder, "not a folder")
    folder = folder.resolve()
    if (folder / RESULT_JSON).is_file():
        run = load_json_run(folder, folder / RESULT_JSON)
    elif (folder / VIDEO_CSV).is_file() or (folder / INFERENCE_CSV).is_file():
        run = load_csv_run(folder)
    else:
        raise ReportError(folder, f"no result files of rk3576-bench ({RESULT_JSON}, {VIDEO_CSV} "
                                  f"or {INFERENCE_CSV})")
    _note_unknown_kinds(run)
    return run


def _note_unknown_kinds(run: Run) -> None:
    unknown = [m.name for m in run.measurements if m.kind not in KINDS]
    if unknown:
        run.notes.append(f"measurements of kinds this tool does not know, left out of the "
                         f"charts and the run's tables: {', '.join(unknown)}")
