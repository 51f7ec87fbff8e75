// Validation and the one operation the emulated accelerator performs.
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/rga/buffer_registry.h"
#include "platform/emulated/rga/convert_scale.h"
#include "platform/emulated/rga/im2d.h"
#include "platform/emulated/rga/operation_check.h"

extern "C" {

IM_STATUS imcheck_t(const rga_buffer_t src, const rga_buffer_t dst, const rga_buffer_t pat,
                    const im_rect srect, const im_rect drect, const im_rect /*prect*/,
                    const int mode) {
  if (rkemu::ShouldFail(rkemu::FaultPoint::kRgaImcheck)) return IM_STATUS_FAILED;
  const auto registry = rkemu::rga::BufferRegistry::Instance().Read();
  rkemu::rga::ResolvedOperation operation;
  return rkemu::rga::CheckOperation(registry, src, dst, pat, srect, drect, mode, &operation);
}

// Always synchronous: the work is done when the call returns, with or without
// IM_SYNC.
IM_STATUS improcess(rga_buffer_t src, rga_buffer_t dst, rga_buffer_t pat, im_rect srect,
                    im_rect drect, im_rect /*prect*/, int usage) {
  if (rkemu::ShouldFail(rkemu::FaultPoint::kRgaImprocess)) return IM_STATUS_FAILED;
  const auto registry = rkemu::rga::BufferRegistry::Instance().Read();
  rkemu::rga::ResolvedOperation operation;
  const IM_STATUS status =
      rkemu::rga::CheckOperation(registry, src, dst, pat, srect, drect, usage, &operation);
  if (status != IM_STATUS_NOERROR) return status;
  rkemu::rga::ConvertAndScale(operation.src, operation.dst);
  return IM_STATUS_SUCCESS;
}

}  // extern "C"
