// The objects behind the emulated platform's opaque handles.
//
// Buffers, frames and packets are reference counted: the caller's handle is
// one reference, and the emulation takes its own while it queues an object,
// so an object lives until its last holder lets go. Meta values are plain
// handles and keep nothing alive. Every object starts with a magic word so a
// handle of the wrong kind is refused instead of misread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/emulated/mpp/mpp_types.h"

namespace rkemu::mpp {

enum class Magic : uint32_t {
  kBuffer = 0x42554646,   // BUFF
  kGroup = 0x47525550,    // GRUP
  kFrame = 0x46524d45,    // FRME
  kPacket = 0x504b4554,   // PKET
  kMeta = 0x4d455441,     // META
  kContext = 0x43545854,  // CTXT
  kEncCfg = 0x45434647,   // ECFG
  kDecCfg = 0x44434647,   // DCFG
};

class Meta {
 public:
  const Magic magic = Magic::kMeta;  // first, so a handle of another kind is told apart

  enum class Kind { kS32, kFrame, kPacket, kBuffer };

  void Set(int32_t key, Kind kind, void* pointer, int32_t number);
  // False when `key` holds nothing of `kind`.
  bool Get(int32_t key, Kind kind, void** pointer, int32_t* number) const;
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    int32_t key;
    Kind kind;
    void* pointer;
    int32_t number;
  };
  std::vector<Entry> entries_;
};

struct GroupState;

struct Buffer {
  const Magic magic = Magic::kBuffer;
  std::atomic<int> refs{1};
  int fd = -1;
  uint8_t* data = nullptr;
  size_t size = 0;      // what the caller asked for
  size_t capacity = 0;  // what is mapped (whole pages)
  uint64_t generation = 0;
  std::shared_ptr<GroupState> group;
  std::string caller;
};

struct Frame {
  const Magic magic = Magic::kFrame;
  std::atomic<int> refs{1};
  RK_U32 width = 0;
  RK_U32 height = 0;
  RK_U32 hor_stride = 0;
  RK_U32 ver_stride = 0;
  MppFrameFormat fmt = MPP_FMT_YUV420SP;
  RK_S64 pts = -1;
  Buffer* buffer = nullptr;
  size_t buf_size = 0;
  RK_U32 eos = 0;
  RK_U32 errinfo = 0;
  RK_U32 discard = 0;
  RK_U32 info_change = 0;
  Meta meta;
};

struct Packet {
  const Magic magic = Magic::kPacket;
  std::atomic<int> refs{1};
  uint8_t* data = nullptr;  // start of the memory the packet may use
  size_t size = 0;          // bytes available from `data`
  uint8_t* pos = nullptr;   // start of the payload
  size_t length = 0;        // payload bytes
  RK_S64 pts = -1;
  bool eos = false;
  bool partition = false;
  bool eoi = false;
  Buffer* buffer = nullptr;
  std::vector<uint8_t> owned;  // storage of packets the emulation makes itself
  Meta meta;
};

// Casts a handle to its object, or null when it is not one of that kind.
Buffer* AsBuffer(void* handle);
Frame* AsFrame(void* handle);
Packet* AsPacket(void* handle);
Meta* AsMeta(void* handle);

void RetainBuffer(Buffer* buffer);
void ReleaseBuffer(Buffer* buffer);
void RetainFrame(Frame* frame);
void ReleaseFrame(Frame* frame);
void RetainPacket(Packet* packet);
void ReleasePacket(Packet* packet);

// A packet over memory the emulation owns (`capacity` bytes, length 0).
Packet* NewOwnedPacket(size_t capacity);

// Writable memory behind a packet: from `data` for `size` bytes, or the whole
// buffer when the packet is over one.
uint8_t* PacketRoomStart(const Packet& packet);
size_t PacketRoom(const Packet& packet);

// Bytes of a buffer as a caller of mpp_buffer_get_size sees them.
inline size_t BufferSize(const Buffer& buffer) { return buffer.size; }

}  // namespace rkemu::mpp
