#include "detector/yolov8_engine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/rknn/model_file.h"
#include "platform/emulated/rknn/model_presets.h"
#include "platform/emulated/rknn/runtime_diagnostics.h"
#include "tests/support/temp_dir.h"

namespace osmerel {
namespace {

using rkemu::FaultMode;
using rkemu::ScopedFault;

// ---- fixtures: model files and pictures ----

using testsupport::TempDir;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct ModelKind {
  const char* name;
  uint32_t outputs_per_branch;
  rknn_tensor_format fmt;
  rknn_tensor_type type;
};

const ModelKind kDefaultModel{"9 outputs INT8 NCHW", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_INT8};

// Writes an emulated yolov8n model of `kind`, changed by `edit`, and returns its path.
std::string WriteModel(const TempDir& dir, const ModelKind& kind,
                       const std::function<void(rkemu::ModelDescription*)>& edit = {}) {
  rkemu::Yolov8Layout layout;
  layout.outputs_per_branch = kind.outputs_per_branch;
  layout.fmt = kind.fmt;
  layout.type = kind.type;
  rkemu::ModelDescription model;
  std::string error;
  EXPECT_TRUE(rkemu::BuildYolov8Model("yolov8n", layout, &model, &error)) << error;
  model.backbone_mmacs = 0;  // the backbone's busy work is not under test
  if (edit) edit(&model);
  static int counter = 0;
  const std::string path = dir / ("model" + std::to_string(counter++) + ".rknn");
  WriteFile(path, rkemu::SerializeModel(model));
  return path;
}

struct Rgb {
  int y, u, v;
};
constexpr Rgb kBlack{16, 128, 128};
constexpr Rgb kRed{81, 90, 240};
constexpr Rgb kGreen{145, 54, 34};
constexpr Rgb kBlue{41, 240, 110};
constexpr Rgb kYellow{210, 16, 146};

// A semi-planar picture in a memfd, as a decoder's dmabuf would hold it.
class SharedPicture {
 public:
  SharedPicture(int width, int height, int hor_stride, int ver_stride, int format = 0)
      : width_(width),
        height_(height),
        hor_stride_(hor_stride),
        ver_stride_(ver_stride),
        format_(format) {
    const int layout = format & velkari::kFrameFormatLayoutMask;
    const bool half = layout == 0 || layout == 5;
    chroma_rows_ = half ? ver_stride / 2 : ver_stride;
    size_ = static_cast<size_t>(hor_stride) * (ver_stride + chroma_rows_);
    fd_ = memfd_create("picture", MFD_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(size_)), 0);
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    data_ = static_cast<uint8_t*>(mapped);
    Fill(0, 0, width, height, kBlack);
  }
  ~SharedPicture() {
    munmap(data_, size_);
    close(fd_);
  }
  SharedPicture(const SharedPicture&) = delete;
  SharedPicture& operator=(const SharedPicture&) = delete;

  void Fill(int x0, int y0, int width, int height, Rgb colour) {
    const bool half = chroma_rows_ != ver_stride_;
    for (int y = y0; y < y0 + height; ++y) {
      for (int x = x0; x < x0 + width; ++x) {
        data_[static_cast<size_t>(y) * hor_stride_ + x] = static_cast<uint8_t>(colour.y);
        uint8_t* pair = data_ + static_cast<size_t>(hor_stride_) * ver_stride_ +
                        static_cast<size_t>(half ? y / 2 : y) * hor_stride_ + (x & ~1);
        pair[0] = static_cast<uint8_t>(colour.u);
        pair[1] = static_cast<uint8_t>(colour.v);
      }
    }
  }

  velkari::DecodedFrame Frame(bool with_fd = true, bool with_address = true) const {
    velkari::DecodedFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.hor_stride = hor_stride_;
    frame.ver_stride = ver_stride_;
    frame.format = format_;
    frame.fd = with_fd ? fd_ : -1;
    frame.virt_addr = with_address ? data_ : nullptr;
    frame.pts_ms = 1234;
    return frame;
  }

 private:
  int width_, height_, hor_stride_, ver_stride_, format_;
  int chroma_rows_ = 0;
  size_t size_ = 0;
  int fd_ = -1;
  uint8_t* data_ = nullptr;
};

struct DrawnObject {
  int x, y, width, height;
  Rgb colour;
  const char* label;
};

// Edges on multiples of 6 land on whole model pixels and chroma pairs.
const DrawnObject kScene[] = {
    {300, 240, 420, 300, kRed, "person"},
    {1200, 600, 288, 198, kGreen, "car"},
    {960, 120, 96, 96, kBlue, "dog"},
    {60, 780, 600, 240, kYellow, "bus"},
};

void DrawScene(SharedPicture* picture) {
  for (const DrawnObject& object : kScene) {
    picture->Fill(object.x, object.y, object.width, object.height, object.colour);
  }
}

void ExpectSceneDetected(const DetectionFrame& result) {
  ASSERT_EQ(result.detections.size(), std::size(kScene));
  for (const DrawnObject& object : kScene) {
    SCOPED_TRACE(object.label);
    const DetectionBox* match = nullptr;
    for (const DetectionBox& box : result.detections) {
      if (box.label == object.label) match = &box;
    }
    ASSERT_NE(match, nullptr);
    EXPECT_NEAR(match->x, object.x, 2);
    EXPECT_NEAR(match->y, object.y, 2);
    EXPECT_NEAR(match->width, object.width, 2);
    EXPECT_NEAR(match->height, object.height, 2);
    EXPECT_GT(match->score, 0.9f);
  }
  for (size_t i = 1; i < result.detections.size(); ++i) {
    EXPECT_GE(result.detections[i - 1].score, result.detections[i].score);
  }
}

std::string CaptureErrors(const std::function<void()>& run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

int CountOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

class Yolov8EngineTest : public testing::Test {
 protected:
  void SetUp() override { rkemu::ClearFaults(); }
  void TearDown() override { rkemu::ClearFaults(); }
  TempDir dir_;
};

// ---- loading ----

TEST_F(Yolov8EngineTest, LoadsAModelAndReadsItsInputGeometry) {
  const size_t contexts_before = rkemu::LiveRknnContexts();
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel))) << engine.last_error();
  EXPECT_TRUE(engine.loaded());
  EXPECT_EQ(engine.last_error(), "");
  EXPECT_EQ(engine.io_num().n_input, 1u);
  EXPECT_EQ(engine.io_num().n_output, 9u);
  EXPECT_EQ(engine.input_width(), 640);
  EXPECT_EQ(engine.input_height(), 640);
  EXPECT_EQ(engine.input_channels(), 3);
  EXPECT_EQ(rkemu::LiveRknnContexts(), contexts_before + 1);

  // A second load on the same engine replaces the first context.
  const std::string nchw_input = WriteModel(dir_, kDefaultModel, [](rkemu::ModelDescription* m) {
    m->input.fmt = RKNN_TENSOR_NCHW;
    m->input.dims = {1, 3, 640, 640};
  });
  ASSERT_TRUE(engine.LoadModel(nchw_input)) << engine.last_error();
  EXPECT_EQ(engine.input_channels(), 3);
  EXPECT_EQ(rkemu::LiveRknnContexts(), contexts_before + 1);

  engine.UnloadModel();
  engine.UnloadModel();
  EXPECT_FALSE(engine.loaded());
  EXPECT_EQ(engine.io_num().n_output, 0u);
  EXPECT_EQ(rkemu::LiveRknnContexts(), contexts_before);
}

TEST_F(Yolov8EngineTest, QuantisedOutputsFollowTheFirstOutput) {
  const struct {
    ModelKind kind;
    bool quantised;
  } cases[] = {
      {kDefaultModel, true},
      {{"UINT8", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_UINT8}, true},
      {{"FP32", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_FLOAT32}, false},
      {{"FP16", 2, RKNN_TENSOR_NHWC, RKNN_TENSOR_FLOAT16}, false},
  };
  Yolov8Engine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, c.kind))) << engine.last_error();
    EXPECT_EQ(engine.output_quantized(), c.quantised);
  }
}

TEST_F(Yolov8EngineTest, LoadFailuresLeaveTheEngineUnloadedWithAMessage) {
  const std::string good = WriteModel(dir_, kDefaultModel);
  const std::string missing = (dir_ / "absent.rknn");
  const std::string empty = (dir_ / "empty.rknn");
  WriteFile(empty, {});
  const std::string foreign = (dir_ / "foreign.rknn");
  WriteFile(foreign, std::vector<uint8_t>(4096, 0x5A));
  const std::string classes81 = WriteModel(dir_, kDefaultModel, [](rkemu::ModelDescription* m) {
    for (rkemu::TensorInfo& t : m->outputs) {
      if (t.role == rkemu::TensorRole::kClassScores) t.dims[1] = 81;
    }
  });
  const std::string bins17 = WriteModel(dir_, kDefaultModel, [](rkemu::ModelDescription* m) {
    for (rkemu::TensorInfo& t : m->outputs) {
      if (t.role == rkemu::TensorRole::kBoxDistribution) t.dims[1] = 68;
    }
  });
  // The cause names the runtime call; failures of our own have none.
  const struct {
    const char* fault;
    std::string path;
    std::string message;
    std::string cause;
  } cases[] = {
      {nullptr, "", "Model path is empty", ""},
      {nullptr, missing, "Model file does not exist yet: " + missing, ""},
      {nullptr, (dir_ / ""), "Model path is a directory: " + (dir_ / ""), ""},
      {"rknn.init", empty, "Model file is empty: " + empty, ""},  // the runtime is never asked
      {nullptr, foreign, "rknn_init failed, ret=-6",
       "rknn_init returned -6 (RKNN_ERR_MODEL_INVALID)"},
      {"rknn.init", good, "rknn_init failed, ret=-1", "rknn_init returned -1 (RKNN_ERR_FAIL)"},
      {"rknn.query.in_out_num", good, "rknn_query io num failed, ret=-1",
       "rknn_query(RKNN_QUERY_IN_OUT_NUM) returned -1 (RKNN_ERR_FAIL)"},
      {"rknn.query.input_attr", good, "rknn_query input attr failed, ret=-1, index=0",
       "rknn_query(RKNN_QUERY_INPUT_ATTR) returned -1 (RKNN_ERR_FAIL): input 0"},
      // Kept through the unloading that follows a failed query.
      {"rknn.query.output_attr.2", good, "rknn_query output attr failed, ret=-1, index=2",
       "rknn_query(RKNN_QUERY_OUTPUT_ATTR) returned -1 (RKNN_ERR_FAIL): output 2"},
      {nullptr, classes81, "Unsupported YOLOv8 class tensor at output 1: 81 classes, expected 80",
       ""},
      {nullptr, bins17,
       "Unsupported YOLOv8 box tensor at output 0: 68 channels, expected a positive multiple of 4 "
       "up to 64",
       ""},
  };
  const size_t contexts_before = rkemu::LiveRknnContexts();
  Yolov8Engine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(engine.LoadModel(good)) << engine.last_error();
    std::unique_ptr<ScopedFault> fault;
    if (c.fault != nullptr) fault = std::make_unique<ScopedFault>(c.fault, FaultMode::kAlways);
    EXPECT_FALSE(engine.LoadModel(c.path));
    EXPECT_EQ(engine.last_error(), c.message);
    EXPECT_EQ(engine.last_failure().Describe(), c.cause);
    EXPECT_FALSE(engine.loaded());
    EXPECT_EQ(rkemu::LiveRknnContexts(), contexts_before);
    if (c.path == empty) {
      EXPECT_EQ(rkemu::FaultFireCount("rknn.init"), 0);
    }
  }
}

TEST_F(Yolov8EngineTest, SdkVersionNeedsALoadedModelAndReportsQueryFailures) {
  Yolov8Engine engine;
  rkplatform::NpuVersions versions{"kept", "kept"};
  EXPECT_FALSE(engine.QuerySdkVersion(&versions));
  EXPECT_EQ(engine.last_error(), "RKNN model is not loaded");
  EXPECT_EQ(versions.runtime, "kept");

  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel))) << engine.last_error();
  {
    ScopedFault fault("rknn.query.sdk_version", FaultMode::kOnce);
    EXPECT_FALSE(engine.QuerySdkVersion(&versions));
    EXPECT_EQ(engine.last_error(), "rknn_query sdk version failed, ret=-1");
    EXPECT_EQ(engine.last_failure().Describe(),
              "rknn_query(RKNN_QUERY_SDK_VERSION) returned -1 (RKNN_ERR_FAIL)");
    EXPECT_EQ(versions.driver, "kept");
  }
  ASSERT_TRUE(engine.QuerySdkVersion(&versions)) << engine.last_error();
  EXPECT_EQ(engine.last_error(), "");
  EXPECT_TRUE(engine.last_failure().empty());
  EXPECT_NE(versions.runtime, "");
  EXPECT_NE(versions.runtime, "kept");
  EXPECT_NE(versions.driver, "");
  EXPECT_NE(versions.driver, "kept");

  engine.UnloadModel();
  EXPECT_FALSE(engine.QuerySdkVersion(&versions));
  EXPECT_EQ(engine.last_error(), "RKNN model is not loaded");
}

// ---- NPU cores and duplicates ----

TEST_F(Yolov8EngineTest, CoreMaskAndDuplicateRefusalsLeaveAMessage) {
  Yolov8Engine original;
  Yolov8Engine duplicate;
  EXPECT_FALSE(original.SetCoreMask(RKNN_NPU_CORE_0));
  EXPECT_EQ(original.last_error(), "RKNN model is not loaded");
  EXPECT_FALSE(duplicate.LoadDuplicateOf(original));
  EXPECT_EQ(duplicate.last_error(), "No loaded model to duplicate");

  ASSERT_TRUE(original.LoadModel(WriteModel(dir_, kDefaultModel))) << original.last_error();
  EXPECT_FALSE(original.SetCoreMask(RKNN_NPU_CORE_2));
  EXPECT_EQ(original.last_error(), "rknn_set_core_mask failed, ret=-5, mask=4");
  EXPECT_EQ(original.last_failure().Describe(),
            "rknn_set_core_mask returned -5 (RKNN_ERR_PARAM_INVALID): mask 4");
  EXPECT_TRUE(original.loaded());
  EXPECT_FALSE(original.LoadDuplicateOf(original));
  EXPECT_FALSE(original.loaded());
  ASSERT_TRUE(original.LoadModel(WriteModel(dir_, kDefaultModel))) << original.last_error();

  const size_t contexts = rkemu::LiveRknnContexts();
  const struct {
    const char* point;
    const char* message;
    const char* cause;
  } faults[] = {
      {"rknn.dup_context", "rknn_dup_context failed, ret=-1",
       "rknn_dup_context returned -1 (RKNN_ERR_FAIL)"},
      {"rknn.query.output_attr.2", "rknn_query output attr failed, ret=-1, index=2",
       "rknn_query(RKNN_QUERY_OUTPUT_ATTR) returned -1 (RKNN_ERR_FAIL): output 2"},
  };
  for (const auto& f : faults) {
    ScopedFault fault(f.point, FaultMode::kOnce);
    EXPECT_FALSE(duplicate.LoadDuplicateOf(original)) << f.point;
    EXPECT_EQ(duplicate.last_error(), f.message);
    EXPECT_EQ(duplicate.last_failure().Describe(), f.cause);
    EXPECT_FALSE(duplicate.loaded());
    EXPECT_EQ(rkemu::LiveRknnContexts(), contexts) << f.point;
  }
  ASSERT_TRUE(duplicate.LoadDuplicateOf(original)) << duplicate.last_error();
  EXPECT_EQ(duplicate.io_num().n_output, original.io_num().n_output);
  EXPECT_EQ(duplicate.input_width(), original.input_width());
  EXPECT_TRUE(duplicate.SetCoreMask(RKNN_NPU_CORE_0_1)) << duplicate.last_error();
  EXPECT_EQ(rkemu::LiveRknnContexts(), contexts + 1);
}

// ---- inference end to end ----

TEST_F(Yolov8EngineTest, FindsTheDrawnObjectsOnBothPaths) {
  const ModelKind kinds[] = {
      kDefaultModel,
      {"6 outputs INT8 NCHW", 2, RKNN_TENSOR_NCHW, RKNN_TENSOR_INT8},
      {"9 outputs INT8 NHWC", 3, RKNN_TENSOR_NHWC, RKNN_TENSOR_INT8},
      {"9 outputs UINT8 NCHW", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_UINT8},
      {"9 outputs FP32 NCHW", 3, RKNN_TENSOR_NCHW, RKNN_TENSOR_FLOAT32},
      {"6 outputs FP16 NHWC", 2, RKNN_TENSOR_NHWC, RKNN_TENSOR_FLOAT16},
  };
  SharedPicture picture(1920, 1080, 1920, 1088);
  DrawScene(&picture);
  for (const ModelKind& kind : kinds) {
    Yolov8Engine engine;
    ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kind))) << engine.last_error();
    for (const bool accelerated : {true, false}) {
      SCOPED_TRACE(testing::Message() << kind.name << (accelerated ? ", RGA" : ", CPU"));
      DetectionFrame result;
      ASSERT_TRUE(engine.Infer(picture.Frame(accelerated), &result)) << engine.last_error();
      EXPECT_TRUE(engine.rga_usable());
      EXPECT_EQ(engine.last_error(), "");
      EXPECT_EQ(result.pts_ms, 1234u);
      EXPECT_EQ(result.source_width, 1920);
      EXPECT_EQ(result.source_height, 1080);
      EXPECT_EQ(result.input_width, 640);
      EXPECT_EQ(result.input_height, 640);
      EXPECT_GE(result.preprocess_us, 0);
      EXPECT_GT(result.npu_us, 0);
      ExpectSceneDetected(result);
    }
  }
}

// Detections as exact text: box, class and the score's bits.
std::string DetectionsText(const DetectionFrame& result) {
  std::string text;
  for (const DetectionBox& box : result.detections) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %d,%d %dx%d %a\n", box.label.c_str(), box.x, box.y,
                  box.width, box.height, static_cast<double>(box.score));
    text += line;
  }
  return text;
}

// The same model and picture give the same detections, to the last bit of
// the score, on every CPU the program is built for: the expected texts were
// taken on x86-64 and hold on aarch64 (under qemu-user in CI). Edges off the
// pixel grid make the scaling round, where a fused multiply-add or another
// SIMD path would show.
TEST_F(Yolov8EngineTest, DetectionsAreTheSameOnEveryArchitecture) {
  SharedPicture picture(1280, 720, 1280, 720);
  picture.Fill(101, 57, 333, 211, kRed);
  picture.Fill(777, 403, 141, 299, kGreen);
  picture.Fill(1001, 31, 57, 61, kBlue);
  const struct {
    ModelKind kind;
    bool accelerated;
    const char* expected;
  } cases[] = {
      {kDefaultModel, false,
       "dog 1000,29 58x62 0x1.e5d3dcp-1\n"
       "person 100,55 333x213 0x1.e1c432p-1\n"
       "car 778,403 139x298 0x1.e1c432p-1\n"},
      {kDefaultModel, true,
       "dog 1000,32 56x59 0x1.e5d3dcp-1\n"
       "person 100,55 333x213 0x1.e1c432p-1\n"
       "car 776,403 141x298 0x1.e1c432p-1\n"},
      {{"9 outputs UINT8 NHWC", 3, RKNN_TENSOR_NHWC, RKNN_TENSOR_UINT8},
       false,
       "dog 1000,29 58x62 0x1.e5d3dcp-1\n"
       "person 100,55 333x213 0x1.e1c432p-1\n"
       "car 778,403 139x298 0x1.e1c432p-1\n"},
      {{"6 outputs FP16 NCHW", 2, RKNN_TENSOR_NCHW, RKNN_TENSOR_FLOAT16},
       true,
       "dog 1000,32 56x60 0x1.e68p-1\n"
       "person 100,56 334x212 0x1.e68p-1\n"
       "car 776,404 142x298 0x1.e64p-1\n"},
      {{"9 outputs FP32 NHWC", 3, RKNN_TENSOR_NHWC, RKNN_TENSOR_FLOAT32},
       false,
       "dog 1000,30 58x62 0x1.e66666p-1\n"
       "person 100,56 334x212 0x1.e66666p-1\n"
       "car 778,404 140x298 0x1.e66666p-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind.name << (c.accelerated ? ", RGA" : ", CPU"));
    Yolov8Engine engine;
    ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, c.kind))) << engine.last_error();
    DetectionFrame result;
    ASSERT_TRUE(engine.Infer(picture.Frame(c.accelerated), &result)) << engine.last_error();
    EXPECT_EQ(DetectionsText(result), c.expected);
  }
}

bool RowIsGrey(const std::vector<uint8_t>& input, int row) {
  for (int x = 0; x < 640 * 3; ++x) {
    if (input[static_cast<size_t>(row) * 640 * 3 + x] != internal::kLetterboxGrey) return false;
  }
  return true;
}

TEST_F(Yolov8EngineTest, BothPathsLetterboxTheSameWay) {
  SharedPicture picture(1920, 1080, 1920, 1080);
  DrawScene(&picture);
  const std::string model = WriteModel(dir_, kDefaultModel);
  std::vector<uint8_t> rga, cpu;
  for (const bool accelerated : {true, false}) {
    Yolov8Engine engine;
    ASSERT_TRUE(engine.LoadModel(model)) << engine.last_error();
    DetectionFrame result;
    ASSERT_TRUE(engine.Infer(picture.Frame(accelerated), &result)) << engine.last_error();
    ASSERT_TRUE(engine.rga_usable());
    (accelerated ? rga : cpu) = engine.input_buffer();
  }
  ASSERT_EQ(rga.size(), 640u * 640 * 3);
  ASSERT_EQ(cpu.size(), rga.size());
  // Both put the picture into the rectangle (0, 140, 640, 360); the rows
  // outside it keep the grey.
  for (const std::vector<uint8_t>* input : {&rga, &cpu}) {
    for (int row : {0, 139, 500, 639}) EXPECT_TRUE(RowIsGrey(*input, row)) << "row " << row;
    for (int row : {140, 499}) EXPECT_FALSE(RowIsGrey(*input, row)) << "row " << row;
  }
  // Inside a drawn object both paths give the same solid colour.
  const size_t inside_red = ((140 + 100) * 640 + 150) * 3;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rga[inside_red + c], cpu[inside_red + c], 2);
  EXPECT_EQ(cpu[inside_red], 255);
  EXPECT_EQ(cpu[inside_red + 1], 0);
}

TEST_F(Yolov8EngineTest, InferRefusesWhatItCannotRun) {
  SharedPicture picture(64, 48, 64, 48);
  Yolov8Engine engine;
  DetectionFrame result;
  result.pts_ms = 77;
  EXPECT_FALSE(engine.Infer(picture.Frame(), &result));
  EXPECT_EQ(engine.last_error(), "RKNN model is not loaded");
  EXPECT_EQ(result.pts_ms, 77u);

  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  EXPECT_FALSE(engine.Infer(picture.Frame(), nullptr));
  EXPECT_EQ(engine.last_error(), "Detection output pointer is null");
  EXPECT_FALSE(engine.Infer(picture.Frame(false, false), &result));
  EXPECT_EQ(engine.last_error(), "Decoded frame has neither CPU address nor dmabuf fd");

  velkari::DecodedFrame empty = picture.Frame();
  empty.width = 0;
  EXPECT_FALSE(engine.Infer(empty, &result));
  EXPECT_EQ(engine.last_error(), "Decoded frame size is invalid for AI preprocess: 0x48");
  velkari::DecodedFrame narrow_stride = picture.Frame();
  narrow_stride.hor_stride = 32;
  EXPECT_FALSE(engine.Infer(narrow_stride, &result));
  EXPECT_EQ(engine.last_error(),
            "Decoded frame strides do not fit its size for AI preprocess: stride=32x48 size=64x48");
  velkari::DecodedFrame odd_stride = picture.Frame();
  odd_stride.width = 63;
  odd_stride.hor_stride = 63;
  EXPECT_FALSE(engine.Infer(odd_stride, &result));
  EXPECT_EQ(engine.last_error(),
            "Decoded frame strides do not fit its size for AI preprocess: stride=63x48 size=63x48");
  // A malformed frame is no reason to give up the accelerator.
  EXPECT_TRUE(engine.rga_usable());

  ASSERT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error();
  EXPECT_EQ(engine.last_error(), "");
  EXPECT_TRUE(result.detections.empty());
}

TEST_F(Yolov8EngineTest, RuntimeFailuresDuringInfer) {
  const struct {
    const char* fault;
    const char* message;
    const char* cause;
  } cases[] = {
      {"rknn.inputs_set", "rknn_inputs_set failed, ret=-1",
       "rknn_inputs_set returned -1 (RKNN_ERR_FAIL)"},
      {"rknn.run", "rknn_run failed, ret=-1", "rknn_run returned -1 (RKNN_ERR_FAIL)"},
      {"rknn.outputs_get", "rknn_outputs_get failed, ret=-1",
       "rknn_outputs_get returned -1 (RKNN_ERR_FAIL)"},
  };
  SharedPicture picture(320, 240, 320, 240);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  DetectionFrame result;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    {
      ScopedFault fault(c.fault, FaultMode::kOnce);
      EXPECT_FALSE(engine.Infer(picture.Frame(), &result));
      EXPECT_EQ(engine.last_error(), c.message);
      EXPECT_EQ(engine.last_failure().Describe(), c.cause);
    }
    EXPECT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error();
    EXPECT_EQ(engine.last_error(), "");
    EXPECT_TRUE(engine.last_failure().empty());
  }
}

TEST_F(Yolov8EngineTest, NpuTimeFallsBackToWallTime) {
  SharedPicture picture(320, 240, 320, 240);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(
      WriteModel(dir_, kDefaultModel, [](rkemu::ModelDescription* m) { m->backbone_mmacs = 20; })));
  for (const char* fault : {"rknn.perf_run.zero", "rknn.query.perf_run"}) {
    SCOPED_TRACE(fault);
    ScopedFault armed(fault, FaultMode::kAlways);
    DetectionFrame result;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error();
    const auto total_us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    EXPECT_GT(result.npu_us, 0);
    EXPECT_LE(result.npu_us + result.preprocess_us, total_us);
    // The run alone sits inside the wall-time window, which also fetches
    // and decodes the outputs.
    EXPECT_GT(result.npu_run_us, 0);
    EXPECT_LE(result.npu_run_us, result.npu_us);
  }
}

TEST_F(Yolov8EngineTest, RunTimeIsTheRunAlone) {
  SharedPicture picture(320, 240, 320, 240);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  DetectionFrame result;
  {
    ScopedFault stalled("rknn.run.stall", FaultMode::kOnce);
    ASSERT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error();
  }
  EXPECT_GE(result.npu_run_us, 100000);
  ASSERT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error();
  EXPECT_LT(result.npu_run_us, 100000);
  EXPECT_GT(result.npu_run_us, 0);
}

TEST_F(Yolov8EngineTest, OutputCountsThatDoNotMakeThreeBranches) {
  // Two branches without score sums: four outputs.
  const std::string two_branches =
      WriteModel(dir_, {"6 outputs", 2, RKNN_TENSOR_NCHW, RKNN_TENSOR_INT8},
                 [](rkemu::ModelDescription* m) { m->outputs.resize(4); });
  SharedPicture picture(320, 240, 320, 240);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(two_branches)) << engine.last_error();
  DetectionFrame result;
  result.detections.resize(2);
  EXPECT_FALSE(engine.Infer(picture.Frame(), &result));
  EXPECT_EQ(engine.last_error(), "Unsupported YOLOv8 output count: 4");
  EXPECT_EQ(result.detections.size(), 2u);
}

// ---- preprocessing ----

// Frames without a descriptor go straight to the CPU path.
TEST_F(Yolov8EngineTest, CpuPathMessages) {
  SharedPicture picture(64, 48, 64, 48);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  DetectionFrame result;
  velkari::DecodedFrame planar = picture.Frame(false);
  planar.format = 4;
  EXPECT_FALSE(engine.Infer(planar, &result));
  EXPECT_EQ(engine.last_error(), "Unsupported decoded format for AI preprocess: 4");
  // Border painted before the pixels are refused.
  ASSERT_EQ(engine.input_buffer().size(), 640u * 640 * 3);
  EXPECT_TRUE(RowIsGrey(engine.input_buffer(), 0));

  // Flag bits above the layout are ignored; the message keeps the full value.
  velkari::DecodedFrame flagged = picture.Frame(false);
  flagged.format = 0x100000;
  EXPECT_TRUE(engine.Infer(flagged, &result)) << engine.last_error();
  flagged.format = 0x100004;
  EXPECT_FALSE(engine.Infer(flagged, &result));
  EXPECT_EQ(engine.last_error(), "Unsupported decoded format for AI preprocess: 1048580");

  // A descriptor-only frame reaches the CPU once the accelerator failed.
  ScopedFault fault("rga.improcess", FaultMode::kOnce);
  CaptureErrors([&] { EXPECT_FALSE(engine.Infer(picture.Frame(true, false), &result)); });
  EXPECT_EQ(engine.last_error(), "CPU AI preprocess source frame has null virt_addr");
  // The CPU's refusal has no platform cause; the accelerator's stays apart.
  EXPECT_TRUE(engine.last_failure().empty()) << engine.last_failure().Describe();
  EXPECT_EQ(engine.rga_failure().Describe(), "improcess returned 0 (IM_STATUS_FAILED)");
}

// Each accelerator failure falls back to the CPU, which logs the reason once.
TEST_F(Yolov8EngineTest, RgaPathMessages) {
  const std::string suffix =
      " src=1920x1080 stride=1920x1080 fmt=2560 dst=640x640 rect=(0,140,640,360)";
  const struct {
    const char* fault;
    std::string message;
    const char* cause;
  } cases[] = {
      {"rga.import_fd", "importbuffer_fd for AI source failed: Invalid parameter",
       "importbuffer_fd returned 0: no handle for the decoded picture"},
      {"rga.import_va", "importbuffer_virtualaddr for AI dst failed: Invalid parameter",
       "importbuffer_virtualaddr returned 0: no handle for the model input"},
      {"rga.imcheck", "RGA imcheck failed: Failed" + suffix,
       "imcheck_t returned 0 (IM_STATUS_FAILED)"},
      {"rga.improcess", "RGA improcess failed: Failed" + suffix,
       "improcess returned 0 (IM_STATUS_FAILED)"},
      // A description without a handle shows only in the check that reads it.
      {"rga.wrap", "RGA imcheck failed: Invalid parameter" + suffix,
       "imcheck_t returned -3 (IM_STATUS_INVALID_PARAM)"},
  };
  SharedPicture picture(1920, 1080, 1920, 1080);
  const std::string model = WriteModel(dir_, kDefaultModel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Yolov8Engine engine;
    ASSERT_TRUE(engine.LoadModel(model));
    DetectionFrame result;
    ScopedFault fault(c.fault, FaultMode::kOnce);
    const std::string errors = CaptureErrors(
        [&] { EXPECT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error(); });
    EXPECT_NE(errors.find("fallback to CPU: " + c.message + "\n"), std::string::npos) << errors;
    EXPECT_FALSE(engine.rga_usable());
    EXPECT_EQ(engine.rga_failure().Describe(), c.cause);
    // The frame itself succeeded on the CPU: no failure of the call.
    EXPECT_TRUE(engine.last_failure().empty()) << engine.last_failure().Describe();
  }
}

TEST_F(Yolov8EngineTest, AcceleratorFailureFallsBackOnceAndForGood) {
  SharedPicture picture(1920, 1080, 1920, 1080);
  DrawScene(&picture);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  DetectionFrame result;
  std::string errors = CaptureErrors([&] {
    ScopedFault fault("rga.improcess", FaultMode::kOnce);
    ASSERT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error();
    ASSERT_TRUE(engine.Infer(picture.Frame(), &result)) << engine.last_error();
  });
  EXPECT_EQ(CountOf(errors, "[ERROR]"), 1) << errors;
  EXPECT_NE(errors.find("[APP] [AI] RGA preprocess unavailable, fallback to CPU: RGA improcess "
                        "failed: Failed src=1920x1080"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(engine.rga_usable());
  ExpectSceneDetected(result);

  // Unloading does not bring the accelerator back; a frame without a CPU
  // address now fails on the CPU path.
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  EXPECT_FALSE(engine.rga_usable());
  EXPECT_EQ(engine.rga_failure().Describe(), "improcess returned 0 (IM_STATUS_FAILED)");
  EXPECT_FALSE(engine.Infer(picture.Frame(true, false), &result));
  EXPECT_EQ(engine.last_error(), "CPU AI preprocess source frame has null virt_addr");
}

TEST_F(Yolov8EngineTest, DmabufOnlyFrameRunsOnTheAccelerator) {
  SharedPicture picture(1920, 1080, 1920, 1080);
  DrawScene(&picture);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  DetectionFrame result;
  ASSERT_TRUE(engine.Infer(picture.Frame(true, false), &result)) << engine.last_error();
  ExpectSceneDetected(result);
}

TEST_F(Yolov8EngineTest, UnsupportedFormatFailsBothPaths) {
  SharedPicture picture(64, 48, 64, 48);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  DetectionFrame result;
  velkari::DecodedFrame planar = picture.Frame();
  planar.format = 4;
  std::string errors = CaptureErrors([&] { EXPECT_FALSE(engine.Infer(planar, &result)); });
  EXPECT_EQ(engine.last_error(), "Unsupported decoded format for AI preprocess: 4");
  EXPECT_NE(errors.find("fallback to CPU: Unsupported decoded format for RGA preprocess: 4"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(engine.rga_usable());
  // Given up for the frame's format, not for a failing accelerator call.
  EXPECT_TRUE(engine.rga_failure().empty()) << engine.rga_failure().Describe();
}

TEST_F(Yolov8EngineTest, AcceleratorRegistrationsAreKeptWhileTheBufferStays) {
  SharedPicture first(1920, 1080, 1920, 1088);
  SharedPicture second(1920, 1080, 1920, 1088);
  Yolov8Engine engine;
  ASSERT_TRUE(engine.LoadModel(WriteModel(dir_, kDefaultModel)));
  DetectionFrame result;
  ASSERT_TRUE(engine.Infer(first.Frame(), &result)) << engine.last_error();
  const rga_buffer_handle_t source = engine.rga_src_handle();
  const rga_buffer_handle_t destination = engine.rga_dst_handle();
  ASSERT_NE(source, 0u);
  ASSERT_NE(destination, 0u);
  ASSERT_TRUE(engine.Infer(first.Frame(), &result));
  EXPECT_EQ(engine.rga_src_handle(), source);
  EXPECT_EQ(engine.rga_dst_handle(), destination);

  // Another descriptor, then the same one with another vertical stride:
  // each time the old registration goes and a new one is made.
  ASSERT_TRUE(engine.Infer(second.Frame(), &result));
  EXPECT_NE(engine.rga_src_handle(), source);
  EXPECT_EQ(releasebuffer_handle(source), IM_STATUS_INVALID_PARAM);  // already released
  const rga_buffer_handle_t second_source = engine.rga_src_handle();
  velkari::DecodedFrame shorter = second.Frame();
  shorter.ver_stride = 1080;
  ASSERT_TRUE(engine.Infer(shorter, &result)) << engine.last_error();
  EXPECT_NE(engine.rga_src_handle(), second_source);
  EXPECT_EQ(engine.rga_dst_handle(), destination);

  engine.UnloadModel();
  EXPECT_EQ(engine.rga_src_handle(), 0u);
  EXPECT_EQ(engine.rga_dst_handle(), 0u);
  EXPECT_EQ(releasebuffer_handle(destination), IM_STATUS_INVALID_PARAM);
  EXPECT_TRUE(engine.input_buffer().empty());
}

}  // namespace
}  // namespace osmerel
