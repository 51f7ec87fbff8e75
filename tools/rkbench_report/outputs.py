"""Writes what each command produces into its output folder."""

from pathlib import Path

from .charts import comparison_charts, report_charts
from .comparison import compare_runs
from .fleet_csv import write_fleet_csv
from .markdown import comparison_markdown
from .model import Run
from .pages import comparison_page, report_page

__all__ = ["write_report", "write_comparison", "write_fleet_csv"]


def write_report(run: Run, label: str, out_dir: Path) -> list[Path]:
    out_dir.mkdir(parents=True, exist_ok=True)
    charts = report_charts(run, out_dir)
    page = out_dir / "index.html"
    page.write_text(report_page(run, label, charts), encoding="utf-8")
    return [page] + _chart_files(out_dir, charts)


def write_comparison(runs: list[Run], labels: list[str], out_dir: Path) -> list[Path]:
    out_dir.mkdir(parents=True, exist_ok=True)
    rows = compare_runs(runs, labels)
    charts = comparison_charts(rows, labels, out_dir)
    markdown = out_dir / "comparison.md"
    markdown.write_text(comparison_markdown(runs, labels, rows), encoding="utf-8")
    page = out_dir / "index.html"
    page.write_text(comparison_page(runs, labels, rows, charts), encoding="utf-8")
    return [markdown, page] + _chart_files(out_dir, charts)


def _chart_files(out_dir: Path, charts) -> list[Path]:
    return [out_dir / f"{c.stem}.{ext}" for c in charts for ext in ("png", "svg")]
