/* Link stub for librknnrt: exists only so that a vendor build of the program
 * can be linked and started without a board. Every function named in our
 * declarations is defined and fails with RKNN_ERR_DEVICE_UNAVAILABLE. */
#include <rknn_api.h>

int rknn_init(rknn_context* context, void* model, uint32_t size, uint32_t flag,
              rknn_init_extend* extend) {
  if (context) *context = 0;
  return RKNN_ERR_DEVICE_UNAVAILABLE;
}
int rknn_destroy(rknn_context context) { return RKNN_ERR_DEVICE_UNAVAILABLE; }
int rknn_query(rknn_context context, rknn_query_cmd cmd, void* info, uint32_t size) {
  return RKNN_ERR_DEVICE_UNAVAILABLE;
}
int rknn_inputs_set(rknn_context context, uint32_t n_inputs, rknn_input inputs[]) {
  return RKNN_ERR_DEVICE_UNAVAILABLE;
}
int rknn_run(rknn_context context, rknn_run_extend* extend) { return RKNN_ERR_DEVICE_UNAVAILABLE; }
int rknn_outputs_get(rknn_context context, uint32_t n_outputs, rknn_output outputs[],
                     rknn_output_extend* extend) {
  return RKNN_ERR_DEVICE_UNAVAILABLE;
}
int rknn_outputs_release(rknn_context context, uint32_t n_outputs, rknn_output outputs[]) {
  return RKNN_ERR_DEVICE_UNAVAILABLE;
}
int rknn_set_core_mask(rknn_context context, rknn_core_mask core_mask) {
  return RKNN_ERR_DEVICE_UNAVAILABLE;
}
int rknn_dup_context(rknn_context* context_in, rknn_context* context_out) {
  if (context_out) *context_out = 0;
  return RKNN_ERR_DEVICE_UNAVAILABLE;
}
