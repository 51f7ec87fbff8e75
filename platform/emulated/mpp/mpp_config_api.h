// Encoder and decoder configuration objects, addressed by text keys such as
// "rc:gop". Unknown keys are refused.
#pragma once

#include "platform/emulated/mpp/mpp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

MPP_RET mpp_enc_cfg_init(MppEncCfg* cfg);
MPP_RET mpp_enc_cfg_deinit(MppEncCfg cfg);
MPP_RET mpp_enc_cfg_set_s32(MppEncCfg cfg, const char* name, RK_S32 val);
MPP_RET mpp_enc_cfg_set_u32(MppEncCfg cfg, const char* name, RK_U32 val);
MPP_RET mpp_enc_cfg_get_s32(MppEncCfg cfg, const char* name, RK_S32* val);
MPP_RET mpp_enc_cfg_get_u32(MppEncCfg cfg, const char* name, RK_U32* val);

MPP_RET mpp_dec_cfg_init(MppDecCfg* cfg);
MPP_RET mpp_dec_cfg_deinit(MppDecCfg cfg);
MPP_RET mpp_dec_cfg_set_u32(MppDecCfg cfg, const char* name, RK_U32 val);
MPP_RET mpp_dec_cfg_get_u32(MppDecCfg cfg, const char* name, RK_U32* val);

#ifdef __cplusplus
}
#endif
