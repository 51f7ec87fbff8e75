"""How figures read on pages and in Markdown; CSV files keep full precision."""

from typing import Optional

ABSENT = "absent"
NOT_MEASURED = "—"


def figure(value: Optional[float]) -> str:
    """Three or four significant digits: FPS and latencies span 0.1 to several hundred."""
    if value is None:
        return NOT_MEASURED
    if abs(value) >= 1000:
        return f"{value:.0f}"
    return f"{value:.4g}"


def ratio(value: Optional[float]) -> str:
    return NOT_MEASURED if value is None else f"{value:.2f}×"


def mhz_from_khz(value: Optional[float]) -> str:
    return ABSENT if value is None else f"{value / 1e3:g} MHz"


def mhz_from_hz(value: Optional[float]) -> str:
    return ABSENT if value is None else f"{value / 1e6:g} MHz"


def celsius(millidegrees: Optional[float]) -> str:
    return ABSENT if millidegrees is None else f"{millidegrees / 1000:.1f} °C"


def memory_kb(value: Optional[float]) -> str:
    return ABSENT if value is None else f"{value / 1024 / 1024:.2f} GiB"


def megabytes(value: Optional[float]) -> str:
    return NOT_MEASURED if value is None else f"{value / 1e6:.2f}"


def megabits(value: Optional[float]) -> str:
    return NOT_MEASURED if value is None else f"{value / 1e6:g}"


def text(value: Optional[str]) -> str:
    return ABSENT if value is None else value
