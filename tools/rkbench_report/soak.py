"""How a soak reads on the report page and in capacity.md: its title, its figures as a
short table, and its intervals as table rows, thinned on long soaks."""

import math
from typing import Optional

from . import formatting as fmt
from .model import CapacityRun, ClockDrop, Soak, SoakInterval

# A 600 s soak at 1 s intervals has 600 rows: beyond this many the table shows every k-th
# interval (and those the figures name); the timeline and capacity_soak.csv have them all.
MAX_INTERVAL_ROWS = 60
SOAK_CSV = "capacity_soak.csv"
NO_POWER_SENSOR = "no power sensor on this board"


def soak_title(capacity: CapacityRun) -> str:
    """The soak as a reader names it, e.g. "camera 1080p yolov8n, 1 stream for 600 s"."""
    row = capacity.rows[0]
    what = " ".join(row.group.split("/")[2:]) or capacity.settings.get("workload", "")
    npu = _is_npu(capacity)
    count = f"{row.n} {'context' if npu else 'stream'}{'' if row.n == 1 else 's'}"
    cores = capacity.settings.get("core_mask") if npu else None
    seconds = _seconds(capacity, "seconds")
    return fmt.shown(what + f", {count}" + (f" on cores {cores}" if cores else "")
                     + (f" for {seconds} s" if seconds else ""))


def _seconds(capacity: CapacityRun, key: str) -> str:
    """A setting in seconds as a reader writes it: 600, 0.5, never 600.0."""
    text = capacity.settings.get(key, "")
    try:
        return f"{float(text):g}"
    except ValueError:
        return text


def soak_caption(capacity: CapacityRun) -> str:
    interval = _seconds(capacity, "interval")
    return (f"{capacity.file.name}: soak of {capacity.date or 'an unknown date'} on "
            f"{capacity.host_name or 'an unknown host'}"
            + (f", in intervals of {interval} s" if interval else "") + ".")


def item_word(capacity: CapacityRun) -> str:
    """What the workload counts: an NPU context's inferences, the others' frames."""
    return "inference" if _is_npu(capacity) else "frame"


def _is_npu(capacity: CapacityRun) -> bool:
    return capacity.settings.get("workload") == "npu" or "/npu/" in capacity.rows[0].group


def soak_figures(capacity: CapacityRun) -> list[tuple[str, str]]:
    """The soak's figures as label and text, in the order its summary gives them."""
    soak, row = capacity.soak, capacity.rows[0]
    items = f"{item_word(capacity)}s/s"
    figures = [("Measured", _measured(capacity, soak)),
               ("Throughput over the soak", f"{fmt.figure(row.fps)} {items}")]
    figures.append(("Last window against the first", _ratio(soak, items)))
    figures.append(("Hottest zone", _hottest(soak)))
    figures.append(("First clock drop", _drop(soak.first_clock_drop)))
    figures.append(("Memory (RSS)", _memory(soak)))
    figures.append(("Missed deadlines", "not recorded" if soak.missed_per_minute is None
                    else f"{fmt.figure(soak.missed_per_minute)} per minute"))
    figures.append(("Power", _power(capacity, soak)))
    return figures


def _measured(capacity: CapacityRun, soak: Soak) -> str:
    asked = _seconds(capacity, "seconds")
    text = f"{fmt.figure(soak.measured_s)} s" + (f" of the {asked} s asked" if asked else "")
    text += f" in {len(soak.intervals)} interval{'' if len(soak.intervals) == 1 else 's'}"
    return text + ("; interrupted" if capacity.interrupted else "")


def _ratio(soak: Soak, items: str) -> str:
    window = f"{fmt.figure(soak.window_s)} s" if soak.window_s is not None else "window"
    rates = (f"{fmt.figure(soak.last_window_rate)} {items} in the last {window}, "
             f"{fmt.figure(soak.first_window_rate)} in the first")
    ratio = "not computable" if soak.throughput_ratio is None else fmt.ratio(soak.throughput_ratio)
    return f"{ratio} ({rates})"


def _hottest(soak: Soak) -> str:
    hottest = soak.hottest
    if hottest is None:
        return "no thermal zone read"
    kind = hottest.type or soak.zone_types.get(hottest.zone)
    name = f"{kind} ({hottest.zone})" if kind else hottest.zone
    at = "" if hottest.at_s is None else f" at {fmt.figure(hottest.at_s)} s"
    return f"{name}: {fmt.celsius(hottest.temp_mc)}{at}"


def _drop(drop: Optional[ClockDrop]) -> str:
    if drop is None:
        return "none: no clock read below its value at the start"
    kind = f" ({drop.kind})" if drop.kind else ""
    where = [] if drop.interval is None else [f"in interval {drop.interval}"]
    where += [] if drop.at_s is None else [f"at {fmt.figure(drop.at_s)} s"]
    return (f"{drop.clock}{kind}: {clock_text(drop.start, drop.unit)} to "
            f"{clock_text(drop.value, drop.unit)}" + (f" {', '.join(where)}" if where else ""))


def clock_text(value: Optional[float], unit: str) -> str:
    scale = {"kHz": 1e3, "Hz": 1e6}.get(unit)
    if value is None:
        return fmt.ABSENT
    return f"{value / scale:g} MHz" if scale else f"{value:g} {unit}".rstrip()


def _memory(soak: Soak) -> str:
    growth = "" if soak.rss_growth_pct is None else f": {soak.rss_growth_pct:+.2f}%"
    after = "the first window" if soak.window_s is None else f"the first {fmt.figure(soak.window_s)} s"
    return (f"{mebibytes(soak.rss_start_kb)} MiB after {after}, {mebibytes(soak.rss_end_kb)} MiB "
            f"at the end{growth}")


def mebibytes(kib: Optional[float]) -> str:
    return fmt.NOT_MEASURED if kib is None else f"{kib / 1024:.1f}"


def _power(capacity: CapacityRun, soak: Soak) -> str:
    if not soak.sensors:
        return NO_POWER_SENSOR
    text = ", ".join(soak.sensors)
    if soak.energy_j is not None:
        text += f": {fmt.figure(soak.energy_j)} J in all"
    if soak.energy_per_item_mj is not None:
        text += f", {fmt.figure(soak.energy_per_item_mj)} mJ per {item_word(capacity)}"
    return text


# The intervals' table: one column per clock, zone and power sensor read in any interval.

_CLOCKS = (("cpufreq_khz", 1e3), ("devfreq_hz", 1e6))


def interval_headers(soak: Soak) -> list[str]:
    return (["Interval", "Start (s)", "End (s)", "Items", "Missed", "Rate (/s)", "Mean (ms)",
             "P95 (ms)"]
            + [f"{node} (MHz)" for group, _ in _CLOCKS for node in soak.nodes(group)]
            + [f"{soak.zone_label(zone)} (°C)" for zone in soak.nodes("thermal_mc")]
            + ["RSS (MiB)", "CMA free (MiB)"]
            + [f"{sensor} (W, mean / peak)" for sensor in soak.sensors])


def interval_cells(soak: Soak, interval: SoakInterval) -> list[str]:
    readings = interval.readings
    cells = [str(interval.index), f"{interval.start_s:.1f}", f"{interval.end_s:.1f}",
             fmt.figure(interval.items), fmt.figure(interval.missed), fmt.figure(interval.rate),
             fmt.figure(interval.mean_ms), fmt.figure(interval.p95_ms)]
    for group, scale in _CLOCKS:
        cells += [_scaled(readings.get(group, {}).get(node), scale) for node in soak.nodes(group)]
    cells += [_temperature(readings.get("thermal_mc", {}).get(zone))
              for zone in soak.nodes("thermal_mc")]
    cells += [mebibytes(interval.rss_kb), mebibytes(interval.cma_free_kb)]
    for sensor in soak.sensors:
        mean, peak = interval.power_w.get(sensor, (None, None))
        cells.append(f"{fmt.figure(mean)} / {fmt.figure(peak)}")
    return cells


def _scaled(value: Optional[float], scale: float) -> str:
    return fmt.NOT_MEASURED if value is None else f"{value / scale:g}"


def _temperature(millidegrees: Optional[float]) -> str:
    return fmt.NOT_MEASURED if millidegrees is None else f"{millidegrees / 1000:.1f}"


def shown_intervals(soak: Soak) -> tuple[list[SoakInterval], int]:
    """The intervals the table shows, and the step between them: all of them on a short soak;
    on a long one every k-th, and always the last and those of the first clock drop and the
    hottest reading, which the figures above name."""
    intervals = soak.intervals
    step = max(1, math.ceil(len(intervals) / MAX_INTERVAL_ROWS))
    if step == 1:
        return intervals, 1
    named = {len(intervals) - 1}
    drop, hottest = soak.first_clock_drop, soak.hottest
    if drop is not None:
        named |= {i for i, interval in enumerate(intervals) if interval.index == drop.interval}
    if hottest is not None and hottest.at_s is not None:
        named |= {next((i for i, interval in enumerate(intervals)
                        if interval.end_s >= hottest.at_s), len(intervals) - 1)}
    return [interval for i, interval in enumerate(intervals) if i % step == 0 or i in named], step


def intervals_note(capacity: CapacityRun, step: int) -> str:
    count = len(capacity.soak.intervals)
    if step == 1:
        return f"Every interval, as in {SOAK_CSV}. {_DASH}"
    return (f"One in {step} of the {count} intervals, with the last and those of the first "
            f"clock drop and the hottest reading; {SOAK_CSV} beside {capacity.file.name} holds "
            f"them all. {_DASH}")


_DASH = f"{fmt.NOT_MEASURED} marks a value that could not be read."


def interval_numeric(soak: Soak) -> range:
    return range(len(interval_headers(soak)))


def interval_flagged(interval: SoakInterval) -> bool:
    return bool(interval.missed)
