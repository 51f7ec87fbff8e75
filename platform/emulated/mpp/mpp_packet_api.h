// Compressed-data descriptors: over caller bytes (no copy) or over a buffer,
// on which the packet then holds a reference.
#pragma once

#include "platform/emulated/mpp/mpp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's bytes must stay valid until the packet is released.
MPP_RET mpp_packet_init(MppPacket* packet, void* data, size_t size);
MPP_RET mpp_packet_init_with_buffer(MppPacket* packet, MppBuffer buffer);
// Drops the caller's packet and nulls the handle.
MPP_RET mpp_packet_deinit(MppPacket* packet);

void* mpp_packet_get_data(const MppPacket packet);
size_t mpp_packet_get_size(const MppPacket packet);
void mpp_packet_set_pos(MppPacket packet, void* pos);
void* mpp_packet_get_pos(const MppPacket packet);
void mpp_packet_set_length(MppPacket packet, size_t length);
size_t mpp_packet_get_length(const MppPacket packet);
void mpp_packet_set_pts(MppPacket packet, RK_S64 pts);
RK_S64 mpp_packet_get_pts(const MppPacket packet);
void mpp_packet_set_eos(MppPacket packet);
void mpp_packet_clr_eos(MppPacket packet);
RK_U32 mpp_packet_get_eos(MppPacket packet);
MppBuffer mpp_packet_get_buffer(const MppPacket packet);
MppMeta mpp_packet_get_meta(const MppPacket packet);
// An encoded frame may come out in several packets: all are partitions and
// the last one carries the end-of-image flag.
RK_U32 mpp_packet_is_partition(const MppPacket packet);
RK_U32 mpp_packet_is_eoi(const MppPacket packet);

#ifdef __cplusplus
}
#endif
