#include "benchmark/internal/report_csv.h"

#include <locale>
#include <sstream>

#include "runcore/profiles.h"
#include "runcore/report_output.h"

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

void WriteEncodeRow(std::ostream& out, const EncodeBenchmarkResult& row) {
  out << "encode," << CsvEscape(row.resolution.name) << ',' << row.resolution.width << ','
      << row.resolution.height << ',' << CsvEscape(row.codec.name) << ','
      << BitrateForCodec(row.resolution, row.codec.name) << ',' << BoolText(row.encode_success)
      << ',' << row.encode_fps << ',' << row.encode_avg_ms << ',' << row.encode_p95_ms << ','
      << "false,false,0,0,0,0,0," << row.encoded_bytes << ',' << CsvEscape(row.encode_error)
      << ",\n";
}

void WriteDecodeRow(std::ostream& out, const DecodeBenchmarkResult& row) {
  out << "decode," << CsvEscape(row.resolution.name) << ',' << row.resolution.width << ','
      << row.resolution.height << ",mjpg," << row.resolution.mjpg_bitrate_bps << ",false,0,0,0,"
      << BoolText(row.decode_success) << ',' << BoolText(row.decode_partial) << ','
      << row.decoded_frames << ',' << row.expected_decoded_frames << ',' << row.decode_fps << ','
      << row.decode_avg_ms << ',' << row.decode_p95_ms << ",0,," << CsvEscape(row.decode_error)
      << '\n';
}

void WriteInferenceRow(std::ostream& out, const InferenceBenchmarkResult& row) {
  out << CsvEscape(row.model_name) << ',' << CsvEscape(row.model_path) << ','
      << BoolText(row.success) << ',' << row.infer_fps << ',' << row.infer_avg_ms << ','
      << row.infer_p95_ms << ',' << row.preprocess_avg_ms << ',' << row.npu_avg_ms << ','
      << CsvEscape(row.error) << '\n';
}

}  // namespace

std::string BuildVideoCsv(const BenchmarkReport& report) {
  std::ostringstream out = ClassicStream();
  out << "type,resolution,width,height,codec_name,bitrate_bps,encode_success,"
         "encode_fps,encode_avg_ms,encode_p95_ms,decode_success,"
         "decode_partial,decoded_frames,expected_decoded_frames,decode_fps,"
         "decode_avg_ms,decode_p95_ms,encoded_bytes,encode_error,"
         "decode_error\n";
  for (const EncodeBenchmarkResult& row : report.encode_results) {
    WriteEncodeRow(out, row);
  }
  for (const DecodeBenchmarkResult& row : report.decode_results) {
    WriteDecodeRow(out, row);
  }
  return out.str();
}

std::string BuildInferenceCsv(const BenchmarkReport& report) {
  std::ostringstream out = ClassicStream();
  out << "model_name,model_path,success,infer_fps,infer_avg_ms,infer_p95_ms,"
         "preprocess_avg_ms,npu_avg_ms,error\n";
  for (const InferenceBenchmarkResult& row : report.inference_results) {
    WriteInferenceRow(out, row);
  }
  return out.str();
}

}  // namespace tarnwick
