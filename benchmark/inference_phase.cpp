#include "benchmark/internal/inference_phase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "benchmark/internal/phases.h"
#include "benchmark/internal/report_output.h"
#include "benchmark/internal/test_pattern.h"
#include "benchmark/statistics.h"
#include "common/interrupt.h"
#include "detector/yolov8_engine.h"
#include "media/mpp_encoder.h"

namespace tarnwick {
namespace {

constexpr int kModelInputSide = 640;
constexpr int kFrameBufferBitrate = 4000000;

std::string ExecutableDirectory() {
  char link[4096];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
  if (length < 0) return CurrentWorkingDirectory();
  link[length] = '\0';
  const std::string path(link);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return CurrentWorkingDirectory();
  return path.substr(0, slash);
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct InferenceTimings {
  std::vector<std::uint64_t> samples_us;
  std::uint64_t preprocess_us = 0;
  std::uint64_t npu_us = 0;
  int rga_frames = 0;
  int cpu_frames = 0;
  std::chrono::steady_clock::time_point window_start;
  std::chrono::steady_clock::time_point window_end;
  std::int64_t cpu_start_ns = 0;
  std::int64_t cpu_end_ns = 0;
};

velkari::DecodedFrame BufferFrame(const velkari::MppEncoder& buffer, std::uint64_t pts_ms) {
  velkari::DecodedFrame frame;
  frame.width = kModelInputSide;
  frame.height = kModelInputSide;
  frame.hor_stride = buffer.hor_stride();
  frame.ver_stride = buffer.ver_stride();
  frame.format = 0;
  frame.fd = buffer.input_fd();
  frame.virt_addr = buffer.input_addr();
  frame.pts_ms = pts_ms;
  return frame;
}

// Runs every frame; false (with the engine's error in `error`) on the first
// failing call.
bool RunFrames(const BenchmarkConfig& config, velkari::MppEncoder& buffer,
               osmerel::Yolov8Engine& engine, InferenceTimings* timings, std::string* error,
               ProgressObserver& progress) {
  const std::int64_t warmup = config.infer_warmup;
  const std::int64_t total = warmup + static_cast<std::int64_t>(config.infer_frames);
  const std::uint64_t interval = FrameIntervalMs(config.fps);
  std::uint64_t pts = 0;
  for (std::int64_t i = 0; i < total; ++i) {
    if (osmerel::InterruptRequested()) {
      *error = osmerel::kInterruptedError;
      return false;
    }
    std::uint8_t* addr = buffer.input_addr();
    if (buffer.ver_stride() > 0 && buffer.hor_stride() > 0 && addr != nullptr) {
      FillTestPatternNv12(addr, kModelInputSide, kModelInputSide, buffer.hor_stride(),
                          buffer.ver_stride(), static_cast<int>(i));
    }
    const velkari::DecodedFrame frame = BufferFrame(buffer, pts);
    osmerel::DetectionFrame detections;
    if (i == warmup) timings->cpu_start_ns = ProcessCpuTimeNs();
    const auto start = std::chrono::steady_clock::now();
    if (!engine.Infer(frame, &detections)) {
      *error = engine.last_error();
      return false;
    }
    const auto end = std::chrono::steady_clock::now();
    if (i + 1 == total) timings->cpu_end_ns = ProcessCpuTimeNs();
    if (i == warmup) timings->window_start = start;
    if (i >= warmup) {
      timings->window_end = end;
      timings->samples_us.push_back(LatencySampleUs(start, end));
      timings->preprocess_us += detections.preprocess_us;
      timings->npu_us += detections.npu_us;
      ++(detections.preprocessed_on_rga ? timings->rga_frames : timings->cpu_frames);
    }
    pts += interval;
    // Inside the wall-clock window a frame only bumps a counter; the display
    // is drawn after warm-up frames and once the window has closed.
    progress.FrameDone();
    if (i < warmup) progress.Refresh();
  }
  progress.Refresh();
  return true;
}

void FillStatistics(const InferenceTimings& timings, InferenceBenchmarkResult* result) {
  const std::vector<std::uint64_t>& samples = timings.samples_us;
  result->infer_avg_ms = MeanLatencyMs(samples);
  result->infer_p95_ms = PercentileMs(samples, 0.95);
  if (samples.empty()) return;
  const double count = static_cast<double>(samples.size());
  result->infer_fps = WallClockRate(samples.size(), timings.window_start, timings.window_end);
  result->preprocess_avg_ms = static_cast<double>(timings.preprocess_us) / 1000.0 / count;
  result->npu_avg_ms = static_cast<double>(timings.npu_us) / 1000.0 / count;
  result->infer_cpu_ms = CpuMsPerFrame(timings.cpu_start_ns, timings.cpu_end_ns, samples.size());
  result->rga_preprocessed_frames = timings.rga_frames;
  result->cpu_preprocessed_frames = timings.cpu_frames;
}

}  // namespace

std::string FindModelPath(const BenchmarkConfig& config, const std::string& file_name) {
  std::vector<std::string> candidates;
  if (!config.model_dir.empty()) candidates.push_back(config.model_dir);
  candidates.push_back("model");
  candidates.push_back(JoinPath(ExecutableDirectory(), "../model"));
  for (const std::string& directory : candidates) {
    const std::string path = JoinPath(directory, file_name);
    if (IsRegularFile(path)) return path;
  }
  return "";
}

void RunInferenceBenchmark(const BenchmarkConfig& config, const InferenceModelProfile& model,
                           InferenceBenchmarkResult* result, rkplatform::NpuVersions* npu,
                           ProgressObserver& progress) {
  result->model_name = model.name;
  result->model_path = FindModelPath(config, model.file_name);
  if (result->model_path.empty()) {
    result->error = "Model file not found";
    return;
  }
  osmerel::Yolov8Engine engine;
  if (!engine.LoadModel(result->model_path)) {
    result->error = engine.last_error();
    return;
  }
  // Outside the measured frames; a runtime that cannot say leaves it empty.
  if (npu != nullptr && npu->runtime.empty()) engine.QuerySdkVersion(npu);
  velkari::MppEncoder buffer;
  if (!buffer.Open(kModelInputSide, kModelInputSide, config.fps, kFrameBufferBitrate,
                   velkari::InputCodec::kH264)) {
    result->error = "Failed to allocate benchmark frame buffer";
    engine.UnloadModel();
    return;
  }
  InferenceTimings timings;
  const bool ran = RunFrames(config, buffer, engine, &timings, &result->error, progress);
  buffer.Close();
  engine.UnloadModel();
  if (!ran) return;
  result->success = true;
  FillStatistics(timings, result);
}

std::optional<std::string> MixedPreprocessWarning(
    const std::vector<InferenceBenchmarkResult>& rows) {
  std::string models;
  for (const InferenceBenchmarkResult& row : rows) {
    if (row.rga_preprocessed_frames == 0 || row.cpu_preprocessed_frames == 0) continue;
    if (!models.empty()) models += ", ";
    models += row.model_name + " (" + std::to_string(row.rga_preprocessed_frames) + " on RGA, " +
              std::to_string(row.cpu_preprocessed_frames) + " on the CPU)";
  }
  if (models.empty()) return std::nullopt;
  return "Preprocess figures mix RGA and CPU frames: " + models;
}

}  // namespace tarnwick
