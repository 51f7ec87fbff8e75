#include "platform/emulated/rknn/model_file.h"

#include <cmath>
#include <cstring>

namespace rkemu {
namespace {

constexpr uint32_t kMinInputSide = 16;
constexpr uint32_t kMaxInputSide = 8192;
constexpr uint32_t kMinBins = 2;
constexpr uint32_t kMaxBins = 64;
constexpr uint32_t kMaxClasses = 1024;
constexpr size_t kMaxTensorBytes = size_t{1} << 30;
// A context holds every output twice (results and fetched copies), plus floats.
constexpr size_t kMaxModelBytes = size_t{1} << 30;

// FNV-1a: catches a damaged file before its fields are trusted.
uint32_t Checksum(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

class Writer {
 public:
  void U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void F32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    U32(bits);
  }
  void Text(const std::string& text, size_t field) {
    for (size_t i = 0; i < field; ++i) {
      // The last byte always stays NUL so that a reader finds the end.
      bytes_.push_back(i + 1 < field && i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
  }
  void Raw(const char* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(const uint8_t* data) : data_(data) {}
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return value;
  }
  float F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  bool Text(size_t field, std::string* text) {
    const char* begin = reinterpret_cast<const char*>(data_ + pos_);
    pos_ += field;
    const void* end = std::memchr(begin, 0, field);
    if (end == nullptr) return false;
    text->assign(begin, static_cast<const char*>(end));
    return true;
  }

 private:
  const uint8_t* data_;
  size_t pos_ = 0;
};

void WriteTensor(Writer& out, const TensorInfo& tensor) {
  out.Text(tensor.name, kTensorNameBytes);
  out.U32(static_cast<uint32_t>(tensor.role));
  out.U32(tensor.branch);
  out.U32(static_cast<uint32_t>(tensor.fmt));
  out.U32(static_cast<uint32_t>(tensor.quant.type));
  out.U32(static_cast<uint32_t>(tensor.dims.size()));
  for (uint32_t dim : tensor.dims) out.U32(dim);
  out.U32(static_cast<uint32_t>(tensor.quant.zp));
  out.F32(tensor.quant.scale);
}

bool ReadTensor(Reader& in, TensorInfo* tensor, std::string* error) {
  if (!in.Text(kTensorNameBytes, &tensor->name)) {
    *error = "tensor name is not terminated";
    return false;
  }
  const uint32_t role = in.U32();
  tensor->branch = in.U32();
  const uint32_t fmt = in.U32();
  const uint32_t type = in.U32();
  const uint32_t n_dims = in.U32();
  for (uint32_t& dim : tensor->dims) dim = in.U32();
  tensor->quant.zp = static_cast<int32_t>(in.U32());
  tensor->quant.scale = in.F32();
  if (role > static_cast<uint32_t>(TensorRole::kScoreSum)) {
    *error = "tensor " + tensor->name + ": unknown role " + std::to_string(role);
    return false;
  }
  if (n_dims != tensor->dims.size()) {
    *error = "tensor " + tensor->name + ": " + std::to_string(n_dims) + " dims, 4 expected";
    return false;
  }
  // Out-of-range codes are kept as read; ValidateModel names them.
  tensor->role = static_cast<TensorRole>(role);
  tensor->fmt =
      fmt <= RKNN_TENSOR_UNDEFINED ? static_cast<rknn_tensor_format>(fmt) : RKNN_TENSOR_FORMAT_MAX;
  tensor->quant.type =
      type < RKNN_TENSOR_TYPE_MAX ? static_cast<rknn_tensor_type>(type) : RKNN_TENSOR_TYPE_MAX;
  return true;
}

bool CheckTensor(const TensorInfo& tensor, std::string* error) {
  const std::string what = "tensor '" + tensor.name + "': ";
  if (tensor.name.empty() || tensor.name.size() >= kTensorNameBytes) {
    *error =
        "a tensor name is empty or longer than " + std::to_string(kTensorNameBytes - 1) + " bytes";
    return false;
  }
  if (tensor.fmt != RKNN_TENSOR_NCHW && tensor.fmt != RKNN_TENSOR_NHWC) {
    *error = what + "layout must be NCHW or NHWC";
    return false;
  }
  if (!IsSupportedElementType(tensor.quant.type)) {
    *error = what + "element type must be INT8, UINT8, FLOAT16 or FLOAT32";
    return false;
  }
  if (tensor.dims[0] != 1 || tensor.dims[1] == 0 || tensor.dims[2] == 0 || tensor.dims[3] == 0) {
    *error = what + "dims must be 1 x positive x positive x positive";
    return false;
  }
  if (tensor.dims[1] > kMaxInputSide || tensor.dims[2] > kMaxInputSide ||
      tensor.dims[3] > kMaxInputSide || tensor.ByteSize() > kMaxTensorBytes) {
    *error = what + "too large";
    return false;
  }
  const Quantisation& q = tensor.quant;
  if (ElementSize(q.type) == 1) {
    if (!(q.scale > 0.0f) || !std::isfinite(q.scale) || q.zp < MinCode(q.type) ||
        q.zp > MaxCode(q.type)) {
      *error =
          what + "8-bit tensors need a positive finite scale and a zero point in the type's range";
      return false;
    }
  } else if (q.zp != 0 || q.scale != 1.0f) {
    *error = what + "float tensors carry zero point 0 and scale 1";
    return false;
  }
  return true;
}

bool CheckInput(const TensorInfo& input, std::string* error) {
  if (!CheckTensor(input, error)) return false;
  if (input.role != TensorRole::kImage || input.branch != 0) {
    *error = "the input must be the image tensor";
    return false;
  }
  if (input.Channels() != 3 || input.Height() < kMinInputSide || input.Width() < kMinInputSide) {
    *error = "the input must be a 3-channel picture of at least 16 x 16";
    return false;
  }
  return true;
}

struct BranchTensors {
  int box = -1;
  int classes = -1;
  int score_sum = -1;
};

bool Claim(int* slot, int output, const std::string& what, uint32_t branch, std::string* error) {
  if (*slot >= 0) {
    *error = "branch " + std::to_string(branch) + " has two " + what + " tensors";
    return false;
  }
  *slot = output;
  return true;
}

bool GroupOutputs(const ModelDescription& model, std::vector<BranchTensors>* groups,
                  std::string* error) {
  const size_t count = model.outputs.size();
  for (size_t i = 0; i < count; ++i) {
    const TensorInfo& output = model.outputs[i];
    if (!CheckTensor(output, error)) return false;
    if (output.branch >= count) {
      *error = "tensor '" + output.name + "': branch number out of range";
      return false;
    }
    if (groups->size() <= output.branch) groups->resize(output.branch + 1);
    BranchTensors& group = (*groups)[output.branch];
    const int index = static_cast<int>(i);
    bool ok = false;
    switch (output.role) {
      case TensorRole::kBoxDistribution:
        ok = Claim(&group.box, index, "box", output.branch, error);
        break;
      case TensorRole::kClassScores:
        ok = Claim(&group.classes, index, "class", output.branch, error);
        break;
      case TensorRole::kScoreSum:
        ok = Claim(&group.score_sum, index, "score sum", output.branch, error);
        break;
      default:
        *error = "tensor '" + output.name + "': an output cannot be an image";
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool ResolveBranch(const ModelDescription& model, uint32_t number, const BranchTensors& group,
                   LoadedModel* loaded, std::string* error) {
  const std::string what = "branch " + std::to_string(number) + ": ";
  if (group.box < 0 || group.classes < 0) {
    *error = what + "needs a box tensor and a class tensor";
    return false;
  }
  const TensorInfo& box = model.outputs[group.box];
  const TensorInfo& classes = model.outputs[group.classes];
  BranchLayout layout;
  layout.grid_height = box.Height();
  layout.grid_width = box.Width();
  layout.box_output = static_cast<uint32_t>(group.box);
  layout.class_output = static_cast<uint32_t>(group.classes);
  layout.score_sum_output = group.score_sum;
  auto same_grid = [&](const TensorInfo& t) {
    return t.Height() == layout.grid_height && t.Width() == layout.grid_width;
  };
  if (!same_grid(classes) || (group.score_sum >= 0 && !same_grid(model.outputs[group.score_sum]))) {
    *error = what + "tensors disagree on the grid";
    return false;
  }
  const uint32_t in_h = model.input.Height();
  const uint32_t in_w = model.input.Width();
  if (in_h % layout.grid_height != 0 || in_w % layout.grid_width != 0 ||
      in_h / layout.grid_height != in_w / layout.grid_width) {
    *error = what + "grid does not divide the input with one stride";
    return false;
  }
  layout.stride = in_h / layout.grid_height;
  if (!loaded->branches.empty() && layout.stride <= loaded->branches.back().stride) {
    *error = what + "strides must grow from branch to branch";
    return false;
  }
  const uint32_t bins = box.Channels() / 4;
  if (box.Channels() % 4 != 0 || bins < kMinBins || bins > kMaxBins) {
    *error = what + "box channels must be 4 x bins with 2 to 64 bins";
    return false;
  }
  if (classes.Channels() == 0 || classes.Channels() > kMaxClasses) {
    *error = what + "class count out of range";
    return false;
  }
  if (group.score_sum >= 0 && model.outputs[group.score_sum].Channels() != 1) {
    *error = what + "score sum must have one channel";
    return false;
  }
  if (number > 0 && (bins != loaded->bins || classes.Channels() != loaded->classes)) {
    *error = what + "bins and classes must be the same in every branch";
    return false;
  }
  if (number > 0 && (group.score_sum >= 0) != (loaded->branches[0].score_sum_output >= 0)) {
    *error = what + "either every branch has a score sum or none";
    return false;
  }
  loaded->bins = bins;
  loaded->classes = classes.Channels();
  loaded->branches.push_back(layout);
  return true;
}

}  // namespace

std::vector<uint8_t> SerializeModel(const ModelDescription& model) {
  Writer out;
  out.Raw(kModelMagic, sizeof kModelMagic);
  out.U32(kModelVersion);
  out.U32(model.backbone_mmacs);
  out.U32(1);
  out.U32(static_cast<uint32_t>(model.outputs.size()));
  out.Text(model.name, kModelNameBytes);
  WriteTensor(out, model.input);
  for (const TensorInfo& output : model.outputs) WriteTensor(out, output);
  std::vector<uint8_t>& bytes = out.bytes();
  const uint32_t checksum = Checksum(bytes.data(), bytes.size());
  out.U32(checksum);
  return std::move(bytes);
}

bool ValidateModel(const ModelDescription& model, LoadedModel* loaded, std::string* error) {
  *loaded = LoadedModel{};
  if (model.backbone_mmacs > kMaxBackboneMmacs) {
    *error = "backbone work above " + std::to_string(kMaxBackboneMmacs) + " million MACs";
    return false;
  }
  if (!CheckInput(model.input, error)) return false;
  if (model.outputs.empty() || model.outputs.size() > kMaxModelOutputs) {
    *error = "a model has 1 to " + std::to_string(kMaxModelOutputs) + " outputs";
    return false;
  }
  std::vector<BranchTensors> groups;
  if (!GroupOutputs(model, &groups, error)) return false;
  size_t total = model.input.ByteSize();
  for (const TensorInfo& output : model.outputs) total += output.ElementCount() * sizeof(float);
  if (total > kMaxModelBytes) {
    *error = "tensors too large in total";
    return false;
  }
  for (uint32_t b = 0; b < groups.size(); ++b) {
    if (!ResolveBranch(model, b, groups[b], loaded, error)) return false;
  }
  loaded->description = model;
  return true;
}

bool ParseModel(const void* data, size_t size, LoadedModel* loaded, std::string* error) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr || size == 0) {
    *error = "empty model";
    return false;
  }
  if (size < sizeof kModelMagic || std::memcmp(bytes, kModelMagic, sizeof kModelMagic) != 0) {
    *error = "not an emulated model file (wrong magic)";
    return false;
  }
  if (size < kModelHeaderBytes) {
    *error = "truncated header";
    return false;
  }
  Reader header(bytes + sizeof kModelMagic);
  const uint32_t version = header.U32();
  ModelDescription model;
  model.backbone_mmacs = header.U32();
  const uint32_t n_inputs = header.U32();
  const uint32_t n_outputs = header.U32();
  if (version != kModelVersion) {
    *error = "unsupported version " + std::to_string(version);
    return false;
  }
  if (n_inputs != 1 || n_outputs == 0 || n_outputs > kMaxModelOutputs) {
    *error = "a model has one input and 1 to " + std::to_string(kMaxModelOutputs) + " outputs";
    return false;
  }
  const size_t expected =
      kModelHeaderBytes + (1 + n_outputs) * kTensorRecordBytes + kModelTrailerBytes;
  if (size != expected) {
    *error = size < expected ? "truncated file" : "trailing bytes after the model";
    return false;
  }
  Reader trailer(bytes + size - kModelTrailerBytes);
  if (trailer.U32() != Checksum(bytes, size - kModelTrailerBytes)) {
    *error = "checksum mismatch";
    return false;
  }
  if (!header.Text(kModelNameBytes, &model.name)) {
    *error = "model name is not terminated";
    return false;
  }
  Reader records(bytes + kModelHeaderBytes);
  if (!ReadTensor(records, &model.input, error)) return false;
  model.outputs.resize(n_outputs);
  for (TensorInfo& output : model.outputs) {
    if (!ReadTensor(records, &output, error)) return false;
  }
  return ValidateModel(model, loaded, error);
}

}  // namespace rkemu
