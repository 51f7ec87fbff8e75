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


def percent(fraction: Optional[float]) -> str:
    return NOT_MEASURED if fraction is None else f"{fraction * 100:.1f}%"


def idle_check(check) -> str:
    """The idle check before the first measurement, in one line."""
    share = "an unknown share" if check.other_cpu_percent is None else \
        f"{check.other_cpu_percent:.1f}%"
    seconds = "" if check.seconds is None else f" over {check.seconds:g} s"
    line = f"other processes used {share} of the CPU time{seconds} before the first measurement"
    if check.busiest_name is not None or check.busiest_pid is not None:
        pid = "" if check.busiest_pid is None else f"pid {check.busiest_pid:.0f}"
        cpu = "" if check.busiest_cpu_percent is None else f"{check.busiest_cpu_percent:.1f}%"
        detail = ", ".join(part for part in (pid, cpu) if part)
        line += f"; busiest: {check.busiest_name or 'unnamed'}" + (f" ({detail})" if detail else "")
    return line
