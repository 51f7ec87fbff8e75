#include "benchmark/internal/report_markdown.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "runcore/profiles.h"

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
  for (const EncodeBenchmarkResult& row : report.encode_results) {
    const bool ok = row.encode_success;
    out << "| " << row.resolution.name << " | " << row.resolution.width << 'x'
        << row.resolution.height << " | " << row.codec.name << " | "
        << BitrateForCodec(row.resolution, row.codec.name) / 1000000.0 << " | "
        << (ok ? row.encode_fps : 0.0) << " | " << (ok ? row.encode_avg_ms : 0.0) << " | "
        << (ok ? row.encode_p95_ms : 0.0) << " | "
        << static_cast<double>(row.encoded_bytes) / 1048576.0 << " | "
        << (ok ? "OK" : row.encode_error) << " |\n";
  }
}

const char* DecodeStatus(const DecodeBenchmarkResult& row) {
  if (!row.decode_success) return "decode failed";
  if (row.decode_partial) return "decode partial";
  return "OK";
}

void WriteDecodeTable(std::ostream& out, const BenchmarkReport& report) {
  out << "\n## Video Decode Benchmark (MJPG -> YUV420)\n\n"
      << "| Resolution | Size | Decode Frames | Decode FPS | Decode Avg(ms) | "
         "Decode P95(ms) | Status |\n"
      << "| --- | --- | --- | ---: | ---: | ---: | --- |\n";
  for (const DecodeBenchmarkResult& row : report.decode_results) {
    const bool ok = row.decode_success;
    out << "| " << row.resolution.name << " | " << row.resolution.width << 'x'
        << row.resolution.height << " | ";
    if (ok) {
      out << row.decoded_frames << '/' << row.expected_decoded_frames;
    } else {
      out << '-';
    }
    out << " | " << (ok ? row.decode_fps : 0.0) << " | " << (ok ? row.decode_avg_ms : 0.0) << " | "
        << (ok ? row.decode_p95_ms : 0.0) << " | " << DecodeStatus(row) << " |\n";
  }
}

void WriteInferenceTable(std::ostream& out, const BenchmarkReport& report) {
  out << "\n## YOLOv8 640x640 Inference Benchmark\n\n"
      << "| Model | Path | Infer FPS | Infer Avg(ms) | Infer P95(ms) | "
         "Preprocess Avg(ms) | NPU Avg(ms) | Status |\n"
      << "| --- | --- | ---: | ---: | ---: | ---: | ---: | --- |\n";
  for (const InferenceBenchmarkResult& row : report.inference_results) {
    const bool ok = row.success;
    out << "| " << row.model_name << " | " << (row.model_path.empty() ? "-" : row.model_path)
        << " | " << (ok ? row.infer_fps : 0.0) << " | " << (ok ? row.infer_avg_ms : 0.0) << " | "
        << (ok ? row.infer_p95_ms : 0.0) << " | " << (ok ? row.preprocess_avg_ms : 0.0) << " | "
        << (ok ? row.npu_avg_ms : 0.0) << " | " << (ok ? "OK" : row.error) << " |\n";
  }
}

bool AnyFailure(const BenchmarkReport& report) {
  for (const auto& row : report.encode_results) {
    if (!row.encode_success) return true;
  }
  for (const auto& row : report.decode_results) {
    if (!row.decode_success) return true;
  }
  for (const auto& row : report.inference_results) {
    if (!row.success) return true;
  }
  return false;
}

// Partial decodes are listed here too, but only once something has failed.
void WriteFailureDetails(std::ostream& out, const BenchmarkReport& report) {
  if (!AnyFailure(report)) return;
  out << "\n## Failure Details\n\n";
  for (const auto& row : report.encode_results) {
    if (row.encode_success) continue;
    out << "- encode/" << row.resolution.name << '/' << row.codec.name << ": " << row.encode_error
        << "\n";
  }
  for (const auto& row : report.decode_results) {
    if (row.decode_success && !row.decode_partial) continue;
    out << "- decode/" << row.resolution.name << "/mjpg: " << row.decode_error << "\n";
  }
  for (const auto& row : report.inference_results) {
    if (row.success) continue;
    out << "- infer/" << row.model_name << ": " << row.error << "\n";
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
