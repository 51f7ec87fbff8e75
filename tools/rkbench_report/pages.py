"""The pages: one run's, and the comparison of runs, each a self-contained index.html.

Every text that comes from a result file goes through html.escape; only
markup built here is passed on as Markup.
"""

import html
from pathlib import Path
from typing import Iterable, Optional, Union

from . import formatting as fmt
from .capacity import (capacity_caption, capacity_cells, capacity_headers, capacity_numeric,
                       capacity_title, capacity_verdict)
from .charts import Chart
from .comparison import (UNKNOWN_READINGS, ComparisonRow, fps_text, state_differences,
                         without_readings)
from .model import BUSY_PERCENT, CapacityRow, CapacityRun, Measurement, Run, Sample, SystemState
from .published import LOW_RATIO, PLATFORM, against_published
from .significance import (ALPHA, FASTER, FIRM_PASSES, SAME, SLOWER, UNKNOWN, Verdict,
                           spread)
from .soak import (interval_cells, interval_flagged, interval_headers, interval_numeric,
                   intervals_note, shown_intervals, soak_caption, soak_figures, soak_title)


class Markup(str):
    """HTML that is already safe to place in a page."""


Cell = Union[str, Markup]

_STYLE = """
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 1250px; color: #222;
       padding: 0 1em; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { border-bottom: 1px solid #ccc; padding-bottom: 0.2em; margin-top: 1.6em; }
h3 { margin-bottom: 0.3em; }
.sub { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 0.4em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.failed td { background: #fdecea; }
tr.partial td { background: #fff6e0; }
tr.flagged td { background: #fff6e0; }
.status-failed { color: #b71c1c; font-weight: bold; }
.box { border-left: 6px solid; padding: 0.6em 1em; margin: 0.8em 0; border-radius: 3px; }
.box ul { margin: 0.3em 0; padding-left: 1.3em; }
.box h2, .box h3 { border: none; margin: 0 0 0.3em; }
.warning { border-color: #d32f2f; background: #fdecea; }
.notice { border-color: #f9a825; background: #fff8e1; }
.ok { border-color: #388e3c; background: #edf7ed; }
.neutral { border-color: #9e9e9e; background: #f4f4f4; }
/* Verdicts: blue and vermillion stay apart in every common colour blindness, and each
   carries its symbol and words too. */
.v { padding: 0 0.3em; border-radius: 3px; border: 1px solid; white-space: nowrap; }
.v-faster { background: #dbeaf5; color: #004a74; border-color: #0072b2; }
.v-slower { background: #f9e1d3; color: #7f3300; border-color: #d55e00; }
.v-same { background: #ececec; color: #333; border-color: #8c8c8c; }
.v-unknown { background: #fff; color: #555; border-style: dashed; border-color: #8c8c8c; }
.legend .v { margin-right: 0.6em; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(520px, 1fr)); gap: 1em; }
.charts.wide { grid-template-columns: 1fr; }
.scroll { overflow-x: auto; }
.compact table { font-size: 0.8em; }
.err { font-size: 0.85em; color: #555; }
figure { margin: 0; border: 1px solid #ddd; padding: 0.5em; background: #fff; }
figure svg { width: 100%; height: auto; }
figcaption { font-size: 0.85em; color: #555; }
code, .mono { font-family: ui-monospace, monospace; font-size: 0.9em; word-break: break-all; }
.kv th { width: 14em; }
"""


def esc(value: object) -> Markup:
    return value if isinstance(value, Markup) else Markup(html.escape(fmt.shown(value)))


def page(title: str, body: Iterable[str]) -> str:
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{esc(title)}</title>\n<style>{_STYLE}</style>\n</head>\n<body>\n"
            + "\n".join(body) + "\n</body>\n</html>\n")


def table(headers: list[str], rows: Iterable[list[Cell]], row_classes: Optional[list[str]] = None,
          numeric: Iterable[int] = ()) -> Markup:
    numeric = set(numeric)
    head = "".join(f"<th>{esc(h)}</th>" for h in headers)
    lines = []
    for i, row in enumerate(rows):
        css = row_classes[i] if row_classes and row_classes[i] else ""
        cells = "".join(f'<td class="num">{esc(c)}</td>' if j in numeric else f"<td>{esc(c)}</td>"
                        for j, c in enumerate(row))
        lines.append(f'<tr class="{css}">{cells}</tr>' if css else f"<tr>{cells}</tr>")
    return Markup(f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n" + "\n".join(lines)
                  + "\n</tbody>\n</table>")


def key_values(pairs: Iterable[tuple[str, Cell]]) -> Markup:
    rows = "".join(f"<tr><th>{esc(k)}</th><td>{esc(v)}</td></tr>" for k, v in pairs)
    return Markup(f'<table class="kv"><tbody>{rows}</tbody></table>')


def box(kind: str, heading: str, items: list[Cell]) -> Markup:
    lines = "".join(f"<li>{esc(item)}</li>" for item in items)
    return Markup(f'<div class="box {kind}"><h3>{esc(heading)}</h3><ul>{lines}</ul></div>')


def charts_section(charts: list[Chart], wide: bool = False) -> Markup:
    figures = "".join(f'<figure id="{esc(c.stem)}">{c.svg}<figcaption>{esc(c.title)} '
                      f'({esc(c.stem)}.png, {esc(c.stem)}.svg)</figcaption></figure>'
                      for c in charts)
    return Markup(f'<div class="charts{" wide" if wide else ""}">{figures}</div>')


def status(m: Measurement) -> Markup:
    if not m.success:
        return Markup(f'<span class="status-failed">FAILED</span>: {esc(m.error)}')
    if m.partial:
        return Markup(f"partial: {esc(m.error)}")
    return Markup("OK")


def row_class(m: Measurement) -> str:
    return "failed" if not m.success else "partial" if m.partial else ""


# The page of one run: its warnings, settings, charts, tables and the board's state.

EMULATION_NOTICE = ("Measured on the emulated platform: these figures describe the host CPU "
                    "running software codecs, not RK3576 hardware.")


def report_page(run: Run, label: str, charts: list[Chart],
                capacity_charts: Optional[list[Chart]] = None,
                soak_charts: Optional[dict[Path, Chart]] = None) -> str:
    """The main run's sections, then the capacity results' (answers, charts, tables) and the
    soak's, then the settings and the board's state; a folder of capacity results alone has
    only theirs."""
    body = [f"<h1>rk3576-bench: {esc(label)}</h1>", _subtitle(run)]
    body += run_alerts(run)
    main = run.source != "capacity"
    if main:
        body += ["<h2>Charts</h2>", charts_section(charts) if charts
                 else "<p>No measurements.</p>"]
        body += _measurement_tables(run)
        body += _repetitions_section(run)
        body += _published_section(run)
    body += capacity_sections(run, capacity_charts or [])
    body += soak_sections(run, soak_charts or {})
    if main:
        body += ["<h2>Settings</h2>", key_values(run.settings.items()) if run.settings
                 else "<p>Not recorded.</p>"]
    body += board_state_sections(run)
    return page(f"rk3576-bench: {label}", body)


def _subtitle(run: Run) -> Markup:
    if run.source == "capacity":
        return Markup(f'<p class="sub">Capacity run of {esc(run.date or "an unknown date")} on '
                      f'{esc(run.host_name or "an unknown host")}, '
                      f'{esc(run.platform or "unknown")} platform, read from '
                      f'{esc(run.read_from)} in <span class="mono">{esc(run.folder)}</span>'
                      + (f"; the board state is {esc(run.capacity[0].file.name)}'s"
                         if len(run.capacity) > 1 else "") + "</p>")
    source = "benchmark_results.json" if run.source == "json" else "the CSV files"
    return Markup(f'<p class="sub">Run of {esc(run.date or "an unknown date")} on '
                  f'{esc(run.host_name or "an unknown host")}, {esc(run.platform or "unknown")} '
                  f'platform, read from {source} in '
                  f'<span class="mono">{esc(run.folder)}</span></p>')


def run_alerts(run: Run) -> list[Markup]:
    """Warnings, failures and what the files lack: shown first, as they qualify every figure."""
    alerts = []
    readings = run.has_clock_readings
    if run.warnings:
        alerts.append(box("warning", "Warnings of the run", run.warnings))
    elif run.source != "csv" and readings:
        alerts.append(box("ok", "No warnings", ["The run raised no warning about its clocks "
                                                "or about throttling."]))
    if run.source != "csv" and not readings:
        alerts.append(box("neutral", "Clocks and temperatures unknown",
                          [f"{UNKNOWN_READINGS[0].upper()}{UNKNOWN_READINGS[1:]}: the run could "
                           "not tell whether clocks were below their maximum or throttled."]))
    busy = _busy_line(run)
    if busy:
        alerts.append(box("warning", "Board busy before the run", [busy]))
    noisy = _noisy_lines(run)
    if noisy:
        alerts.append(box("notice", "Noisy measurements: cv of the time per frame above 5% "
                                    "across repetitions", noisy))
    failed = [m for m in run.measurements if not m.success]
    if failed:
        heading = f"{len(failed)} of {len(run.measurements)} measurements failed"
        alerts.append(box("warning", heading, [f"{m.name}: {m.error}" for m in failed]))
    if run.platform == "emulated":
        alerts.append(box("notice", "Emulated platform", [EMULATION_NOTICE]))
    if run.notes:
        alerts.append(box("notice", "Not in these files", run.notes))
    return alerts


def _busy_line(run: Run) -> Optional[str]:
    check = run.idle_check
    if check is None or check.other_cpu_percent is None:
        return None
    if check.other_cpu_percent <= BUSY_PERCENT:
        return None
    return f"{fmt.idle_check(check)} (above {BUSY_PERCENT:g}%: figures may be low and vary)"


_NOISY_CV = 0.05


def _noisy_lines(run: Run) -> list[str]:
    lines = []
    for m in run.measurements:
        figures = spread(m.pass_fps) if m.success else None
        if figures and figures[2] > _NOISY_CV:
            lines.append(f"{m.name}: cv {fmt.percent(figures[2])} over {len(m.passes)} passes, "
                         f"FPS {fmt.figure(figures[0])} to {fmt.figure(figures[1])}")
    return lines


def _repetitions_section(run: Run) -> list[Markup]:
    rows = [m for m in run.measurements if len(m.passes) > 1]
    if not rows:
        return []
    cells = []
    for m in rows:
        figures = spread(m.pass_fps) if m.success else None
        low, high, cv = figures if figures else (None, None, None)
        cells.append([m.name, str(len(m.passes)), fmt.figure(m.fps), fmt.figure(low),
                      fmt.figure(high), fmt.percent(cv), status(m)])
    return [Markup("<h2>Spread across repetitions</h2>"),
            Markup('<p class="sub">FPS pools every measured frame of every pass; the lowest and '
                   'highest are single passes\'; cv is the coefficient of variation of the '
                   'passes\' time per frame.</p>'),
            table(["Measurement", "Passes", "FPS (pooled)", "Lowest pass", "Highest pass",
                   "cv", "Status"], cells, [row_class(m) for m in rows], numeric=range(1, 6))]


def _published_section(run: Run) -> list[Markup]:
    lines = against_published(run)
    if not lines:
        return []
    cells, classes = [], []
    for line in lines:
        published = line.published
        context = ", ".join(f"{f.platform} {fmt.figure(f.fps)}" for f in line.elsewhere)
        if line.ratio is None:
            verdict: Cell = line.remark
        elif line.low:
            causes = "".join(f"<li>{esc(c)}</li>" for c in line.causes)
            verdict = Markup(f"below {LOW_RATIO:g}×; causes found in this run's state:"
                             f"<ul>{causes}</ul>")
        else:
            verdict = f"at least {LOW_RATIO:g}× of the published figure"
        cells.append([line.model, fmt.figure(line.run_only_fps),
                      fmt.figure(published.fps) if published else fmt.NOT_MEASURED,
                      fmt.ratio(line.ratio), context or fmt.NOT_MEASURED, verdict])
        classes.append("flagged" if line.low else "")
    sources = sorted({f.source for line in lines for f in
                      ([line.published] if line.published else []) + line.elsewhere})
    note = ("The vendor's figures time <code>rknn_run</code> alone (INT8, 640×640 input, one "
            "NPU core at its maximum clock); so does the run-only FPS here, 1000 / "
            "npu_run_avg_ms, unlike the end-to-end FPS above.")
    return [Markup(f"<h2>NPU against the vendor's published {PLATFORM} figures</h2>"),
            Markup(f'<p class="sub">{note}</p>'),
            table(["Model", "Run-only FPS (this run)", f"Published {PLATFORM} FPS", "Ratio",
                   "Published elsewhere", "Reading"], cells, classes, numeric=range(1, 4)),
            Markup('<p class="sub">Sources: ' + "; ".join(esc(s) for s in sources) + "</p>")
            if sources else Markup("")]


# The capacity program's results: its answers first, then a chart and a table for each
# configuration it measured.

def capacity_sections(run: Run, charts: list[Chart]) -> list[Markup]:
    searches = run.capacity_searches
    if not searches:
        return []
    files = ", ".join(c.file.name for c in searches)
    sections = [Markup("<h2>Capacity: how many streams and NPU contexts the board sustains</h2>"),
                Markup(f'<p class="sub">The answers and rows of rk3576-bench-capacity, read '
                       f'from {esc(files)}. A stream configuration is sustained when no '
                       f'instance missed more than 1% of its frames.</p>'),
                box("neutral", "Answers", [answer for c in searches for answer in c.answers]
                    or ["No answer recorded."])]
    interrupted = [c.file.name for c in searches if c.interrupted]
    if interrupted:
        sections.append(box("notice", "Interrupted", [
            f"{name}: the run was interrupted; its rows show what was measured"
            for name in interrupted]))
    warned = [f"{c.file.name}: {w}" for c in searches for w in c.warnings
              if w not in run.warnings]
    if warned:
        sections.append(box("warning", "Warnings of the capacity runs", warned))
    sections += [Markup("<h3>Charts</h3>"), charts_section(charts) if charts
                 else Markup("<p>No rows.</p>")]
    for capacity in searches:
        for group, rows in capacity.groups().items():
            sections += [Markup(f"<h3>{esc(capacity_title(capacity, group))}</h3>"),
                         Markup(f'<p class="sub">{esc(capacity_caption(capacity))}</p>'),
                         _capacity_table(capacity, rows)]
    return sections


def _capacity_table(capacity: CapacityRun, rows: list[CapacityRow]) -> Markup:
    cells: list[list[Cell]] = []
    classes = []
    for row in rows:
        verdict: Cell = capacity_verdict(row, capacity.paced)
        if not row.success:
            verdict = Markup(f'<span class="status-failed">FAILED</span>: {esc(row.error)}')
        cells.append(capacity_cells(capacity, row) + [verdict])
        classes.append("failed" if not row.success
                       else "flagged" if capacity.paced and row.sustained is False else "")
    return table(capacity_headers(capacity), cells, classes, numeric=capacity_numeric(capacity))


# A soak of the capacity program: its answers and figures, its timeline, its intervals.

def soak_sections(run: Run, charts: dict[Path, Chart]) -> list[Markup]:
    sections = []
    for capacity in run.soaks:
        row = capacity.rows[0]
        sections += [Markup(f"<h2>Soak: {esc(soak_title(capacity))}</h2>"),
                     Markup(f'<p class="sub">{esc(soak_caption(capacity))}</p>'),
                     box("neutral", "Answers", capacity.answers or ["No answer recorded."])]
        if not row.success:
            sections.append(box("warning", "The soak failed", [row.error]))
        if capacity.interrupted:
            sections.append(box("notice", "Interrupted", [
                "The soak was interrupted: its figures and intervals cover what was measured."]))
        warned = [w for w in capacity.warnings if w not in run.warnings]
        if warned:
            sections.append(box("warning", "Warnings of the soak", warned))
        sections.append(key_values(soak_figures(capacity)))
        chart = charts.get(capacity.file)
        sections += [Markup("<h3>Timeline</h3>"), charts_section([chart], wide=True) if chart
                     else Markup("<p>No interval recorded.</p>")]
        sections += _intervals_table(capacity)
    return sections


def _intervals_table(capacity: CapacityRun) -> list[Markup]:
    soak = capacity.soak
    if not soak.intervals:
        return []
    shown, step = shown_intervals(soak)
    rows = table(interval_headers(soak), [interval_cells(soak, i) for i in shown],
                 ["flagged" if interval_flagged(i) else "" for i in shown],
                 numeric=interval_numeric(soak))
    return [Markup("<h3>Intervals</h3>"),
            Markup(f'<p class="sub">{esc(intervals_note(capacity, step))}</p>'),
            Markup(f'<div class="scroll compact">{rows}</div>')]


def _measurement_tables(run: Run) -> list[Markup]:
    sections = []
    for title, kind, render in (("Encoding", "encode", _encode_table),
                                ("MJPEG decoding", "decode", _decode_table),
                                ("Inference", "infer", _inference_table)):
        rows = run.of_kind(kind)
        if rows:
            sections += [Markup(f"<h2>{title}</h2>"), render(rows)]
            if any(m.p95_range for m in rows):
                sections.append(Markup(f'<p class="sub">{P95_RANGE_NOTE}</p>'))
    return sections


P95_RANGE_NOTE = ("A P95 shown as a range was pooled here from parts that give only their "
                  "own P95 (passes of an older result file, or folders pooled as one side): "
                  "the P95 over all their frames lies between the lowest and the highest.")


def _encode_table(rows: list[Measurement]) -> Markup:
    headers = ["Resolution", "Codec", "Bitrate (Mbit/s)", "FPS", "Mean (ms)", "P95 (ms)",
               "CPU (ms/frame)", "Encoded (MB)", "Status"]
    cells = [[m.resolution, m.codec, fmt.megabits(m.bitrate_bps), fmt.figure(m.fps),
              fmt.figure(m.mean_ms), fmt.p95(m.p95_ms, m.p95_range), fmt.figure(m.cpu_ms),
              fmt.megabytes(m.encoded_bytes), status(m)] for m in rows]
    return table(headers, cells, [row_class(m) for m in rows], numeric=range(2, 8))


def _decode_table(rows: list[Measurement]) -> Markup:
    headers = ["Resolution", "Frames (decoded / expected)", "FPS", "Mean (ms)", "P95 (ms)",
               "CPU (ms/frame)", "Status"]
    cells = [[m.resolution, f"{fmt.figure(m.decoded_frames)} / {fmt.figure(m.expected_frames)}",
              fmt.figure(m.fps), fmt.figure(m.mean_ms), fmt.p95(m.p95_ms, m.p95_range),
              fmt.figure(m.cpu_ms), status(m)] for m in rows]
    return table(headers, cells, [row_class(m) for m in rows], numeric=range(1, 6))


def _inference_table(rows: list[Measurement]) -> Markup:
    headers = ["Model", "FPS", "Mean (ms)", "P95 (ms)", "Preprocess (ms)", "NPU (ms)",
               "Rest (ms)", "CPU (ms/frame)", "Status"]
    cells = [[m.model, fmt.figure(m.fps), fmt.figure(m.mean_ms), fmt.p95(m.p95_ms, m.p95_range),
              fmt.figure(m.preprocess_ms), fmt.figure(m.npu_ms), fmt.figure(m.rest_ms),
              fmt.figure(m.cpu_ms), status(m)] for m in rows]
    return table(headers, cells, [row_class(m) for m in rows], numeric=range(1, 8))


def board_state_sections(run: Run) -> list[Markup]:
    if run.system is None:
        return [Markup("<h2>Board state</h2><p>Not recorded in these files.</p>")]
    system = run.system
    sections = [Markup("<h2>Board state</h2>"), _board_facts(run, system),
                Markup("<h3>CPU clocks (cpufreq)</h3>"), _cpufreq_table(system),
                Markup("<h3>Device clocks (devfreq: NPU, GPU, DDR)</h3>"), _devfreq_table(system),
                Markup("<h3>Thermal zones</h3>"), _thermal_table(system),
                Markup("<h3>Platform libraries</h3>"), _library_table(system)]
    if run.samples:
        sections += [Markup("<h3>Clocks and temperatures through the run</h3>"),
                     _samples_table(run.samples)]
    return sections


def _board_facts(run: Run, system: SystemState) -> Markup:
    return key_values([
        ("Board model", fmt.text(system.board_model)),
        ("Compatible", ", ".join(system.compatible) or fmt.ABSENT),
        ("Kernel", fmt.text(system.kernel)),
        ("OS", fmt.text(system.os)),
        ("Memory", f"{fmt.memory_kb(system.memory_total_kb)} total, "
                   f"{fmt.memory_kb(system.memory_available_kb)} available at the start"),
        ("NPU runtime", fmt.text(system.npu_runtime)),
        ("NPU driver", fmt.text(system.npu_driver)),
        ("Idle before the run", _idle_cell(run)),
        ("Build", fmt.text(run.build_type)),
        ("Platform", run.platform or "unknown"),
        ("Host", run.host_name or fmt.ABSENT),
        ("Date", run.date or fmt.ABSENT)])


def _idle_cell(run: Run) -> Cell:
    check = run.idle_check
    if check is None:
        return "not recorded"
    line = fmt.idle_check(check)
    if check.other_cpu_percent is not None and check.other_cpu_percent > BUSY_PERCENT:
        return Markup(f'<span class="status-failed">busy</span>: {esc(line)}')
    return line


def _none_recorded(what: str) -> Markup:
    return Markup(f"<p>No {what} recorded.</p>")


def _cpufreq_table(system: SystemState) -> Markup:
    if not system.cpufreq:
        return _none_recorded("cpufreq policy")
    return table(["Policy", "CPUs", "Governor", "Current", "Min", "Max", "Hardware max"],
                 [[p.policy, p.cpus, fmt.text(p.governor), fmt.mhz_from_khz(p.cur_khz),
                   fmt.mhz_from_khz(p.min_khz), fmt.mhz_from_khz(p.max_khz),
                   fmt.mhz_from_khz(p.hw_max_khz)] for p in system.cpufreq], numeric=range(3, 7))


def _devfreq_table(system: SystemState) -> Markup:
    if not system.devfreq:
        return _none_recorded("devfreq device")
    return table(["Device", "Governor", "Current", "Min", "Max", "Hardware max"],
                 [[d.name, fmt.text(d.governor), fmt.mhz_from_hz(d.cur_hz),
                   fmt.mhz_from_hz(d.min_hz), fmt.mhz_from_hz(d.max_hz),
                   fmt.mhz_from_hz(d.hw_max_hz)] for d in system.devfreq], numeric=range(2, 6))


def _thermal_table(system: SystemState) -> Markup:
    if not system.thermal:
        return _none_recorded("thermal zone")
    return table(["Zone", "Type", "Temperature at the start", "Passive trip"],
                 [[z.zone, fmt.text(z.type), fmt.celsius(z.temp_mc),
                   "none" if z.passive_trip_mc is None else fmt.celsius(z.passive_trip_mc)]
                  for z in system.thermal], numeric=(2, 3))


def _library_table(system: SystemState) -> Markup:
    if not system.libraries:
        return _none_recorded("platform library")
    return table(["Library", "Version", "Build-id", "Loaded from", "Emulation"],
                 [[lib.name, fmt.text(lib.version), Markup(f'<span class="mono">'
                                                          f'{esc(fmt.text(lib.build_id))}</span>'),
                   Markup(f'<span class="mono">{esc(fmt.text(lib.path))}</span>'),
                   {True: "yes", False: "no", None: fmt.ABSENT}[lib.emulation]]
                  for lib in system.libraries])


# Group, unit, value in that unit: the table's cells carry bare numbers.
_SAMPLE_GROUPS = (("cpufreq_khz", "MHz", lambda v: f"{v / 1e3:g}"),
                  ("devfreq_hz", "MHz", lambda v: f"{v / 1e6:g}"),
                  ("thermal_mc", "°C", lambda v: f"{v / 1000:.1f}"))


def _samples_table(samples: list[tuple[str, Sample]]) -> Markup:
    columns = [(group, node, unit, render) for group, unit, render in _SAMPLE_GROUPS
               for node in dict.fromkeys(n for _, s in samples for n in s.get(group, {}))]
    headers = ["When"] + [f"{node.removeprefix('thermal_')} ({unit})"
                          for _, node, unit, _ in columns]
    rows = [[when if when in ("start", "end") else f"after {when}"]
            + [_sample_cell(sample.get(group, {}).get(node), render)
               for group, node, _, render in columns]
            for when, sample in samples]
    figures = table(headers, rows, numeric=range(1, len(headers)))
    return Markup(f'<div class="scroll compact">{figures}</div>')


def _sample_cell(value, render) -> str:
    return fmt.ABSENT if value is None else render(value)


# The comparison page: state differences first, then the figures side by side.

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
                   run.read_from,
                   str(len(run.warnings)) if run.source != "csv" else "not recorded",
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
    busy = [f"{label}: {line}" for run, label in zip(runs, labels) if (line := _busy_line(run))]
    if busy:
        alerts.append(box("warning", "Board busy before the run", busy))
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
    unknown = [f"{name}: {UNKNOWN_READINGS}"
               for name in without_readings([baseline, run], [base_label, label])]
    if not differences and not unknown:
        return [heading, box("ok", "Same state", ["No difference in board state, warnings or "
                                                  "settings."])]
    if not differences:
        return [heading, box("neutral", "No difference in what was recorded; clocks and "
                                        "temperatures not compared", unknown)]
    sections = [heading, table(["What", base_label, label],
                               [[d.what, d.baseline, d.other] for d in differences],
                               ["flagged"] * len(differences))]
    if unknown:
        sections.append(box("neutral", "Clocks and temperatures not compared", unknown))
    return sections


def _fps_table(rows: list[ComparisonRow], labels: list[str]) -> Markup:
    headers = ["Measurement", f"{labels[0]} FPS"]
    for label in labels[1:]:
        headers += [f"{label} FPS", f"{label} ratio", f"{label} against noise"]
    headers.append("Flags")
    cells = []
    for row in rows:
        line = [row.name, _fps_cell(row.measurements[0])]
        for m, ratio, verdict in zip(row.measurements[1:], row.ratios[1:], row.verdicts[1:]):
            line += [_fps_cell(m), _verdict_span(verdict, fmt.ratio(ratio)),
                     _verdict_span(verdict, verdict.text if verdict else fmt.NOT_MEASURED)]
        cells.append(line + ["; ".join(row.flags)])
    numeric = [i for i, h in enumerate(headers) if h.endswith(("FPS", "ratio"))]
    return Markup(_LEGEND + table(headers, cells, ["flagged" if row.flagged else ""
                                                   for row in rows], numeric))


def _verdict_span(verdict: Optional[Verdict], text: str) -> Markup:
    if verdict is None:
        return esc(text)
    return Markup(f'<span class="v v-{verdict.colour_class}">{esc(text)}</span>')


_LEGEND = Markup(
    '<p class="legend sub">Against noise, from the repetitions (passes) of each run: '
    f'<span class="v v-{FASTER}">▲ faster</span>'
    f'<span class="v v-{SLOWER}">▼ slower</span>'
    f'<span class="v v-{SAME}">= no significant difference</span>'
    f'<span class="v v-{UNKNOWN}">? unknown: one repetition</span>'
    f"<br>Verdict with {FIRM_PASSES} or more passes a side: two-sided Mann–Whitney U test of the "
    f"passes' time per frame, alpha {ALPHA:g}; interval: 95% percentile bootstrap of the ratio "
    "of mean time per frame (fixed seed). With 2 to 4 passes on a side the verdict is weak and "
    "says so: Welch's t 95% interval of the ratio of geometric mean time per frame (from the "
    "logs), faster or slower when it leaves out 1×. A verdict on runs that carry a busy-board or "
    "noisy-passes warning says that the load may explain the difference.</p>\n")


def _fps_cell(m) -> Markup:
    if m is not None and not m.success:
        return Markup(f'<span class="status-failed">FAILED</span><br>'
                      f'<span class="err">{esc(m.error)}</span>')
    return esc(fps_text(m))
