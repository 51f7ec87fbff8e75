"""How capacity results read on the report page and in capacity.md: a configuration's
title, a file's caption, and the rows' cells in the capacity program's own summary's
columns."""

from . import formatting as fmt
from .model import CapacityRow, CapacityRun


def capacity_title(capacity: CapacityRun, group: str) -> str:
    """A configuration as a reader names it, e.g. "encode 1080p h264, 30 fps per stream"."""
    title = " ".join(group.split("/")[1:] if group.startswith("capacity/") else [group])
    fps = capacity.settings.get("fps")
    if capacity.paced and fps:
        title += f", {fps} fps per stream"
    return fmt.shown(title)


# The settings that bear on each mode's rows, as the capacity program's summary lists them.
_MODE_SETTINGS = {"encode": ("codec", "resolution", "fps", "seconds", "max_streams"),
                  "decode": ("codec", "resolution", "fps", "seconds", "max_streams"),
                  "camera": ("model", "resolution", "fps", "seconds", "max_streams"),
                  "npu": ("model", "seconds")}
_SETTING_TEXTS = {"fps": "{} fps per stream", "seconds": "{} s measured per configuration",
                  "max_streams": "N up to {}"}
_NOT_SETTINGS = ("program", "mode", "output_dir", "model_dir", "interrupted")


def capacity_caption(capacity: CapacityRun) -> str:
    """Where and when a capacity file's rows were measured, and with which settings."""
    keys = _MODE_SETTINGS.get(capacity.mode,
                              [key for key in capacity.settings if key not in _NOT_SETTINGS])
    settings = ", ".join(_setting(key, capacity.settings[key]) for key in keys
                         if capacity.settings.get(key))
    return (f"{capacity.file.name}: run of {capacity.date or 'an unknown date'} on "
            f"{capacity.host_name or 'an unknown host'}; rows in the order tried. "
            f"Settings: {settings or 'not recorded'}.")


def _setting(key: str, value: str) -> str:
    return _SETTING_TEXTS[key].format(value) if key in _SETTING_TEXTS else f"{key} {value}"


def capacity_verdict(row: CapacityRow, paced: bool) -> str:
    if not row.success:
        return f"FAILED: {row.error}"
    if not paced:
        return "OK"
    return {True: "sustained", False: "missed deadlines", None: "not recorded"}[row.sustained]


def capacity_cells(capacity: CapacityRun, row: CapacityRow) -> list[str]:
    """A row's cells in the capacity program's own summary's columns."""
    if capacity.paced:
        return [str(row.n), fmt.figure(row.fps), fmt.figure(row.slowest_fps),
                f"{fmt.figure(row.missed)} / {fmt.figure(row.frames)}", fmt.figure(row.mean_ms),
                fmt.figure(row.p95_ms)]
    per_context = row.fps / row.n if row.fps is not None and row.n > 0 else None
    return [str(row.n), row.cores or fmt.ABSENT, fmt.figure(row.fps), fmt.figure(per_context),
            fmt.figure(row.slowest_fps), fmt.figure(row.mean_ms), fmt.figure(row.p95_ms)]


def capacity_headers(capacity: CapacityRun) -> list[str]:
    if capacity.paced:
        return ["N", "Aggregate FPS", "Slowest FPS", "Missed / due", "Mean (ms)", "P95 (ms)",
                "Verdict"]
    return ["Contexts", "Cores", "Inferences/s", "Per context FPS", "Slowest context FPS",
            "Mean (ms)", "P95 (ms)", "Status"]


def capacity_numeric(capacity: CapacityRun) -> list[int]:
    """The columns of figures, right-aligned."""
    return [i for i, header in enumerate(capacity_headers(capacity))
            if header not in ("Cores", "Verdict", "Status")]
