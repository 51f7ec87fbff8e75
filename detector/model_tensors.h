// A model's tensors as the NPU runtime reports them on a context. The engine
// asks through the runtime it links; the doctor through the runtime it loads
// at run time, so the query takes the runtime's rknn_query as a parameter.
#pragma once

#include <string>
#include <vector>

#include "common/call_failure.h"
#include "platform/rknn.h"

namespace osmerel {

struct ModelTensors {
  rknn_input_output_num counts{};
  std::vector<rknn_tensor_attr> inputs;
  std::vector<rknn_tensor_attr> outputs;
};

// The query the runtime refused.
struct TensorQueryError {
  // "rknn_query(RKNN_QUERY_OUTPUT_ATTR) returned -1 (RKNN_ERR_FAIL): output 2"
  CallFailure cause;
  // The engine's one-line account: "rknn_query output attr failed, ret=-1, index=2"
  std::string message;
};

using RknnQuery = decltype(&::rknn_query);

// Asks `query` for the counts, then for every input's and every output's
// attributes in index order. False at the first query it refuses, with
// `error` set and `tensors` holding what was answered before it.
bool QueryModelTensors(RknnQuery query, rknn_context context, ModelTensors* tensors,
                       TensorQueryError* error);

}  // namespace osmerel
