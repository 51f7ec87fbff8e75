"""The command line (report, compare and merge) and the files each command writes."""

import argparse
import csv
import io
import os
import secrets
import sys
from pathlib import Path
from typing import Callable, Optional

from .charts import Chart, capacity_charts, comparison_charts, report_charts
from .formatting import shown
from .comparison import compare_runs
from .loading import ReportError, load_run
from .markdown import capacity_markdown, comparison_markdown
from .model import Measurement, Run, run_labels
from .pages import comparison_page, report_page
from .pooling import pool_runs
from .timeline import soak_charts

PROG = "rk3576-bench-report"

_EPILOG = """exit status: 0 when everything was written; 1 when a result folder or file
cannot be read (one line on stderr names it and the problem) or an output cannot
be written; 2 for a wrong command line (argparse's usage message)."""

FLEET_CSV = "fleet.csv"
# The measurements of many runs in one table, a board and date in every row. The
# header never changes, so the files of several merges concatenate.
FLEET_HEADER = ["board", "date", "platform", "type", "name", "resolution", "model", "codec",
                "success", "fps", "mean_ms", "p95_ms", "cpu_ms", "error"]


def main(argv: Optional[list[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        written = args.action(args)
    except ReportError as error:
        return _fail(str(error))
    except OSError as error:
        return _fail(f"{error.filename or ''}: {error.strerror or error}")
    for path in written:
        print(f"Wrote {shown(path)}")
    return 0


def _fail(message: str) -> int:
    print(f"{PROG}: {shown(message)}", file=sys.stderr)
    return 1


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Charts, pages and tables from the result folders of rk3576-bench. A folder "
                    "is read from its benchmark_results.json, or, for older runs without it, from "
                    "its two CSV files (then without board state, warnings or CPU time). `report` "
                    "also reads rk3576-bench-capacity's capacity_<mode>.json files, beside a run "
                    "or alone; compare and merge leave them out.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    _add(commands, "report", _report,
         "charts (PNG, SVG) and a self-contained index.html of one run (and capacity.md "
         "where the folder holds capacity results)",
         [("result_dir", dict(metavar="RESULT_DIR")),
          ("-o", dict(dest="out_dir", metavar="OUT_DIR",
                      help="where to write (default: RESULT_DIR/report)"))])
    _add(commands, "compare", _compare,
         "comparison.md, index.html and charts of runs against the first (the baseline)",
         [("baseline", dict(metavar="BASELINE_DIR", nargs="?")),
          ("others", dict(metavar="OTHER_DIR", nargs="*")),
          ("--baseline", dict(dest="baseline_group", metavar="DIR", nargs="+", action="extend",
                              help="folders pooled as the baseline (instead of BASELINE_DIR)")),
          ("--other", dict(dest="other_groups", metavar="DIR", nargs="+", action="append",
                           help="folders pooled as one compared run; give it again for "
                                "another run")),
          ("-o", dict(dest="out_dir", metavar="OUT_DIR", default="rk3576-bench-compare",
                      help="where to write (default: ./rk3576-bench-compare)"))],
         usage=f"{PROG} compare BASELINE_DIR OTHER_DIR... [-o OUT_DIR]\n"
               f"       {PROG} compare --baseline DIR... --other DIR... [--other DIR...] "
               f"[-o OUT_DIR]")
    _add(commands, "merge", _merge,
         "fleet.csv of many runs (board and date in every row) and their comparison page",
         [("result_dirs", dict(metavar="RESULT_DIR", nargs="+")),
          ("-o", dict(dest="out_dir", metavar="OUT_DIR", required=True,
                      help="where to write fleet.csv, comparison.md, index.html and charts"))])
    return parser


def _add(commands, name: str, action: Callable, summary: str, arguments: list,
         usage: Optional[str] = None) -> None:
    sub = commands.add_parser(name, help=summary, description=summary, epilog=_EPILOG,
                              formatter_class=argparse.RawDescriptionHelpFormatter, usage=usage)
    for flag, options in arguments:
        sub.add_argument(flag, **options)
    sub.set_defaults(action=action, parser=sub)


def _load_all(folders: list[str], compared: bool = True) -> list[Run]:
    runs = [load_run(folder) for folder in folders]
    for run in runs:
        if compared and run.capacity:
            files = ", ".join(c.file.name for c in run.capacity)
            run.notes.append(f"capacity results ({files}) are not compared; `{PROG} report` "
                             f"shows them")
        for note in run.notes:
            print(f"{PROG}: {shown(run.folder)}: {shown(note)}", file=sys.stderr)
    return runs


def _report(args) -> list[Path]:
    run = _load_all([args.result_dir], compared=False)[0]
    out_dir = Path(args.out_dir) if args.out_dir else run.folder / "report"
    return write_report(run, run_labels([run])[0], out_dir)


def _compare(args) -> list[Path]:
    groups = _compare_groups(args)
    loaded = [_load_all(group) for group in groups]
    labels = [label if len(runs) == 1 else f"{label} (+{len(runs) - 1} pooled)"
              for label, runs in zip(run_labels([runs[0] for runs in loaded]), loaded)]
    pooled = []
    for runs in loaded:
        run = pool_runs(runs, run_labels(runs))
        said = {note for folder_run in runs for note in folder_run.notes}
        for note in (note for note in run.notes if note not in said):
            print(f"{PROG}: {shown(run.folder)}: {shown(note)}", file=sys.stderr)
        pooled.append(run)
    return write_comparison(pooled, labels, Path(args.out_dir))


def _compare_groups(args) -> list[list[str]]:
    """The folders of each side: one per positional folder, or one per --baseline/--other."""
    grouped = args.baseline_group is not None or args.other_groups is not None
    if grouped and (args.baseline is not None or args.others):
        args.parser.error("give folders either as BASELINE_DIR OTHER_DIR... or with "
                          "--baseline and --other, not both")
    if grouped:
        if not args.baseline_group or not args.other_groups:
            args.parser.error("--baseline and --other go together")
        return [args.baseline_group] + args.other_groups
    if args.baseline is None or not args.others:
        args.parser.error("the following arguments are required: BASELINE_DIR, OTHER_DIR")
    return [[args.baseline]] + [[folder] for folder in args.others]


def _merge(args) -> list[Path]:
    runs = _load_all(args.result_dirs)
    labels = run_labels(runs)
    files = {FLEET_CSV: fleet_csv(runs, labels)} | comparison_files(runs, labels)
    return write_all(Path(args.out_dir), files)


# What each command writes into its output folder: everything is drawn and rendered in
# memory first, then written as one set.

def write_report(run: Run, label: str, out_dir: Path) -> list[Path]:
    charts, capacity = report_charts(run), capacity_charts(run)
    soak = soak_charts(run, {chart.stem for chart in charts + capacity})
    files = {"index.html": report_page(run, label, charts, capacity, soak).encode("utf-8")}
    if run.capacity:
        files["capacity.md"] = capacity_markdown(run, label, capacity, soak).encode("utf-8")
    return write_all(out_dir, files | _chart_files(charts + capacity + list(soak.values())))


def comparison_files(runs: list[Run], labels: list[str]) -> dict[str, bytes]:
    rows = compare_runs(runs, labels)
    charts = comparison_charts(rows, labels)
    files = {"comparison.md": comparison_markdown(runs, labels, rows).encode("utf-8"),
             "index.html": comparison_page(runs, labels, rows, charts).encode("utf-8")}
    return files | _chart_files(charts)


def write_comparison(runs: list[Run], labels: list[str], out_dir: Path) -> list[Path]:
    return write_all(out_dir, comparison_files(runs, labels))


def _chart_files(charts: list[Chart]) -> dict[str, bytes]:
    return {name: data for chart in charts for name, data in chart.files.items()}


def fleet_csv(runs: list[Run], labels: list[str]) -> bytes:
    text = io.StringIO(newline="")
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(FLEET_HEADER)
    writer.writerows([shown(cell) for cell in row] for row in fleet_rows(runs, labels))
    return text.getvalue().encode("utf-8")


def write_all(out_dir: Path, files: dict[str, bytes]) -> list[Path]:
    """Puts every file in place, or none: a failure part way (a full disk, a folder where a
    file should go) leaves the earlier outputs as they were, never half of a new set beside
    half of an old one. Each file is written beside its place first; only when all are
    written are they renamed over the earlier ones, which are kept as hard links until the
    last rename has worked."""
    target = out_dir
    staged: dict[Path, Path] = {}
    kept: dict[Path, Path] = {}
    placed: list[Path] = []
    try:
        out_dir.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            target = out_dir / name
            staged[target] = _stage(target, data)
        for target, temporary in staged.items():
            if os.path.lexists(target) and not target.is_dir():
                kept[target] = _keep(target)
            os.replace(temporary, target)
            placed.append(target)
    except OSError as error:
        for target_placed in reversed(placed):
            _restore(target_placed, kept.get(target_placed))
        raise ReportError(target, f"cannot write ({error.strerror or error})") from None
    finally:
        for leftover in list(staged.values()) + list(kept.values()):
            _remove(leftover)
    return list(staged)


def _temporary_beside(target: Path) -> Path:
    return target.with_name(f".{target.name}.{secrets.token_hex(6)}.tmp")


def _stage(target: Path, data: bytes) -> Path:
    temporary = _temporary_beside(target)
    # The outputs' usual modes (0666 less the umask), not mkstemp's 0600: pages are shared.
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    with os.fdopen(fd, "wb") as file:
        file.write(data)
    return temporary


def _keep(target: Path) -> Path:
    kept = _temporary_beside(target)
    os.link(target, kept, follow_symlinks=False)
    return kept


def _restore(target: Path, kept: Optional[Path]) -> None:
    try:
        if kept is None:
            target.unlink()
        else:
            os.replace(kept, target)
    except OSError:
        pass  # the failure that started the rollback is the one to report


def _remove(path: Path) -> None:
    try:
        path.unlink()
    except OSError:
        pass  # gone already, or a leftover that cannot be helped now


def fleet_rows(runs: list[Run], labels: list[str]) -> list[list[str]]:
    return [_fleet_row(run, label, m)
            for run, label in zip(runs, labels) for m in run.measurements]


def _fleet_row(run: Run, board: str, m: Measurement) -> list[str]:
    return [board, run.date, run.platform, m.kind, m.name, m.resolution, m.model, m.codec,
            "true" if m.success else "false", _csv_number(m.fps), _csv_number(m.mean_ms),
            _csv_number(m.p95_ms), _csv_number(m.cpu_ms), m.error]


def _csv_number(value: Optional[float]) -> str:
    """Empty where nothing was measured (a failed row, a CSV-only run's CPU time), and for a
    P95 that the files give only as a range (pooling's p95_range): the header stays fixed,
    and a guess would read as a measured figure."""
    return "" if value is None else repr(value)
