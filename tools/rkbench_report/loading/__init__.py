"""Reads a result folder into a Run: its benchmark_results.json, or else, for older runs,
its two CSV files; and the capacity program's capacity_<mode>.json files beside them, or
alone.

Whatever cannot be read is a ReportError, which the command shows as one line.
"""

from pathlib import Path
from typing import Any, Optional

from ..model import KINDS, Run
from .capacity import (CAPACITY_JSON, CAPACITY_PROGRAM, capacity_files, capacity_only_run,
                       is_capacity_document, load_capacity_file)
from .csv_files import INFERENCE_CSV, SUMMARY_MD, VIDEO_CSV, load_csv_run, read_csv_rows
from .files import (MAX_ENTRIES, MAX_INPUT_BYTES, JsonView, ReportError, check_count,
                    read_input, read_json_document)
from .results import RESULT_JSON, load_json_run

__all__ = ["CAPACITY_JSON", "CAPACITY_PROGRAM", "INFERENCE_CSV", "MAX_ENTRIES",
           "MAX_INPUT_BYTES", "RESULT_JSON", "SUMMARY_MD", "VIDEO_CSV", "JsonView", "ReportError",
           "load_capacity_file", "load_csv_run", "load_json_run", "load_run", "read_csv_rows",
           "read_input", "read_json_document"]


def load_run(folder_argument: str) -> Run:
    try:
        return _load_run(folder_argument)
    except OSError as error:  # a folder it may not enter, a file gone meanwhile
        raise ReportError(error.filename or folder_argument,
                          f"cannot read ({error.strerror or error})") from None


def _load_run(folder_argument: str) -> Run:
    folder = Path(folder_argument)
    if not folder.exists():
        raise ReportError(folder, "no such folder")
    if not folder.is_dir():
        raise ReportError(folder, "not a folder")
    folder = folder.resolve()
    run: Optional[Run] = None
    # (file, its parsed text) of each capacity result.
    documents: list[tuple[Path, Any]] = []
    has_csv = (folder / VIDEO_CSV).is_file() or (folder / INFERENCE_CSV).is_file()
    if (folder / RESULT_JSON).is_file():
        document = read_json_document(folder / RESULT_JSON)
        if is_capacity_document(document):
            # An older capacity run's file under the main program's name.
            documents.append((folder / RESULT_JSON, document))
            if has_csv:
                run = load_csv_run(folder, f"{RESULT_JSON} is {CAPACITY_PROGRAM}'s")
        else:
            run = load_json_run(folder, folder / RESULT_JSON, document)
    elif has_csv:
        run = load_csv_run(folder)
    documents += [(path, read_json_document(path)) for path in capacity_files(folder)]
    capacity = [load_capacity_file(path, document) for path, document in documents]
    check_count(folder, sum(len(c.rows) for c in capacity), "capacity rows")
    if run is None and capacity:
        run = capacity_only_run(folder, capacity, *documents[0])
    if run is None:
        raise ReportError(folder, f"no result files of rk3576-bench ({RESULT_JSON}, {VIDEO_CSV} "
                                  f"or {INFERENCE_CSV}) or of {CAPACITY_PROGRAM} "
                                  f"(capacity_<mode>.json)")
    _note_unknown_kinds(run)
    run.folders = [run.folder]
    run.capacity = capacity
    return run


def _note_unknown_kinds(run: Run) -> None:
    unknown = [m.name for m in run.measurements if m.kind not in KINDS]
    if unknown:
        run.notes.append(f"measurements of kinds this tool does not know, left out of the "
                         f"charts and the run's tables: {', '.join(unknown)}")
