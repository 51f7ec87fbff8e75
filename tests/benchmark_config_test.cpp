#include "benchmark/benchmark_config.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

struct ParseOutcome {
  bool ok = false;
  std::string out;
  std::string err;
};

// getopt_long permutes argv and keeps pointers into it, so every call gets
// its own heap copies, freed when the call returns.
ParseOutcome ParseArgs(const std::vector<std::string>& args, BenchmarkConfig* config) {
  std::vector<std::string> storage(args);
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ParseOutcome outcome;
  outcome.ok = BenchmarkConfig::Parse(static_cast<int>(storage.size()), argv.data(), config);
  outcome.out = testing::internal::GetCapturedStdout();
  outcome.err = testing::internal::GetCapturedStderr();
  return outcome;
}

std::string UsageOf(const char* program) {
  testing::internal::CaptureStdout();
  BenchmarkConfig::PrintUsage(program);
  return testing::internal::GetCapturedStdout();
}

void ExpectDefaults(const BenchmarkConfig& config) {
  EXPECT_EQ(config.output_dir, "benchmark_results");
  EXPECT_EQ(config.model_dir, "");
  EXPECT_TRUE(config.resolutions.empty());
  EXPECT_TRUE(config.models.empty());
  EXPECT_EQ(config.fps, 30);
  EXPECT_EQ(config.codec_warmup, 20);
  EXPECT_EQ(config.codec_frames, 120);
  EXPECT_EQ(config.infer_warmup, 20);
  EXPECT_EQ(config.infer_frames, 200);
  EXPECT_EQ(config.repetitions, 1);
  EXPECT_FALSE(config.detail_info);
  EXPECT_FALSE(config.help);
}

TEST(BenchmarkConfigParse, NoOptionsKeepsDefaultsSilently) {
  BenchmarkConfig config;
  const ParseOutcome outcome = ParseArgs({"rkbench"}, &config);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  ExpectDefaults(config);
}

TEST(BenchmarkConfigParse, NullConfigFailsWithoutOutput) {
  std::vector<std::string> storage = {"rkbench", "--fps", "10"};
  std::vector<char*> argv = {storage[0].data(), storage[1].data(), storage[2].data(), nullptr};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(BenchmarkConfig::Parse(3, argv.data(), nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BenchmarkConfigParse, LongAndShortFormsSetEveryField) {
  const std::vector<std::vector<std::string>> spellings = {
      {"rkbench",    "--output-dir",   "out",     "--model-dir",    "models", "--resolutions",
       " 4K, 1080P", "--models",       "YOLOV8M", "--fps",          "25",     "--codec-warmup",
       "3",          "--codec-frames", "7",       "--infer-warmup", "0",      "--infer-frames",
       "9",          "--repetitions",  "4",       "--detail-info"},
      {"rkbench", "-o", "out", "-m", "models", "-r", " 4K, 1080P", "-M", "YOLOV8M", "-f", "25",
       "-w",      "3",  "-c",  "7",  "-W",     "0",  "-i",         "9",  "-n",      "4",  "-d"},
      {"rkbench", "--output-dir=out", "--model-dir=models", "--resolutions= 4K, 1080P",
       "--models=YOLOV8M", "-f25", "-w3", "-c7", "-W0", "-i9", "--repetitions=4", "-d"},
  };
  for (const auto& args : spellings) {
    SCOPED_TRACE(args[1]);
    BenchmarkConfig config;
    const ParseOutcome outcome = ParseArgs(args, &config);
    ASSERT_TRUE(outcome.ok) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(config.output_dir, "out");
    EXPECT_EQ(config.model_dir, "models");
    EXPECT_EQ(config.resolutions, (std::vector<std::string>{"4k", "1080p"}));
    EXPECT_EQ(config.models, (std::vector<std::string>{"yolov8m"}));
    EXPECT_EQ(config.fps, 25);
    EXPECT_EQ(config.codec_warmup, 3);
    EXPECT_EQ(config.codec_frames, 7);
    EXPECT_EQ(config.infer_warmup, 0);
    EXPECT_EQ(config.infer_frames, 9);
    EXPECT_EQ(config.repetitions, 4);
    EXPECT_TRUE(config.detail_info);
    EXPECT_FALSE(config.help);
  }
}

struct NumberCase {
  const char* option;
  const char* text;
  int BenchmarkConfig::*field;
  int expected;
};

TEST(BenchmarkConfigParse, NumbersFollowStrtolNarrowingAndClamps) {
  const NumberCase cases[] = {
      {"--fps", "0", &BenchmarkConfig::fps, 1},
      {"--fps", "-5", &BenchmarkConfig::fps, 1},
      {"--fps", "abc", &BenchmarkConfig::fps, 1},
      {"--fps", "", &BenchmarkConfig::fps, 1},
      {"--fps", "25x", &BenchmarkConfig::fps, 25},
      {"--fps", " \t+25", &BenchmarkConfig::fps, 25},
      {"--fps", "0x10", &BenchmarkConfig::fps, 1},  // base 10: stops at the x
      {"--fps", "010", &BenchmarkConfig::fps, 10},  // base 10: no octal
      {"--codec-frames", "0", &BenchmarkConfig::codec_frames, 1},
      {"--codec-warmup", "-3", &BenchmarkConfig::codec_warmup, 0},
      {"--infer-warmup", "0", &BenchmarkConfig::infer_warmup, 0},
      {"--infer-frames", "-1", &BenchmarkConfig::infer_frames, 1},
      {"--repetitions", "0", &BenchmarkConfig::repetitions, 1},
      {"--repetitions", "-2", &BenchmarkConfig::repetitions, 1},
      {"-n", "3x", &BenchmarkConfig::repetitions, 3},
      {"--codec-frames", "2147483647", &BenchmarkConfig::codec_frames, INT_MAX},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.text + "'");
    BenchmarkConfig config;
    ASSERT_TRUE(ParseArgs({"rkbench", c.option, c.text}, &config).ok);
    EXPECT_EQ(config.*c.field, c.expected);
  }
}

TEST(BenchmarkConfigParse, HugeNumbersKeepTheirLow32Bits) {
  if (sizeof(long) < 8) GTEST_SKIP() << "strtol saturates at 32 bits here";
  const NumberCase cases[] = {
      {"--fps", "4294967297", &BenchmarkConfig::fps, 1},  // 2^32 + 1
      {"--codec-frames", "4294967338", &BenchmarkConfig::codec_frames, 42},
      {"--codec-warmup", "2147483648", &BenchmarkConfig::codec_warmup, 0},  // INT_MIN, clamped
      {"--infer-frames", "4294967295", &BenchmarkConfig::infer_frames, 1},  // -1, clamped
      {"--fps", "-4294967271", &BenchmarkConfig::fps, 25},
      // strtol saturates at LONG_MAX, whose low bits read as -1.
      {"--infer-warmup", "99999999999999999999999999", &BenchmarkConfig::infer_warmup, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.text + "'");
    BenchmarkConfig config;
    ASSERT_TRUE(ParseArgs({"rkbench", c.option, c.text}, &config).ok);
    EXPECT_EQ(config.*c.field, c.expected);
  }
}

TEST(BenchmarkConfigParse, LaterOptionsReplaceEarlierOnes) {
  BenchmarkConfig config;
  ASSERT_TRUE(ParseArgs({"rkbench", "--resolutions", "4k,8k", "--fps", "10", "-o", "a",
                         "--resolutions", "720p", "-f", "20", "--output-dir", "b"},
                        &config)
                  .ok);
  EXPECT_EQ(config.resolutions, (std::vector<std::string>{"720p"}));
  EXPECT_EQ(config.fps, 20);
  EXPECT_EQ(config.output_dir, "b");
}

TEST(BenchmarkConfigParse, PositionalArgumentsAreIgnoredWhereverTheyStand) {
  BenchmarkConfig config;
  const ParseOutcome outcome =
      ParseArgs({"rkbench", "first", "--fps", "12", "", "-", "second", "-d"}, &config);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(config.fps, 12);
  EXPECT_TRUE(config.detail_info);
}

TEST(BenchmarkConfigParse, DoubleDashEndsTheOptions) {
  BenchmarkConfig config;
  ASSERT_TRUE(ParseArgs({"rkbench", "-d", "--", "--fps", "5", "--bogus"}, &config).ok);
  EXPECT_TRUE(config.detail_info);
  EXPECT_EQ(config.fps, 30);
}

TEST(BenchmarkConfigParse, UnambiguousPrefixesSelectTheirOption) {
  BenchmarkConfig config;
  ASSERT_TRUE(ParseArgs({"rkbench", "--output", "dir", "--res", "8k", "--models", "yolov8s",
                         "--codec-f", "4", "--detail"},
                        &config)
                  .ok);
  EXPECT_EQ(config.output_dir, "dir");
  EXPECT_EQ(config.resolutions, (std::vector<std::string>{"8k"}));
  EXPECT_EQ(config.models, (std::vector<std::string>{"yolov8s"}));
  EXPECT_EQ(config.codec_frames, 4);
  EXPECT_TRUE(config.detail_info);
}

TEST(BenchmarkConfigParse, RejectedOptionsPrintDiagnosticAndUsage) {
  const std::vector<std::vector<std::string>> rejected = {
      {"rkbench", "--codec", "5"},  // codec-warmup or codec-frames
      {"rkbench", "--model", "x"},  // model-dir or models
      {"rkbench", "--infer", "3"},  // infer-warmup or infer-frames
      {"rkbench", "--bogus"},
      {"rkbench", "-x"},
      {"rkbench", "--fps"},  // missing argument at the end
      {"rkbench", "-d", "-f"},
      {"rkbench", "--help=yes"},           // no argument allowed
      {"rkbench", "-d", "--bogus", "-h"},  // the error comes before help
  };
  const std::string usage = UsageOf("rkbench");
  for (const auto& args : rejected) {
    SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args[2] : ""));
    BenchmarkConfig config;
    const ParseOutcome outcome = ParseArgs(args, &config);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.out, usage);
    EXPECT_NE(outcome.err, "");
    EXPECT_FALSE(config.help);
  }
}

TEST(BenchmarkConfigParse, HelpStopsParsingAndSucceeds) {
  struct HelpCase {
    std::vector<std::string> args;
    int fps;  // nothing after the help option is read, and nothing is clamped
  };
  const HelpCase cases[] = {
      {{"rkbench", "-h", "--bogus", "-f"}, 30},
      {{"rkbench", "--fps", "0", "--help", "--fps", "9"}, 0},
      {{"rkbench", "--fps", "0", "-dh", "-x"}, 0},
  };
  const std::string usage = UsageOf("rkbench");
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    BenchmarkConfig config;
    const ParseOutcome outcome = ParseArgs(c.args, &config);
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(config.help);
    EXPECT_EQ(outcome.out, usage);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(config.fps, c.fps);
  }
}

TEST(BenchmarkConfigParse, SecondCallStartsAfreshAfterAnInterruptedGroup) {
  // The first calls stop inside "-hd" and "-xd", with "d" still pending in
  // an argument vector that is gone by the next call.
  for (const char* group : {"-hd", "-xd"}) {
    SCOPED_TRACE(group);
    BenchmarkConfig first;
    ParseArgs({"rkbench", "--fps", "5", group}, &first);
    BenchmarkConfig second;
    ASSERT_TRUE(ParseArgs({"rkbench", "--fps", "7"}, &second).ok);
    EXPECT_EQ(second.fps, 7);
    EXPECT_FALSE(second.detail_info);
    EXPECT_FALSE(second.help);
  }
}

TEST(BenchmarkConfigParse, EmptyArgumentVectorsAreAccepted) {
  char* no_args[] = {nullptr};
  BenchmarkConfig config;
  EXPECT_TRUE(BenchmarkConfig::Parse(0, no_args, &config));
  ExpectDefaults(config);
  EXPECT_TRUE(BenchmarkConfig::Parse(0, nullptr, &config));
  EXPECT_TRUE(BenchmarkConfig::Parse(-1, no_args, &config));
  ExpectDefaults(config);
}

TEST(BenchmarkConfigParse, ArbitraryArgumentVectorsNeverBreakTheClamps) {
  const std::vector<std::string> tokens = {
      "",           "-",           "--",      "---",
      "-d",         "-dd",         "-hd",     "-xd",
      "-f",         "--fps",       "--fps=",  "-f99999999999999999999",
      "4294967297", "-4294967297", "--codec", "--output",
      "--m",        "--models",    "-M",      "--resolutions= ,,4K",
      "--=",        "-=",          "-:",      "-?",
      "--help=x",   "-W",          "pos",     "--infer-frames",
      "-i-0",       "\t",
  };
  std::mt19937 random(1234);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(1, 7);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> args = {"rkbench"};
    for (int i = length(random); i > 0; --i) args.push_back(tokens[pick(random)]);
    BenchmarkConfig config;
    const ParseOutcome outcome = ParseArgs(args, &config);
    if (outcome.ok && !config.help) {
      EXPECT_GE(config.fps, 1);
      EXPECT_GE(config.codec_warmup, 0);
      EXPECT_GE(config.codec_frames, 1);
      EXPECT_GE(config.infer_warmup, 0);
      EXPECT_GE(config.infer_frames, 1);
    }
  }
}

TEST(BenchmarkConfigUsage, TextIsExact) {
  const std::string expected =
      "Usage: ./rkbench [options]\n"
      "  --output-dir <path>         结果输出目录，默认 ./benchmark_results\n"
      "  --model-dir <path>          模型目录，默认自动搜索 ./model 和 ../model\n"
      "  --resolutions <items>       分辨率列表，逗号分隔: 720p,1080p,2k,4k,8k\n"
      "  --models <items>            模型列表，逗号分隔: yolov8n,yolov8s,yolov8m\n"
      "  --fps <value>               目标帧率，默认 30\n"
      "  --codec-warmup <value>      编解码预热帧数，默认 20\n"
      "  --codec-frames <value>      编解码测量帧数，默认 120\n"
      "  --infer-warmup <value>      推理预热帧数，默认 20\n"
      "  --infer-frames <value>      推理测量帧数，默认 200\n"
      "  --repetitions <value>       重复测量轮数，默认 1\n"
      "  --detail-info               打开详细日志\n"
      "  --help                      显示帮助\n"
      "\n"
      "Examples:\n"
      "  ./rkbench --output-dir ./benchmark_results\n"
      "  ./rkbench --resolutions 1080p,4k --models yolov8n,yolov8m\n";
  const std::string usage = UsageOf("./rkbench");
  EXPECT_EQ(usage, expected);

  // Every description starts in column 31.
  std::size_t option_lines = 0;
  for (std::size_t begin = 0; begin < usage.size();) {
    const std::size_t end = usage.find('\n', begin);
    const std::string line = usage.substr(begin, end - begin);
    begin = end + 1;
    if (line.rfind("  --", 0) != 0) continue;
    ++option_lines;
    ASSERT_GT(line.size(), 30u) << line;
    EXPECT_EQ(line[29], ' ') << line;
    EXPECT_NE(line[30], ' ') << line;
  }
  EXPECT_EQ(option_lines, 12u);

  EXPECT_EQ(UsageOf(nullptr).rfind("Usage:  [options]\n", 0), 0u);
}

}  // namespace
}  // namespace tarnwick
