"""The capacity program's soak mode: one entry, the whole soak, with its figures and its
intervals."""

from pathlib import Path
from typing import Optional

from ..model import ClockDrop, HottestReading, Soak, SoakInterval
from .context import read_sample, read_zone
from .files import JsonView, ReportError, check_count

SOAK_MODE = "soak"


def read_soak(path: Path, bench: JsonView, entries: list[JsonView]) -> Soak:
    if len(entries) != 1:
        raise ReportError(path, f"benchmarks: {len(entries)} entries, where a soak has one")
    entry = entries[0]
    figures, intervals = entry["soak"], entry["intervals"].items()
    check_count(path, len(intervals), "soak intervals")
    return Soak(
        measured_s=figures["measured_s"].figure(), window_s=figures["window_s"].figure(),
        first_window_rate=figures["first_window_rate"].figure(),
        last_window_rate=figures["last_window_rate"].figure(),
        throughput_ratio=figures["throughput_ratio"].figure(),
        hottest=_hottest(figures["hottest"]),
        first_clock_drop=_clock_drop(figures["first_clock_drop"]),
        rss_start_kb=figures["rss_start_kb"].figure(), rss_end_kb=figures["rss_end_kb"].figure(),
        # Memory may shrink as well as grow.
        rss_growth_pct=figures["rss_growth_pct"].number(),
        missed_per_minute=figures["missed_per_minute"].figure(),
        power_sensors=figures["power_sensors"].texts(), energy_j=figures["energy_j"].figure(),
        energy_per_item_mj=figures["energy_per_item_mj"].figure(),
        intervals=[_soak_interval(interval, position)
                   for position, interval in enumerate(intervals, 1)],
        zone_types={z.zone: z.type for z in map(read_zone, bench["system"]["thermal"].items())
                    if z.type})


def _hottest(hottest: JsonView) -> Optional[HottestReading]:
    if not hottest.present:
        return None
    return HottestReading(zone=hottest["zone"].required_text(), type=hottest["type"].text(),
                          temp_mc=hottest["temp_mc"].number(), at_s=hottest["at_s"].figure())


def _clock_drop(drop: JsonView) -> Optional[ClockDrop]:
    if not drop.present:
        return None
    interval = drop["interval"].figure()
    return ClockDrop(clock=drop["clock"].required_text(), kind=drop["kind"].text() or "",
                     unit=drop["unit"].text() or "", at_s=drop["at_s"].figure(),
                     interval=None if interval is None else int(interval),
                     start=drop["start"].figure(), value=drop["value"].figure())


def _soak_interval(interval: JsonView, position: int) -> SoakInterval:
    index = interval["index"].figure()
    return SoakInterval(
        index=position if index is None else int(index),
        start_s=interval["start_s"].required_figure(), end_s=interval["end_s"].required_figure(),
        items=interval["items"].figure(), missed=interval["missed"].figure(),
        rate=interval["rate"].figure(), mean_ms=interval["mean_ms"].figure(),
        p95_ms=interval["p95_ms"].figure(), readings=read_sample(interval),
        rss_kb=interval["rss_kb"].figure(), cma_free_kb=interval["cma_free_kb"].figure(),
        power_w={sensor: (watts["mean"].figure(), watts["peak"].figure())
                 for sensor, watts in interval["power_w"].entries()})
