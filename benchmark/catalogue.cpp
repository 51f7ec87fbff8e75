#include "benchmark/internal/catalogue.h"

namespace tarnwick {
namespace {

std::vector<ResolutionProfile> ResolutionTable() {
  return {
      {"720p", 1280, 720, 20000000, 4000000, 4000000},
      {"1080p", 1920, 1080, 30000000, 8000000, 8000000},
      {"2k", 2560, 1440, 45000000, 16000000, 16000000},
      {"4k", 3840, 2160, 60000000, 32000000, 32000000},
      {"8k", 7680, 4320, 90000000, 64000000, 64000000},
  };
}

std::vector<InferenceModelProfile> ModelTable() {
  return {
      {"yolov8n", "yolov8n_rk3576.rknn"},
      {"yolov8s", "yolov8s_rk3576.rknn"},
      {"yolov8m", "yolov8m_rk3576.rknn"},
  };
}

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

template <typename Row>
std::vector<Row> SelectByName(const std::vector<Row>& table, const std::vector<std::string>& keys) {
  if (keys.empty()) return table;
  std::vector<Row> selected;
  for (const std::string& key : keys) {
    const std::string wanted = ToAsciiLower(key);
    for (const Row& row : table) {
      if (ToAsciiLower(row.name) == wanted) {
        selected.push_back(row);
        break;
      }
    }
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
  return SelectByName(ResolutionTable(), config.resolutions);
}

std::vector<InferenceModelProfile> SelectModels(const BenchmarkConfig& config) {
  return SelectByName(ModelTable(), config.models);
}

int BitrateForCodec(const ResolutionProfile& resolution, const std::string& codec_name) {
  if (codec_name == "mjpg") return resolution.mjpg_bitrate_bps;
  if (codec_name == "h265") return resolution.h265_bitrate_bps;
  return resolution.h264_bitrate_bps;
}

}  // namespace tarnwick
