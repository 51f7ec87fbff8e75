// Meta data: a handful of four-character keys per frame or packet.
#include "platform/emulated/mpp/internal/objects.h"
#include "platform/emulated/mpp/mpp_meta_api.h"

namespace rkemu::mpp {

void Meta::Set(int32_t key, Kind kind, void* pointer, int32_t number) {
  for (Entry& entry : entries_) {
    if (entry.key == key) {
      entry = Entry{key, kind, pointer, number};
      return;
    }
  }
  entries_.push_back(Entry{key, kind, pointer, number});
}

bool Meta::Get(int32_t key, Kind kind, void** pointer, int32_t* number) const {
  for (const Entry& entry : entries_) {
    if (entry.key != key || entry.kind != kind) continue;
    if (pointer != nullptr) *pointer = entry.pointer;
    if (number != nullptr) *number = entry.number;
    return true;
  }
  return false;
}

Meta* AsMeta(void* handle) {
  auto* meta = static_cast<Meta*>(handle);
  return meta != nullptr && meta->magic == Magic::kMeta ? meta : nullptr;
}

}  // namespace rkemu::mpp

using rkemu::mpp::AsMeta;
using rkemu::mpp::Meta;

namespace {

MPP_RET SetPointer(MppMeta meta, MppMetaKey key, Meta::Kind kind, void* value) {
  Meta* object = AsMeta(meta);
  if (object == nullptr) return MPP_ERR_NULL_PTR;
  object->Set(key, kind, value, 0);
  return MPP_OK;
}

MPP_RET GetPointer(MppMeta meta, MppMetaKey key, Meta::Kind kind, void** value) {
  Meta* object = AsMeta(meta);
  if (object == nullptr || value == nullptr) return MPP_ERR_NULL_PTR;
  *value = nullptr;
  return object->Get(key, kind, value, nullptr) ? MPP_OK : MPP_NOK;
}

}  // namespace

extern "C" {

MPP_RET mpp_meta_set_s32(MppMeta meta, MppMetaKey key, RK_S32 value) {
  Meta* object = AsMeta(meta);
  if (object == nullptr) return MPP_ERR_NULL_PTR;
  object->Set(key, Meta::Kind::kS32, nullptr, value);
  return MPP_OK;
}

MPP_RET mpp_meta_get_s32(MppMeta meta, MppMetaKey key, RK_S32* value) {
  Meta* object = AsMeta(meta);
  if (object == nullptr || value == nullptr) return MPP_ERR_NULL_PTR;
  return object->Get(key, Meta::Kind::kS32, nullptr, value) ? MPP_OK : MPP_NOK;
}

MPP_RET mpp_meta_set_frame(MppMeta meta, MppMetaKey key, MppFrame frame) {
  return SetPointer(meta, key, Meta::Kind::kFrame, frame);
}
MPP_RET mpp_meta_set_packet(MppMeta meta, MppMetaKey key, MppPacket packet) {
  return SetPointer(meta, key, Meta::Kind::kPacket, packet);
}
MPP_RET mpp_meta_set_buffer(MppMeta meta, MppMetaKey key, MppBuffer buffer) {
  return SetPointer(meta, key, Meta::Kind::kBuffer, buffer);
}
MPP_RET mpp_meta_get_frame(MppMeta meta, MppMetaKey key, MppFrame* frame) {
  return GetPointer(meta, key, Meta::Kind::kFrame, frame);
}
MPP_RET mpp_meta_get_packet(MppMeta meta, MppMetaKey key, MppPacket* packet) {
  return GetPointer(meta, key, Meta::Kind::kPacket, packet);
}
MPP_RET mpp_meta_get_buffer(MppMeta meta, MppMetaKey key, MppBuffer* buffer) {
  return GetPointer(meta, key, Meta::Kind::kBuffer, buffer);
}

}  // extern "C"
