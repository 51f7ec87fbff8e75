#include "tests/support/csv_table.h"

#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace

CsvTable::CsvTable(const std::string& text) {
  std::istringstream stream(text);
  std::getline(stream, header_);
  const std::vector<std::string> names = SplitFields(header_);
  for (size_t i = 0; i < names.size(); ++i) columns_[names[i]] = i;
  std::string line;
  while (std::getline(stream, line)) {
    lines_.push_back(line);
    rows_.push_back(SplitFields(line));
  }
}

const std::string& CsvTable::Cell(size_t row, const std::string& column) const {
  const auto found = columns_.find(column);
  if (found == columns_.end()) throw std::out_of_range("no CSV column " + column);
  return rows_.at(row).at(found->second);
}

}  // namespace testsupport
