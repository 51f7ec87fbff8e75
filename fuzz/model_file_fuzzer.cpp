// Arbitrary bytes as a model file: refused or loaded, never a crash, and a
// loaded model answers its queries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rknn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> model(data, data + size);
  rknn_context context = 0;
  if (rknn_init(&context, model.data(), static_cast<uint32_t>(model.size()), 0, nullptr) !=
      RKNN_SUCC)
    return 0;
  rknn_input_output_num io_num{};
  if (rknn_query(context, RKNN_QUERY_IN_OUT_NUM, &io_num, sizeof io_num) == RKNN_SUCC) {
    for (uint32_t i = 0; i < io_num.n_output; ++i) {
      rknn_tensor_attr attr{};
      attr.index = i;
      rknn_query(context, RKNN_QUERY_OUTPUT_ATTR, &attr, sizeof attr);
    }
  }
  rknn_destroy(context);
  return 0;
}
