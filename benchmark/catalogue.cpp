#include "benchmark/internal/catalogue.h"

#include <optional>

#include "runcore/catalogue.h"

namespace tarnwick {
namespace {

// Fixed to the C locale's white space so that the user's locale cannot
// change which keys are recognised.
bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char ToAsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToAsciiLower(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) c = ToAsciiLower(c);
  return lowered;
}

// Keys are matched whatever their case, as the command line gives them.
template <typename Row>
std::vector<Row> SelectByKey(const std::vector<std::string>& keys,
                             std::optional<Row> (*find)(const std::string&),
                             const std::vector<Row>& table) {
  if (keys.empty()) return table;
  std::vector<Row> selected;
  for (const std::string& key : keys) {
    if (std::optional<Row> row = find(ToAsciiLower(key))) selected.push_back(*row);
  }
  return selected;
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) items.push_back(piece);
    piece.clear();
  };
  for (char c : text) {
    if (c == ',') {
      flush();
    } else if (!IsAsciiSpace(c)) {
      piece.push_back(ToAsciiLower(c));
    }
  }
  flush();
  return items;
}

std::vector<ResolutionProfile> SelectResolutions(const BenchmarkConfig& config) {
  return SelectByKey(config.resolutions, FindResolution, Resolutions());
}

std::vector<InferenceModelProfile> SelectModels(const BenchmarkConfig& config) {
  return SelectByKey(config.models, FindModel, Models());
}

}  // namespace tarnwick
