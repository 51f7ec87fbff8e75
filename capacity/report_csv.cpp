#include <locale>
#include <sstream>

#include "capacity/report_texts.h"
#include "capacity/soak/reports.h"
#include "runcore/report_output.h"

namespace tarnwick::capacity {
namespace {

void Figures(const Run& row, std::ostringstream& out) {
  const StreamCounters& streams = row.streams();
  out << (streams.sustained ? "true" : "false") << "," << (row.success ? "false" : "true") << ","
      << row.rate << "," << streams.slowest_fps << "," << streams.frames << "," << streams.missed
      << "," << row.mean_ms << "," << row.p95_ms << "," << CsvEscape(row.error) << "\n";
}

}  // namespace

std::string BuildCapacityCsv(const CapacityReport& report) {
  const CapacityOptions& o = report.options;
  if (o.mode == Mode::kSoak) return BuildSoakCsv(report);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  const char* figures =
      "sustained,failed,aggregate_fps,slowest_fps,frames,missed,mean_ms,p95_ms,error\n";
  if (o.mode == Mode::kNpu) {
    out << "model,contexts,cores," << figures;
    for (const NpuRow& row : report.npu_rows) {
      out << o.model << "," << row.contexts << "," << row.cores << ",";
      Figures(row.figures, out);
    }
    return out.str();
  }
  out << "mode,resolution,codec,model,target_fps,streams," << figures;
  const bool camera = o.mode == Mode::kCamera;
  for (const Run& row : report.stream_rows) {
    out << ModeName(o.mode) << "," << o.resolution << "," << (camera ? "mjpg" : o.codec) << ","
        << (camera ? o.model : "") << "," << o.fps << "," << row.threads << ",";
    Figures(row, out);
  }
  return out.str();
}

}  // namespace tarnwick::capacity
