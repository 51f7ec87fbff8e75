// Coding contexts and their operation table.
#pragma once

#include "platform/emulated/mpp/mpp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lets callers drive a context through function pointers: create returns the context and this
// table, init picks encoding or decoding, then put and get calls alternate with control commands
// until destroy ends the context.
typedef struct MppApi_t {
  RK_U32 size;
  RK_U32 version;
  MPP_RET (*decode_put_packet)(MppCtx ctx, MppPacket packet);
  MPP_RET (*decode_get_frame)(MppCtx ctx, MppFrame* frame);
  MPP_RET (*encode_put_frame)(MppCtx ctx, MppFrame frame);
  MPP_RET (*encode_get_packet)(MppCtx ctx, MppPacket* packet);
  MPP_RET (*reset)(MppCtx ctx);
  MPP_RET (*control)(MppCtx ctx, MpiCmd cmd, MppParam param);
} MppApi;

MPP_RET mpp_create(MppCtx* ctx, MppApi** mpi);
MPP_RET mpp_init(MppCtx ctx, MppCtxType type, MppCodingType coding);
MPP_RET mpp_destroy(MppCtx ctx);

#ifdef __cplusplus
}
#endif
