// The NPU runtime API behind the seam: the board's runtime on a vendor build,
// the emulated runtime otherwise. The system includes only this file.
#pragma once

#if defined(RKBENCH_PLATFORM_VENDOR)
#include <rknn_api.h>
#else
#include "platform/emulated/rknn/rknn_runtime.h"
#endif
