#include "benchmark/internal/report_csv.h"

#include <locale>
#include <sstream>

#include "runcore/report_output.h"
#include "runcore/run_record.h"

namespace tarnwick {
namespace {

// Default double formatting (6 significant digits, %g style), but always a
// '.' decimal point and no digit grouping, whatever the global locale.
std::ostringstream ClassicStream() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  return out;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

void WriteEncodeRow(std::ostream& out, const Run& row) {
  const VideoCounters& video = row.video();
  out << "encode," << CsvEscape(video.resolution.name) << ',' << video.resolution.width << ','
      << video.resolution.height << ',' << CsvEscape(video.codec.name) << ',' << video.bitrate_bps
      << ',' << BoolText(row.success) << ',' << row.rate << ',' << row.mean_ms << ',' << row.p95_ms
      << ',' << "false,false,0,0,0,0,0," << video.encoded_bytes << ',' << CsvEscape(row.error)
      << ",\n";
}

void WriteDecodeRow(std::ostream& out, const Run& row) {
  const VideoCounters& video = row.video();
  out << "decode," << CsvEscape(video.resolution.name) << ',' << video.resolution.width << ','
      << video.resolution.height << ",mjpg," << video.bitrate_bps << ",false,0,0,0,"
      << BoolText(row.success) << ',' << BoolText(video.partial) << ',' << video.decoded_frames
      << ',' << video.expected_decoded_frames << ',' << row.rate << ',' << row.mean_ms << ','
      << row.p95_ms << ",0,," << CsvEscape(row.error) << '\n';
}

void WriteInferenceRow(std::ostream& out, const Run& row) {
  const InferenceCounters& inference = row.inference();
  out << CsvEscape(inference.model_name) << ',' << CsvEscape(inference.model_path) << ','
      << BoolText(row.success) << ',' << row.rate << ',' << row.mean_ms << ',' << row.p95_ms << ','
      << inference.preprocess_ms << ',' << inference.npu_ms << ',' << CsvEscape(row.error) << '\n';
}

}  // namespace

std::string BuildVideoCsv(const BenchmarkReport& report) {
  std::ostringstream out = ClassicStream();
  out << "type,resolution,width,height,codec_name,bitrate_bps,encode_success,"
         "encode_fps,encode_avg_ms,encode_p95_ms,decode_success,"
         "decode_partial,decoded_frames,expected_decoded_frames,decode_fps,"
         "decode_avg_ms,decode_p95_ms,encoded_bytes,encode_error,"
         "decode_error\n";
  for (const Run& row : report.rows) {
    if (row.kind == RunKind::kEncode) WriteEncodeRow(out, row);
  }
  for (const Run& row : report.rows) {
    if (row.kind == RunKind::kDecode) WriteDecodeRow(out, row);
  }
  return out.str();
}

std::string BuildInferenceCsv(const BenchmarkReport& report) {
  std::ostringstream out = ClassicStream();
  out << "model_name,model_path,success,infer_fps,infer_avg_ms,infer_p95_ms,"
         "preprocess_avg_ms,npu_avg_ms,error\n";
  for (const Run& row : report.rows) {
    if (row.kind == RunKind::kInference) WriteInferenceRow(out, row);
  }
  return out.str();
}

}  // namespace tarnwick
