"""What the tool knows about a run, whichever files it was read from, and the names that
tell runs apart on pages and in the fleet CSV's board column."""

from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

from .formatting import shown

KINDS = ("encode", "decode", "infer")
# Above any FPS, latency or stream size a run can produce; larger values mean a corrupt file.
MAX_FIGURE = 1e15


@dataclass
class Pass:
    """One repetition of a measurement, as its own entry of the result file."""
    fps: Optional[float]
    mean_ms: Optional[float] = None
    # Measured frames; None where the file does not tell (a CSV row).
    frames: Optional[float] = None


@dataclass
class Measurement:
    name: str
    kind: str
    success: bool
    resolution: str = ""
    codec: str = ""
    model: str = ""
    partial: bool = False
    error: str = ""
    # Figures are None when the row failed or the file does not carry them, so a
    # failed row can never pass for a measured zero.
    fps: Optional[float] = None
    mean_ms: Optional[float] = None
    p95_ms: Optional[float] = None
    cpu_ms: Optional[float] = None
    preprocess_ms: Optional[float] = None
    npu_ms: Optional[float] = None
    bitrate_bps: Optional[float] = None
    encoded_bytes: Optional[float] = None
    decoded_frames: Optional[float] = None
    expected_frames: Optional[float] = None
    # Mean time of rknn_run alone per inference: what the vendor's published figures time.
    npu_run_ms: Optional[float] = None
    # Where the P95 over all frames is not in the files (parts pooled here, each with only its
    # own P95), the lowest and highest of the parts' P95s: the P95 over all their frames lies
    # between them. p95_ms is then None, so that no guess passes for a measured figure.
    p95_range: Optional[tuple[float, float]] = None
    # Every repetition this measurement pools, from one or several result folders.
    passes: list[Pass] = field(default_factory=list)

    @property
    def subject(self) -> str:
        return self.model if self.kind == "infer" else self.resolution

    @property
    def pass_fps(self) -> list[float]:
        """The FPS of every pass, when every pass has one: the samples of the statistics."""
        values = [p.fps for p in self.passes]
        return [v for v in values if v is not None] if None not in values else []

    @property
    def rest_ms(self) -> Optional[float]:
        """Latency outside preprocessing and the NPU (post-processing, copies)."""
        if None in (self.mean_ms, self.preprocess_ms, self.npu_ms):
            return None
        return max(0.0, self.mean_ms - self.preprocess_ms - self.npu_ms)


@dataclass
class CpuPolicy:
    policy: str
    cpus: str = ""
    governor: Optional[str] = None
    cur_khz: Optional[float] = None
    min_khz: Optional[float] = None
    max_khz: Optional[float] = None
    hw_max_khz: Optional[float] = None


@dataclass
class DevfreqDevice:
    name: str
    governor: Optional[str] = None
    cur_hz: Optional[float] = None
    min_hz: Optional[float] = None
    max_hz: Optional[float] = None
    hw_max_hz: Optional[float] = None


@dataclass
class ThermalZone:
    zone: str
    type: Optional[str] = None
    temp_mc: Optional[float] = None
    passive_trip_mc: Optional[float] = None


@dataclass
class Library:
    name: str
    version: Optional[str] = None
    path: Optional[str] = None
    build_id: Optional[str] = None
    emulation: Optional[bool] = None


@dataclass
class SystemState:
    board_model: Optional[str] = None
    compatible: list[str] = field(default_factory=list)
    kernel: Optional[str] = None
    os: Optional[str] = None
    memory_total_kb: Optional[float] = None
    memory_available_kb: Optional[float] = None
    cpufreq: list[CpuPolicy] = field(default_factory=list)
    devfreq: list[DevfreqDevice] = field(default_factory=list)
    thermal: list[ThermalZone] = field(default_factory=list)
    libraries: list[Library] = field(default_factory=list)
    npu_runtime: Optional[str] = None
    npu_driver: Optional[str] = None


@dataclass
class IdleCheck:
    """The share of CPU time other processes used just before the first measurement."""
    seconds: Optional[float] = None
    other_cpu_percent: Optional[float] = None
    busiest_pid: Optional[float] = None
    busiest_name: Optional[str] = None
    busiest_cpu_percent: Optional[float] = None


# Above this share of the CPU used by others, a board was busy and its figures suspect.
BUSY_PERCENT = 10.0


# A reading of clocks and temperatures: group ("cpufreq_khz", "devfreq_hz",
# "thermal_mc") -> node name -> value (None when it could not be read).
Sample = dict[str, dict[str, Optional[float]]]


@dataclass
class CapacityRow:
    """One configuration that rk3576-bench-capacity measured: N streams of a workload, or N
    NPU contexts on a choice of cores."""
    name: str
    # The configuration the row belongs to: its name without N (and the cores), e.g.
    # capacity/encode/1080p/h264 or capacity/npu/yolov8n.
    group: str
    n: int
    cores: str = ""  # npu rows: auto, 0, 1, 0+1 or round-robin
    success: bool = True
    error: str = ""
    # Figures are None when the row failed, as for a Measurement.
    fps: Optional[float] = None  # aggregate FPS of the N streams, or inferences/s
    slowest_fps: Optional[float] = None
    mean_ms: Optional[float] = None
    p95_ms: Optional[float] = None
    frames: Optional[float] = None
    missed: Optional[float] = None
    sustained: Optional[bool] = None


@dataclass
class SoakInterval:
    """One interval of a soak: what the workload did in it, and what was read at its end."""
    index: int
    start_s: float
    end_s: float
    items: Optional[float] = None
    missed: Optional[float] = None
    rate: Optional[float] = None  # items/s
    mean_ms: Optional[float] = None
    p95_ms: Optional[float] = None
    # cpufreq_khz, devfreq_hz and thermal_mc, as in the main run's samples.
    readings: Sample = field(default_factory=dict)
    rss_kb: Optional[float] = None
    cma_free_kb: Optional[float] = None
    # Sensor -> (mean, peak) watts; empty on a board without power sensors.
    power_w: dict[str, tuple[Optional[float], Optional[float]]] = field(default_factory=dict)


@dataclass
class HottestReading:
    zone: str
    type: Optional[str] = None
    temp_mc: Optional[float] = None
    at_s: Optional[float] = None


@dataclass
class ClockDrop:
    """The first time a clock read below its value at the start of the soak."""
    clock: str
    kind: str  # cpufreq or devfreq
    unit: str  # kHz or Hz
    interval: Optional[int] = None
    at_s: Optional[float] = None
    start: Optional[float] = None
    value: Optional[float] = None


@dataclass
class Soak:
    """What a soak kept up over its whole length, and its intervals."""
    measured_s: Optional[float] = None
    # The length of the first and the last window whose rates the ratio compares.
    window_s: Optional[float] = None
    first_window_rate: Optional[float] = None
    last_window_rate: Optional[float] = None
    throughput_ratio: Optional[float] = None
    hottest: Optional[HottestReading] = None
    first_clock_drop: Optional[ClockDrop] = None
    rss_start_kb: Optional[float] = None
    rss_end_kb: Optional[float] = None
    rss_growth_pct: Optional[float] = None
    missed_per_minute: Optional[float] = None
    power_sensors: list[str] = field(default_factory=list)
    energy_j: Optional[float] = None
    energy_per_item_mj: Optional[float] = None
    intervals: list[SoakInterval] = field(default_factory=list)
    # Thermal zone -> its type, from the soak file's board state.
    zone_types: dict[str, str] = field(default_factory=dict)

    def zone_label(self, zone: str) -> str:
        """A zone as a reader knows it: by its type where that is known."""
        kind = self.zone_types.get(zone)
        return f"{kind} ({zone})" if kind else zone

    def nodes(self, group: str) -> list[str]:
        """Every clock or zone of a group read in any interval, in the order first read."""
        return list(dict.fromkeys(node for i in self.intervals
                                  for node in i.readings.get(group, {})))

    @property
    def sensors(self) -> list[str]:
        return list(dict.fromkeys(self.power_sensors + [sensor for i in self.intervals
                                                        for sensor in i.power_w]))

    @property
    def has_readings(self) -> bool:
        return any(value is not None for i in self.intervals
                   for group in i.readings.values() for value in group.values())


@dataclass
class CapacityRun:
    """One capacity_<mode>.json: the answers the capacity program drew and its rows."""
    file: Path
    mode: str  # encode, decode, camera or npu
    host_name: str = ""
    date: str = ""
    platform: str = ""
    settings: dict[str, str] = field(default_factory=dict)
    answers: list[str] = field(default_factory=list)
    warnings: list[str] = field(default_factory=list)
    interrupted: bool = False
    rows: list[CapacityRow] = field(default_factory=list)
    # The soak mode's figures and intervals; its one row is the whole soak.
    soak: Optional[Soak] = None

    @property
    def paced(self) -> bool:
        """Stream modes feed each instance at a frame rate; npu runs its contexts flat out."""
        return self.mode != "npu"

    def groups(self) -> dict[str, list[CapacityRow]]:
        """The rows of each configuration, in the order the program tried them."""
        groups: dict[str, list[CapacityRow]] = {}
        for row in self.rows:
            groups.setdefault(row.group, []).append(row)
        return groups


@dataclass
class Run:
    folder: Path
    # "json" or "csv" for a main run, "capacity" for a folder of capacity results alone.
    source: str
    host_name: str = ""
    date: str = ""
    platform: str = ""
    settings: dict[str, str] = field(default_factory=dict)
    system: Optional[SystemState] = None
    warnings: list[str] = field(default_factory=list)
    idle_check: Optional[IdleCheck] = None
    # context.library_build_type: "release" or "debug".
    build_type: Optional[str] = None
    # Every folder whose passes this run pools; the first is `folder`.
    folders: list[Path] = field(default_factory=list)
    measurements: list[Measurement] = field(default_factory=list)
    # (when, sample): "start", each measurement's name, "end".
    samples: list[tuple[str, Sample]] = field(default_factory=list)
    # What this run's files could not tell, said on the pages and on stderr.
    notes: list[str] = field(default_factory=list)
    # The folder's capacity results (capacity_<mode>.json), beside or instead of a main run.
    capacity: list[CapacityRun] = field(default_factory=list)

    @property
    def read_from(self) -> str:
        """The files the run's board state and figures were read from, as a reader names them."""
        if self.source == "capacity":
            return ", ".join(shown(c.file.name) for c in self.capacity)
        return "benchmark_results.json" if self.source == "json" else "CSV files"

    @property
    def capacity_searches(self) -> list[CapacityRun]:
        """The capacity files that tried N after N, as opposed to a soak's one N held long."""
        return [c for c in self.capacity if c.soak is None]

    @property
    def soaks(self) -> list[CapacityRun]:
        return [c for c in self.capacity if c.soak is not None]

    def of_kind(self, kind: str) -> list[Measurement]:
        return [m for m in self.measurements if m.kind == kind]

    def find(self, name: str) -> Optional[Measurement]:
        return next((m for m in self.measurements if m.name == name), None)

    @property
    def has_clock_readings(self) -> bool:
        """Whether any clock or temperature was read: without one, a quiet run proves nothing."""
        if any(value is not None for _, sample in self.samples
               for group in sample.values() for value in group.values()):
            return True
        if any(c.soak.has_readings for c in self.soaks):
            return True
        system = self.system
        if system is None:
            return False
        return (any(p.cur_khz is not None or p.max_khz is not None for p in system.cpufreq)
                or any(d.cur_hz is not None or d.max_hz is not None for d in system.devfreq)
                or any(z.temp_mc is not None for z in system.thermal))


def run_labels(runs: list[Run]) -> list[str]:
    """The host name where it is recorded and unique among the runs; else the folder's
    name; where that is shared too, the folder's path; a folder given twice is numbered."""
    fallbacks: list[Callable[[Run], str]] = [lambda run: shown(run.folder.name),
                                             lambda run: shown(run.folder)]
    labels = [run.host_name.strip() or shown(run.folder.name) for run in runs]
    for fallback in fallbacks:
        counts = Counter(labels)
        labels = [fallback(run) if counts[label] > 1 else label
                  for run, label in zip(runs, labels)]
    seen: Counter = Counter()
    numbered = []
    for label in labels:
        seen[label] += 1
        numbered.append(label if seen[label] == 1 else f"{label} ({seen[label]})")
    return numbered
