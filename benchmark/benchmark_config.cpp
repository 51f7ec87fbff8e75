#include "benchmark/benchmark_config.h"

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchmark/internal/catalogue.h"

namespace tarnwick {
namespace {

// strtol without an end pointer: leading blanks and a sign are accepted,
// trailing text is ignored, no digits give 0. The long is cut to its low 32
// bits; the two's-complement reading is spelled out so that it does not
// depend on implementation-defined narrowing.
int ParseNumber(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  const std::uint32_t low_bits = static_cast<std::uint32_t>(static_cast<unsigned long>(value));
  if (low_bits <= 0x7FFFFFFFu) return static_cast<int>(low_bits);
  return -static_cast<int>(~low_bits) - 1;
}

void ClampCounts(BenchmarkConfig* config) {
  if (config->fps <= 0) config->fps = 1;
  if (config->codec_warmup < 0) config->codec_warmup = 0;
  if (config->codec_frames <= 0) config->codec_frames = 1;
  if (config->infer_warmup < 0) config->infer_warmup = 0;
  if (config->infer_frames <= 0) config->infer_frames = 1;
  if (config->repetitions <= 0) config->repetitions = 1;
}

void WriteOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

bool BenchmarkConfig::Parse(int argc, char** argv, BenchmarkConfig* config) {
  if (config == nullptr) return false;

  static const option long_options[] = {
      {"output-dir", required_argument, nullptr, 'o'},
      {"model-dir", required_argument, nullptr, 'm'},
      {"resolutions", required_argument, nullptr, 'r'},
      {"models", required_argument, nullptr, 'M'},
      {"fps", required_argument, nullptr, 'f'},
      {"codec-warmup", required_argument, nullptr, 'w'},
      {"codec-frames", required_argument, nullptr, 'c'},
      {"infer-warmup", required_argument, nullptr, 'W'},
      {"infer-frames", required_argument, nullptr, 'i'},
      {"repetitions", required_argument, nullptr, 'n'},
      {"detail-info", no_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };

  // Nothing to scan: getopt would otherwise look at argv[1] past the end.
  if (argc < 1 || argv == nullptr) {
    ClampCounts(config);
    return true;
  }

  // 0 rather than 1: an earlier call may have stopped inside a group of
  // short options ("-hd"), and only a full reset stops the C library from
  // resuming in that earlier argument vector.
  optind = 0;
  int option_char = 0;
  while ((option_char = getopt_long(argc, argv, "o:m:r:M:f:w:c:W:i:n:dh", long_options, nullptr)) !=
         -1) {
    switch (option_char) {
      case 'o':
        config->output_dir = optarg;
        break;
      case 'm':
        config->model_dir = optarg;
        break;
      case 'r':
        config->resolutions = SplitList(optarg);
        break;
      case 'M':
        config->models = SplitList(optarg);
        break;
      case 'f':
        config->fps = ParseNumber(optarg);
        break;
      case 'w':
        config->codec_warmup = ParseNumber(optarg);
        break;
      case 'c':
        config->codec_frames = ParseNumber(optarg);
        break;
      case 'W':
        config->infer_warmup = ParseNumber(optarg);
        break;
      case 'i':
        config->infer_frames = ParseNumber(optarg);
        break;
      case 'n':
        config->repetitions = ParseNumber(optarg);
        break;
      case 'd':
        config->detail_info = true;
        break;
      case 'h':
        config->help = true;
        PrintUsage(argv[0]);
        return true;
      default:
        PrintUsage(argv[0]);
        return false;
    }
  }
  ClampCounts(config);
  return true;
}

void BenchmarkConfig::PrintUsage(const char* program) {
  const std::string name = program != nullptr ? program : "";
  std::string text;
  text += "Usage: " + name + " [options]\n";
  text += "  --output-dir <path>         结果输出目录，默认 ./benchmark_results\n";
  text += "  --model-dir <path>          模型目录，默认自动搜索 ./model 和 ../model\n";
  text += "  --resolutions <items>       分辨率列表，逗号分隔: 720p,1080p,2k,4k,8k\n";
  text += "  --models <items>            模型列表，逗号分隔: yolov8n,yolov8s,yolov8m\n";
  text += "  --fps <value>               目标帧率，默认 30\n";
  text += "  --codec-warmup <value>      编解码预热帧数，默认 20\n";
  text += "  --codec-frames <value>      编解码测量帧数，默认 120\n";
  text += "  --infer-warmup <value>      推理预热帧数，默认 20\n";
  text += "  --infer-frames <value>      推理测量帧数，默认 200\n";
  text += "  --repetitions <value>       重复测量轮数，默认 1\n";
  text += "  --detail-info               打开详细日志\n";
  text += "  --help                      显示帮助\n";
  text += "\nExamples:\n";
  text += "  " + name + " --output-dir ./benchmark_results\n";
  text += "  " + name + " --resolutions 1080p,4k --models yolov8n,yolov8m\n";
  WriteOut(text);
  std::fflush(stdout);
}

}  // namespace tarnwick
