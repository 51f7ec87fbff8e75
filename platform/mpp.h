// The media process platform as the codec wrappers see it: the vendor SDK on
// a board, our emulation everywhere else. Nothing above platform/ includes
// either side directly.
#pragma once

#if defined(RKBENCH_PLATFORM_VENDOR)
#include <rockchip/rk_mpi.h>
#include <rockchip/mpp_buffer.h>
#include <rockchip/mpp_frame.h>
#include <rockchip/mpp_meta.h>
#include <rockchip/mpp_packet.h>
#include <rockchip/rk_venc_cfg.h>
#include <rockchip/rk_vdec_cfg.h>
#else
#include "platform/emulated/mpp/mpp_api.h"
#endif
