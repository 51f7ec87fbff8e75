"""Hand-made result folders: a result file with failed rows and nulls, and CSV-only folders."""

import copy
import json
import math
import statistics
from pathlib import Path


def sample(npu_hz=300000000, temp=46250):
    return {"cpufreq_khz": {"policy0": 1416000}, "devfreq_hz": {"27700000.npu": npu_hz},
            "thermal_mc": {"thermal_zone0": temp}}


def entry(name, fps, mean_ms, **extra):
    data = {"name": name, "run_name": name, "run_type": "iteration", "iterations": 5,
            "real_time": mean_ms, "cpu_time": mean_ms / 2, "time_unit": "ms",
            "items_per_second": fps, "samples_after": sample(), "p95_ms": mean_ms * 1.2}
    data.update(extra)
    return data


def failed(name, error, **extra):
    data = {"name": name, "error_occurred": True, "error_message": error, "iterations": 0,
            "real_time": 0.0, "cpu_time": 0.0, "time_unit": "ms", "items_per_second": 0.0,
            "samples_after": None, "p95_ms": 0.0}
    data.update(extra)
    return data


RESULT = {
    "context": {
        "date": "2025-01-02T03:04:05+00:00", "host_name": "rk3576-a", "num_cpus": 8,
        "rk3576_bench": {
            "schema_version": 1, "platform": "vendor",
            "settings": {"output_dir": "/data/out", "resolutions": ["720p"], "fps": 30,
                         "codec_frames": 5, "detail_info": False},
            "system": {
                "board_model": None, "compatible": [], "kernel": "Linux 6.1.75", "os": None,
                "cpufreq": [{"policy": "policy0", "cpus": "0 1 2 3", "governor": None,
                             "cur_khz": 1416000, "min_khz": None, "max_khz": 2208000,
                             "hw_max_khz": None}],
                "devfreq": [{"name": "27700000.npu", "governor": "rknpu_ondemand",
                             "cur_hz": 300000000, "min_hz": None, "max_hz": 950000000,
                             "hw_max_hz": 950000000}],
                "thermal": [{"zone": "thermal_zone0", "type": None, "temp_mc": None,
                             "passive_trip_mc": None}],
                "memory": {"total_kb": None, "available_kb": None},
                "libraries": [{"name": "librknnrt", "version": "2.3.0", "path": None,
                               "build_id": "00aa11", "emulation": False}],
                "npu": {"runtime": "2.3.0 (c949ad889d@2024-11-07T11:35:33)", "driver": None}},
            "sample_at_start": sample(), "sample_at_end": None,
            "warnings": ["Figures may be throttled: <script>alert(1)</script> after "
                         "infer/yolov8n"]}},
    "benchmarks": [
        entry("encode/720p/h264", 120.0, 8.0, encoded_bytes=50000, bitrate_bps=4000000),
        failed("encode/720p/h265", "MppEncoder::Open failed <b>bold</b>", bitrate_bps=4000000),
        entry("decode/720p/mjpg", 400.0, 2.5, decoded_frames=4, expected_decoded_frames=5,
              decode_partial=True, partial_message="decoded 4 of 5 frames"),
        entry("infer/yolov8n", 50.0, 20.0, preprocess_avg_ms=4.0, npu_avg_ms=12.0),
        # Preprocessing and NPU times measured apart may add up to more than the mean.
        entry("infer/yolov8s", 20.0, 10.0, preprocess_avg_ms=4.0, npu_avg_ms=7.0, cpu_time=None),
        failed("infer/yolov8m", "rknn_init failed, ret=-6"),
    ],
}


def result_document(**context_changes) -> dict:
    document = copy.deepcopy(RESULT)
    document["context"].update(context_changes)
    return document


def write_result(folder: Path, document=None) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    text = document if isinstance(document, str) else json.dumps(document or RESULT)
    (folder / "benchmark_results.json").write_text(text)
    return folder


VIDEO_CSV = """\
type,resolution,width,height,codec_name,bitrate_bps,encode_success,encode_fps,encode_avg_ms,encode_p95_ms,decode_success,decode_partial,decoded_frames,expected_decoded_frames,decode_fps,decode_avg_ms,decode_p95_ms,encoded_bytes,encode_error,decode_error
encode,720p,1280,720,mjpg,20000000,true,350.448,2.6709,6.104,false,false,0,0,0,0,0,4495160,,
encode,720p,1280,720,h264,4000000,false,0,0,0,false,false,0,0,0,0,0,0,"MppEncoder::Open failed, ret=-1",
decode,720p,1280,720,mjpg,20000000,false,0,0,0,true,false,5,5,480.5,2.08,2.3,0,,
"""

INFERENCE_CSV = """\
model_name,model_path,success,infer_fps,infer_avg_ms,infer_p95_ms,preprocess_avg_ms,npu_avg_ms,error
yolov8n,/model/yolov8n_rk3576.rknn,true,60.5,16.5,18.0,3.0,11.0,
"""

SUMMARY_MD = """\
# RK3576 Benchmark Summary

- generated_at: 2024-06-01 10:00:00
- target_fps: 30
- codec_frames: warmup 20 + measured 120

## Video Encode Benchmark (YUV420 -> MJPG / H264 / H265)
"""


def write_csv_run(folder: Path, video=VIDEO_CSV, inference=INFERENCE_CSV,
                  summary=SUMMARY_MD) -> Path:
    """An older run's folder: the CSV files and the summary, no result file."""
    folder.mkdir(parents=True, exist_ok=True)
    for name, text in (("video_codec_benchmark.csv", video),
                       ("yolov8_inference_benchmark.csv", inference),
                       ("benchmark_summary.md", summary)):
        if text is not None:
            (folder / name).write_text(text)
    return folder


def passes(name, fps_values, frames=5, pooled=True, p95_ms=None, **extra):
    """One measurement's entries as a run with repetitions writes them: a pass each, then the
    mean, median, stddev and cv aggregates, whose figures a reader must not count again, and
    the row's pooled entry (older files have none: pooled=False). `p95_ms` is the pooled P95,
    by default the highest pass's."""
    count = len(fps_values)
    entries = [entry(name, fps, 1000.0 / fps, iterations=frames, repetitions=count,
                     repetition_index=i, **extra) for i, fps in enumerate(fps_values)]
    if count < 2:
        return entries
    times = [1000.0 / fps for fps in fps_values]
    mean = statistics.fmean(times)
    figures = {"mean": mean, "median": statistics.median(times),
               "stddev": statistics.stdev(times), "cv": statistics.stdev(times) / mean}
    for aggregate, value in figures.items():
        entries.append({"name": f"{name}_{aggregate}", "run_name": name, "run_type": "aggregate",
                        "repetitions": count, "threads": 1, "aggregate_name": aggregate,
                        "aggregate_unit": "percentage" if aggregate == "cv" else "time",
                        "iterations": count, "real_time": value, "cpu_time": value,
                        "time_unit": "ms", "items_per_second": 1000.0 / value})
    entries[-1]["noisy"] = figures["cv"] > 0.05
    if pooled:
        entries.append(pooled_entry(name, entries[:count], p95_ms))
    return entries


def pooled_entry(name, pass_entries, p95_ms=None):
    """The row's figures as the program pools them: over all frames of all passes, sizes and
    frame counts totalled."""
    frames = sum(e["iterations"] for e in pass_entries)
    seconds = sum(e["iterations"] / e["items_per_second"] for e in pass_entries)

    def mean_of(key):
        return sum(e[key] * e["iterations"] for e in pass_entries) / frames

    data = {"name": f"{name}_pooled", "run_name": name, "run_type": "aggregate",
            "repetitions": len(pass_entries), "threads": 1, "aggregate_name": "pooled",
            "aggregate_unit": "time", "iterations": frames, "real_time": mean_of("real_time"),
            "cpu_time": mean_of("cpu_time"), "time_unit": "ms",
            "items_per_second": frames / seconds,
            "p95_ms": p95_ms if p95_ms is not None else max(e["p95_ms"] for e in pass_entries)}
    first = pass_entries[0]
    for key in ("encoded_bytes", "decoded_frames", "expected_decoded_frames"):
        if key in first:
            data[key] = sum(e[key] for e in pass_entries)
    for key in ("preprocess_avg_ms", "npu_avg_ms", "npu_run_avg_ms"):
        if key in first:
            data[key] = mean_of(key)
    for key in ("bitrate_bps", "model_path", "decode_partial", "partial_message"):
        if key in first:
            data[key] = first[key]
    return data


def repeated_result(rows: dict, pooled=True, **context_changes) -> dict:
    """A result file of the given measurements, name -> the FPS of each pass, with the
    repetitions in its settings where it pools its rows as the program does today."""
    document = result_document(**context_changes)
    document["benchmarks"] = [e for name, fps_values in rows.items()
                              for e in passes(name, fps_values, pooled=pooled)]
    if pooled:
        document["context"]["rk3576_bench"]["settings"]["repetitions"] = max(
            map(len, rows.values()))
    return document


def without_readings(document: dict) -> dict:
    """As a machine that exposes no clocks or temperatures records itself."""
    bench = document["context"]["rk3576_bench"]
    bench["system"].update(cpufreq=[], devfreq=[], thermal=[])
    empty = {"cpufreq_khz": {}, "devfreq_hz": {}, "thermal_mc": {}}
    bench["sample_at_start"] = bench["sample_at_end"] = empty
    bench["warnings"] = []
    for e in document["benchmarks"]:
        if e.get("samples_after"):
            e["samples_after"] = empty
    return document


# rk3576-bench-capacity's result files, capacity_<mode>.json: the main program's layout,
# one entry per configuration, the answers under context.rk3576_bench.answers.

def capacity_entry(name, threads, fps, mean_ms, frames, missed=0, sustained=True, **extra):
    data = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
            "repetition_index": 0, "threads": threads, "iterations": frames - missed,
            "real_time": mean_ms, "cpu_time": mean_ms, "time_unit": "ms",
            "items_per_second": fps, "samples_after": sample(), "p95_ms": mean_ms * 1.5,
            "slowest_fps": fps / threads, "frames": frames, "missed": missed,
            "sustained": sustained}
    data.update(extra)
    return data


def capacity_failed(name, threads, error, frames=0, **extra):
    data = capacity_entry(name, threads, 0.0, 0.0, frames, missed=frames, sustained=False,
                          error_occurred=True, error_message=error, **extra)
    data["slowest_fps"] = 0.0
    return data


def capacity_document(mode, answers, entries, **settings) -> dict:
    """A capacity file on the main run's board (RESULT's context), with the capacity
    program's settings."""
    document = result_document()
    bench = document["context"]["rk3576_bench"]
    bench["settings"] = {"program": "rk3576-bench-capacity", "mode": mode, "codec": "h264",
                         "resolution": "720p", "model": "yolov8n", "fps": 30, "seconds": 0.5,
                         "max_streams": 4, "output_dir": "/data/out", "model_dir": "",
                         "interrupted": False, **settings}
    bench["warnings"] = []
    bench["answers"] = answers
    document["benchmarks"] = entries
    return document


ENCODE_ANSWER = "H.264 720p30 encode: 3 streams"
# N doubles to 4, which misses deadlines, then the search bisects to 3.
ENCODE_CAPACITY = capacity_document("encode", [ENCODE_ANSWER], [
    capacity_entry("capacity/encode/720p/h264/streams:1", 1, 30.0, 6.3, 15),
    capacity_entry("capacity/encode/720p/h264/streams:2", 2, 60.0, 7.7, 30),
    capacity_entry("capacity/encode/720p/h264/streams:4", 4, 113.0, 13.9, 60, missed=3,
                   sustained=False),
    capacity_entry("capacity/encode/720p/h264/streams:3", 3, 90.0, 10.3, 45),
])

NPU_ANSWER = "yolov8n: 182.3 inferences/s with 2 contexts on cores 0 and 1"
NPU_CAPACITY = capacity_document("npu", [NPU_ANSWER], [
    capacity_entry(f"capacity/npu/yolov8n/contexts:{n}/cores:{cores}", n, fps, 1000 * n / fps,
                   int(fps / 2), cores=cores)
    for n, cores, fps in [(1, "auto", 95.0), (1, "0", 96.0), (1, "1", 95.5), (1, "0+1", 120.0),
                          (2, "auto", 150.0), (2, "round-robin", 182.3), (3, "auto", 160.0),
                          (3, "round-robin", 175.0)]
] + [capacity_failed("capacity/npu/yolov8n/contexts:4/cores:auto", 4,
                     "rknn_dup_context returned -1", cores="auto"),
     capacity_entry("capacity/npu/yolov8n/contexts:4/cores:round-robin", 4, 178.0, 22.5, 89,
                    cores="round-robin")], max_streams=16)


def write_capacity(folder: Path, document, name=None) -> Path:
    """`document` as capacity_<mode>.json in `folder` (or under `name`)."""
    folder.mkdir(parents=True, exist_ok=True)
    mode = document["context"]["rk3576_bench"]["settings"]["mode"]
    (folder / (name or f"capacity_{mode}.json")).write_text(json.dumps(document))
    return folder


# The soak mode's file, capacity_soak.json: one entry, the whole soak, with the soak's figures
# and its intervals.

SOAK_ANSWER = "camera 1080p yolov8n, 1 stream: 30 frames/s held for 600 s (0.98× at the end)"
POWER_SENSOR = "ina226 vdd_npu $W$"
SOAK_ZONES = [{"zone": "thermal_zone0", "type": "soc-thermal", "temp_mc": 45000,
               "passive_trip_mc": 85000},
              {"zone": "thermal_zone1", "type": None, "temp_mc": 44000, "passive_trip_mc": None}]


def soak_interval(index, start, end, drop_at=None, sensors=(), zones=True):
    """A steady camera stream of 30 frames/s that warms by 0.04 °C a second; policy4 reads
    1800 MHz instead of 2208 from `drop_at` on."""
    items = round(30 * (end - start))
    interval = {"index": index, "start_s": start, "end_s": end, "items": items, "missed": 0,
                "rate": items / (end - start), "mean_ms": 12.5, "p95_ms": 14.1,
                "cpufreq_khz": {"policy0": 1800000,
                                "policy4": 1800000 if drop_at and end >= drop_at else 2208000},
                "devfreq_hz": {"27700000.npu": 1000000000, "dmc": 2112000000},
                "thermal_mc": {"thermal_zone0": round(45000 + 40 * end),
                               "thermal_zone1": 44000} if zones else {},
                "rss_kb": 51234 + round(end / 10), "cma_free_kb": 120000}
    if sensors:
        interval["power_w"] = {sensor: {"mean": 3.2, "peak": 3.9} for sensor in sensors}
    return interval


def soak_document(measured=600.0, step=1.0, sensors=(POWER_SENSOR,), drop_at=185.0,
                  zones=True, asked=600, interrupted=False, **entry_changes) -> dict:
    count = math.ceil(measured / step)
    intervals = [soak_interval(i + 1, i * step, min((i + 1) * step, measured), drop_at, sensors,
                               zones) for i in range(count)]
    drop = next((i for i in intervals if drop_at and i["end_s"] >= drop_at), None)
    window = min(60.0, measured / 2)
    figures = {
        "measured_s": measured, "window_s": window, "first_window_rate": 30.0,
        "last_window_rate": 29.4, "throughput_ratio": 0.98 if measured >= 120 else None,
        "hottest": {"zone": "thermal_zone0", "type": "soc-thermal", "temp_mc": 71250,
                    "at_s": 545.0} if zones else None,
        "first_clock_drop": {"interval": drop["index"], "at_s": drop["end_s"],
                             "clock": "policy4", "kind": "cpufreq", "start": 2208000,
                             "value": 1800000, "unit": "kHz"} if drop else None,
        "rss_start_kb": 51234, "rss_end_kb": 51300, "rss_growth_pct": 0.13,
        "missed_per_minute": 0.0, "power_sensors": list(sensors)}
    if sensors:
        figures.update(energy_j=2100.5, energy_per_item_mj=116.7)
    entry = capacity_entry("capacity/soak/camera/1080p/yolov8n/streams:1", 1, 29.9, 12.5,
                           sum(i["items"] for i in intervals), soak=figures,
                           intervals=intervals, **entry_changes)
    document = capacity_document("soak", [SOAK_ANSWER], [entry], workload="camera", streams=1,
                                 seconds=asked, interval=step, core_mask=None,
                                 resolution="1080p", interrupted=interrupted)
    document["context"]["rk3576_bench"]["system"]["thermal"] = copy.deepcopy(SOAK_ZONES)
    return document
