/* Link stub for librockchip_mpp: exists only so that a vendor build of the
 * program can be linked and started without a board. Every function named in
 * our declarations is defined; each one fails (MPP_NOK, null, 0 or -1) and
 * does nothing else. Built as C, with missing prototypes an error, so a name
 * or signature that drifts from the declarations does not compile. */
#include <rockchip/rk_mpi.h>

/* Both outputs are cleared before failing, so a caller's cleanup finds null rather than an
   uninitialised handle. Each pointer is checked on its own, and either may be null. */
MPP_RET mpp_create(MppCtx* ctx, MppApi** mpi) {
  if (ctx) *ctx = NULL;
  if (mpi) *mpi = NULL;
  return MPP_NOK;
}
MPP_RET mpp_init(MppCtx ctx, MppCtxType type, MppCodingType coding) { return MPP_NOK; }
MPP_RET mpp_destroy(MppCtx ctx) { return MPP_NOK; }

/* Clears the group handle like mpp_create does its outputs; type, mode and the two names are
   ignored. */
MPP_RET mpp_buffer_group_get(MppBufferGroup* group, MppBufferType type, MppBufferMode mode,
                             const char* tag, const char* caller) {
  if (group) *group = NULL;
  return MPP_NOK;
}
/* No group is ever handed out here, so there is nothing to release, and the call still reports
   failure. */
MPP_RET mpp_buffer_group_put(MppBufferGroup group) { return MPP_NOK; }
MPP_RET mpp_buffer_group_clear(MppBufferGroup group) { return MPP_NOK; }
MPP_RET mpp_buffer_group_limit_config(MppBufferGroup group, size_t size, RK_S32 count) {
  return MPP_NOK;
}
/* The size is not looked at: a request for 0 bytes fails just like a large one. */
MPP_RET mpp_buffer_get_with_tag(MppBufferGroup group, MppBuffer* buffer, size_t size,
                                const char* tag, const char* caller) {
  if (buffer) *buffer = NULL;
  return MPP_NOK;
}
MPP_RET mpp_buffer_put_with_caller(MppBuffer buffer, const char* caller) { return MPP_NOK; }
/* No reference count is kept, so puts and increments need not balance here. */
MPP_RET mpp_buffer_inc_ref_with_caller(MppBuffer buffer, const char* caller) { return MPP_NOK; }
MPP_RET mpp_buffer_write_with_caller(MppBuffer buffer, size_t offset, void* data, size_t size,
                                     const char* caller) {
  return MPP_NOK;
}
/* The destination is left as it was, so a caller must check the result before it reads the data. */
MPP_RET mpp_buffer_read_with_caller(MppBuffer buffer, size_t offset, void* data, size_t size,
                                    const char* caller) {
  return MPP_NOK;
}
void* mpp_buffer_get_ptr_with_caller(MppBuffer buffer, const char* caller) { return NULL; }
/* The failure value is -1 because 0 is a valid descriptor; the pointer and size getters beside it
   use null and 0. */
int mpp_buffer_get_fd_with_caller(MppBuffer buffer, const char* caller) { return -1; }
size_t mpp_buffer_get_size_with_caller(MppBuffer buffer, const char* caller) { return 0; }

MPP_RET mpp_enc_cfg_init(MppEncCfg* cfg) {
  if (cfg) *cfg = NULL;
  return MPP_NOK;
}
MPP_RET mpp_enc_cfg_deinit(MppEncCfg cfg) { return MPP_NOK; }
/* Every name is refused, known or not, so a caller that checks its settings stops at the first
   one. */
MPP_RET mpp_enc_cfg_set_s32(MppEncCfg cfg, const char* name, RK_S32 val) { return MPP_NOK; }
MPP_RET mpp_enc_cfg_set_u32(MppEncCfg cfg, const char* name, RK_U32 val) { return MPP_NOK; }
/* Unlike the handle outputs, the value is not cleared on failure: a caller's variable keeps what
   it held before. */
MPP_RET mpp_enc_cfg_get_s32(MppEncCfg cfg, const char* name, RK_S32* val) { return MPP_NOK; }
MPP_RET mpp_enc_cfg_get_u32(MppEncCfg cfg, const char* name, RK_U32* val) { return MPP_NOK; }
MPP_RET mpp_dec_cfg_init(MppDecCfg* cfg) {
  if (cfg) *cfg = NULL;
  return MPP_NOK;
}
MPP_RET mpp_dec_cfg_deinit(MppDecCfg cfg) { return MPP_NOK; }
MPP_RET mpp_dec_cfg_set_u32(MppDecCfg cfg, const char* name, RK_U32 val) { return MPP_NOK; }
MPP_RET mpp_dec_cfg_get_u32(MppDecCfg cfg, const char* name, RK_U32* val) { return MPP_NOK; }

MPP_RET mpp_frame_init(MppFrame* frame) {
  if (frame) *frame = NULL;
  return MPP_NOK;
}
/* Takes the address of the handle but does not reset it, so the caller's variable is unchanged
   afterwards. */
MPP_RET mpp_frame_deinit(MppFrame* frame) { return MPP_NOK; }
/* The frame getters have no way to report an error and answer 0 or null, while the setters discard
   their value: after setting a width of 640 this still returns 0. */
RK_U32 mpp_frame_get_width(const MppFrame frame) { return 0; }
void mpp_frame_set_width(MppFrame frame, RK_U32 width) {}
RK_U32 mpp_frame_get_height(const MppFrame frame) { return 0; }
void mpp_frame_set_height(MppFrame frame, RK_U32 height) {}
RK_U32 mpp_frame_get_hor_stride(const MppFrame frame) { return 0; }
void mpp_frame_set_hor_stride(MppFrame frame, RK_U32 hor_stride) {}
RK_U32 mpp_frame_get_ver_stride(const MppFrame frame) { return 0; }
void mpp_frame_set_ver_stride(MppFrame frame, RK_U32 ver_stride) {}
/* An enum has no failure value here, so a real format is returned whatever was set; it says
   nothing about the frame. */
MppFrameFormat mpp_frame_get_fmt(const MppFrame frame) { return MPP_FMT_YUV420SP; }
void mpp_frame_set_fmt(MppFrame frame, MppFrameFormat fmt) {}
RK_S64 mpp_frame_get_pts(const MppFrame frame) { return 0; }
void mpp_frame_set_pts(MppFrame frame, RK_S64 pts) {}
MppBuffer mpp_frame_get_buffer(const MppFrame frame) { return NULL; }
void mpp_frame_set_buffer(MppFrame frame, MppBuffer buffer) {}
size_t mpp_frame_get_buf_size(const MppFrame frame) { return 0; }
void mpp_frame_set_buf_size(MppFrame frame, size_t buf_size) {}
/* Stays 0 even after the setter, so a loop that ends only on this flag would not end; the failing
   calls must stop it. */
RK_U32 mpp_frame_get_eos(const MppFrame frame) { return 0; }
void mpp_frame_set_eos(MppFrame frame, RK_U32 eos) {}
/* A 0 from this or the discard getter is a constant, not a sign of a good picture. */
RK_U32 mpp_frame_get_errinfo(const MppFrame frame) { return 0; }
void mpp_frame_set_errinfo(MppFrame frame, RK_U32 errinfo) {}
RK_U32 mpp_frame_get_discard(const MppFrame frame) { return 0; }
void mpp_frame_set_discard(MppFrame frame, RK_U32 discard) {}
RK_U32 mpp_frame_get_info_change(const MppFrame frame) { return 0; }
void mpp_frame_set_info_change(MppFrame frame, RK_U32 info_change) {}
/* The null returned here can be passed on to the meta calls below, which do not touch their
   arguments. */
MppMeta mpp_frame_get_meta(const MppFrame frame) { return NULL; }

MPP_RET mpp_meta_set_s32(MppMeta meta, MppMetaKey key, RK_S32 value) { return MPP_NOK; }
MPP_RET mpp_meta_set_frame(MppMeta meta, MppMetaKey key, MppFrame frame) { return MPP_NOK; }
MPP_RET mpp_meta_set_packet(MppMeta meta, MppMetaKey key, MppPacket packet) { return MPP_NOK; }
MPP_RET mpp_meta_set_buffer(MppMeta meta, MppMetaKey key, MppBuffer buffer) { return MPP_NOK; }
MPP_RET mpp_meta_get_s32(MppMeta meta, MppMetaKey key, RK_S32* value) { return MPP_NOK; }
/* The output handle is not cleared here, unlike in the init functions, so a caller should set it
   to null beforehand. */
MPP_RET mpp_meta_get_frame(MppMeta meta, MppMetaKey key, MppFrame* frame) { return MPP_NOK; }
MPP_RET mpp_meta_get_packet(MppMeta meta, MppMetaKey key, MppPacket* packet) { return MPP_NOK; }
MPP_RET mpp_meta_get_buffer(MppMeta meta, MppMetaKey key, MppBuffer* buffer) { return MPP_NOK; }

/* The data is neither copied nor kept, so it remains entirely the caller's. */
MPP_RET mpp_packet_init(MppPacket* packet, void* data, size_t size) {
  if (packet) *packet = NULL;
  return MPP_NOK;
}
MPP_RET mpp_packet_init_with_buffer(MppPacket* packet, MppBuffer buffer) {
  if (packet) *packet = NULL;
  return MPP_NOK;
}
MPP_RET mpp_packet_deinit(MppPacket* packet) { return MPP_NOK; }
/* Null data and position go with size and length 0, so a packet consistently looks empty. */
void* mpp_packet_get_data(const MppPacket packet) { return NULL; }
size_t mpp_packet_get_size(const MppPacket packet) { return 0; }
void mpp_packet_set_pos(MppPacket packet, void* pos) {}
void* mpp_packet_get_pos(const MppPacket packet) { return NULL; }
void mpp_packet_set_length(MppPacket packet, size_t length) {}
size_t mpp_packet_get_length(const MppPacket packet) { return 0; }
void mpp_packet_set_pts(MppPacket packet, RK_S64 pts) {}
RK_S64 mpp_packet_get_pts(const MppPacket packet) { return 0; }
/* Has no effect on mpp_packet_get_eos, which returns 0 before and after. */
void mpp_packet_set_eos(MppPacket packet) {}
void mpp_packet_clr_eos(MppPacket packet) {}
RK_U32 mpp_packet_get_eos(MppPacket packet) { return 0; }
MppBuffer mpp_packet_get_buffer(const MppPacket packet) { return NULL; }
MppMeta mpp_packet_get_meta(const MppPacket packet) { return NULL; }
/* With this and the next function both 0, a packet reads as whole rather than as one part of a
   picture. */
RK_U32 mpp_packet_is_partition(const MppPacket packet) { return 0; }
RK_U32 mpp_packet_is_eoi(const MppPacket packet) { return 0; }
