#include "runcore/catalogue.h"

#include <algorithm>

namespace tarnwick {
namespace {

template <typename Row>
const Row* RowNamed(const std::vector<Row>& table, const std::string& key) {
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const Row& row) { return row.name == key; });
  return found == table.end() ? nullptr : &*found;
}

template <typename Row>
std::optional<Row> FindByName(const std::vector<Row>& table, const std::string& key) {
  const Row* row = RowNamed(table, key);
  if (row == nullptr) return std::nullopt;
  return *row;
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
  static const std::vector<VideoCodecProfile> table = {
      {"mjpg", velkari::InputCodec::kMjpeg, "MJPEG", &ResolutionProfile::mjpg_bitrate_bps},
      {"h264", velkari::InputCodec::kH264, "H.264", &ResolutionProfile::h264_bitrate_bps},
      {"h265", velkari::InputCodec::kH265, "H.265", &ResolutionProfile::h265_bitrate_bps},
  };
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

bool IsVideoCodecKey(const std::string& key) { return RowNamed(VideoCodecs(), key) != nullptr; }

const VideoCodecProfile& VideoCodecFor(const std::string& key) {
  const VideoCodecProfile* row = RowNamed(VideoCodecs(), key);
  return row != nullptr ? *row : *RowNamed(VideoCodecs(), "h264");
}

velkari::InputCodec CodecForKey(const std::string& key) { return VideoCodecFor(key).codec; }

int BitrateForCodec(const ResolutionProfile& resolution, const std::string& codec_name) {
  return resolution.*VideoCodecFor(codec_name).bitrate_bps;
}

}  // namespace tarnwick
