"""The page of one run: its warnings, settings, charts, tables and the board's state."""

from . import formatting as fmt
from .charts import Chart
from .html_common import (Markup, box, charts_section, esc, key_values, page, row_class, status,
                          table)
from .model import Measurement, Run, Sample, SystemState

EMULATION_NOTICE = ("Measured on the emulated platform: these figures describe the host CPU "
                    "running software codecs, not RK3576 hardware.")


def report_page(run: Run, label: str, charts: list[Chart]) -> str:
    body = [f"<h1>rk3576-bench: {esc(label)}</h1>", _subtitle(run)]
    body += run_alerts(run)
    body += ["<h2>Charts</h2>", charts_section(charts) if charts else "<p>No measurements.</p>"]
    body += _measurement_tables(run)
    body += ["<h2>Settings</h2>", key_values(run.settings.items()) if run.settings
             else "<p>Not recorded.</p>"]
    body += board_state_sections(run)
    return page(f"rk3576-bench: {label}", body)


def _subtitle(run: Run) -> Markup:
    source = "benchmark_results.json" if run.source == "json" else "the CSV files"
    return Markup(f'<p class="sub">Run of {esc(run.date or "an unknown date")} on '
                  f'{esc(run.host_name or "an unknown host")}, {esc(run.platform or "unknown")} '
                  f'platform, read from {source} in '
                  f'<span class="mono">{esc(run.folder)}</span></p>')


def run_alerts(run: Run) -> list[Markup]:
    """Warnings, failures and what the files lack: shown first, as they qualify every figure."""
    alerts = []
    if run.warnings:
        alerts.append(box("warning", "Warnings of the run", run.warnings))
    elif run.source == "json":
        alerts.append(box("ok", "No warnings", ["The run raised no warning about its clocks "
                                                "or about throttling."]))
    failed = [m for m in run.measurements if not m.success]
    if failed:
        heading = f"{len(failed)} of {len(run.measurements)} measurements failed"
        alerts.append(box("warning", heading, [f"{m.name}: {m.error}" for m in failed]))
    if run.platform == "emulated":
        alerts.append(box("notice", "Emulated platform", [EMULATION_NOTICE]))
    if run.notes:
        alerts.append(box("notice", "Not in these files", run.notes))
    return alerts


def _measurement_tables(run: Run) -> list[Markup]:
    sections = []
    for title, kind, render in (("Encoding", "encode", _encode_table),
                                ("MJPEG decoding", "decode", _decode_table),
                                ("Inference", "infer", _inference_table)):
        rows = run.of_kind(kind)
        if rows:
            sections += [Markup(f"<h2>{title}</h2>"), render(rows)]
    return sections


def _encode_table(rows: list[Measurement]) -> Markup:
    headers = ["Resolution", "Codec", "Bitrate (Mbit/s)", "FPS", "Mean (ms)", "P95 (ms)",
               "CPU (ms/frame)", "Encoded (MB)", "Status"]
    cells = [[m.resolution, m.codec, fmt.megabits(m.bitrate_bps), fmt.figure(m.fps),
              fmt.figure(m.mean_ms), fmt.figure(m.p95_ms), fmt.figure(m.cpu_ms),
              fmt.megabytes(m.encoded_bytes), status(m)] for m in rows]
    return table(headers, cells, [row_class(m) for m in rows], numeric=range(2, 8))


def _decode_table(rows: list[Measurement]) -> Markup:
    headers = ["Resolution", "Frames (decoded / expected)", "FPS", "Mean (ms)", "P95 (ms)",
               "CPU (ms/frame)", "Status"]
    cells = [[m.resolution, f"{fmt.figure(m.decoded_frames)} / {fmt.figure(m.expected_frames)}",
              fmt.figure(m.fps), fmt.figure(m.mean_ms), fmt.figure(m.p95_ms),
              fmt.figure(m.cpu_ms), status(m)] for m in rows]
    return table(headers, cells, [row_class(m) for m in rows], numeric=range(1, 6))


def _inference_table(rows: list[Measurement]) -> Markup:
    headers = ["Model", "FPS", "Mean (ms)", "P95 (ms)", "Preprocess (ms)", "NPU (ms)",
               "Rest (ms)", "CPU (ms/frame)", "Status"]
    cells = [[m.model, fmt.figure(m.fps), fmt.figure(m.mean_ms), fmt.figure(m.p95_ms),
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
        ("Platform", run.platform or "unknown"),
        ("Host", run.host_name or fmt.ABSENT),
        ("Date", run.date or fmt.ABSENT)])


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
