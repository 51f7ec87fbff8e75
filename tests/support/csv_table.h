// A CSV text read by column name, so that a test keeps checking the same
// cell when columns are added or moved. Cells hold no commas.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class CsvTable {
 public:
  // The first line names the columns.
  explicit CsvTable(const std::string& text);

  const std::string& header() const { return header_; }
  size_t rows() const { return rows_.size(); }
  // Row 0 is the first line after the header; throws std::out_of_range for
  // a row or column that is not there.
  const std::string& Cell(size_t row, const std::string& column) const;
  const std::string& Line(size_t row) const { return lines_.at(row); }

 private:
  std::string header_;
  std::map<std::string, size_t> columns_;
  std::vector<std::string> lines_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace testsupport
