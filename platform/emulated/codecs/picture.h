// Plain picture and byte-buffer views shared by the software codec engines.
//
// The engines know nothing of MPP handles: the emulated MPP hands them plane
// pointers, strides and capacities taken from its own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rkemu::codecs {

enum class Status {
  kOk,
  kInvalidArgument,  // bad sizes, null planes, strides narrower than the width
  kOutputTooSmall,   // the caller's memory cannot hold the result; nothing past it was written
  kCorruptData,      // the compressed input is damaged or truncated
  kUnsupported,      // a valid input this engine does not handle (e.g. 10-bit video)
  kCodecError,       // the codec library refused or failed
  kNeedMoreInput,    // stream decoder: no picture until more bytes arrive
  kEndOfStream,      // stream decoder: drained after end of stream
};

// Short fixed name of a status, for log lines ("ok", "output too small", ...).
const char* StatusText(Status status);

// A read-only NV12 picture: `height` rows of luma at `y_stride` bytes, then
// (height + 1) / 2 rows of interleaved U,V at `uv_stride` bytes. The planes
// may live in one buffer or two.
struct Nv12Source {
  const uint8_t* y = nullptr;
  const uint8_t* uv = nullptr;
  int y_stride = 0;
  int uv_stride = 0;
  int width = 0;
  int height = 0;
};

// Writable NV12 planes with the number of bytes available from each plane
// pointer. Engines check the whole write against the capacities before
// touching memory: a picture that does not fit is kOutputTooSmall.
struct Nv12Target {
  uint8_t* y = nullptr;
  uint8_t* uv = nullptr;
  int y_stride = 0;
  int uv_stride = 0;
  size_t y_capacity = 0;
  size_t uv_capacity = 0;
};

// Bytes an NV12 picture of `width` x `height` needs from each plane pointer
// with these strides (the last row counts only its used bytes).
size_t Nv12LumaBytes(int width, int height, int y_stride);
size_t Nv12ChromaBytes(int width, int height, int uv_stride);

// True when `target` can hold a `width` x `height` picture.
bool Nv12Fits(const Nv12Target& target, int width, int height);

// Where an encoder puts its compressed bytes: caller memory of a fixed
// capacity that is never written past, or a vector that grows. A sink starts
// empty (a vector sink clears its vector).
class ByteSink {
 public:
  ByteSink(uint8_t* data, size_t capacity) : fixed_(data), capacity_(capacity) {}
  explicit ByteSink(std::vector<uint8_t>* vector) : vector_(vector) { vector_->clear(); }

  // Appends `size` bytes; false (and nothing written) when a fixed sink lacks room.
  bool Append(const uint8_t* bytes, size_t size);
  // Makes room for `size` more bytes and returns where they go, or null when a
  // fixed sink lacks room. Commit(n) then accounts for the n bytes written.
  uint8_t* Reserve(size_t size);
  void Commit(size_t size);
  // Bytes a fixed sink can still take; SIZE_MAX for a vector.
  size_t room() const;
  // Forgets everything appended so far.
  void Clear();

  const uint8_t* data() const { return vector_ ? vector_->data() : fixed_; }
  size_t size() const { return size_; }
  bool is_fixed() const { return vector_ == nullptr; }

 private:
  uint8_t* fixed_ = nullptr;
  size_t capacity_ = 0;
  std::vector<uint8_t>* vector_ = nullptr;
  size_t size_ = 0;
};

}  // namespace rkemu::codecs
