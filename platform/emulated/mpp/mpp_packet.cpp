// Packets: a window (position, length) on caller bytes or on a buffer.
#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/objects.h"
#include "platform/emulated/mpp/mpp_packet_api.h"

namespace rkemu::mpp {

Packet* AsPacket(void* handle) {
  auto* packet = static_cast<Packet*>(handle);
  return packet != nullptr && packet->magic == Magic::kPacket ? packet : nullptr;
}

void RetainPacket(Packet* packet) { packet->refs.fetch_add(1); }

void ReleasePacket(Packet* packet) {
  if (packet->refs.fetch_sub(1) != 1) return;
  if (packet->buffer != nullptr) ReleaseBuffer(packet->buffer);
  delete packet;
}

Packet* NewOwnedPacket(size_t capacity) {
  auto* packet = new Packet;
  packet->owned.resize(capacity);
  packet->data = packet->owned.data();
  packet->size = capacity;
  packet->pos = packet->data;
  return packet;
}

uint8_t* PacketRoomStart(const Packet& packet) {
  return packet.buffer != nullptr ? packet.buffer->data : packet.data;
}

size_t PacketRoom(const Packet& packet) {
  return packet.buffer != nullptr ? packet.buffer->size : packet.size;
}

}  // namespace rkemu::mpp

using namespace rkemu::mpp;

extern "C" {

MPP_RET mpp_packet_init(MppPacket* packet, void* data, size_t size) {
  if (packet == nullptr) return MPP_ERR_NULL_PTR;
  *packet = nullptr;
  if (data == nullptr && size != 0) return MPP_ERR_NULL_PTR;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppPacketInit)) return MPP_ERR_MALLOC;
  auto* object = new Packet;
  object->data = static_cast<uint8_t*>(data);
  object->size = size;
  object->pos = object->data;
  object->length = size;
  *packet = object;
  return MPP_OK;
}

MPP_RET mpp_packet_init_with_buffer(MppPacket* packet, MppBuffer buffer) {
  if (packet == nullptr) return MPP_ERR_NULL_PTR;
  *packet = nullptr;
  Buffer* source = AsBuffer(buffer);
  if (source == nullptr) return MPP_ERR_NULL_PTR;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppPacketInit)) return MPP_ERR_MALLOC;
  auto* object = new Packet;
  RetainBuffer(source);
  object->buffer = source;
  object->data = source->data;
  object->size = source->size;
  object->pos = object->data;
  object->length = source->size;
  *packet = object;
  return MPP_OK;
}

MPP_RET mpp_packet_deinit(MppPacket* packet) {
  if (packet == nullptr) return MPP_ERR_NULL_PTR;
  Packet* object = AsPacket(*packet);
  if (object == nullptr) return MPP_ERR_NULL_PTR;
  ReleasePacket(object);
  *packet = nullptr;
  return MPP_OK;
}

void* mpp_packet_get_data(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr ? object->data : nullptr;
}

size_t mpp_packet_get_size(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr ? object->size : 0;
}

void mpp_packet_set_pos(MppPacket packet, void* pos) {
  if (Packet* object = AsPacket(packet)) object->pos = static_cast<uint8_t*>(pos);
}

void* mpp_packet_get_pos(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr ? object->pos : nullptr;
}

void mpp_packet_set_length(MppPacket packet, size_t length) {
  if (Packet* object = AsPacket(packet)) object->length = length;
}

size_t mpp_packet_get_length(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr ? object->length : 0;
}

void mpp_packet_set_pts(MppPacket packet, RK_S64 pts) {
  if (Packet* object = AsPacket(packet)) object->pts = pts;
}

RK_S64 mpp_packet_get_pts(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr ? object->pts : -1;
}

void mpp_packet_set_eos(MppPacket packet) {
  if (Packet* object = AsPacket(packet)) object->eos = true;
}

void mpp_packet_clr_eos(MppPacket packet) {
  if (Packet* object = AsPacket(packet)) object->eos = false;
}

RK_U32 mpp_packet_get_eos(MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr && object->eos ? 1 : 0;
}

MppBuffer mpp_packet_get_buffer(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr ? object->buffer : nullptr;
}

MppMeta mpp_packet_get_meta(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr ? &object->meta : nullptr;
}

RK_U32 mpp_packet_is_partition(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr && object->partition ? 1 : 0;
}

RK_U32 mpp_packet_is_eoi(const MppPacket packet) {
  Packet* object = AsPacket(packet);
  return object != nullptr && object->eoi ? 1 : 0;
}

}  // extern "C"
