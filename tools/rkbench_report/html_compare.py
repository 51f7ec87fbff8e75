"""The comparison page: state differences first, then the figures side by side."""

from . import formatting as fmt
from .charts import Chart
from .comparison import ComparisonRow, fps_text, state_differences
from .html_common import Markup, box, charts_section, esc, page, table
from .html_report import EMULATION_NOTICE
from .model import Run


def comparison_page(runs: list[Run], labels: list[str], rows: list[ComparisonRow],
                    charts: list[Chart]) -> str:
    body = [Markup("<h1>rk3576-bench comparison</h1>"),
            Markup(f'<p class="sub">Baseline: <b>{esc(labels[0])}</b>. Ratios are a run\'s FPS '
                   f"over the baseline's (above 1 is faster).</p>"),
            _runs_table(runs, labels), Markup("<h2>Board state against the baseline</h2>")]
    for run, label in zip(runs[1:], labels[1:]):
        body += _state_section(runs[0], run, labels[0], label)
    if len(runs) == 1:
        body.append(Markup("<p>One run only: nothing to compare it with.</p>"))
    body += _alerts(runs, labels, rows)
    body += [Markup("<h2>FPS</h2>"), _fps_table(rows, labels)]
    body += [Markup("<h2>Charts</h2>"), charts_section(charts, wide=True) if charts
             else Markup("<p>No measurements.</p>")]
    return page("rk3576-bench comparison", body)


def _runs_table(runs: list[Run], labels: list[str]) -> Markup:
    return table(["Run", "Role", "Host", "Date", "Platform", "Read from", "Warnings", "Folder"],
                 [[label, "baseline" if i == 0 else "compared", run.host_name or fmt.ABSENT,
                   run.date or fmt.ABSENT, run.platform or "unknown",
                   "benchmark_results.json" if run.source == "json" else "CSV files",
                   str(len(run.warnings)) if run.source == "json" else "not recorded",
                   Markup(f'<span class="mono">{esc(run.folder)}</span>')]
                  for i, (run, label) in enumerate(zip(runs, labels))])


def _alerts(runs: list[Run], labels: list[str], rows: list[ComparisonRow]) -> list[Markup]:
    alerts = []
    flagged = [f"{row.name}: {'; '.join(row.flags)}" for row in rows if row.flagged]
    if flagged:
        alerts.append(box("warning", "Failed or missing in one run and not in another", flagged))
    warned = [f"{label}: {w}" for run, label in zip(runs, labels) for w in run.warnings]
    if warned:
        alerts.append(box("warning", "Warnings of the runs", warned))
    emulated = [label for run, label in zip(runs, labels) if run.platform == "emulated"]
    if emulated:
        alerts.append(box("notice", "Emulated platform",
                          [f"{', '.join(emulated)}: {EMULATION_NOTICE}"]))
    notes = [f"{label}: {note}" for run, label in zip(runs, labels) for note in run.notes]
    if notes:
        alerts.append(box("notice", "Not in these files", notes))
    return alerts


def _state_section(baseline: Run, run: Run, base_label: str, label: str) -> list[Markup]:
    heading = Markup(f"<h3>{esc(label)} against {esc(base_label)}</h3>")
    differences = state_differences(baseline, run)
    if not differences:
        return [heading, box("ok", "Same state", ["No difference in board state, warnings or "
                                                  "settings."])]
    return [heading, table(["What", base_label, label],
                           [[d.what, d.baseline, d.other] for d in differences],
                           ["flagged"] * len(differences))]


def _fps_table(rows: list[ComparisonRow], labels: list[str]) -> Markup:
    headers = ["Measurement", f"{labels[0]} FPS"]
    for label in labels[1:]:
        headers += [f"{label} FPS", f"{label} ratio"]
    headers.append("Flags")
    cells = []
    for row in rows:
        line = [row.name, _fps_cell(row.measurements[0])]
        for m, ratio in zip(row.measurements[1:], row.ratios[1:]):
            line += [_fps_cell(m), fmt.ratio(ratio)]
        cells.append(line + ["; ".join(row.flags)])
    numeric = range(1, len(headers) - 1)
    return table(headers, cells, ["flagged" if row.flagged else "" for row in rows], numeric)


def _fps_cell(m) -> Markup:
    if m is not None and not m.success:
        return Markup(f'<span class="status-failed">FAILED</span><br>'
                      f'<span class="err">{esc(m.error)}</span>')
    return esc(fps_text(m))
