/*
 * Writes a soak as CSV, one line per interval. The names found across the whole run fix the
 * columns first; the header and each row then walk those same lists in the same order, which is
 * all that keeps a value under its heading. A reading that is missing leaves its cell empty, so
 * the number of cells stays the same.
 */
#include <locale>
#include <optional>
#include <sstream>

#include "capacity/soak/columns.h"
#include "capacity/soak/reports.h"
#include "runcore/report_output.h"

namespace tarnwick::capacity {
namespace {

// Writes the comma before the value, so it can't be used for a line's first cell. An absent value
// stays blank, which keeps it distinct from a measured 0.
template <typename T>
void Cell(std::ostringstream& out, const std::optional<T>& value) {
  out << ",";
  if (value) out << *value;
}

void Header(const SoakRun& run, const SoakColumns& columns, std::ostringstream& out) {
  out << "interval,start_s,end_s,items,missed,rate,mean_ms,p95_ms,rss_kb,cma_free_kb";
  for (const std::string& name : columns.cpufreq)
    out << "," << CsvEscape("cpufreq_" + name + "_khz");
  for (const std::string& name : columns.devfreq)
    out << "," << CsvEscape("devfreq_" + name + "_hz");
  for (const std::string& name : columns.thermal)
    out << "," << CsvEscape("thermal_" + name + "_mc");
  for (const std::string& sensor : run.power_sensors) {
    out << "," << CsvEscape("power_" + sensor + "_mean_w") << ","
        << CsvEscape("power_" + sensor + "_peak_w");
  }
  out << "\n";
}

// Any change to the order here needs the same change in Header.
void Row(const SoakInterval& i, const SoakRun& run, const SoakColumns& columns,
         std::ostringstream& out) {
  out << i.index << "," << i.start_s << "," << i.end_s << "," << i.items << "," << i.missed << ","
      << i.Rate() << "," << i.mean_ms << "," << i.p95_ms;
  Cell(out, i.rss_kb);
  Cell(out, i.cma_free_kb);
  for (const std::string& name : columns.cpufreq) Cell(out, ValueOf(i.clocks.cpufreq_khz, name));
  for (const std::string& name : columns.devfreq) Cell(out, ValueOf(i.clocks.devfreq_hz, name));
  for (const std::string& name : columns.thermal) Cell(out, ValueOf(i.clocks.thermal_mc, name));
  for (std::size_t s = 0; s < run.power_sensors.size(); ++s) {
    // An interval may hold fewer power figures than there are sensors; the rest become two blank
    // cells each.
    const PowerFigures figures = s < i.power.size() ? i.power[s] : PowerFigures{};
    Cell(out, figures.mean_w);
    Cell(out, figures.peak_w);
  }
  out << "\n";
}

}  // namespace

std::string BuildSoakCsv(const CapacityReport& report) {
  std::ostringstream out;
  // The global locale could print 1.5 as "1,5", which would split one cell into two.
  out.imbue(std::locale::classic());
  const SoakColumns columns = ColumnsOf(report.soak);
  Header(report.soak, columns, out);
  for (const SoakInterval& interval : report.soak.intervals) {
    Row(interval, report.soak, columns, out);
  }
  return out.str();
}

}  // namespace tarnwick::capacity
