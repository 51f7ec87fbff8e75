// Key/value data attached to frames and packets. Values are plain handles:
// the meta does not keep the named object alive.
#pragma once

#include "platform/emulated/mpp/mpp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

MPP_RET mpp_meta_set_s32(MppMeta meta, MppMetaKey key, RK_S32 value);
MPP_RET mpp_meta_set_frame(MppMeta meta, MppMetaKey key, MppFrame frame);
MPP_RET mpp_meta_set_packet(MppMeta meta, MppMetaKey key, MppPacket packet);
MPP_RET mpp_meta_set_buffer(MppMeta meta, MppMetaKey key, MppBuffer buffer);
// MPP_NOK when the key holds no value of that kind.
MPP_RET mpp_meta_get_s32(MppMeta meta, MppMetaKey key, RK_S32* value);
MPP_RET mpp_meta_get_frame(MppMeta meta, MppMetaKey key, MppFrame* frame);
MPP_RET mpp_meta_get_packet(MppMeta meta, MppMetaKey key, MppPacket* packet);
MPP_RET mpp_meta_get_buffer(MppMeta meta, MppMetaKey key, MppBuffer* buffer);

#ifdef __cplusplus
}
#endif
