#include "detector/model_tensors.h"

#include "detector/rknn_failure.h"

namespace osmerel {
namespace {

// The attributes of one kind of tensor, each asked for by its index.
bool QueryAttributes(RknnQuery query, rknn_context context, rknn_query_cmd command,
                     const char* call, const char* kind, std::vector<rknn_tensor_attr>* attrs,
                     TensorQueryError* error) {
  for (uint32_t i = 0; i < attrs->size(); ++i) {
    rknn_tensor_attr& attr = (*attrs)[i];
    attr.index = i;
    const int ret = query(context, command, &attr, sizeof attr);
    if (ret != RKNN_SUCC) {
      const std::string index = std::to_string(i);
      error->cause = RknnFailure(call, ret, kind + (" " + index));
      error->message = "rknn_query " + std::string(kind) +
                       " attr failed, ret=" + std::to_string(ret) + ", index=" + index;
      return false;
    }
  }
  return true;
}

}  // namespace

bool QueryModelTensors(RknnQuery query, rknn_context context, ModelTensors* tensors,
                       TensorQueryError* error) {
  *tensors = ModelTensors{};
  const int ret = query(context, RKNN_QUERY_IN_OUT_NUM, &tensors->counts, sizeof tensors->counts);
  if (ret != RKNN_SUCC) {
    error->cause = RknnFailure("rknn_query(RKNN_QUERY_IN_OUT_NUM)", ret);
    error->message = "rknn_query io num failed, ret=" + std::to_string(ret);
    return false;
  }
  tensors->inputs.assign(tensors->counts.n_input, rknn_tensor_attr{});
  tensors->outputs.assign(tensors->counts.n_output, rknn_tensor_attr{});
  return QueryAttributes(query, context, RKNN_QUERY_INPUT_ATTR, "rknn_query(RKNN_QUERY_INPUT_ATTR)",
                         "input", &tensors->inputs, error) &&
         QueryAttributes(query, context, RKNN_QUERY_OUTPUT_ATTR,
                         "rknn_query(RKNN_QUERY_OUTPUT_ATTR)", "output", &tensors->outputs, error);
}

}  // namespace osmerel
