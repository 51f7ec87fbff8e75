"""How figures read on pages and in Markdown; CSV files keep full precision."""

import re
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


def p95(value: Optional[float], bounds: Optional[tuple[float, float]] = None) -> str:
    """A P95 the files give, or the range of the pooled parts' P95s where they give none."""
    if value is None and bounds is not None:
        return f"{figure(bounds[0])}–{figure(bounds[1])}"
    return figure(value)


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


_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def shown(value: object) -> str:
    """Text that every UTF-8 page, table, chart and terminal takes, from any name or field.

    A folder name whose bytes are not UTF-8 reaches Python as lone surrogates
    U+DC80..U+DCFF (os.fsdecode's surrogateescape), which no UTF-8 file can hold:
    each shows as the byte it stands for, \\xNN. Any other lone surrogate (a JSON
    \\ud800 escape) shows as \\uXXXX. Everything else is left as it is.
    """
    return _LONE_SURROGATE.sub(_escaped_surrogate, str(value))


def _escaped_surrogate(match: "re.Match[str]") -> str:
    code = ord(match.group())
    return f"\\x{code - 0xDC00:02x}" if 0xDC80 <= code <= 0xDCFF else f"\\u{code:04x}"
