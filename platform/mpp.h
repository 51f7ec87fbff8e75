// The media process platform as the codec wrappers see it: the vendor SDK on
// a board, our emulation everywhere else. Nothing above platform/ includes
// either side directly.
#pragma once

#if defined(RKBENCH_PLATFORM_VENDOR)
#include <rockchip/rk_mpi.h>
// Headers that SDK releases split out of rk_mpi.h, or not, depending on age.
#if __has_include(<rockchip/mpp_buffer.h>)
#include <rockchip/mpp_buffer.h>
#endif
#if __has_include(<rockchip/mpp_frame.h>)
#include <rockchip/mpp_frame.h>
#endif
#if __has_include(<rockchip/mpp_packet.h>)
#include <rockchip/mpp_packet.h>
#endif
#if __has_include(<rockchip/mpp_meta.h>)
#include <rockchip/mpp_meta.h>
#endif
#if __has_include(<rockchip/rk_venc_cfg.h>)
#include <rockchip/rk_venc_cfg.h>
#endif
#if __has_include(<rockchip/rk_vdec_cfg.h>)
#include <rockchip/rk_vdec_cfg.h>
#endif
#else
#include "platform/emulated/mpp/mpp_api.h"
#endif
