// The emulated runtime's C API: contexts, tensor queries, input, run, outputs.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/emulated/fault/fault_effects.h"
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/rknn/backbone_work.h"
#include "platform/emulated/rknn/colour_objects.h"
#include "platform/emulated/rknn/detection_head.h"
#include "platform/emulated/rknn/model_file.h"
#include "platform/emulated/rknn/npu_cores.h"
#include "platform/emulated/rknn/rknn_runtime.h"
#include "platform/emulated/rknn/runtime_diagnostics.h"

namespace rkemu {
namespace {

constexpr size_t kMaxObjects = 100;

// What contexts on one model file share: duplicates read nothing again.
struct SharedModel {
  LoadedModel model;
  HeadBackground background;
  SharedModel() { ++live; }
  ~SharedModel() { --live; }
  SharedModel(const SharedModel&) = delete;
  SharedModel& operator=(const SharedModel&) = delete;
  static inline std::atomic<size_t> live{0};
};

struct Context {
  std::mutex mutex;
  std::shared_ptr<const SharedModel> shared;
  const LoadedModel& model() const { return shared->model; }
  uint32_t core_mask_cores = 0;  // 0: any free core
  uint32_t last_run_cores = 0;
  std::vector<uint8_t> image;  // the input as packed R, G, B rows
  bool input_ready = false;
  std::vector<std::vector<uint8_t>> results;  // last run, stored element types
  bool has_results = false;
  std::vector<std::vector<uint8_t>> delivered;  // by position in the caller's array
  int64_t last_run_us = 0;
  uint32_t backbone_digest = 0;  // kept only so that the work cannot be optimised away
  ColourScratch scratch;
  // Decided once, when the context is made, so that a test can pick the one.
  const bool hangs = ShouldFail(FaultPoint::kRknnRunHang);
  LeakedMemory leaked;
};

struct Registry {
  std::mutex mutex;
  std::map<rknn_context, std::shared_ptr<Context>> contexts;
  // Handles are never reused, so a stale handle cannot reach a newer context.
  rknn_context next = 0x5eed0001;
};

// Never destroyed: a program may exit while a thread it gave up on is still
// inside a call.
Registry& Contexts() {
  static Registry* const registry = new Registry;
  return *registry;
}

thread_local std::string last_model_error;

std::shared_ptr<Context> Find(rknn_context handle) {
  Registry& registry = Contexts();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.contexts.find(handle);
  return it == registry.contexts.end() ? nullptr : it->second;
}

void FillAttr(const TensorInfo& tensor, uint32_t index, rknn_tensor_attr* attr) {
  std::memset(attr, 0, sizeof *attr);
  attr->index = index;
  attr->n_dims = static_cast<uint32_t>(tensor.dims.size());
  for (size_t d = 0; d < tensor.dims.size(); ++d) attr->dims[d] = tensor.dims[d];
  std::strncpy(attr->name, tensor.name.c_str(), RKNN_MAX_NAME_LEN - 1);
  attr->n_elems = static_cast<uint32_t>(tensor.ElementCount());
  attr->size = static_cast<uint32_t>(tensor.ByteSize());
  attr->fmt = tensor.fmt;
  attr->type = tensor.quant.type;
  attr->qnt_type = ElementSize(tensor.quant.type) == 1 ? RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC
                                                       : RKNN_TENSOR_QNT_NONE;
  attr->fl = 0;
  attr->zp = tensor.quant.zp;
  attr->scale = tensor.quant.scale;
  attr->w_stride = tensor.Width();
  attr->size_with_stride = attr->size;
  attr->pass_through = 0;
  attr->h_stride = tensor.Height();
}

int QueryAttr(const Context& context, bool input, void* info, uint32_t size) {
  if (size < sizeof(rknn_tensor_attr)) return RKNN_ERR_PARAM_INVALID;
  auto* attr = static_cast<rknn_tensor_attr*>(info);
  const uint32_t index = attr->index;
  const FaultPoint point =
      input ? FaultPoint::kRknnQueryInputAttr : FaultPoint::kRknnQueryOutputAttr;
  if (ShouldFail(point, index)) return RKNN_ERR_FAIL;
  const ModelDescription& model = context.model().description;
  if (input) {
    if (index != 0) return RKNN_ERR_PARAM_INVALID;
    FillAttr(model.input, index, attr);
  } else {
    if (index >= model.outputs.size()) return RKNN_ERR_PARAM_INVALID;
    FillAttr(model.outputs[index], index, attr);
  }
  return RKNN_SUCC;
}

// Says plainly that no vendor runtime and no NPU driver are behind the
// answers, so that version reports of an emulated run cannot be mistaken for
// a board's.
int QuerySdkVersion(void* info, uint32_t size) {
  if (size < sizeof(rknn_sdk_version)) return RKNN_ERR_PARAM_INVALID;
  if (ShouldFail(FaultPoint::kRknnQuerySdkVersion)) return RKNN_ERR_FAIL;
  auto* version = static_cast<rknn_sdk_version*>(info);
  std::memset(version, 0, sizeof *version);
  std::strncpy(version->api_version, "emulated RKNN runtime " RKEMU_PROJECT_VERSION,
               sizeof version->api_version - 1);
  std::strncpy(version->drv_version, "emulated (no NPU driver)", sizeof version->drv_version - 1);
  return RKNN_SUCC;
}

// Turns one caller input into the packed RGB picture the head looks at.
int TakeInput(const TensorInfo& declared, const rknn_input& input, std::vector<uint8_t>* image) {
  if (input.index != 0 || input.buf == nullptr) return RKNN_ERR_INPUT_INVALID;
  const size_t width = declared.Width();
  const size_t height = declared.Height();
  const size_t pixels = width * height;
  Quantisation source;  // what the caller's elements are and how they map to 0..1
  rknn_tensor_format fmt = input.fmt;
  if (input.pass_through) {
    if (input.type != declared.quant.type || input.fmt != declared.fmt)
      return RKNN_ERR_INPUT_INVALID;
    source = declared.quant;
  } else {
    if (input.type != RKNN_TENSOR_UINT8) return RKNN_ERR_INPUT_INVALID;
    source.type = RKNN_TENSOR_UINT8;
    source.zp = 0;
    source.scale = 1.0f / 255.0f;
  }
  if (fmt != RKNN_TENSOR_NHWC && fmt != RKNN_TENSOR_NCHW) return RKNN_ERR_INPUT_INVALID;
  if (input.size != pixels * 3 * ElementSize(source.type)) return RKNN_ERR_INPUT_INVALID;
  image->resize(pixels * 3);
  const bool plain = !input.pass_through || (source.type == RKNN_TENSOR_UINT8 && source.zp == 0);
  const auto* bytes = static_cast<const uint8_t*>(input.buf);
  if (plain && fmt == RKNN_TENSOR_NHWC) {
    std::memcpy(image->data(), bytes, image->size());
    return RKNN_SUCC;
  }
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t from = fmt == RKNN_TENSOR_NHWC ? p * 3 + c : c * pixels + p;
      if (plain) {
        (*image)[p * 3 + c] = bytes[from];
      } else {
        const float value = LoadElement(source, bytes, from) * 255.0f + 0.5f;
        (*image)[p * 3 + c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  return RKNN_SUCC;
}

void ToFloat(const TensorInfo& tensor, const std::vector<uint8_t>& stored, float* out) {
  const size_t count = tensor.ElementCount();
  for (size_t i = 0; i < count; ++i) out[i] = LoadElement(tensor.quant, stored.data(), i);
}

size_t DeliveredBytes(const TensorInfo& tensor, bool want_float) {
  return want_float ? tensor.ElementCount() * sizeof(float) : tensor.ByteSize();
}

void Deliver(const TensorInfo& tensor, const std::vector<uint8_t>& stored, bool want_float,
             void* out) {
  if (want_float) {
    ToFloat(tensor, stored, static_cast<float*>(out));
  } else {
    std::memcpy(out, stored.data(), stored.size());
  }
}

}  // namespace

std::string LastModelError() { return last_model_error; }

size_t LiveRknnContexts() {
  Registry& registry = Contexts();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.contexts.size();
}

size_t LiveRknnModels() { return SharedModel::live.load(); }

uint32_t LastRunNpuCores(rknn_context context) {
  const std::shared_ptr<Context> found = Find(context);
  if (!found) return 0;
  std::lock_guard<std::mutex> lock(found->mutex);
  return found->last_run_cores;
}

}  // namespace rkemu

using rkemu::Context;
using rkemu::FaultPoint;
using rkemu::SharedModel;
using rkemu::ShouldFail;

namespace {

// Long against any model's run here, so that a test can make one pass of a
// measurement stand out from the others.
constexpr std::chrono::milliseconds kStall{100};

// A new context on `shared`, with buffers of its own; returns its handle.
rknn_context Register(std::shared_ptr<const SharedModel> shared) {
  auto created = std::make_shared<Context>();
  for (const rkemu::TensorInfo& output : shared->model.description.outputs) {
    created->results.emplace_back(output.ByteSize());
  }
  created->shared = std::move(shared);
  rkemu::Registry& registry = rkemu::Contexts();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const rknn_context handle = registry.next++;
  registry.contexts[handle] = std::move(created);
  return handle;
}

int Init(rknn_context* context, void* model, uint32_t size, uint32_t flag,
         rknn_init_extend* extend) {
  (void)flag;
  (void)extend;
  if (context == nullptr) return RKNN_ERR_PARAM_INVALID;
  *context = 0;
  rkemu::last_model_error.clear();
  if (ShouldFail(FaultPoint::kRknnInit)) {
    rkemu::last_model_error = "injected fault";
    return RKNN_ERR_FAIL;
  }
  auto shared = std::make_shared<SharedModel>();
  if (!rkemu::ParseModel(model, size, &shared->model, &rkemu::last_model_error))
    return RKNN_ERR_MODEL_INVALID;
  shared->background = rkemu::BuildHeadBackground(shared->model);
  *context = Register(std::move(shared));
  return RKNN_SUCC;
}

int DupContext(rknn_context* context_in, rknn_context* context_out) {
  if (context_in == nullptr || context_out == nullptr) return RKNN_ERR_PARAM_INVALID;
  const std::shared_ptr<Context> original = rkemu::Find(*context_in);
  if (!original) return RKNN_ERR_CTX_INVALID;
  if (ShouldFail(FaultPoint::kRknnDupContext)) return RKNN_ERR_FAIL;
  std::shared_ptr<const SharedModel> shared;
  {
    std::lock_guard<std::mutex> lock(original->mutex);
    shared = original->shared;
  }
  *context_out = Register(std::move(shared));
  return RKNN_SUCC;
}

int SetCoreMask(rknn_context context, rknn_core_mask mask) {
  const std::shared_ptr<Context> found = rkemu::Find(context);
  if (!found) return RKNN_ERR_CTX_INVALID;
  if (ShouldFail(FaultPoint::kRknnSetCoreMask)) return RKNN_ERR_FAIL;
  uint32_t cores = 0;
  if (!rkemu::CoresOfMask(mask, &cores)) return RKNN_ERR_PARAM_INVALID;
  std::lock_guard<std::mutex> lock(found->mutex);
  found->core_mask_cores = cores;
  return RKNN_SUCC;
}

int Destroy(rknn_context context) {
  rkemu::Registry& registry = rkemu::Contexts();
  std::shared_ptr<Context> doomed;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.contexts.find(context);
    if (it == registry.contexts.end()) return RKNN_ERR_CTX_INVALID;
    if (ShouldFail(FaultPoint::kRknnDestroy)) return RKNN_ERR_FAIL;
    doomed = std::move(it->second);
    registry.contexts.erase(it);
  }
  // Freed outside the registry lock; a call still running on another thread
  // keeps its own reference, and the context goes when the last one lets go.
  return RKNN_SUCC;
}

int Query(rknn_context context, rknn_query_cmd cmd, void* info, uint32_t size) {
  const std::shared_ptr<Context> found = rkemu::Find(context);
  if (!found) return RKNN_ERR_CTX_INVALID;
  if (info == nullptr) return RKNN_ERR_PARAM_INVALID;
  if (ShouldFail(FaultPoint::kRknnQuery)) return RKNN_ERR_FAIL;
  std::lock_guard<std::mutex> lock(found->mutex);
  switch (cmd) {
    case RKNN_QUERY_IN_OUT_NUM: {
      if (size < sizeof(rknn_input_output_num)) return RKNN_ERR_PARAM_INVALID;
      if (ShouldFail(FaultPoint::kRknnQueryInOutNum)) return RKNN_ERR_FAIL;
      auto* num = static_cast<rknn_input_output_num*>(info);
      num->n_input = 1;
      num->n_output = static_cast<uint32_t>(found->model().description.outputs.size());
      return RKNN_SUCC;
    }
    case RKNN_QUERY_INPUT_ATTR:
      return rkemu::QueryAttr(*found, true, info, size);
    case RKNN_QUERY_OUTPUT_ATTR:
      return rkemu::QueryAttr(*found, false, info, size);
    case RKNN_QUERY_PERF_RUN: {
      if (size < sizeof(rknn_perf_run)) return RKNN_ERR_PARAM_INVALID;
      if (ShouldFail(FaultPoint::kRknnQueryPerfRun)) return RKNN_ERR_FAIL;
      const bool zero = ShouldFail(FaultPoint::kRknnPerfRunZero);
      static_cast<rknn_perf_run*>(info)->run_duration = zero ? 0 : found->last_run_us;
      return RKNN_SUCC;
    }
    case RKNN_QUERY_SDK_VERSION:
      return rkemu::QuerySdkVersion(info, size);
    default:
      return RKNN_ERR_PARAM_INVALID;
  }
}

int InputsSet(rknn_context context, uint32_t n_inputs, rknn_input inputs[]) {
  const std::shared_ptr<Context> found = rkemu::Find(context);
  if (!found) return RKNN_ERR_CTX_INVALID;
  if (ShouldFail(FaultPoint::kRknnInputsSet)) return RKNN_ERR_FAIL;
  if (inputs == nullptr || n_inputs != 1) return RKNN_ERR_PARAM_INVALID;
  std::lock_guard<std::mutex> lock(found->mutex);
  const int ret = rkemu::TakeInput(found->model().description.input, inputs[0], &found->image);
  found->input_ready = ret == RKNN_SUCC;
  return ret;
}

int Run(rknn_context context, rknn_run_extend* extend) {
  (void)extend;
  const std::shared_ptr<Context> found = rkemu::Find(context);
  if (!found) return RKNN_ERR_CTX_INVALID;
  if (ShouldFail(FaultPoint::kRknnRun)) return RKNN_ERR_FAIL;
  if (found->hangs) rkemu::HangForGood();
  std::lock_guard<std::mutex> lock(found->mutex);
  if (!found->input_ready) return RKNN_ERR_INPUT_INVALID;
  found->leaked.Keep(rkemu::FiredKibibytes(FaultPoint::kRknnRunLeak));
  const rkemu::LoadedModel& model = found->model();
  // Waiting for a busy core is part of the run, as on the board.
  const auto start = std::chrono::steady_clock::now();
  if (ShouldFail(FaultPoint::kRknnRunStall)) std::this_thread::sleep_for(kStall);
  const rkemu::NpuCoreLease cores(found->core_mask_cores);
  found->last_run_cores = cores.cores();
  found->backbone_digest =
      rkemu::RunBackboneOnCores(cores.cores(), found->image.data(), found->image.size(),
                                uint64_t{model.description.backbone_mmacs} * 1000000u);
  const int width = static_cast<int>(model.description.input.Width());
  const int height = static_cast<int>(model.description.input.Height());
  const int min_side = static_cast<int>(model.branches.front().stride);
  const std::vector<rkemu::ColourObject> objects = rkemu::FindColourObjects(
      found->image.data(), width, height, min_side, rkemu::kMaxObjects, &found->scratch);
  rkemu::WriteHeadOutputs(model, found->shared->background, objects, &found->results);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  found->last_run_us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  found->has_results = true;
  return RKNN_SUCC;
}

int OutputsGet(rknn_context context, uint32_t n_outputs, rknn_output outputs[],
               rknn_output_extend* extend) {
  (void)extend;
  const std::shared_ptr<Context> found = rkemu::Find(context);
  if (!found) return RKNN_ERR_CTX_INVALID;
  if (ShouldFail(FaultPoint::kRknnOutputsGet)) return RKNN_ERR_FAIL;
  std::lock_guard<std::mutex> lock(found->mutex);
  const std::vector<rkemu::TensorInfo>& tensors = found->model().description.outputs;
  if (outputs == nullptr || n_outputs == 0 || n_outputs > tensors.size())
    return RKNN_ERR_PARAM_INVALID;
  if (!found->has_results) return RKNN_ERR_OUTPUT_INVALID;
  for (uint32_t i = 0; i < n_outputs; ++i) {
    const rknn_output& out = outputs[i];
    if (out.index >= tensors.size()) return RKNN_ERR_PARAM_INVALID;
    if (out.is_prealloc && (out.buf == nullptr ||
                            out.size < rkemu::DeliveredBytes(tensors[out.index], out.want_float))) {
      return RKNN_ERR_PARAM_INVALID;
    }
  }
  if (found->delivered.size() < n_outputs) found->delivered.resize(n_outputs);
  for (uint32_t i = 0; i < n_outputs; ++i) {
    rknn_output& out = outputs[i];
    const rkemu::TensorInfo& declared = tensors[out.index];
    const size_t bytes = rkemu::DeliveredBytes(declared, out.want_float);
    if (!out.is_prealloc) {
      found->delivered[i].resize(bytes);
      out.buf = found->delivered[i].data();
      out.size = static_cast<uint32_t>(bytes);
    }
    rkemu::Deliver(declared, found->results[out.index], out.want_float, out.buf);
  }
  return RKNN_SUCC;
}

int OutputsRelease(rknn_context context, uint32_t n_outputs, rknn_output outputs[]) {
  const std::shared_ptr<Context> found = rkemu::Find(context);
  if (!found) return RKNN_ERR_CTX_INVALID;
  if (ShouldFail(FaultPoint::kRknnOutputsRelease)) return RKNN_ERR_FAIL;
  if (outputs == nullptr && n_outputs != 0) return RKNN_ERR_PARAM_INVALID;
  std::lock_guard<std::mutex> lock(found->mutex);
  // The memory stays with the context for the next fetch; the caller's
  // pointers are cleared so that a late read fails loudly instead of seeing
  // a later run's data.
  for (uint32_t i = 0; i < n_outputs; ++i) {
    if (!outputs[i].is_prealloc) {
      outputs[i].buf = nullptr;
      outputs[i].size = 0;
    }
  }
  return RKNN_SUCC;
}

// Exceptions (an allocation failing) must not cross the C boundary.
template <typename Call>
int Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

}  // namespace

extern "C" {

int rknn_init(rknn_context* context, void* model, uint32_t size, uint32_t flag,
              rknn_init_extend* extend) {
  return Guarded([&] { return Init(context, model, size, flag, extend); });
}

int rknn_destroy(rknn_context context) {
  return Guarded([&] { return Destroy(context); });
}

int rknn_query(rknn_context context, rknn_query_cmd cmd, void* info, uint32_t size) {
  return Guarded([&] { return Query(context, cmd, info, size); });
}

int rknn_inputs_set(rknn_context context, uint32_t n_inputs, rknn_input inputs[]) {
  return Guarded([&] { return InputsSet(context, n_inputs, inputs); });
}

int rknn_run(rknn_context context, rknn_run_extend* extend) {
  return Guarded([&] { return Run(context, extend); });
}

int rknn_outputs_get(rknn_context context, uint32_t n_outputs, rknn_output outputs[],
                     rknn_output_extend* extend) {
  return Guarded([&] { return OutputsGet(context, n_outputs, outputs, extend); });
}

int rknn_outputs_release(rknn_context context, uint32_t n_outputs, rknn_output outputs[]) {
  return Guarded([&] { return OutputsRelease(context, n_outputs, outputs); });
}

int rknn_set_core_mask(rknn_context context, rknn_core_mask core_mask) {
  return Guarded([&] { return SetCoreMask(context, core_mask); });
}

int rknn_dup_context(rknn_context* context_in, rknn_context* context_out) {
  return Guarded([&] { return DupContext(context_in, context_out); });
}

}  // extern "C"
