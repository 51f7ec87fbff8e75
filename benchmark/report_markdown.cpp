#include "benchmark/internal/report_markdown.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "runcore/run_record.h"

namespace tarnwick {
namespace {

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return "";
  char text[64];
  const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

void WriteSettings(std::ostream& out, const BenchmarkConfig& config) {
  out << "# RK3576 Benchmark Summary\n\n"
      << "- generated_at: " << LocalTimeNow() << "\n"
      << "- target_fps: " << config.fps << "\n"
      << "- codec_frames: warmup " << config.codec_warmup << " + measured " << config.codec_frames
      << "\n"
      << "- infer_frames: warmup " << config.infer_warmup << " + measured " << config.infer_frames
      << "\n\n";
}

void WriteEncodeTable(std::ostream& out, const BenchmarkReport& report) {
  out << "## Video Encode Benchmark (YUV420 -> MJPG / H264 / H265)\n\n"
      << "| Resolution | Size | Codec | Bitrate(Mbps) | Encode FPS | "
         "Encode Avg(ms) | Encode P95(ms) | Encoded Size(MB) | Status |\n"
      << "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | --- |\n";
  for (const Run& row : report.rows) {
    if (row.kind != RunKind::kEncode) continue;
    const bool ok = row.success;
    const VideoCounters& video = row.video();
    out << "| " << video.resolution.name << " | " << video.resolution.width << 'x'
        << video.resolution.height << " | " << video.codec.name << " | "
        << video.bitrate_bps / 1000000.0 << " | " << (ok ? row.rate : 0.0) << " | "
        << (ok ? row.mean_ms : 0.0) << " | " << (ok ? row.p95_ms : 0.0) << " | "
        << static_cast<double>(video.encoded_bytes) / 1048576.0 << " | " << (ok ? "OK" : row.error)
        << " |\n";
  }
}

const char* DecodeStatus(const Run& row) {
  if (!row.success) return "decode failed";
  if (row.video().partial) return "decode partial";
  return "OK";
}

void WriteDecodeTable(std::ostream& out, const BenchmarkReport& report) {
  out << "\n## Video Decode Benchmark (MJPG -> YUV420)\n\n"
      << "| Resolution | Size | Decode Frames | Decode FPS | Decode Avg(ms) | "
         "Decode P95(ms) | Status |\n"
      << "| --- | --- | --- | ---: | ---: | ---: | --- |\n";
  for (const Run& row : report.rows) {
    if (row.kind != RunKind::kDecode) continue;
    const bool ok = row.success;
    const VideoCounters& video = row.video();
    out << "| " << video.resolution.name << " | " << video.resolution.width << 'x'
        << video.resolution.height << " | ";
    if (ok) {
      out << video.decoded_frames << '/' << video.expected_decoded_frames;
    } else {
      out << '-';
    }
    out << " | " << (ok ? row.rate : 0.0) << " | " << (ok ? row.mean_ms : 0.0) << " | "
        << (ok ? row.p95_ms : 0.0) << " | " << DecodeStatus(row) << " |\n";
  }
}

void WriteInferenceTable(std::ostream& out, const BenchmarkReport& report) {
  out << "\n## YOLOv8 640x640 Inference Benchmark\n\n"
      << "| Model | Path | Infer FPS | Infer Avg(ms) | Infer P95(ms) | "
         "Preprocess Avg(ms) | NPU Avg(ms) | Status |\n"
      << "| --- | --- | ---: | ---: | ---: | ---: | ---: | --- |\n";
  for (const Run& row : report.rows) {
    if (row.kind != RunKind::kInference) continue;
    const bool ok = row.success;
    const InferenceCounters& inference = row.inference();
    out << "| " << inference.model_name << " | "
        << (inference.model_path.empty() ? "-" : inference.model_path) << " | "
        << (ok ? row.rate : 0.0) << " | " << (ok ? row.mean_ms : 0.0) << " | "
        << (ok ? row.p95_ms : 0.0) << " | " << (ok ? inference.preprocess_ms : 0.0) << " | "
        << (ok ? inference.npu_ms : 0.0) << " | " << (ok ? "OK" : row.error) << " |\n";
  }
}

bool AnyFailure(const BenchmarkReport& report) {
  for (const Run& row : report.rows) {
    if (!row.success) return true;
  }
  return false;
}

// Partial decodes are listed here too, but only once something has failed;
// encodes, then decodes, then inferences, as the tables list them.
void WriteFailureDetails(std::ostream& out, const BenchmarkReport& report) {
  if (!AnyFailure(report)) return;
  out << "\n## Failure Details\n\n";
  for (const RunKind kind : {RunKind::kEncode, RunKind::kDecode, RunKind::kInference}) {
    for (const Run& row : report.rows) {
      if (row.kind != kind) continue;
      const bool partial = kind == RunKind::kDecode && row.video().partial;
      if (row.success && !partial) continue;
      out << "- " << row.name << ": " << row.error << "\n";
    }
  }
}

void WriteNotices(std::ostream& out, const BenchmarkReport& report) {
  if (report.notices.empty()) return;
  out << "\n## Notices\n\n";
  for (const std::string& notice : report.notices) {
    out << "- " << notice << "\n";
  }
}

}  // namespace

std::string BuildMarkdownReport(const BenchmarkConfig& config, const BenchmarkReport& report) {
  std::ostringstream out;
  // One digit after the point for every measured figure; '.' and no digit
  // grouping whatever the global locale.
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(1);
  WriteSettings(out, config);
  WriteEncodeTable(out, report);
  WriteDecodeTable(out, report);
  WriteInferenceTable(out, report);
  WriteFailureDetails(out, report);
  WriteNotices(out, report);
  return out.str();
}

}  // namespace tarnwick
