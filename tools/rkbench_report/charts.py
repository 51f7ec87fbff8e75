"""The charts of one run and of runs side by side, written as PNG and SVG and placed inline
in the pages.

A failed measurement gets a hatched outline spanning the whole axis and the word
"failed", never a bar of height zero that would read as a measured zero. A
measurement of several repetitions carries an error bar from its slowest to its
fastest pass, named in the legend.
"""

import io
import re
import sys
from dataclasses import dataclass, field
from typing import Optional

import matplotlib

matplotlib.use("Agg")

# The backend is chosen first.
from matplotlib.axes import Axes  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402

from . import formatting as fmt  # noqa: E402
from .capacity import capacity_title  # noqa: E402
from .comparison import ComparisonRow  # noqa: E402
from .model import KINDS, CapacityRow, CapacityRun, Measurement, Run  # noqa: E402

# Same drawing, same file: no random ids and no time stamp in the outputs. Names of
# folders, hosts, models and codecs are text: with math parsing on, "$...$" in one
# would be typeset, or fail to parse and stop the command.
CHART_RC = {"svg.hashsalt": "rk3576-bench-report", "font.size": 9, "axes.titlesize": 11,
       "text.parse_math": False}
# Agg refuses images of 2^16 pixels or more a side; a fleet's comparison chart grows a
# bar per board and measurement, so its PNG gets fewer dots per inch instead.
_PNG_DPI = 150
_PNG_MAX_PIXELS = 2 ** 16 - 1
_KIND_TITLES = {"encode": "Encode", "decode": "Decode", "infer": "Inference"}


@dataclass
class Chart:
    stem: str
    title: str
    svg: str  # ready to be placed inside an HTML page
    # File name -> contents: the PNG and the SVG, written by the command with its other files.
    files: dict[str, bytes] = field(default_factory=dict)


def report_charts(run: Run) -> list[Chart]:
    charts = []
    encodes, decodes, infers = run.of_kind("encode"), run.of_kind("decode"), run.of_kind("infer")
    if encodes:
        charts.append(_fps_by_resolution(encodes, "encode_fps", "Encode FPS by resolution"))
    if decodes:
        charts.append(_fps_by_resolution(decodes, "decode_fps", "MJPEG decode FPS by resolution"))
    if infers:
        charts.append(_inference_fps(infers))
        charts.append(_latency_split(infers))
    return charts


def comparison_charts(rows: list[ComparisonRow], labels: list[str]) -> list[Chart]:
    charts = []
    for kind in KINDS:
        of_kind = [row for row in rows if row.kind == kind]
        if not of_kind:
            continue
        categories = [row.name.split("/", 1)[-1] for row in of_kind]
        series = [(label, [bar_of(row.measurements[i]) for row in of_kind])
                  for i, label in enumerate(labels)]
        height = 1.2 + 0.2 * len(categories) * (len(labels) + 1)
        with matplotlib.rc_context(CHART_RC):
            fig = Figure(figsize=(8, max(2.6, height)), layout="constrained")
            ax = fig.add_subplot()
            draw_grouped_bars(ax, categories, series, horizontal=True)
            ax.set_xlabel("FPS (longer is faster)")
            ax.set_title(f"{_KIND_TITLES[kind]} FPS, runs side by side")
            charts.append(save_chart(fig, f"compare_{kind}_fps", ax.get_title()))
    return charts


def _fps_by_resolution(rows: list[Measurement], stem: str, title: str) -> Chart:
    resolutions = _in_order(m.resolution for m in rows)
    codecs = _in_order(m.codec for m in rows)
    found = {(m.resolution, m.codec): m for m in rows}
    series = [(codec, [bar_of(found.get((res, codec))) for res in resolutions]) for codec in codecs]
    return _vertical_chart(resolutions, series, stem, title, "FPS")


def _inference_fps(rows: list[Measurement]) -> Chart:
    series = [("FPS", [bar_of(m) for m in rows])]
    return _vertical_chart([m.model for m in rows], series, "inference_fps",
                           "Inference FPS per model", "FPS")


def _vertical_chart(categories, series, stem, title, value_label) -> Chart:
    width = max(6.4, 1.6 + 0.55 * len(categories) * (len(series) + 1))
    with matplotlib.rc_context(CHART_RC):
        fig = Figure(figsize=(min(width, 14), 3.8), layout="constrained")
        ax = fig.add_subplot()
        draw_grouped_bars(ax, categories, series)
        ax.set_ylabel(value_label)
        ax.set_title(title)
        return save_chart(fig, stem, title)


def _latency_split(rows: list[Measurement]) -> Chart:
    with matplotlib.rc_context(CHART_RC):
        fig = Figure(figsize=(max(6.4, 1.6 + 1.1 * len(rows)), 3.8), layout="constrained")
        ax = fig.add_subplot()
        draw_latency_stacks(ax, rows)
        ax.set_ylabel("mean latency (ms)")
        ax.set_title("Inference latency: preprocessing, NPU and the rest")
        return save_chart(fig, "inference_latency", ax.get_title())


# Capacity: per configuration, the rate the N instances kept against N.

def capacity_charts(run: Run) -> list[Chart]:
    """One chart per configuration of the folder's capacity results, in their order."""
    charts: list[Chart] = []
    stems: set[str] = set()
    for capacity in run.capacity_searches:
        for group, rows in capacity.groups().items():
            stem = capacity_stem(group, stems)
            charts.append(_capacity_chart(capacity, group, rows, stem))
    return charts


def capacity_stem(group: str, taken: set[str]) -> str:
    """A file name of letters, digits and underscores for a configuration's chart, unique
    among `taken` (to which it is added), never one of the main run's chart names."""
    words = re.sub(r"[^A-Za-z0-9]+", "_", group.removeprefix("capacity/")).strip("_")[:60]
    stem = f"capacity_{words or 'rows'}"
    unique, number = stem, 1
    while unique in taken:
        number += 1
        unique = f"{stem}_{number}"
    taken.add(unique)
    return unique


def _capacity_chart(capacity: CapacityRun, group: str, rows: list[CapacityRow],
                    stem: str) -> Chart:
    paced = capacity.paced
    # npu rows differ by their cores as well as by N: a line for each choice of cores, its
    # points shifted a little beside the others of the same N so that none hides another.
    series = _in_order(row.cores for row in rows) if not paced else [""]
    counts = sorted({row.n for row in rows})
    at_n = {n: _in_order(row.cores for row in rows if row.n == n) for n in counts}
    step = 0.12

    def x_of(row: CapacityRow) -> float:
        beside = at_n[row.n]
        return row.n + (beside.index(row.cores) - (len(beside) - 1) / 2) * step
    target = _target_fps(capacity) if paced else None
    peak = max([row.fps for row in rows if row.fps is not None]
               + ([target * (counts[-1] + 0.5)] if target else []), default=0.0)
    limit = _axis_limit(peak)
    quantity = "aggregate FPS" if paced else "inferences/s"
    title = f"{capacity_title(capacity, group)}: {quantity} against N"
    with matplotlib.rc_context(CHART_RC):
        fig = Figure(figsize=(6.4, 3.8), layout="constrained")
        ax = fig.add_subplot()
        handles: list = []
        failed = False
        for j, cores in enumerate(series):
            colour = series_colour(j)
            of_series = [row for row in rows if row.cores == cores]
            measured = sorted((row for row in of_series if row.fps is not None),
                              key=lambda row: row.n)
            if measured:
                ax.plot([x_of(r) for r in measured], [r.fps for r in measured],
                        color=colour, linewidth=1.2, marker="o", markersize=5)
            # Figures on the points where one line leaves room; the table has them all.
            for row in measured if len(series) == 1 else []:
                ax.annotate(fmt.figure(row.fps), (row.n, row.fps), textcoords="offset points",
                            xytext=(0, 8), ha="center", fontsize=7)
            for row in of_series:
                if not row.success:
                    width = step * 0.9 if len(at_n[row.n]) > 1 else 0.5
                    _failed_marker(ax, x_of(row), width, limit, horizontal=False)
                    failed = True
            label = f"cores {cores}" if cores else quantity
            handles.append(Line2D([], [], color=colour, marker="o", markersize=5,
                                  label=fmt.shown(label)))
        if paced:
            handles += _deadline_marks(ax, rows)
        if target:
            ax.plot([0, counts[-1] + 0.5], [0, target * (counts[-1] + 0.5)], color="#777777",
                    linestyle="--", linewidth=1)
            handles.append(Line2D([], [], color="#777777", linestyle="--",
                                  label=f"real time: N × {fmt.figure(target)} fps"))
        ax.set_xticks(counts, [str(n) for n in counts])
        ax.set_xlim(0.4, counts[-1] + 0.6)
        ax.grid(axis="y", alpha=0.3)
        ax.set_axisbelow(True)
        _value_axis(ax, limit, measured=peak > 0, horizontal=False)
        ax.set_xlabel("N streams at once" if paced else "N NPU contexts at once")
        ax.set_ylabel(quantity)
        ax.set_title(title)
        _legend(ax, handles if len(handles) > 1 or failed else [], failed)
        return save_chart(fig, stem, title)


def _target_fps(capacity: CapacityRun) -> Optional[float]:
    try:
        fps = float(capacity.settings.get("fps", ""))
    except ValueError:
        return None
    return fps if 0 < fps <= 1e6 else None


def _deadline_marks(ax: Axes, rows: list[CapacityRow]) -> list:
    """A hollow ring over each N whose instances missed deadlines: a rate that was measured,
    but not kept in real time."""
    missed = [row for row in rows if row.fps is not None and row.sustained is False]
    if not missed:
        return []
    ring = dict(marker="o", markersize=11, markerfacecolor="none", markeredgecolor=FAILED_COLOUR,
                linestyle="none", markeredgewidth=1.4)
    ax.plot([row.n for row in missed], [row.fps for row in missed], **ring)
    return [Line2D([], [], label="missed deadlines (not sustained)", **ring)]


def save_chart(fig: Figure, stem: str, title: str) -> Chart:
    png, svg = io.BytesIO(), io.BytesIO()
    dpi = min(_PNG_DPI, _PNG_MAX_PIXELS / max(fig.get_size_inches()))
    fig.savefig(png, format="png", dpi=dpi, metadata={"Software": None})
    fig.savefig(svg, format="svg", metadata={"Date": None})
    return Chart(stem, title, inline_svg(svg.getvalue().decode("utf-8"), stem),
                 {f"{stem}.png": png.getvalue(), f"{stem}.svg": svg.getvalue()})


def inline_svg(svg: str, prefix: str) -> str:
    """Turns a matplotlib SVG file into markup for the inside of an HTML page.

    The page must load nothing and refer to nothing outside itself, and several
    charts share it: so the XML prolog, the metadata and the namespace
    declarations go (HTML's parser puts <svg> in the SVG namespace by itself), and
    every id is prefixed with the chart's name so that references stay within
    their own chart.
    """
    svg = svg[svg.index("<svg"):]
    svg = re.sub(r"<metadata>.*?</metadata>", "", svg, flags=re.DOTALL)
    svg = re.sub(r'\s+xmlns(:\w+)?="[^"]*"', "", svg)
    svg = svg.replace("xlink:href=", "href=")
    svg = svg.replace(' id="', f' id="{prefix}-')
    svg = svg.replace("url(#", f"url(#{prefix}-").replace('href="#', f'href="#{prefix}-')
    return svg.strip()


def _in_order(values) -> list[str]:
    return list(dict.fromkeys(values))


# Bars on matplotlib axes: grouped bars, latency stacks and the marks for failures.

FAILED_COLOUR = "#c0392b"
_PALETTE = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
            "#bcbd22", "#17becf", "#d62728"]
SPLIT_COLOURS = {"preprocess": "#4c72b0", "NPU": "#dd8452", "rest": "#55a868"}


SPREAD_LABEL = "min–max across passes"


@dataclass
class Bar:
    value: Optional[float] = None
    failed: bool = False
    # The slowest and fastest pass, where there are several.
    low: Optional[float] = None
    high: Optional[float] = None


def bar_of(m: Optional[Measurement]) -> Bar:
    if m is None:
        return Bar()
    if not m.success:
        return Bar(None, failed=True)
    fps = m.pass_fps
    if len(fps) > 1 and m.fps is not None:
        return Bar(m.fps, low=min(fps), high=max(fps))
    return Bar(m.fps)


def draw_grouped_bars(ax: Axes, categories: list[str], series: list[tuple[str, list[Bar]]],
                      horizontal: bool = False) -> None:
    width = 0.8 / max(1, len(series))
    peak = max((max(b.value, b.high or 0.0) for _, bars in series for b in bars
                if b.value is not None), default=0.0)
    limit = _axis_limit(peak)
    any_failed = False
    any_spread = any(b.high is not None for _, bars in series for b in bars)
    for j, (_, bars) in enumerate(series):
        positions = [i + (j - (len(series) - 1) / 2) * width for i in range(len(categories))]
        _draw_series(ax, positions, bars, width * 0.9, series_colour(j), horizontal)
        for position, bar in zip(positions, bars):
            if bar.failed:
                _failed_marker(ax, position, width * 0.9, limit, horizontal)
                any_failed = True
            elif bar.value is None:
                _absent_marker(ax, position, limit, horizontal)
    _category_axis(ax, categories, horizontal)
    _value_axis(ax, limit, measured=peak > 0, horizontal=horizontal)
    series_handles = [Patch(color=series_colour(j), label=fmt.shown(label))
                      for j, (label, _) in enumerate(series)] if len(series) > 1 else []
    if any_spread:
        series_handles.append(Line2D([], [], color="black", marker="|" if not horizontal else "_",
                                     markersize=10, linestyle="-", linewidth=1,
                                     label=SPREAD_LABEL))
    _legend(ax, series_handles, any_failed, outside=horizontal)


def series_colour(index: int) -> str:
    return _PALETTE[index % len(_PALETTE)]


def _draw_series(ax, positions, bars, thickness, colour, horizontal) -> None:
    measured = [(p, b.value) for p, b in zip(positions, bars) if b.value is not None]
    draw = ax.barh if horizontal else ax.bar
    if not measured:
        return
    where, values = zip(*measured)
    container = draw(where, values, thickness, color=colour)
    spread = [(p, b) for p, b in zip(positions, bars) if b.value is not None and b.high is not None]
    # Clear of the error bar's cap, which stands on the bar's end.
    ax.bar_label(container, labels=[fmt.figure(v) for v in values], padding=7 if spread else 2,
                 fontsize=7)
    if spread:
        where = [p for p, _ in spread]
        values = [b.value for _, b in spread]
        errors = [[max(0.0, b.value - b.low) for _, b in spread],
                  [max(0.0, b.high - b.value) for _, b in spread]]
        if horizontal:
            ax.errorbar(values, where, xerr=errors, fmt="none", ecolor="black", elinewidth=1,
                        capsize=3)
        else:
            ax.errorbar(where, values, yerr=errors, fmt="none", ecolor="black", elinewidth=1,
                        capsize=3)


def _failed_marker(ax, position, thickness, limit, horizontal) -> None:
    style = dict(fill=False, hatch="////", edgecolor=FAILED_COLOUR, linewidth=0.6,
                 linestyle="--")
    text = dict(color=FAILED_COLOUR, ha="center", va="center", fontsize=8, fontweight="bold",
                bbox=dict(facecolor="white", edgecolor="none", pad=1))
    if horizontal:
        ax.barh(position, limit, thickness, **style)
        ax.text(limit / 2, position, "failed", **text)
    else:
        ax.bar(position, limit, thickness, **style)
        ax.text(position, limit / 2, "failed", rotation=90, **text)


def _absent_marker(ax, position, limit, horizontal) -> None:
    text = dict(color="#777777", fontsize=7, fontstyle="italic")
    if horizontal:
        ax.text(limit * 0.01, position, "not measured", ha="left", va="center", **text)
    else:
        ax.text(position, limit * 0.01, "not measured", rotation=90, ha="center", va="bottom",
                **text)


def _category_axis(ax: Axes, categories: list[str], horizontal: bool) -> None:
    ticks = list(range(len(categories)))
    categories = [fmt.shown(c) for c in categories]
    # Room for at least three groups, so one lone bar does not fill the chart.
    pad = max(0.0, (3 - len(categories)) / 2)
    low, high = -0.5 - pad, len(categories) - 0.5 + pad
    if horizontal:
        ax.set_yticks(ticks, categories)
        ax.set_ylim(high, low)  # first measurement on top
        ax.grid(axis="x", alpha=0.3)
    else:
        ax.set_xticks(ticks, categories)
        ax.set_xlim(low, high)
        ax.grid(axis="y", alpha=0.3)
    ax.set_axisbelow(True)


def _value_axis(ax: Axes, limit: float, measured: bool, horizontal: bool) -> None:
    """With nothing measured a scale would only suggest figures that do not exist."""
    (ax.set_xlim if horizontal else ax.set_ylim)(0, limit)
    if not measured:
        (ax.set_xticks if horizontal else ax.set_yticks)([])


def _legend(ax: Axes, handles: list, failed: bool, outside: bool = False) -> None:
    if failed:
        handles = handles + [Patch(fill=False, hatch="////", edgecolor=FAILED_COLOUR,
                                   label="failed: no measurement")]
    if not handles:
        return
    if outside:  # tall charts of many runs: beside the plot, never over a bar
        ax.legend(handles=handles, fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
    else:
        ax.legend(handles=handles, fontsize=8, loc="best")


def draw_latency_stacks(ax: Axes, rows: list[Measurement]) -> None:
    """Per model: preprocessing, NPU and the rest of the mean latency, stacked."""
    peak = max((_stack_top(m) for m in rows if m.success), default=0.0)
    limit = _axis_limit(peak)
    for i, m in enumerate(rows):
        if m.success:
            _stack(ax, i, m)
        else:
            _failed_marker(ax, i, 0.6, limit, horizontal=False)
    _category_axis(ax, [m.model for m in rows], horizontal=False)
    _value_axis(ax, limit, measured=peak > 0, horizontal=False)
    _legend(ax, [Patch(color=colour, label=part) for part, colour in SPLIT_COLOURS.items()],
            failed=any(not m.success for m in rows))


def _stack_top(m: Measurement) -> float:
    # Parts timed apart may add up to more than the mean, so the stack can stand taller.
    parts = (m.preprocess_ms or 0.0) + (m.npu_ms or 0.0) + (m.rest_ms or 0.0)
    return max(m.mean_ms or 0.0, parts)


def _stack(ax: Axes, position: int, m: Measurement) -> None:
    if m.rest_ms is None:
        if m.mean_ms is not None:
            ax.bar(position, m.mean_ms, 0.6, color="#999999", hatch="..", edgecolor="white")
            ax.text(position, m.mean_ms, f"{fmt.figure(m.mean_ms)} (not split)",
                    ha="center", va="bottom", fontsize=7)
        return
    bottom = 0.0
    for part, value in (("preprocess", m.preprocess_ms), ("NPU", m.npu_ms), ("rest", m.rest_ms)):
        ax.bar(position, value, 0.6, bottom=bottom, color=SPLIT_COLOURS[part])
        bottom += value
    ax.text(position, bottom, fmt.figure(m.mean_ms), ha="center", va="bottom", fontsize=7)


def _axis_limit(peak: float) -> float:
    """Room above the tallest bar for its label; finite even for absurd figures."""
    return min((peak or 1.0) * 1.2, sys.float_info.max)
