#include "benchmark/internal/inference_phase.h"

#include <cstdint>
#include <vector>

#include "benchmark/internal/benchmark_names.h"
#include "benchmark/internal/phases.h"
#include "common/interrupt.h"
#include "detector/yolov8_engine.h"
#include "media/mpp_encoder.h"
#include "runcore/model_files.h"
#include "runcore/statistics.h"
#include "runcore/test_pattern.h"
#include "runcore/timed_loop.h"

namespace tarnwick {
namespace {

constexpr int kModelInputSide = 640;
constexpr int kFrameBufferBitrate = 4000000;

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

// Whole detector calls on a fresh test picture each, written into the frame
// buffer between calls.
class InferenceFrames : public FrameWork {
 public:
  InferenceFrames(velkari::MppEncoder& buffer, osmerel::Yolov8Engine& engine,
                  std::uint64_t interval_ms)
      : buffer_(buffer), engine_(engine), interval_ms_(interval_ms) {}

  bool Prepare(std::int64_t frame, std::string*) override {
    std::uint8_t* addr = buffer_.input_addr();
    if (buffer_.ver_stride() > 0 && buffer_.hor_stride() > 0 && addr != nullptr) {
      FillTestPatternNv12(addr, kModelInputSide, kModelInputSide, buffer_.hor_stride(),
                          buffer_.ver_stride(), PatternIndex(frame));
    }
    frame_ = BufferFrame(buffer_, pts_);
    detections_ = osmerel::DetectionFrame();
    return true;
  }

  bool Run(std::int64_t, std::string* error) override {
    if (engine_.Infer(frame_, &detections_)) return true;
    *error = engine_.last_error();
    return false;
  }

  void Done(const FrameTimes& times) override {
    pts_ += interval_ms_;
    if (!times.measured) return;
    preprocess_us_ += detections_.preprocess_us;
    npu_us_ += detections_.npu_us;
    npu_run_us_ += detections_.npu_run_us;
    ++(detections_.preprocessed_on_rga ? rga_frames_ : cpu_frames_);
  }

  void FillStatistics(const LoopRun& run, tarnwick::Run* result) const {
    const std::vector<std::uint64_t>& samples = run.samples_us;
    result->mean_ms = MeanLatencyMs(samples);
    result->p95_ms = PercentileMs(samples, 0.95);
    if (samples.empty()) return;
    const double count = static_cast<double>(samples.size());
    InferenceCounters& inference = result->inference();
    result->rate = WallClockRate(samples.size(), run.window_start, run.window_end);
    inference.preprocess_ms = static_cast<double>(preprocess_us_) / 1000.0 / count;
    inference.npu_ms = static_cast<double>(npu_us_) / 1000.0 / count;
    inference.npu_run_ms = static_cast<double>(npu_run_us_) / 1000.0 / count;
    result->cpu_ms = CpuMsPerFrame(run.cpu_start_ns, run.cpu_end_ns, samples.size());
    inference.rga_frames = rga_frames_;
    inference.cpu_frames = cpu_frames_;
    result->samples_us = samples;
  }

 private:
  velkari::MppEncoder& buffer_;
  osmerel::Yolov8Engine& engine_;
  const std::uint64_t interval_ms_;
  std::uint64_t pts_ = 0;
  velkari::DecodedFrame frame_;
  osmerel::DetectionFrame detections_;
  std::uint64_t preprocess_us_ = 0;
  std::uint64_t npu_us_ = 0;
  std::uint64_t npu_run_us_ = 0;
  int rga_frames_ = 0;
  int cpu_frames_ = 0;
};

}  // namespace

std::string FindModelPath(const BenchmarkConfig& config, const std::string& file_name) {
  return FindModelFile(config.model_dir, file_name);
}

void RunInferenceBenchmark(const BenchmarkConfig& config, const InferenceModelProfile& model,
                           Run* result, rkplatform::NpuVersions* npu, ProgressObserver& progress) {
  *result = EmptyInferenceRun(model);
  std::string& model_path = result->inference().model_path;
  model_path = FindModelPath(config, model.file_name);
  if (model_path.empty()) {
    result->error = "Model file not found";
    result->failure.detail = DescribeModelSearch(config.model_dir, model.file_name);
    return;
  }
  osmerel::Yolov8Engine engine;
  if (!engine.LoadModel(model_path)) {
    result->error = engine.last_error();
    result->failure = engine.last_failure();
    return;
  }
  // Outside the measured frames; a runtime that cannot say leaves it empty.
  if (npu != nullptr && npu->runtime.empty()) engine.QuerySdkVersion(npu);
  velkari::MppEncoder buffer;
  if (!buffer.Open(kModelInputSide, kModelInputSide, config.fps, kFrameBufferBitrate,
                   velkari::InputCodec::kH264)) {
    result->error = "Failed to allocate benchmark frame buffer";
    result->failure = buffer.last_failure();
    engine.UnloadModel();
    return;
  }
  LoopPlan plan;
  plan.warmup_frames = config.infer_warmup;
  plan.measured_frames = config.infer_frames;
  plan.read_process_cpu = true;
  InferenceFrames frames(buffer, engine, FrameIntervalMs(config.fps));
  const LoopRun run = RunTimedLoop(plan, LoopClock::now(), frames, nullptr, progress);
  const bool failed = run.end == LoopEnd::kFailed;
  if (failed) result->failure = engine.last_failure();
  buffer.Close();
  engine.UnloadModel();
  if (run.end != LoopEnd::kCompleted) {
    result->error = failed ? run.error : osmerel::kInterruptedError;
    return;
  }
  result->success = true;
  result->iterations = config.infer_frames;
  frames.FillStatistics(run, result);
}

Run EmptyInferenceRun(const InferenceModelProfile& model) {
  Run run = EmptyRun(RunKind::kInference, InferName(model.name));
  run.inference().model_name = model.name;
  return run;
}

std::optional<std::string> MixedPreprocessWarning(const std::vector<Run>& rows) {
  std::string models;
  for (const Run& row : rows) {
    if (row.kind != RunKind::kInference) continue;
    const InferenceCounters& inference = row.inference();
    if (inference.rga_frames == 0 || inference.cpu_frames == 0) continue;
    if (!models.empty()) models += ", ";
    models += inference.model_name + " (" + std::to_string(inference.rga_frames) + " on RGA, " +
              std::to_string(inference.cpu_frames) + " on the CPU)";
  }
  if (models.empty()) return std::nullopt;
  return "Preprocess figures mix RGA and CPU frames: " + models;
}

}  // namespace tarnwick
