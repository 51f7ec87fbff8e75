"""The charts of one run and of runs side by side, written as PNG and SVG."""

from dataclasses import dataclass
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

from matplotlib.figure import Figure  # noqa: E402  (the backend is chosen first)

from .bar_drawing import bar_of, draw_grouped_bars, draw_latency_stacks  # noqa: E402
from .comparison import ComparisonRow  # noqa: E402
from .inline_svg import inline_svg  # noqa: E402
from .model import KINDS, Measurement, Run  # noqa: E402

# Same drawing, same file: no random ids and no time stamp in the outputs.
_RC = {"svg.hashsalt": "rk3576-bench-report", "font.size": 9, "axes.titlesize": 11}
_KIND_TITLES = {"encode": "Encode", "decode": "Decode", "infer": "Inference"}


@dataclass
class Chart:
    stem: str
    title: str
    svg: str  # ready to be placed inside an HTML page


def report_charts(run: Run, out_dir: Path) -> list[Chart]:
    charts = []
    encodes, decodes, infers = run.of_kind("encode"), run.of_kind("decode"), run.of_kind("infer")
    if encodes:
        charts.append(_fps_by_resolution(encodes, "encode_fps", "Encode FPS by resolution",
                                         out_dir))
    if decodes:
        charts.append(_fps_by_resolution(decodes, "decode_fps", "MJPEG decode FPS by resolution",
                                         out_dir))
    if infers:
        charts.append(_inference_fps(infers, out_dir))
        charts.append(_latency_split(infers, out_dir))
    return charts


def comparison_charts(rows: list[ComparisonRow], labels: list[str], out_dir: Path) -> list[Chart]:
    charts = []
    for kind in KINDS:
        of_kind = [row for row in rows if row.kind == kind]
        if not of_kind:
            continue
        categories = [row.name.split("/", 1)[-1] for row in of_kind]
        series = [(label, [bar_of(row.measurements[i]) for row in of_kind])
                  for i, label in enumerate(labels)]
        height = 1.2 + 0.2 * len(categories) * (len(labels) + 1)
        with matplotlib.rc_context(_RC):
            fig = Figure(figsize=(8, max(2.6, height)), layout="constrained")
            ax = fig.add_subplot()
            draw_grouped_bars(ax, categories, series, horizontal=True)
            ax.set_xlabel("FPS (longer is faster)")
            ax.set_title(f"{_KIND_TITLES[kind]} FPS, runs side by side")
            charts.append(_save(fig, out_dir, f"compare_{kind}_fps", ax.get_title()))
    return charts


def _fps_by_resolution(rows: list[Measurement], stem: str, title: str, out_dir: Path) -> Chart:
    resolutions = _in_order(m.resolution for m in rows)
    codecs = _in_order(m.codec for m in rows)
    found = {(m.resolution, m.codec): m for m in rows}
    series = [(codec, [bar_of(found.get((res, codec))) for res in resolutions]) for codec in codecs]
    return _vertical_chart(resolutions, series, stem, title, "FPS", out_dir)


def _inference_fps(rows: list[Measurement], out_dir: Path) -> Chart:
    series = [("FPS", [bar_of(m) for m in rows])]
    return _vertical_chart([m.model for m in rows], series, "inference_fps",
                           "Inference FPS per model", "FPS", out_dir)


def _vertical_chart(categories, series, stem, title, value_label, out_dir) -> Chart:
    width = max(6.4, 1.6 + 0.55 * len(categories) * (len(series) + 1))
    with matplotlib.rc_context(_RC):
        fig = Figure(figsize=(min(width, 14), 3.8), layout="constrained")
        ax = fig.add_subplot()
        draw_grouped_bars(ax, categories, series)
        ax.set_ylabel(value_label)
        ax.set_title(title)
        return _save(fig, out_dir, stem, title)


def _latency_split(rows: list[Measurement], out_dir: Path) -> Chart:
    with matplotlib.rc_context(_RC):
        fig = Figure(figsize=(max(6.4, 1.6 + 1.1 * len(rows)), 3.8), layout="constrained")
        ax = fig.add_subplot()
        draw_latency_stacks(ax, rows)
        ax.set_ylabel("mean latency (ms)")
        ax.set_title("Inference latency: preprocessing, NPU and the rest")
        return _save(fig, out_dir, "inference_latency", ax.get_title())


def _save(fig: Figure, out_dir: Path, stem: str, title: str) -> Chart:
    fig.savefig(out_dir / f"{stem}.png", dpi=150, metadata={"Software": None})
    svg_path = out_dir / f"{stem}.svg"
    fig.savefig(svg_path, metadata={"Date": None})
    return Chart(stem, title, inline_svg(svg_path.read_text(encoding="utf-8"), stem))


def _in_order(values) -> list[str]:
    return list(dict.fromkeys(values))
