"""The CSV files (and the summary's header) of older runs, written before the result file."""

import csv
import io
import math
import re
from datetime import datetime, timezone
from pathlib import Path
from typing import Optional

from ..model import MAX_FIGURE, Measurement, Pass, Run
from .files import ReportError, check_count, read_input

VIDEO_CSV = "video_codec_benchmark.csv"
INFERENCE_CSV = "yolov8_inference_benchmark.csv"
SUMMARY_MD = "benchmark_summary.md"

_VIDEO_COLUMNS = ("type", "resolution", "codec_name", "encode_success", "encode_fps",
                  "encode_avg_ms", "encode_p95_ms", "decode_success", "decode_fps",
                  "decode_avg_ms", "decode_p95_ms", "encode_error", "decode_error")
_INFERENCE_COLUMNS = ("model_name", "success", "infer_fps", "infer_avg_ms", "infer_p95_ms",
                      "error")


class _Row:
    """One CSV row whose cells are parsed with the file, line and column in any error."""

    def __init__(self, path: Path, line: int, cells: dict[str, str]):
        self.path, self.line, self.cells = path, line, cells

    def text(self, column: str) -> str:
        return self.cells.get(column) or ""

    def flag(self, column: str) -> bool:
        value = self.text(column).strip().lower()
        if value not in ("true", "false"):
            self._fail(column, f"expected true or false, found {value!r}")
        return value == "true"

    def number(self, column: str) -> Optional[float]:
        value = self.text(column).strip()
        if not value:
            return None
        try:
            number = float(value)
        except ValueError:
            number = math.nan
        if not 0 <= number <= MAX_FIGURE:  # also false for NaN
            self._fail(column, f"expected a figure from 0 to {MAX_FIGURE:g}, found {value!r}")
        return number

    def _fail(self, column: str, problem: str) -> None:
        raise ReportError(self.path, f"line {self.line}, column {column}: {problem}")


def read_csv_rows(path: Path, required: tuple[str, ...]) -> list[_Row]:
    try:
        text = read_input(path).decode("utf-8-sig")
    except UnicodeDecodeError:
        raise ReportError(path, "not UTF-8 text") from None
    if not text.strip():
        raise ReportError(path, "empty file")
    reader = csv.reader(io.StringIO(text, newline=""))
    try:
        header = next(reader)
        missing = [column for column in required if column not in header]
        if missing:
            raise ReportError(path, f"missing column{'s' if len(missing) > 1 else ''} "
                                    f"{', '.join(missing)}")
        rows = []
        for cells in reader:
            if cells:
                rows.append(_row(path, reader.line_num, header, cells))
                check_count(path, len(rows), "rows")
        return rows
    except csv.Error as error:
        raise ReportError(path, f"line {reader.line_num}: {error}") from None


def _row(path: Path, line: int, header: list[str], cells: list[str]) -> _Row:
    if len(cells) != len(header):
        raise ReportError(path, f"line {line}: {len(cells)} fields, the header has {len(header)}")
    return _Row(path, line, dict(zip(header, cells)))


def load_csv_run(folder: Path, why: str = "no benchmark_results.json") -> Run:
    run = Run(folder=folder, source="csv")
    run.notes.append(f"{why}, read from the CSV files: no board state, "
                     "no warnings, no CPU time per frame, no clocks or temperatures")
    _read_summary_header(run, folder / SUMMARY_MD)
    video, inference = folder / VIDEO_CSV, folder / INFERENCE_CSV
    if not run.date:
        _date_of_files(run, [path for path in (video, inference) if path.is_file()])
    if video.is_file():
        run.measurements += [_video_measurement(row)
                             for row in read_csv_rows(video, _VIDEO_COLUMNS)]
    else:
        run.notes.append(f"no {VIDEO_CSV}: no encode or decode figures")
    if inference.is_file():
        run.measurements += [_inference_measurement(row)
                             for row in read_csv_rows(inference, _INFERENCE_COLUMNS)]
    else:
        run.notes.append(f"no {INFERENCE_CSV}: no inference figures")
    return run


def _video_measurement(row: _Row) -> Measurement:
    kind = row.text("type")
    if kind not in ("encode", "decode"):
        raise ReportError(row.path, f"line {row.line}, column type: expected encode or decode, "
                                    f"found {kind!r}")
    codec = row.text("codec_name")
    m = Measurement(name=f"{kind}/{row.text('resolution')}/{codec}", kind=kind,
                    resolution=row.text("resolution"), codec=codec,
                    success=row.flag(f"{kind}_success"),
                    bitrate_bps=row.number("bitrate_bps"))
    m.partial = kind == "decode" and "decode_partial" in row.cells and row.flag("decode_partial")
    if not m.success or m.partial:
        fallback = "partial decode" if m.success else "failed, no error text"
        m.error = row.text(f"{kind}_error") or fallback
    if kind == "decode":
        m.decoded_frames = row.number("decoded_frames")
        m.expected_frames = row.number("expected_decoded_frames")
    if m.success:
        m.fps = row.number(f"{kind}_fps")
        m.mean_ms = row.number(f"{kind}_avg_ms")
        m.p95_ms = row.number(f"{kind}_p95_ms")
        if kind == "encode":
            m.encoded_bytes = row.number("encoded_bytes")
        m.passes = [Pass(m.fps, m.mean_ms)]
    return m


def _inference_measurement(row: _Row) -> Measurement:
    model = row.text("model_name")
    m = Measurement(name=f"infer/{model}", kind="infer", model=model, success=row.flag("success"))
    if not m.success:
        m.error = row.text("error") or "failed, no error text"
        return m
    m.fps = row.number("infer_fps")
    m.mean_ms = row.number("infer_avg_ms")
    m.p95_ms = row.number("infer_p95_ms")
    m.preprocess_ms = row.number("preprocess_avg_ms")
    m.npu_ms = row.number("npu_avg_ms")
    m.passes = [Pass(m.fps, m.mean_ms)]
    return m


_SETTING_LINE = re.compile(r"^- ([a-z_]+): (.*)$")


def _read_summary_header(run: Run, path: Path) -> None:
    """The summary's leading `- key: value` lines carry the run's date and settings."""
    if not path.is_file():
        return
    text = read_input(path).decode("utf-8", errors="replace")
    for line in text.split("\n## ", 1)[0].splitlines():
        match = _SETTING_LINE.match(line.strip())
        if match and match.group(1) == "generated_at":
            # The board's local time, zone unknown; ISO 8601's separator as in the result file.
            run.date = match.group(2).strip().replace(" ", "T", 1)
        elif match:
            run.settings[match.group(1)] = match.group(2)
    if "software emulation" in text:
        run.platform = "emulated"


def _date_of_files(run: Run, files: list[Path]) -> None:
    """Without the summary's date, the newest CSV file's time stands in for the run's."""
    newest = max(path.stat().st_mtime for path in files)
    run.date = datetime.fromtimestamp(newest, timezone.utc).isoformat(timespec="seconds")
    run.notes.append("no date in benchmark_summary.md: the date is the CSV files' "
                     "modification time")
