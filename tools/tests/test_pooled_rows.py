"""Each row's figures as the program pooled them: read from the result file and shown as they
are; what the tool pools itself (older files, folders as one side) says how its P95 was formed."""

import copy
import csv
from html.parser import HTMLParser

import pytest

from rkbench_report import formatting as fmt
from rkbench_report.loading import load_run
from rkbench_report.model import Measurement, Pass
from rkbench_report.pooling import combine_passes, pool_runs
from result_files import passes, pooled_entry, result_document, write_result
from test_compare import state_rows

# Three passes of equal frames whose P95s (1.5, 1.43, 3.1 ms) have a median below the mean
# over all their frames (1.79 ms): the figure a median of the passes' P95s would show. The
# program's P95 over all frames is 2.48 ms.
SKEWED_FPS = [700.0, 700.0, 400.0]
SKEWED_P95 = [1.5, 1.43, 3.1]
PROGRAM_P95 = 2.48


def three_passes(name, p95_ms=PROGRAM_P95, pooled=True, **extra):
    entries = passes(name, SKEWED_FPS, pooled=False, **extra)
    for pass_entry, p95 in zip(entries, SKEWED_P95):
        pass_entry["p95_ms"] = p95
    if pooled:
        entries.append(pooled_entry(name, entries[:3], p95_ms))
    return entries


ROWS = {"encode/720p/mjpg": dict(encoded_bytes=1_500_000, bitrate_bps=20_000_000),
        "decode/720p/mjpg": dict(decoded_frames=5, expected_decoded_frames=5,
                                 bitrate_bps=20_000_000),
        "infer/yolov8n": dict(preprocess_avg_ms=0.4, npu_avg_ms=1.1, npu_run_avg_ms=1.0)}


def result_of(count: int, pooled=True) -> dict:
    """A result file of the rows above, run with -n 1 or -n 3."""
    document = result_document()
    if count == 1:
        document["benchmarks"] = [passes(name, [500.0], **extra)[0]
                                  for name, extra in ROWS.items()]
    else:
        document["benchmarks"] = [e for name, extra in ROWS.items()
                                  for e in three_passes(name, pooled=pooled, **extra)]
    if pooled:
        document["context"]["rk3576_bench"]["settings"]["repetitions"] = count
    return document


def file_rows(document: dict) -> dict[str, dict]:
    """Each row's entry: the pooled one where the run had passes, else its one pass."""
    rows = {}
    for e in document["benchmarks"]:
        if e["run_type"] == "iteration" and e.get("repetitions", 1) == 1:
            rows[e["name"]] = e
        elif e.get("aggregate_name") == "pooled":
            rows[e["run_name"]] = e
    return rows


class Tables(HTMLParser):
    """Every table of a page as {header: cell text} rows."""

    def __init__(self, page: str):
        super().__init__()
        self.tables: list[list[dict[str, str]]] = []
        self._row: list[str] = []
        self._cell: list[str] = []
        self._in_cell = False
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
            self._headers = []
        elif tag == "tr":
            self._row = []
        elif tag in ("td", "th"):
            self._cell, self._in_cell = [], True

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self._row.append("".join(self._cell).strip())
            self._in_cell = False
        elif tag == "tr" and self.tables:
            if not self._headers:
                self._headers = self._row
            else:
                self.tables[-1].append(dict(zip(self._headers, self._row)))

    def handle_data(self, data):
        if self._in_cell:
            self._cell.append(data)

    def with_header(self, header: str) -> list[dict[str, str]]:
        return next(t for t in self.tables if t and header in t[0])


def shown_figures(e: dict) -> dict[str, str]:
    """What the page must show for a row's entry, column by column."""
    shown = {"FPS": fmt.figure(e["items_per_second"]), "Mean (ms)": fmt.figure(e["real_time"]),
             "P95 (ms)": fmt.figure(e["p95_ms"]), "CPU (ms/frame)": fmt.figure(e["cpu_time"])}
    if "encoded_bytes" in e:
        shown["Encoded (MB)"] = fmt.megabytes(e["encoded_bytes"])
        shown["Bitrate (Mbit/s)"] = fmt.megabits(e["bitrate_bps"])
    if "decoded_frames" in e:
        shown["Frames (decoded / expected)"] = (f"{fmt.figure(e['decoded_frames'])} / "
                                                f"{fmt.figure(e['expected_decoded_frames'])}")
    if "npu_avg_ms" in e:
        shown["Preprocess (ms)"] = fmt.figure(e["preprocess_avg_ms"])
        shown["NPU (ms)"] = fmt.figure(e["npu_avg_ms"])
    return shown


@pytest.mark.parametrize("count", [1, 3])
def test_page_and_fleet_show_the_files_row_figures(tool, tmp_path, count):
    document = result_of(count)
    folder = write_result(tmp_path / "run", document)
    assert tool("report", folder, "-o", tmp_path / "page")[0] == 0
    assert tool("merge", folder, "-o", tmp_path / "fleet")[0] == 0
    tables = Tables((tmp_path / "page" / "index.html").read_text())
    page_rows = {"encode/720p/mjpg": tables.with_header("Codec")[0],
                 "decode/720p/mjpg": tables.with_header("Frames (decoded / expected)")[0],
                 "infer/yolov8n": tables.with_header("Model")[0]}
    with (tmp_path / "fleet" / "fleet.csv").open(newline="") as file:
        fleet = {row["name"]: row for row in csv.DictReader(file)}
    rows = file_rows(document)
    assert set(rows) == set(ROWS)
    for name, e in rows.items():
        for column, text in shown_figures(e).items():
            assert page_rows[name][column] == text, (name, column)
        for column, key in (("fps", "items_per_second"), ("mean_ms", "real_time"),
                            ("p95_ms", "p95_ms"), ("cpu_ms", "cpu_time")):
            assert float(fleet[name][column]) == e[key], (name, column)
        assert float(fleet[name]["p95_ms"]) >= float(fleet[name]["mean_ms"])
        assert float(page_rows[name]["P95 (ms)"]) >= float(page_rows[name]["Mean (ms)"])
    if count > 1:
        spread = {row["Measurement"]: row for row in tables.with_header("FPS (pooled)")}
        assert all(spread[name]["FPS (pooled)"] == fmt.figure(e["items_per_second"])
                   for name, e in rows.items())


def test_passes_stay_the_samples_beside_the_pooled_row(tmp_path):
    run = load_run(write_result(tmp_path / "r", result_of(3)))
    encode = run.find("encode/720p/mjpg")
    assert encode.pass_fps == SKEWED_FPS
    assert [p.frames for p in encode.passes] == [5, 5, 5]
    assert (encode.p95_ms, encode.encoded_bytes, encode.p95_range) == (PROGRAM_P95, 4_500_000,
                                                                        None)


def test_a_pooled_row_that_failed_is_failed_with_its_error(tmp_path):
    document = result_of(3)
    entry = next(e for e in document["benchmarks"] if e["name"] == "infer/yolov8n_pooled")
    entry.update(error_occurred=True, error_message="rknn_run failed, ret=-1")
    m = load_run(write_result(tmp_path / "r", document)).find("infer/yolov8n")
    assert (m.success, m.error, m.fps, m.p95_ms) == (False, "rknn_run failed, ret=-1", None, None)


def test_an_older_file_without_pooled_rows_shows_its_p95_as_a_range(tool, tmp_path):
    folder = write_result(tmp_path / "old", result_of(3, pooled=False))
    run = load_run(folder)
    encode, decode = run.find("encode/720p/mjpg"), run.find("decode/720p/mjpg")
    assert (encode.p95_ms, encode.p95_range) == (None, (min(SKEWED_P95), max(SKEWED_P95)))
    # Sizes and frame counts are the totals over the passes, as the program's rows have them.
    assert (encode.encoded_bytes, decode.decoded_frames, decode.expected_frames) == (
        4_500_000, 15, 15)
    assert run.settings["repetitions"] == "3"
    assert tool("report", folder, "-o", tmp_path / "page")[0] == 0
    assert tool("merge", folder, "-o", tmp_path / "fleet")[0] == 0
    page = (tmp_path / "page" / "index.html").read_text()
    assert Tables(page).with_header("Codec")[0]["P95 (ms)"] == "1.43–3.1"
    assert "the P95 over all their frames lies between the lowest and the highest" in page
    with (tmp_path / "fleet" / "fleet.csv").open(newline="") as file:
        assert {row["p95_ms"] for row in csv.DictReader(file)} == {""}


def part(p95, mean=1.0, frames=5, p95_range=None, encoded=100.0):
    return Measurement("encode/720p/h264", "encode", True, fps=1000 / mean, mean_ms=mean,
                       p95_ms=p95, p95_range=p95_range, encoded_bytes=encoded,
                       passes=[Pass(1000 / mean, mean, frames)])


@pytest.mark.parametrize("parts, p95, p95_range", [
    # One and the same P95 is the P95 over all frames, where it is not below the mean.
    ([part(2.0), part(2.0)], 2.0, None),
    ([part(1.2, mean=1.0), part(1.2, mean=2.0)], None, (1.2, 1.2)),
    ([part(1.5), part(1.43), part(3.1, mean=2.5)], None, (1.43, 3.1)),
    # A part that is itself a range widens the bounds with its own.
    ([part(None, p95_range=(1.0, 4.0)), part(2.0)], None, (1.0, 4.0)),
    ([part(None), part(2.0)], None, None),
])
def test_pooled_p95_is_a_range_unless_known(parts, p95, p95_range):
    combined = combine_passes(parts)
    assert (combined.p95_ms, combined.p95_range) == (p95, p95_range)
    assert combined.encoded_bytes == 100.0 * len(parts)


def test_folders_pooled_as_one_side_total_their_passes(tmp_path):
    runs = [load_run(write_result(tmp_path / f"r{i}", result_of(count)))
            for i, count in enumerate((3, 1))]
    pooled = pool_runs(runs, ["a", "b"])
    encode = pooled.find("encode/720p/mjpg")
    assert encode.encoded_bytes == 4_500_000 + 1_500_000
    assert len(encode.passes) == 4 and encode.p95_ms is None
    assert encode.p95_range == (min(PROGRAM_P95, 2.4), max(PROGRAM_P95, 2.4))
    # Repetitions are what pooling adds up, not a difference in how the folders measured.
    assert pooled.settings["repetitions"] == "4"
    assert not any("repetitions" in note for note in pooled.notes)


@pytest.mark.parametrize("baseline, other, difference", [
    (result_of(1), result_of(3), "| setting repetitions | 1 | 3 |"),
    # Older files do not name their repetitions: their passes do, or they ran one.
    (result_of(3, pooled=False), result_of(3), None),
    (result_of(1, pooled=False), result_of(3), "| setting repetitions | 1 | 3 |"),
])
def test_a_comparison_names_different_repetitions(tool, tmp_path, baseline, other, difference):
    other = copy.deepcopy(other)
    other["context"]["host_name"] = "rk3576-b"
    folders = [write_result(tmp_path / "a", baseline), write_result(tmp_path / "b", other)]
    assert tool("compare", *folders, "-o", tmp_path / "cmp")[0] == 0
    rows = state_rows((tmp_path / "cmp" / "comparison.md").read_text())
    repetitions = [row for row in rows if "repetitions" in row]
    assert repetitions == ([difference] if difference else [])


# The CSV column of each figure the result file's row gives, by the row's kind.
CSV_FIGURES = {
    "encode": (("encode_fps", "items_per_second"), ("encode_avg_ms", "real_time"),
               ("encode_p95_ms", "p95_ms"), ("encoded_bytes", "encoded_bytes")),
    "decode": (("decode_fps", "items_per_second"), ("decode_avg_ms", "real_time"),
               ("decode_p95_ms", "p95_ms"), ("decoded_frames", "decoded_frames")),
    "infer": (("infer_fps", "items_per_second"), ("infer_avg_ms", "real_time"),
              ("infer_p95_ms", "p95_ms"), ("preprocess_avg_ms", "preprocess_avg_ms"),
              ("npu_avg_ms", "npu_avg_ms")),
}


def csv_rows(folder) -> dict[str, dict]:
    """The program's CSV rows by measurement name."""
    rows = {}
    with (folder / "video_codec_benchmark.csv").open(newline="") as file:
        for row in csv.DictReader(file):
            codec = row["codec_name"] if row["type"] == "encode" else "mjpg"
            rows[f"{row['type']}/{row['resolution']}/{codec}"] = row
    with (folder / "yolov8_inference_benchmark.csv").open(newline="") as file:
        for row in csv.DictReader(file):
            rows[f"infer/{row['model_name']}"] = row
    return rows


@pytest.mark.parametrize("count", [1, 3])
def test_a_real_runs_page_and_fleet_show_its_csv_figures(tool, runs_dir, tmp_path, count):
    """The program's own files, not hand-made ones: its result file's rows are its CSV rows,
    and the page and fleet.csv show those rows."""
    import json
    from conftest import run_benchmark

    folder = run_benchmark(runs_dir / f"repeated_{count}", ("-n", str(count)))
    document = json.loads((folder / "benchmark_results.json").read_text())
    rows = file_rows(document)
    written = csv_rows(folder)
    assert set(rows) == set(written)
    for name, e in rows.items():
        for column, key in CSV_FIGURES[name.split("/")[0]]:
            value = float(written[name][column])
            assert e[key] == pytest.approx(value, rel=1e-5), (name, column)
    assert tool("report", folder, "-o", tmp_path / "page")[0] == 0
    assert tool("merge", folder, "-o", tmp_path / "fleet")[0] == 0
    tables = Tables((tmp_path / "page" / "index.html").read_text())
    page_rows = {"encode": {r["Codec"]: r for r in tables.with_header("Codec")},
                 "infer": {r["Model"]: r for r in tables.with_header("Model")}}
    with (tmp_path / "fleet" / "fleet.csv").open(newline="") as file:
        fleet = {row["name"]: row for row in csv.DictReader(file)}
    for name, e in rows.items():
        for column, key in (("fps", "items_per_second"), ("mean_ms", "real_time"),
                            ("p95_ms", "p95_ms")):
            assert float(fleet[name][column]) == e[key], (name, column)
        assert float(fleet[name]["p95_ms"]) >= float(fleet[name]["mean_ms"]), name
        kind, key = name.split("/")[0], name.split("/")[-1]
        if kind in page_rows:
            page_row = page_rows[kind][key]
            for column in ("FPS", "Mean (ms)", "P95 (ms)"):
                assert page_row[column] == shown_figures(e)[column], (name, column)
