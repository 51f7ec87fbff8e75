// Frames: picture geometry, flags, meta and a reference on their buffer.
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/objects.h"
#include "platform/emulated/mpp/mpp_frame_api.h"

namespace rkemu::mpp {

// Manages reference-counted frames and the buffer reference each may hold. Handles are checked by
// magic word on entry to the C functions; getters then fall back to a fixed value and setters do
// nothing when the check fails. The last release of a frame also releases its buffer.
Frame* AsFrame(void* handle) {
  auto* frame = static_cast<Frame*>(handle);
  return frame != nullptr && frame->magic == Magic::kFrame ? frame : nullptr;
}

void RetainFrame(Frame* frame) { frame->refs.fetch_add(1); }

void ReleaseFrame(Frame* frame) {
  if (frame->refs.fetch_sub(1) != 1) return;
  if (frame->buffer != nullptr) ReleaseBuffer(frame->buffer);
  delete frame;
}

}  // namespace rkemu::mpp

using namespace rkemu::mpp;

// Generates a getter and setter for one member, so name must match a Frame member exactly. The
// third argument is what the getter returns for an invalid handle.
#define RKEMU_FRAME_FIELD(name, type, empty)                  \
  type mpp_frame_get_##name(const MppFrame frame) {           \
    Frame* object = AsFrame(frame);                           \
    return object != nullptr ? object->name : (empty);        \
  }                                                           \
  void mpp_frame_set_##name(MppFrame frame, type value) {     \
    if (Frame* object = AsFrame(frame)) object->name = value; \
  }

extern "C" {

MPP_RET mpp_frame_init(MppFrame* frame) {
  if (frame == nullptr) return MPP_ERR_NULL_PTR;
  *frame = nullptr;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppFrameInit)) return MPP_ERR_MALLOC;
  *frame = new Frame;
  return MPP_OK;
}

// Drops one reference; the frame lives on if another holder retained it.
MPP_RET mpp_frame_deinit(MppFrame* frame) {
  if (frame == nullptr) return MPP_ERR_NULL_PTR;
  Frame* object = AsFrame(*frame);
  if (object == nullptr) return MPP_ERR_NULL_PTR;
  ReleaseFrame(object);
  *frame = nullptr;
  return MPP_OK;
}

// An invalid handle reads as 0 for most fields, but pts gives -1 because 0 is a usable timestamp.
RKEMU_FRAME_FIELD(width, RK_U32, 0)
RKEMU_FRAME_FIELD(height, RK_U32, 0)
RKEMU_FRAME_FIELD(hor_stride, RK_U32, 0)
RKEMU_FRAME_FIELD(ver_stride, RK_U32, 0)
RKEMU_FRAME_FIELD(fmt, MppFrameFormat, MPP_FMT_YUV420SP)
RKEMU_FRAME_FIELD(pts, RK_S64, -1)
RKEMU_FRAME_FIELD(buf_size, size_t, 0)
RKEMU_FRAME_FIELD(eos, RK_U32, 0)
RKEMU_FRAME_FIELD(errinfo, RK_U32, 0)
RKEMU_FRAME_FIELD(discard, RK_U32, 0)
RKEMU_FRAME_FIELD(info_change, RK_U32, 0)

MppBuffer mpp_frame_get_buffer(const MppFrame frame) {
  Frame* object = AsFrame(frame);
  return object != nullptr ? object->buffer : nullptr;
}

// The frame takes its own reference, so the caller still has to put its own. A null or invalid
// buffer detaches the current one.
void mpp_frame_set_buffer(MppFrame frame, MppBuffer buffer) {
  Frame* object = AsFrame(frame);
  if (object == nullptr) return;
  Buffer* incoming = AsBuffer(buffer);
  if (incoming == object->buffer) return;
  // The new buffer is retained before the old one is released, so the frame does not point at a
  // buffer it holds no reference on.
  if (incoming != nullptr) RetainBuffer(incoming);
  if (object->buffer != nullptr) ReleaseBuffer(object->buffer);
  object->buffer = incoming;
  // Fills in the size only when none was given: after a 5000-byte buffer, setting a 9000-byte one
  // leaves buf_size at 5000.
  if (incoming != nullptr && object->buf_size == 0) object->buf_size = incoming->size;
}

MppMeta mpp_frame_get_meta(const MppFrame frame) {
  Frame* object = AsFrame(frame);
  // Points inside the frame, so it is valid only as long as the frame and is not freed separately.
  return object != nullptr ? &object->meta : nullptr;
}

}  // extern "C"
