"""comparison.md: the comparison of runs as Markdown tables."""

import html
from typing import Optional

from . import formatting as fmt
from .capacity import (capacity_caption, capacity_cells, capacity_headers, capacity_numeric,
                       capacity_title, capacity_verdict)
from .comparison import (UNKNOWN_READINGS, ComparisonRow, fps_text, state_differences,
                         verdict_text, without_readings)
from .significance import ALPHA, FIRM_PASSES
from .model import CapacityRun, Run
from .soak import (interval_cells, interval_headers, interval_numeric, intervals_note,
                   shown_intervals, soak_caption, soak_figures, soak_title)


def md(value: object) -> str:
    """A table cell's text: no line breaks, no column separators, no markup from the files."""
    text = " ".join(fmt.shown(value).split())
    return html.escape(text, quote=False).replace("|", "\\|")


def md_table(headers: list[str], rows: list[list[object]], numeric=range(0)) -> list[str]:
    lines = ["| " + " | ".join(md(h) for h in headers) + " |",
             "| " + " | ".join("---:" if i in numeric else "---" for i in range(len(headers)))
             + " |"]
    lines += ["| " + " | ".join(md(c) for c in row) + " |" for row in rows]
    return lines


def comparison_markdown(runs: list[Run], labels: list[str], rows: list[ComparisonRow]) -> str:
    lines = ["# rk3576-bench comparison", "",
             f"Baseline: {md(labels[0])}. Ratios are a run's FPS over the baseline's "
             "(above 1 is faster).", "", "## Runs", ""]
    lines += md_table(["Run", "Role", "Host", "Date", "Platform", "Read from", "Folder"],
                      [[label, "baseline" if i == 0 else "compared", run.host_name or fmt.ABSENT,
                        run.date or fmt.ABSENT, run.platform or "unknown",
                        run.read_from, run.folder]
                       for i, (run, label) in enumerate(zip(runs, labels))])
    lines += ["", "## Board state against the baseline", ""]
    for run, label in zip(runs[1:], labels[1:]):
        lines += _state_section(runs[0], run, labels[0], label)
    if len(runs) == 1:
        lines += ["One run only: nothing to compare it with.", ""]
    flagged = [row for row in rows if row.flagged]
    if flagged:
        lines += ["## Failed or missing in one run and not in another", ""]
        lines += [f"- **{md(row.name)}**: {md('; '.join(row.flags))}" for row in flagged] + [""]
    lines += ["## FPS", "",
              "Against noise: from the repetitions (passes) of each run. With "
              f"{FIRM_PASSES} or more passes a side, a two-sided Mann–Whitney U test of the "
              f"passes' time per frame (alpha {ALPHA:g}) gives ▲ faster, ▼ slower or = no significant "
              f"difference, beside a 95% interval (CI) that is a percentile bootstrap of the ratio "
              "of mean time per frame. With 2 to 4 passes on a side, the verdict is weak and says "
              "so: Welch's t 95% interval of the ratio of geometric mean time per frame (from the "
              "logs) decides, faster or slower when it leaves out 1×. ? marks a row of one "
              "repetition. A verdict on runs that carry a busy-board or noisy-passes warning says "
              "that the load may explain the difference.", ""]
    headers = _fps_headers(labels)
    numeric = [i for i, header in enumerate(headers) if header.endswith(("FPS", "ratio"))]
    lines += md_table(headers, [_fps_row(row) for row in rows], numeric)
    lines += _notes(runs, labels)
    return "\n".join(lines) + "\n"


def _state_section(baseline: Run, run: Run, base_label: str, label: str) -> list[str]:
    lines = [f"### {md(label)} against {md(base_label)}", ""]
    differences = state_differences(baseline, run)
    unknown = [f"- {md(name)}: {UNKNOWN_READINGS}"
               for name in without_readings([baseline, run], [base_label, label])]
    if not differences and not unknown:
        return lines + ["No difference in board state, warnings or settings.", ""]
    if not differences:
        return lines + ["No difference in what was recorded; clocks and temperatures not "
                        "compared:", ""] + unknown + [""]
    lines += md_table(["What", base_label, label],
                      [[d.what, d.baseline, d.other] for d in differences]) + [""]
    return lines + (["Clocks and temperatures not compared:", ""] + unknown + [""]
                    if unknown else [])


def _fps_headers(labels: list[str]) -> list[str]:
    headers = ["Measurement", f"{labels[0]} FPS"]
    for label in labels[1:]:
        headers += [f"{label} FPS", f"{label} ratio", f"{label} against noise"]
    return headers + ["Flags"]


def _fps_row(row: ComparisonRow) -> list[str]:
    cells = [f"**{row.name}**" if row.flagged else row.name, fps_text(row.measurements[0])]
    for m, ratio, verdict in zip(row.measurements[1:], row.ratios[1:], row.verdicts[1:]):
        cells += [fps_text(m), fmt.ratio(ratio), verdict_text(verdict)]
    return cells + ["; ".join(row.flags)]


def _notes(runs: list[Run], labels: list[str]) -> list[str]:
    notes = [f"- {md(label)}: {md(note)}" for run, label in zip(runs, labels) for note in run.notes]
    emulated = [label for run, label in zip(runs, labels) if run.platform == "emulated"]
    if emulated:
        notes.append(f"- {md(', '.join(emulated))}: measured on the emulated platform; the figures "
                     "describe the host CPU running software codecs, not RK3576 hardware.")
    return ["", "## Notes", ""] + notes if notes else []


def capacity_markdown(run: Run, label: str, charts: list,
                      soak_charts: Optional[dict] = None) -> str:
    """capacity.md beside the report page: the capacity results' answers, then each
    configuration's chart (the PNG written beside it) and its rows; then each soak's."""
    lines = [f"# rk3576-bench capacity: {md(label)}", ""]
    if run.capacity_searches:
        lines += _searches_markdown(run, charts)
    for capacity in run.soaks:
        lines += _soak_markdown(capacity, (soak_charts or {}).get(capacity.file))
    return "\n".join(lines).rstrip("\n") + "\n"


def _searches_markdown(run: Run, charts: list) -> list[str]:
    searches = run.capacity_searches
    lines = [f"The answers and rows of rk3576-bench-capacity, read from "
             f"{md(', '.join(c.file.name for c in searches))} in {md(run.folder)}. A stream "
             "configuration is sustained when no instance missed more than 1% of its frames.",
             "", "## Answers", ""]
    answers = [answer for c in searches for answer in c.answers]
    lines += [f"- **{md(answer)}**" for answer in answers] or ["No answer recorded."]
    lines += [""]
    interrupted = [c.file.name for c in searches if c.interrupted]
    if interrupted:
        lines += [f"- {md(name)}: the run was interrupted; its rows show what was measured"
                  for name in interrupted] + [""]
    warnings = list(dict.fromkeys(w for c in searches for w in c.warnings))
    if warnings:
        lines += ["## Warnings", ""] + [f"- {md(w)}" for w in warnings] + [""]
    if any(c.platform == "emulated" for c in searches):
        lines += _EMULATED
    lines += ["## Charts", ""]
    for chart in charts:
        lines += [f"![{_alt(chart.title)}]({chart.stem}.png)", ""]
    if not charts:
        lines += ["No rows.", ""]
    for capacity in searches:
        for group, rows in capacity.groups().items():
            headers = capacity_headers(capacity)
            lines += [f"## {md(capacity_title(capacity, group))}", "",
                      md(capacity_caption(capacity)), ""]
            lines += md_table(headers, [capacity_cells(capacity, row)
                                        + [capacity_verdict(row, capacity.paced)]
                                        for row in rows], capacity_numeric(capacity))
            lines += [""]
    return lines


_EMULATED = ["Measured on the emulated platform: the answers describe the host CPU running "
             "software codecs and an emulated NPU, not RK3576 hardware.", ""]


def _soak_markdown(capacity: CapacityRun, chart) -> list[str]:
    """A soak as on the page: answers, figures, timeline, intervals."""
    soak, row = capacity.soak, capacity.rows[0]
    lines = [f"## Soak: {md(soak_title(capacity))}", "", md(soak_caption(capacity)), ""]
    lines += [f"- **{md(answer)}**" for answer in capacity.answers] or ["No answer recorded."]
    lines += [""]
    if not row.success:
        lines += [f"The soak failed: {md(row.error)}", ""]
    if capacity.interrupted:
        lines += ["The soak was interrupted: its figures and intervals cover what was "
                  "measured.", ""]
    if capacity.warnings:
        lines += ["Warnings:", ""] + [f"- {md(w)}" for w in capacity.warnings] + [""]
    if capacity.platform == "emulated":
        lines += _EMULATED
    lines += md_table(["Figure", "Value"], [list(pair) for pair in soak_figures(capacity)])
    lines += ["", "### Timeline", ""]
    lines += [f"![{_alt(chart.title)}]({chart.stem}.png)" if chart else "No interval recorded.",
              ""]
    if soak.intervals:
        shown, step = shown_intervals(soak)
        lines += ["### Intervals", "", md(intervals_note(capacity, step)), ""]
        lines += md_table(interval_headers(soak), [interval_cells(soak, i) for i in shown],
                          interval_numeric(soak)) + [""]
    return lines


def _alt(title: str) -> str:
    """An image's alternative text: the brackets that would end it escaped."""
    return md(title).replace("[", "\\[").replace("]", "\\]")
