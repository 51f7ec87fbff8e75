#include "benchmark/internal/catalogue.h"
#include "runcore/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

using Keys = std::vector<std::string>;

std::vector<std::string> NamesOf(const std::vector<ResolutionProfile>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

std::vector<std::string> NamesOf(const std::vector<InferenceModelProfile>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

TEST(SplitList, CutsTrimsAndLowersEveryPiece) {
  const struct {
    std::string text;
    Keys expected;
  } cases[] = {
      {"4K, 1080P", {"4k", "1080p"}},
      {",,720p,,", {"720p"}},
      {" , ", {}},
      {"", {}},
      {"4k,", {"4k"}},
      {" 7 20p ", {"720p"}},  // white space goes wherever it stands
      {"\tYOLO\nV8N\r,\v\fyolov8S ", {"yolov8n", "yolov8s"}},
      {"8k,720p,8k", {"8k", "720p", "8k"}},          // order and duplicates stay
      {"\xC3\x89T\xC3\x89", {"\xC3\x89t\xC3\x89"}},  // only ASCII letters change
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(SplitList(c.text), c.expected);
  }
}

TEST(SelectResolutions, WithoutRequestTheWholeTableInOrder) {
  const std::vector<ResolutionProfile> rows = SelectResolutions(BenchmarkConfig{});
  const struct {
    const char* name;
    int width, height, mjpg, h264, h265;
  } expected[] = {
      {"720p", 1280, 720, 20000000, 4000000, 4000000},
      {"1080p", 1920, 1080, 30000000, 8000000, 8000000},
      {"2k", 2560, 1440, 45000000, 16000000, 16000000},
      {"4k", 3840, 2160, 60000000, 32000000, 32000000},
      {"8k", 7680, 4320, 90000000, 64000000, 64000000},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].width, expected[i].width);
    EXPECT_EQ(rows[i].height, expected[i].height);
    EXPECT_EQ(rows[i].mjpg_bitrate_bps, expected[i].mjpg);
    EXPECT_EQ(rows[i].h264_bitrate_bps, expected[i].h264);
    EXPECT_EQ(rows[i].h265_bitrate_bps, expected[i].h265);
  }
}

TEST(SelectResolutions, FollowsTheRequest) {
  const struct {
    Keys requested;
    Keys expected;
  } cases[] = {
      {{"4k", "720p"}, {"4k", "720p"}}, {{"720p", "720p"}, {"720p", "720p"}},
      {{"1440p", "1080p"}, {"1080p"}},  {{"1440p", "4k2k", ""}, {}},
      {{"8K", "2K"}, {"8k", "2k"}},  // keys set without SplitList are lowered too
  };
  for (const auto& c : cases) {
    BenchmarkConfig config;
    config.resolutions = c.requested;
    EXPECT_EQ(NamesOf(SelectResolutions(config)), c.expected);
  }
}

TEST(SelectModels, DefaultsToAllAndFollowsTheRequest) {
  const std::vector<InferenceModelProfile> all = SelectModels(BenchmarkConfig{});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "yolov8n");
  EXPECT_EQ(all[0].file_name, "yolov8n_rk3576.rknn");
  EXPECT_EQ(all[1].name, "yolov8s");
  EXPECT_EQ(all[1].file_name, "yolov8s_rk3576.rknn");
  EXPECT_EQ(all[2].name, "yolov8m");
  EXPECT_EQ(all[2].file_name, "yolov8m_rk3576.rknn");

  const struct {
    Keys requested;
    Keys expected;
  } cases[] = {
      {SplitList("YOLOV8M"), {"yolov8m"}},
      {{"yolov8m", "yolov8n", "yolov8m"}, {"yolov8m", "yolov8n", "yolov8m"}},
      {{"yolov5s", "yolov8s"}, {"yolov8s"}},
      {{"yolov8"}, {}},  // a prefix is not a key
  };
  for (const auto& c : cases) {
    BenchmarkConfig config;
    config.models = c.requested;
    EXPECT_EQ(NamesOf(SelectModels(config)), c.expected);
  }
}

TEST(BitrateForCodec, OnlyExactMjpgAndH265LeaveTheH264Column) {
  const ResolutionProfile row{"x", 1, 1, 111, 222, 333};
  const struct {
    const char* codec;
    int expected;
  } cases[] = {
      {"mjpg", 111}, {"h265", 333}, {"h264", 222}, {"MJPG", 222}, {"H265", 222}, {"", 222},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BitrateForCodec(row, c.codec), c.expected) << c.codec;
  }
}

TEST(VideoCodecFor, EachKeyGetsItsOwnRowAndEveryOtherKeyH264s) {
  using velkari::InputCodec;
  const struct {
    const char* key;
    const char* name;
    InputCodec codec;
    const char* title;
  } cases[] = {
      {"mjpg", "mjpg", InputCodec::kMjpeg, "MJPEG"}, {"h264", "h264", InputCodec::kH264, "H.264"},
      {"h265", "h265", InputCodec::kH265, "H.265"},  {"H265", "h264", InputCodec::kH264, "H.264"},
      {"hevc", "h264", InputCodec::kH264, "H.264"},  {"", "h264", InputCodec::kH264, "H.264"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.key + "'");
    const VideoCodecProfile& row = VideoCodecFor(c.key);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.codec, c.codec);
    EXPECT_EQ(CodecForKey(c.key), c.codec);
    EXPECT_EQ(row.title, c.title);
  }
}

}  // namespace
}  // namespace tarnwick
