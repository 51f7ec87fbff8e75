#include "runcore/catalogue.h"

#include <algorithm>

namespace tarnwick {
namespace {

template <typename Row>
std::optional<Row> FindByName(const std::vector<Row>& table, const std::string& key) {
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const Row& row) { return row.name == key; });
  if (found == table.end()) return std::nullopt;
  return *found;
}

}  // namespace

const std::vector<ResolutionProfile>& Resolutions() {
  static const std::vector<ResolutionProfile> table = {
      {"720p", 1280, 720, 20000000, 4000000, 4000000},
      {"1080p", 1920, 1080, 30000000, 8000000, 8000000},
      {"2k", 2560, 1440, 45000000, 16000000, 16000000},
      {"4k", 3840, 2160, 60000000, 32000000, 32000000},
      {"8k", 7680, 4320, 90000000, 64000000, 64000000},
  };
  return table;
}

const std::vector<VideoCodecProfile>& VideoCodecs() {
  static const std::vector<VideoCodecProfile> table = {{"mjpg"}, {"h264"}, {"h265"}};
  return table;
}

const std::vector<InferenceModelProfile>& Models() {
  static const std::vector<InferenceModelProfile> table = {
      {"yolov8n", "yolov8n_rk3576.rknn"},
      {"yolov8s", "yolov8s_rk3576.rknn"},
      {"yolov8m", "yolov8m_rk3576.rknn"},
  };
  return table;
}

std::optional<ResolutionProfile> FindResolution(const std::string& key) {
  return FindByName(Resolutions(), key);
}

std::optional<InferenceModelProfile> FindModel(const std::string& key) {
  return FindByName(Models(), key);
}

bool IsVideoCodecKey(const std::string& key) { return FindByName(VideoCodecs(), key).has_value(); }

velkari::InputCodec CodecForKey(const std::string& key) {
  if (key == "mjpg") return velkari::InputCodec::kMjpeg;
  if (key == "h265") return velkari::InputCodec::kH265;
  return velkari::InputCodec::kH264;
}

int BitrateForCodec(const ResolutionProfile& resolution, const std::string& codec_name) {
  if (codec_name == "mjpg") return resolution.mjpg_bitrate_bps;
  if (codec_name == "h265") return resolution.h265_bitrate_bps;
  return resolution.h264_bitrate_bps;
}

}  // namespace tarnwick
