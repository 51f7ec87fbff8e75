"""A soak's timeline: throughput, temperatures, clocks and power, panel above panel on one
time axis, each interval drawn at its end, with the first clock drop marked across all of
them. A value that could not be read leaves a gap in its line, never a zero."""

import math
from pathlib import Path
from typing import Callable, Optional

import matplotlib
from matplotlib.axes import Axes
from matplotlib.figure import Figure
from matplotlib.transforms import ScaledTranslation

from .charts import CHART_RC, FAILED_COLOUR, Chart, capacity_stem, save_chart, series_colour
from .model import CapacityRun, ClockDrop, Run, Soak
from .soak import clock_text, item_word, soak_title

DROP_COLOUR = "#d55e00"
# The label of the drop's vertical line on every panel: kept out of the legends (a leading
# underscore), as the label on the panel names it.
DROP_LINE = "_first clock drop"
# Up to this many intervals each is marked as a point; beyond, the points crowd into a line.
_MARKED_INTERVALS = 60
_CLOCK_GROUPS = (("cpufreq_khz", "cpufreq", 1e3, "-"), ("devfreq_hz", "devfreq", 1e6, "--"))


def soak_charts(run: Run, taken: set[str]) -> dict[Path, Chart]:
    """The timeline of each soak file that holds intervals, by file; stems unique in `taken`."""
    charts = {}
    for capacity in run.soaks:
        if capacity.soak.intervals:
            stem = capacity_stem(capacity.rows[0].group, taken)
            title = soak_chart_title(capacity)
            with matplotlib.rc_context(CHART_RC):
                charts[capacity.file] = save_chart(soak_figure(capacity), stem, title)
    return charts


def soak_chart_title(capacity: CapacityRun) -> str:
    return f"Soak timeline: {soak_title(capacity)}"


def soak_figure(capacity: CapacityRun) -> Figure:
    soak = capacity.soak
    panels: list[Callable[[Axes, CapacityRun], None]] = [_throughput, _temperatures, _clocks]
    if soak.sensors:
        panels.append(_power)
    with matplotlib.rc_context(CHART_RC):
        fig = Figure(figsize=(10, 0.9 + 2.0 * len(panels)), layout="constrained")
        axes = fig.subplots(len(panels), 1, sharex=True, squeeze=False)[:, 0]
        for ax, draw in zip(axes, panels):
            draw(ax, capacity)
            ax.grid(alpha=0.3)
            ax.set_axisbelow(True)
        end = max([i.end_s for i in soak.intervals] + [soak.measured_s or 0.0])
        axes[-1].set_xlim(0, end or 1.0)
        axes[-1].set_xlabel("seconds since the start (each interval at its end)")
        _mark_drop(list(axes), soak.first_clock_drop)
        fig.suptitle(soak_chart_title(capacity))
    return fig


def _line(ax: Axes, soak: Soak, values: list[Optional[float]], **style) -> None:
    marks = {"marker": "o", "markersize": 3} if len(soak.intervals) <= _MARKED_INTERVALS else {}
    ax.plot([i.end_s for i in soak.intervals], [math.nan if v is None else v for v in values],
            **({"linewidth": 1.2} | marks | style))


def _from_zero(ax: Axes, values) -> None:
    """A rate, clock or power from zero, with room above the highest for a line along it."""
    peak = max((v for v in values if v is not None), default=0.0)
    ax.set_ylim(0, peak * 1.15 or 1.0)


def _throughput(ax: Axes, capacity: CapacityRun) -> None:
    soak = capacity.soak
    items = f"{item_word(capacity)}s/s"
    rates = [i.rate for i in soak.intervals]
    _line(ax, soak, rates, color=series_colour(0), label=items)
    _windows(ax, soak)
    ax.set_ylabel(items)
    _from_zero(ax, rates + [soak.first_window_rate, soak.last_window_rate])
    missed = [i.missed or 0.0 for i in soak.intervals]
    handles, labels = ax.get_legend_handles_labels()
    if any(missed):
        twin = ax.twinx()
        twin.bar([i.start_s for i in soak.intervals], missed, align="edge",
                 width=[i.end_s - i.start_s for i in soak.intervals], color=FAILED_COLOUR,
                 alpha=0.35, label="missed deadlines")
        twin.set_ylabel("missed per interval")
        twin.set_ylim(0, max(missed) * 1.25)
        # The rate in front of the bars.
        ax.set_zorder(twin.get_zorder() + 1)
        ax.patch.set_visible(False)
        more_handles, more_labels = twin.get_legend_handles_labels()
        handles, labels = handles + more_handles, labels + more_labels
        # Clear of the second axis' figures and label.
        beside = ScaledTranslation(0.6, 0, ax.figure.dpi_scale_trans)
        ax.legend(handles, labels, **_LEGEND | {"bbox_transform": ax.transAxes + beside})
        return
    labels = [label if label != items else f"{items} (no deadline missed)" for label in labels]
    ax.legend(handles, labels, **_LEGEND)


def _windows(ax: Axes, soak: Soak) -> None:
    """The first and last windows' rates, whose ratio the figures give."""
    if not soak.window_s or not soak.intervals:
        return
    end = max(soak.measured_s or 0.0, soak.intervals[-1].end_s)
    style = dict(color="#555555", linestyle="--", linewidth=1)
    label = f"first and last {round(soak.window_s, 1):g} s"
    if soak.first_window_rate is not None:
        ax.hlines(soak.first_window_rate, 0, min(soak.window_s, end), label=label, **style)
        label = "_" + label
    if soak.last_window_rate is not None:
        ax.hlines(soak.last_window_rate, max(0.0, end - soak.window_s), end, label=label,
                  **style)


def _temperatures(ax: Axes, capacity: CapacityRun) -> None:
    soak = capacity.soak
    zones = soak.nodes("thermal_mc")
    for j, zone in enumerate(zones):
        values = [i.readings.get("thermal_mc", {}).get(zone) for i in soak.intervals]
        _line(ax, soak, [None if v is None else v / 1000 for v in values],
              color=series_colour(j), label=soak.zone_label(zone))
    ax.set_ylabel("°C")
    _legend_or_nothing(ax, zones, "no thermal zone read")


def _clocks(ax: Axes, capacity: CapacityRun) -> None:
    soak = capacity.soak
    drawn: list[Optional[float]] = []
    for group, kind, scale, linestyle in _CLOCK_GROUPS:
        for node in soak.nodes(group):
            values = [i.readings.get(group, {}).get(node) for i in soak.intervals]
            mhz = [None if v is None else v / scale for v in values]
            _line(ax, soak, mhz, color=series_colour(len(ax.get_lines())), linestyle=linestyle,
                  label=f"{node} ({kind})")
            drawn += mhz
    ax.set_ylabel("MHz")
    _from_zero(ax, drawn)
    _legend_or_nothing(ax, ax.get_lines(), "no clock read")


def _power(ax: Axes, capacity: CapacityRun) -> None:
    soak = capacity.soak
    drawn: list[Optional[float]] = []
    for j, sensor in enumerate(soak.sensors):
        watts = [i.power_w.get(sensor, (None, None)) for i in soak.intervals]
        colour = series_colour(j)
        _line(ax, soak, [mean for mean, _ in watts], color=colour, label=f"{sensor}: mean")
        _line(ax, soak, [peak for _, peak in watts], color=colour, alpha=0.35, linewidth=0.8,
              label=f"{sensor}: peak")
        drawn += [value for pair in watts for value in pair]
    ax.set_ylabel("W")
    _from_zero(ax, drawn)
    ax.legend(**_LEGEND)


_LEGEND = dict(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1))


def _legend_or_nothing(ax: Axes, series, nothing: str) -> None:
    if len(series):
        ax.legend(**_LEGEND)
    else:
        ax.text(0.5, 0.5, nothing, transform=ax.transAxes, ha="center", va="center",
                color="#777777", fontstyle="italic")
        ax.set_yticks([])


def _mark_drop(axes: list[Axes], drop: Optional[ClockDrop]) -> None:
    """A line across every panel where the first clock fell, named on the top panel."""
    if drop is None or drop.at_s is None:
        return
    for ax in axes:
        ax.axvline(drop.at_s, color=DROP_COLOUR, linestyle=":", linewidth=1.5, label=DROP_LINE)
    where = "" if drop.interval is None else f" (interval {drop.interval})"
    text = (f"first clock drop: {drop.clock} {clock_text(drop.start, drop.unit)} → "
            f"{clock_text(drop.value, drop.unit)}{where}")
    # Beside the line, on the side with more room, low in the panel where rates seldom go.
    left = drop.at_s < 0.6 * axes[0].get_xlim()[1]
    axes[0].annotate(text, (drop.at_s, 0.04), xycoords=axes[0].get_xaxis_transform(),
                     xytext=(4 if left else -4, 0), textcoords="offset points",
                     ha="left" if left else "right", va="bottom", fontsize=8, color=DROP_COLOUR,
                     bbox=dict(facecolor="white", edgecolor="none", alpha=0.8, pad=1))
