"""The command line: report, compare and merge."""

import argparse
import sys
from pathlib import Path
from typing import Callable, Optional

from .loading import ReportError, load_run
from .model import Run, run_labels
from .outputs import write_comparison, write_fleet_csv, write_report

PROG = "rk3576-bench-report"

_EPILOG = """exit status: 0 when everything was written; 1 when a result folder or file
cannot be read (one line on stderr names it and the problem) or an output cannot
be written; 2 for a wrong command line (argparse's usage message)."""


def main(argv: Optional[list[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        written = args.action(args)
    except ReportError as error:
        return _fail(str(error))
    except OSError as error:
        return _fail(f"{error.filename or ''}: cannot write ({error.strerror})")
    for path in written:
        print(f"Wrote {path}")
    return 0


def _fail(message: str) -> int:
    print(f"{PROG}: {message}", file=sys.stderr)
    return 1


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Charts, pages and tables from the result folders of rk3576-bench. A folder "
                    "is read from its benchmark_results.json, or, for older runs without it, from "
                    "its two CSV files (then without board state, warnings or CPU time).")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    _add(commands, "report", _report,
         "charts (PNG, SVG) and a self-contained index.html of one run",
         [("result_dir", dict(metavar="RESULT_DIR")),
          ("-o", dict(dest="out_dir", metavar="OUT_DIR",
                      help="where to write (default: RESULT_DIR/report)"))])
    _add(commands, "compare", _compare,
         "comparison.md, index.html and charts of runs against the first (the baseline)",
         [("baseline", dict(metavar="BASELINE_DIR")),
          ("others", dict(metavar="OTHER_DIR", nargs="+")),
          ("-o", dict(dest="out_dir", metavar="OUT_DIR", default="rk3576-bench-compare",
                      help="where to write (default: ./rk3576-bench-compare)"))])
    _add(commands, "merge", _merge,
         "fleet.csv of many runs (board and date in every row) and their comparison page",
         [("result_dirs", dict(metavar="RESULT_DIR", nargs="+")),
          ("-o", dict(dest="out_dir", metavar="OUT_DIR", required=True,
                      help="where to write fleet.csv, comparison.md, index.html and charts"))])
    return parser


def _add(commands, name: str, action: Callable, summary: str, arguments: list) -> None:
    sub = commands.add_parser(name, help=summary, description=summary, epilog=_EPILOG,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    for flag, options in arguments:
        sub.add_argument(flag, **options)
    sub.set_defaults(action=action)


def _load_all(folders: list[str]) -> list[Run]:
    runs = [load_run(folder) for folder in folders]
    for run in runs:
        for note in run.notes:
            print(f"{PROG}: {run.folder}: {note}", file=sys.stderr)
    return runs


def _report(args) -> list[Path]:
    run = _load_all([args.result_dir])[0]
    out_dir = Path(args.out_dir) if args.out_dir else run.folder / "report"
    return write_report(run, run_labels([run])[0], out_dir)


def _compare(args) -> list[Path]:
    runs = _load_all([args.baseline] + args.others)
    return write_comparison(runs, run_labels(runs), Path(args.out_dir))


def _merge(args) -> list[Path]:
    runs = _load_all(args.result_dirs)
    labels = run_labels(runs)
    out_dir = Path(args.out_dir)
    return write_fleet_csv(runs, labels, out_dir) + write_comparison(runs, labels, out_dir)
