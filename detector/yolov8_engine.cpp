#include "detector/yolov8_engine.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "detector/internal/call_failures.h"
#include "detector/model_tensors.h"
#include "detector/tensor_shape.h"

namespace osmerel {
namespace {

int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// No model this program can use comes near this; a bigger file is refused
// before a byte of it is read, so a wrong path cannot exhaust the memory.
constexpr uint64_t kMaxModelFileBytes = uint64_t{1} << 30;

std::string TooLargeError(const std::string& path) {
  return "Model file is too large (over 1 GiB): " + path;
}

// False when the stream holds more than kMaxModelFileBytes; `*too_large` says
// which failure it was.
bool ReadWholeFile(std::ifstream* file, bool regular, std::vector<char>* bytes, bool* too_large) {
  // One read when the size is known; in bounded chunks for pipes and devices.
  std::streamoff size = -1;
  if (regular) {
    file->seekg(0, std::ios::end);
    size = file->tellg();
    file->seekg(0, std::ios::beg);
  }
  if (size >= 0 && file->good()) {
    if (static_cast<uint64_t>(size) > kMaxModelFileBytes) {
      *too_large = true;
      return false;
    }
    bytes->resize(static_cast<size_t>(size));
    file->read(bytes->data(), size);
    return file->gcount() == size;
  }
  file->clear();
  char chunk[65536];
  while (file->read(chunk, sizeof chunk) || file->gcount() > 0) {
    bytes->insert(bytes->end(), chunk, chunk + file->gcount());
    if (bytes->size() > kMaxModelFileBytes) {
      *too_large = true;
      return false;
    }
  }
  return !file->bad();
}

}  // namespace

Yolov8Engine::~Yolov8Engine() { UnloadModel(); }

void Yolov8Engine::SetError(const std::string& text) {
  last_error_ = text;
  last_failure_ = {};
}

void Yolov8Engine::SetError(const std::string& text, CallFailure cause) {
  last_error_ = text;
  last_failure_ = std::move(cause);
}

void Yolov8Engine::ClearError() {
  last_error_.clear();
  last_failure_ = {};
}

bool Yolov8Engine::LoadModel(const std::string& path) {
  UnloadModel();
  if (path.empty()) {
    SetError("Model path is empty");
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    SetError("Model file does not exist yet: " + path);
    return false;
  }
  struct stat status {};
  const bool known = stat(path.c_str(), &status) == 0;
  if (known && S_ISDIR(status.st_mode)) {
    SetError("Model path is a directory: " + path);
    return false;
  }
  if (known && S_ISREG(status.st_mode) &&
      static_cast<uint64_t>(status.st_size) > kMaxModelFileBytes) {
    SetError(TooLargeError(path));
    return false;
  }
  std::vector<char> model;
  bool too_large = false;
  if (!ReadWholeFile(&file, known && S_ISREG(status.st_mode), &model, &too_large)) {
    SetError(too_large ? TooLargeError(path) : "Model file cannot be read: " + path);
    return false;
  }
  if (model.empty()) {
    SetError("Model file is empty: " + path);
    return false;
  }
  return AdoptContext(
      rknn_init(&ctx_, model.data(), static_cast<uint32_t>(model.size()), 0, nullptr), "rknn_init");
}

bool Yolov8Engine::AdoptContext(int ret, const char* call) {
  if (ret < 0) {
    ctx_ = 0;
    SetError(std::string(call) + " failed, ret=" + std::to_string(ret), RknnFailure(call, ret));
    return false;
  }
  if (!QueryTensorAttributes()) {
    const std::string message = last_error_;
    CallFailure cause = last_failure_;
    UnloadModel();
    SetError(message, std::move(cause));
    return false;
  }
  ClearError();
  loaded_ = true;
  return true;
}

void Yolov8Engine::UnloadModel() {
  ReleaseRgaPreprocessResources();
  if (ctx_ != 0) {
    rknn_destroy(ctx_);
    ctx_ = 0;
  }
  loaded_ = false;
  io_num_ = rknn_input_output_num{};
  input_attrs_.clear();
  output_attrs_.clear();
  output_quantized_ = false;
  input_width_ = 640;
  input_height_ = 640;
  input_channels_ = 3;
  input_buffer_.clear();
  ClearError();
}

bool Yolov8Engine::QueryTensorAttributes() {
  ModelTensors tensors;
  TensorQueryError error;
  if (!QueryModelTensors(&rknn_query, ctx_, &tensors, &error)) {
    SetError(error.message, std::move(error.cause));
    return false;
  }
  // The input geometry below comes from the first input.
  if (tensors.counts.n_input == 0) {
    SetError("RKNN model has no inputs");
    return false;
  }
  io_num_ = tensors.counts;
  input_attrs_ = std::move(tensors.inputs);
  output_attrs_ = std::move(tensors.outputs);
  output_quantized_ = false;
  if (!output_attrs_.empty()) {
    const rknn_tensor_attr& first = output_attrs_[0];
    output_quantized_ = first.qnt_type == RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC &&
                        (first.type == RKNN_TENSOR_INT8 || first.type == RKNN_TENSOR_UINT8);
  }
  const TensorShape<uint32_t> input = ShapeOf(input_attrs_[0]);
  input_width_ = static_cast<int>(input.width);
  input_height_ = static_cast<int>(input.height);
  input_channels_ = static_cast<int>(input.channels);
  return CheckOutputShapes();
}

bool Yolov8Engine::Infer(const velkari::DecodedFrame& frame, DetectionFrame* result) {
  if (!loaded_) {
    SetError("RKNN model is not loaded");
    return false;
  }
  if (result == nullptr) {
    SetError("Detection output pointer is null");
    return false;
  }
  if (frame.virt_addr == nullptr && frame.fd < 0) {
    SetError("Decoded frame has neither CPU address nor dmabuf fd");
    return false;
  }

  LetterboxInfo info;
  const int64_t t0 = MonotonicNanoseconds();
  const bool prepared = PrepareInputImage(frame, &input_buffer_, &info);
  const int64_t t1 = MonotonicNanoseconds();
  if (!prepared) return false;

  rknn_input input{};
  input.index = 0;
  input.buf = input_buffer_.data();
  input.size = static_cast<uint32_t>(input_buffer_.size());
  input.pass_through = 0;
  input.type = RKNN_TENSOR_UINT8;
  input.fmt = RKNN_TENSOR_NHWC;
  int ret = rknn_inputs_set(ctx_, 1, &input);
  if (ret < 0) {
    SetError("rknn_inputs_set failed, ret=" + std::to_string(ret),
             RknnFailure("rknn_inputs_set", ret));
    return false;
  }

  const int64_t t2 = MonotonicNanoseconds();
  ret = rknn_run(ctx_, nullptr);
  const int64_t run_end = MonotonicNanoseconds();
  if (ret < 0) {
    SetError("rknn_run failed, ret=" + std::to_string(ret), RknnFailure("rknn_run", ret));
    return false;
  }

  const uint32_t output_count = io_num_.n_output;
  std::vector<rknn_output> outputs(output_count);
  for (uint32_t i = 0; i < output_count; ++i) {
    std::memset(&outputs[i], 0, sizeof(rknn_output));
    outputs[i].index = i;
    outputs[i].is_prealloc = 0;
    outputs[i].want_float = output_quantized_ ? 0 : 1;
  }
  rknn_output* output_array = outputs.empty() ? nullptr : outputs.data();
  ret = rknn_outputs_get(ctx_, output_count, output_array, nullptr);
  if (ret < 0) {
    SetError("rknn_outputs_get failed, ret=" + std::to_string(ret),
             RknnFailure("rknn_outputs_get", ret));
    return false;
  }
  const bool decoded = PostProcessOutputs(output_array, info, result);
  rknn_outputs_release(ctx_, output_count, output_array);
  if (!decoded) return false;

  const int64_t t3 = MonotonicNanoseconds();
  int64_t npu_us = (t3 - t2) / 1000;
  rknn_perf_run perf{};
  if (rknn_query(ctx_, RKNN_QUERY_PERF_RUN, &perf, sizeof(perf)) == 0 && perf.run_duration > 0) {
    npu_us = perf.run_duration;
  }

  result->pts_ms = frame.pts_ms;
  result->source_width = frame.width;
  result->source_height = frame.height;
  result->input_width = input_width_;
  result->input_height = input_height_;
  result->preprocess_us = (t1 - t0) / 1000;
  result->npu_us = npu_us;
  result->npu_run_us = (run_end - t2) / 1000;
  result->preprocessed_on_rga = preprocessed_on_rga_;
  ClearError();
  return true;
}

}  // namespace osmerel
