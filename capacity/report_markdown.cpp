#include <sstream>

#include "capacity/answers.h"
#include "capacity/report_texts.h"
#include "capacity/soak/reports.h"
#include "capacity/warnings_markdown.h"

namespace tarnwick::capacity {
namespace {

std::string Status(const Run& row, bool paced) {
  if (!row.success) return "FAILED: " + row.error;
  if (!paced) return "OK";
  return row.streams().sustained ? "sustained" : "missed deadlines";
}

void StreamTable(const CapacityReport& report, std::ostringstream& out) {
  out << "| N | Aggregate FPS | Slowest FPS | Missed / due | Mean (ms) | P95 (ms) | Verdict |\n"
      << "| ---: | ---: | ---: | ---: | ---: | ---: | --- |\n";
  for (const Run& row : report.stream_rows) {
    const StreamCounters& streams = row.streams();
    out << "| " << row.threads << " | " << FixedDecimals(row.rate, 1) << " | "
        << FixedDecimals(streams.slowest_fps, 1) << " | " << streams.missed << " / "
        << streams.frames << " | " << FixedDecimals(row.mean_ms, 2) << " | "
        << FixedDecimals(row.p95_ms, 2) << " | " << Status(row, true) << " |\n";
  }
}

void NpuTable(const CapacityReport& report, std::ostringstream& out) {
  out << "| Contexts | Cores | Inferences/s | Per context FPS | Slowest context FPS | Mean (ms) "
         "| P95 (ms) | Status |\n"
      << "| ---: | --- | ---: | ---: | ---: | ---: | ---: | --- |\n";
  for (const NpuRow& row : report.npu_rows) {
    const Run& f = row.figures;
    out << "| " << row.contexts << " | " << row.cores << " | " << FixedDecimals(f.rate, 1) << " | "
        << FixedDecimals(f.rate / row.contexts, 1) << " | "
        << FixedDecimals(f.streams().slowest_fps, 1) << " | " << FixedDecimals(f.mean_ms, 2)
        << " | " << FixedDecimals(f.p95_ms, 2) << " | " << Status(f, false) << " |\n";
  }
}

void Settings(const CapacityReport& report, std::ostringstream& out) {
  const CapacityOptions& o = report.options;
  out << "## Settings\n\n"
      << "- Mode: " << ModeName(o.mode) << "\n";
  if (o.mode != Mode::kNpu) {
    out << "- Resolution: " << o.resolution << ", target " << o.fps << " fps per stream\n";
  }
  if (o.mode == Mode::kEncode || o.mode == Mode::kDecode) out << "- Codec: " << o.codec << "\n";
  if (o.mode == Mode::kCamera || o.mode == Mode::kNpu) {
    out << "- Model: " << o.model
        << (report.model_path.empty() ? "" : " (" + report.model_path + ")") << "\n";
  }
  out << "- Measured time per configuration: " << FixedDecimals(o.seconds, 2) << " s\n";
  if (o.mode != Mode::kNpu) out << "- Largest N tried at most: " << o.max_streams << "\n";
  out << "\n";
}

}  // namespace

std::string BuildSummaryMarkdown(const CapacityReport& report) {
  if (report.options.mode == Mode::kSoak) return BuildSoakMarkdown(report);
  std::ostringstream out;
  out << "# RK3576 Capacity Summary\n\n";
  for (const std::string& line : AnswerLines(report)) out << "**" << line << "**\n\n";
  if (report.interrupted) out << "The run was interrupted; the rows show what was measured.\n\n";
  if (!report.error.empty()) out << "Error: " << report.error << "\n\n";
  Settings(report, out);
  if (report.options.mode == Mode::kNpu) {
    out << "## NPU contexts\n\n"
        << "Each context runs the whole detector call (letterbox, NPU, post-processing) back to "
           "back on its own thread.\n\n";
    NpuTable(report, out);
  } else {
    out << "## Streams\n\n"
        << "N instances at once, each fed at the target rate. A frame finished after the next "
           "one is due has missed; N is sustained when no instance missed more than 1% of its "
           "frames. Rows in the order tried.\n\n";
    StreamTable(report, out);
  }
  return out.str() + WarningsAndNoticesMarkdown(report);
}

}  // namespace tarnwick::capacity
