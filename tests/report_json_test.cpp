/*
 * Builds the JSON report as text, parses it again and checks the resulting tree, so key order and
 * whitespace do not matter. Reports start from the shared sample run or from three hand-made
 * passes that PoolPasses merges, and the tests then set the context fields they need. Entries are
 * addressed by index, which makes the order of the rows part of what is tested. With several
 * passes, a measurement's passes come first, then its statistics, then the pooled row.
 */
#include "benchmark/internal/report_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "benchmark/internal/pooled_rows.h"
#include "tests/report_fixture.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using test_reports::SampleReport;

// The frame counts agree with the iterations that the fixture gives successful rows: 120 for
// codecs and 7 for inference.
BenchmarkConfig SmallConfig() {
  BenchmarkConfig config;
  config.output_dir = "/tmp/out";
  config.resolutions = {"720p", "1080p"};
  config.codec_warmup = 2;
  config.codec_frames = 120;
  config.infer_frames = 7;
  return config;
}

json Parse(const BenchmarkReport& report, const BenchmarkConfig& config = SmallConfig()) {
  const std::string text = BuildJsonReport(config, report);
  return json::parse(text);  // throws, failing the test, on an invalid file
}

TEST(JsonReport, OneEntryPerCsvRowInTheSameOrder) {
  const json benchmarks = Parse(SampleReport())["benchmarks"];
  std::vector<std::string> names;
  for (const json& entry : benchmarks) names.push_back(entry["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"encode/1080p/mjpg", "encode/720p/h264", "encode/720p/h265",
                                      "decode/1080p/mjpg", "decode/720p/mjpg", "decode/8k/mjpg",
                                      "infer/yolov8n", "infer/yolov8s", "infer/yolov8m"}));
  for (size_t i = 0; i < benchmarks.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Each sample measurement has a single entry, so the family index equals the position; with
    // repetitions, entries of one measurement share an index.
    EXPECT_EQ(benchmarks[i]["family_index"], i);
    EXPECT_EQ(benchmarks[i]["run_type"], "iteration");
    EXPECT_EQ(benchmarks[i]["time_unit"], "ms");
    EXPECT_EQ(benchmarks[i]["run_name"], names[i]);
  }
}

TEST(JsonReport, EntriesCarryTheRowsFigures) {
  BenchmarkReport report = SampleReport();
  // The fixture leaves the CPU time alone, so a value is set here to be told apart from the wall
  // time.
  report.rows[0].cpu_ms = 4.5;
  const json benchmarks = Parse(report)["benchmarks"];

  const json& encode = benchmarks[0];
  EXPECT_EQ(encode["iterations"], 120);
  // JSON carries the full double, where the CSV has 12.3457 for the same figure.
  EXPECT_DOUBLE_EQ(encode["real_time"].get<double>(), 12.3456789);
  EXPECT_DOUBLE_EQ(encode["cpu_time"].get<double>(), 4.5);
  EXPECT_DOUBLE_EQ(encode["items_per_second"].get<double>(), 29.9700012);
  EXPECT_DOUBLE_EQ(encode["p95_ms"].get<double>(), 33.36);
  EXPECT_EQ(encode["encoded_bytes"], 3145728);
  EXPECT_EQ(encode["bitrate_bps"], 30000000);
  // contains() is used because operator[] on a const json must not be given a missing key.
  EXPECT_FALSE(encode.contains("error_occurred"));

  const json& partial = benchmarks[4];
  EXPECT_EQ(partial["iterations"], 118);
  EXPECT_EQ(partial["decoded_frames"], 118);
  EXPECT_EQ(partial["expected_decoded_frames"], 120);
  EXPECT_EQ(partial["decode_partial"], true);
  EXPECT_EQ(partial["partial_message"], "decoded 118 of 120 frames");
  EXPECT_FALSE(partial.contains("error_occurred"));

  const json& infer = benchmarks[6];
  EXPECT_EQ(infer["iterations"], 7);
  EXPECT_DOUBLE_EQ(infer["preprocess_avg_ms"].get<double>(), 3.14159);
  EXPECT_DOUBLE_EQ(infer["npu_avg_ms"].get<double>(), 15.5);
}

TEST(JsonReport, FailedRowsCarryTheirErrorAndNoIterations) {
  const json benchmarks = Parse(SampleReport())["benchmarks"];
  // Row 4 is left out on purpose of its kind: a partial decode is no error. Row 8 has nonzero
  // figures and must still report 0 iterations.
  const struct {
    size_t index;
    const char* message;
  } failed[] = {
      {1, "open failed: -1, \"busy\""},
      {5, "no stream\nto decode"},
      {7, "model file not found: yolov8s_rk3576.rknn"},
      {8, "rknn_init failed: -6"},
  };
  for (const auto& row : failed) {
    SCOPED_TRACE(row.message);
    const json& entry = benchmarks[row.index];
    EXPECT_EQ(entry["error_occurred"], true);
    EXPECT_EQ(entry["error_message"], row.message);
    EXPECT_EQ(entry["iterations"], 0);
  }
}

TEST(JsonReport, ContextHoldsSettingsSystemAndWarnings) {
  BenchmarkReport report = SampleReport();
  RunContext& context = report.context;
  context.date = "2026-12-15T10:00:00+01:00";
  context.system.board_model = "Rockchip RK3576 EVB1 V10 Board";
  // The minimum frequency is not set, so that the check below can tell an unknown value, written
  // as null, from a real 0.
  boardstate::CpuFreqPolicy policy;
  policy.name = "policy4";
  policy.cpus = "4 5 6 7";
  policy.governor = "ondemand";
  policy.cur_khz = 408000;
  policy.hw_max_khz = 2304000;
  context.system.cpufreq = {policy};
  context.libraries = {{"x264", "0.164.3095", "/usr/lib/libx264.so.164", "ab12", true}};
  context.npu = {"emulated runtime", "none"};
  context.warnings = {"Clocks not pinned"};
  const json root = Parse(report);
  const json& c = root["context"];

  EXPECT_EQ(c["date"], "2026-12-15T10:00:00+01:00");
  // Taken from the hardware maximum, 2304000 kHz / 1000 = 2304, and not from the current 408000
  // kHz.
  EXPECT_EQ(c["mhz_per_cpu"], 2304);
  EXPECT_EQ(c["cpu_scaling_enabled"], true);
  // These values depend on the machine and the build, so their presence is all that is checked.
  for (const char* key : {"host_name", "executable", "num_cpus", "library_build_type"}) {
    EXPECT_TRUE(c.contains(key)) << key;
  }
  // The program's own settings, warnings and system details sit under one key, apart from the
  // general context fields.
  const json& own = c["rk3576_bench"];
  EXPECT_EQ(own["schema_version"], 1);
  EXPECT_TRUE(own["platform"] == "emulated" || own["platform"] == "vendor");
  EXPECT_EQ(own["settings"]["resolutions"], json({"720p", "1080p"}));
  EXPECT_EQ(own["settings"]["codec_warmup"], 2);
  EXPECT_EQ(own["warnings"], json({"Clocks not pinned"}));
  const json& system = own["system"];
  EXPECT_EQ(system["board_model"], "Rockchip RK3576 EVB1 V10 Board");
  EXPECT_TRUE(system["os"].is_null());
  EXPECT_EQ(system["cpufreq"][0]["governor"], "ondemand");
  EXPECT_EQ(system["cpufreq"][0]["cur_khz"], 408000);
  EXPECT_TRUE(system["cpufreq"][0]["min_khz"].is_null());
  EXPECT_EQ(system["libraries"][0]["emulation"], true);
  EXPECT_EQ(system["npu"]["runtime"], "emulated runtime");
}

TEST(JsonReport, SamplesFollowTheirMeasurement) {
  BenchmarkReport report = SampleReport();
  boardstate::StateSample sample;
  sample.cpufreq_khz = {{"policy0", 1800000}, {"policy4", std::nullopt}};
  sample.thermal_mc = {{"thermal_zone0", 51000}};
  // The sample is tied to its row by name, here entry 6; a row without a sample, such as entry 0,
  // gets null.
  report.context.samples_after = {{"infer/yolov8n", sample}};
  const json benchmarks = Parse(report)["benchmarks"];
  const json& after = benchmarks[6]["samples_after"];
  EXPECT_EQ(after["cpufreq_khz"]["policy0"], 1800000);
  EXPECT_TRUE(after["cpufreq_khz"]["policy4"].is_null());
  EXPECT_EQ(after["thermal_mc"]["thermal_zone0"], 51000);
  EXPECT_TRUE(benchmarks[0]["samples_after"].is_null());
}

TEST(JsonReport, MeanPowerFollowsItsMeasurementOnlyWhereSensorsWereRead) {
  BenchmarkReport report = SampleReport();
  // The third member lists the power sensors. The encode sample has one reading and one sensor
  // without a reading; the inference sample has no sensors at all, which leaves power_w out
  // altogether.
  report.context.samples_after = {
      {"encode/1080p/mjpg", {}, {{"ina226", 3.2100004}, {"ina3221 vdd_npu", std::nullopt}}},
      {"infer/yolov8n", {}, {}}};
  const json benchmarks = Parse(report)["benchmarks"];
  // The comparison is exact, so 3.2100004 has to be rounded to six decimals and give the same
  // double as the literal 3.21.
  EXPECT_EQ(benchmarks[0]["power_w"], json::parse(R"({"ina226": 3.21, "ina3221 vdd_npu": null})"))
      << "to the microwatt; a sensor without a reading is null, not 0";
  EXPECT_FALSE(benchmarks[6].contains("power_w")) << "no sensor read during the measurement";
  EXPECT_FALSE(benchmarks[1].contains("power_w")) << "no sample of the measurement";
}

// Whatever the system or a failure put in a text, the file stays valid JSON.
TEST(JsonReport, AwkwardTextsKeepTheFileValid) {
  BenchmarkReport report = SampleReport();
  // The zero byte is appended as a char, since a literal converted to std::string would end there.
  // The space after \x1f ends the hex escape, which would otherwise take in a following hex digit.
  const std::string awkward = std::string("a \"quoted\" \\ name\t\x01\x1f end\n") + '\0' + "z";
  report.context.system.board_model = awkward;
  // The bytes 0xff and 0xfe cannot occur in valid UTF-8, and the JSON library's default output
  // mode throws on them.
  report.context.system.os = std::string("bad utf-8 \xff\xfe here");
  report.rows[1].error = awkward;
  const json root = Parse(report);
  EXPECT_EQ(root["context"]["rk3576_bench"]["system"]["board_model"], awkward);
  EXPECT_EQ(root["benchmarks"][1]["error_message"], awkward);
  const std::string os = root["context"]["rk3576_bench"]["system"]["os"];
  // The prefix alone is compared, which leaves open what takes the place of the invalid bytes.
  EXPECT_EQ(os.rfind("bad utf-8 ", 0), 0u);
}

// Three passes of a report with one encode (steady), one decode (noisy) and one
// failed inference (in the second pass only), pooled as the program pools them.
BenchmarkReport ThreePasses() {
  BenchmarkReport report;
  // Mean 10 and sample standard deviation 2, since the squared deviations 4 + 0 + 4 are divided by
  // 3 - 1. The cv is 2 / 10 = 20%, well above the 5% limit for noise.
  const double decode_ms[] = {8.0, 10.0, 12.0};
  for (int pass = 0; pass < 3; ++pass) {
    BenchmarkPass rows;
    rows.runs = {test_reports::Encode(test_reports::Res720p(), "h264", true, "", 50.0 + pass * 0.1,
                                      20.0, 25.0, 1000),
                 test_reports::Decode(test_reports::Res720p(), true, false, "",
                                      1000.0 / decode_ms[pass], decode_ms[pass], 13.0, 120, 120),
                 test_reports::Infer("yolov8n", "m.rknn", pass != 1,
                                     pass != 1 ? "" : "rknn_run failed, ret=-1", 40.0, 25.0, 30.0,
                                     1.0, 20.0)};
    // The second sample is 20000, 21000 and 22000 microseconds over the passes, while mean_ms
    // stays at 20, so the passes' means have a cv of 0.
    rows.runs[0].samples_us = {20000, 20000 + 1000 * static_cast<std::uint64_t>(pass)};
    rows.runs[1].samples_us = {static_cast<std::uint64_t>(decode_ms[pass] * 1000)};
    rows.runs[2].inference().npu_run_ms = 18.0 + pass;
    for (tarnwick::Run& run : rows.runs) run.pass = RunPass{pass, 3, false};
    report.passes.push_back(rows);
    // All three samples carry the same name and differ by pass in temperature, so a reader of the
    // list must pair them with the passes in order.
    report.context.samples_after.push_back({"encode/720p/h264", {}});
    report.context.samples_after.back().sample.thermal_mc = {{"zone", 40000 + pass}};
  }
  // Has to come after the loop: it fills report.rows from the finished passes, and nothing else
  // here sets those rows.
  PoolPasses(&report);
  return report;
}

TEST(JsonReport, RepeatedMeasurementsListTheirPassesThenTheirAggregates) {
  BenchmarkConfig config = SmallConfig();
  config.repetitions = 3;
  const json benchmarks = Parse(ThreePasses(), config)["benchmarks"];
  std::vector<std::string> names;
  for (const json& entry : benchmarks) names.push_back(entry["name"]);
  // Twenty entries: eight for the encode, eight for the decode and four for the inference, whose
  // failed second pass rules out mean, median, stddev and cv. The indexes used below follow from
  // this list.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "encode/720p/h264",        "encode/720p/h264",        "encode/720p/h264",
                "encode/720p/h264_mean",   "encode/720p/h264_median", "encode/720p/h264_stddev",
                "encode/720p/h264_cv",     "encode/720p/h264_pooled", "decode/720p/mjpg",
                "decode/720p/mjpg",        "decode/720p/mjpg",        "decode/720p/mjpg_mean",
                "decode/720p/mjpg_median", "decode/720p/mjpg_stddev", "decode/720p/mjpg_cv",
                "decode/720p/mjpg_pooled", "infer/yolov8n",           "infer/yolov8n",
                "infer/yolov8n",           "infer/yolov8n_pooled"}))
      << "a measurement failed in any pass has no spread, but still its row";

  for (int pass = 0; pass < 3; ++pass) {
    const json& entry = benchmarks[static_cast<size_t>(pass)];
    EXPECT_EQ(entry["run_type"], "iteration");
    EXPECT_EQ(entry["repetitions"], 3);
    EXPECT_EQ(entry["repetition_index"], pass);
    EXPECT_EQ(entry["family_index"], 0);
    EXPECT_EQ(entry["samples_after"]["thermal_mc"]["zone"], 40000 + pass);
    // Entries 16 to 18 are the inference passes. The failed one at 17 still carries its NPU time
    // of 19.0.
    EXPECT_DOUBLE_EQ(benchmarks[16 + static_cast<size_t>(pass)]["npu_run_avg_ms"].get<double>(),
                     18.0 + pass);
  }
  EXPECT_EQ(benchmarks[17]["error_message"], "rknn_run failed, ret=-1");

  // Google Benchmark's own layout, down to the cv's missing time unit.
  const json& mean = benchmarks[11];
  // Comparing the whole object also rejects extra keys. The rate is copied from the entry itself,
  // because the mean of 125, 100 and 83.33... has no short decimal form; its value is therefore
  // left open here.
  EXPECT_EQ(mean, json::parse(R"({"name": "decode/720p/mjpg_mean", "family_index": 1,
      "per_family_instance_index": 0, "run_name": "decode/720p/mjpg", "run_type": "aggregate",
      "repetitions": 3, "threads": 1, "aggregate_name": "mean", "aggregate_unit": "time",
      "iterations": 3, "real_time": 10.0, "cpu_time": 0.0, "time_unit": "ms",
      "items_per_second": )" + json(mean["items_per_second"]).dump() +
                              "}"));
  const json& cv = benchmarks[14];
  EXPECT_EQ(cv["aggregate_unit"], "percentage");
  EXPECT_FALSE(cv.contains("time_unit"));
  EXPECT_FALSE(cv.contains("repetition_index"));
  EXPECT_DOUBLE_EQ(cv["real_time"].get<double>(), 0.2);  // stddev 2 of mean 10
  EXPECT_EQ(cv["noisy"], true);
  EXPECT_EQ(benchmarks[6]["noisy"], false);
  EXPECT_DOUBLE_EQ(benchmarks[4]["real_time"].get<double>(), 20.0);  // the median

  // The encode is steady and the inference has no cv, so the decode is the one measurement named.
  EXPECT_EQ(NoisyMeasurementsWarning(ThreePasses()),
            "Noisy measurements (cv above 5% across 3 passes): decode/720p/mjpg 20.0%");
}

TEST(JsonReport, OnePassWritesNoAggregatesAndNoNoiseVerdict) {
  BenchmarkReport report = SampleReport();
  // The single pass repeats the report's rows; the entry count of 9 shows that they are not
  // written twice and that no pooled entries are added.
  report.passes = {BenchmarkPass{report.rows}};
  const json benchmarks = Parse(report)["benchmarks"];
  EXPECT_EQ(benchmarks.size(), 9u);
  for (const json& entry : benchmarks) {
    EXPECT_EQ(entry["run_type"], "iteration");
    EXPECT_EQ(entry["repetitions"], 1);
  }
  EXPECT_EQ(NoisyMeasurementsWarning(report), std::nullopt);
}

// The pooled entry is the row the Markdown and CSV show, so that a reader
// never pools the passes again by a rule of its own.
TEST(JsonReport, RepeatedMeasurementsEndWithTheRowThatPoolsThem) {
  BenchmarkConfig config = SmallConfig();
  config.repetitions = 3;
  const BenchmarkReport report = ThreePasses();
  const json root = Parse(report, config);
  EXPECT_EQ(root["context"]["rk3576_bench"]["settings"]["repetitions"], 3);
  const json& benchmarks = root["benchmarks"];

  const json& encode = benchmarks[7];
  const tarnwick::Run& row = report.rows[0];
  EXPECT_EQ(encode["run_name"], "encode/720p/h264");
  EXPECT_EQ(encode["run_type"], "aggregate");
  EXPECT_EQ(encode["aggregate_name"], "pooled");
  EXPECT_EQ(encode["repetitions"], 3);
  EXPECT_EQ(encode["family_index"], 0);
  EXPECT_EQ(encode["iterations"], 360) << "every pass's frames";
  // Exact equality is right for these doubles, as the JSON library writes them with enough digits
  // to read back the same value.
  EXPECT_EQ(encode["real_time"].get<double>(), row.mean_ms);
  EXPECT_EQ(encode["p95_ms"].get<double>(), row.p95_ms);
  EXPECT_EQ(encode["items_per_second"].get<double>(), row.rate);
  EXPECT_EQ(encode["encoded_bytes"], 3000) << "bytes are totals over the passes";
  EXPECT_GE(encode["p95_ms"].get<double>(), encode["real_time"].get<double>());
  EXPECT_FALSE(encode.contains("samples_after")) << "the board is sampled pass by pass";

  // One failed pass out of three is enough to make the pooled row a failure, with that pass's
  // message.
  const json& infer = benchmarks[19];
  EXPECT_EQ(infer["name"], "infer/yolov8n_pooled");
  EXPECT_EQ(infer["error_occurred"], true);
  EXPECT_EQ(infer["error_message"], "rknn_run failed, ret=-1");
}

}  // namespace
}  // namespace tarnwick
