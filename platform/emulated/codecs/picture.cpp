/*
 * Measures NV12 planes against the caller's memory and gathers output bytes in a ByteSink. Writers
 * to a sink go through Reserve, write, then Commit, and Append does all three; size_ counts the
 * committed bytes whether the memory is fixed or a vector.
 */
#include "platform/emulated/codecs/picture.h"

#include <cstdint>
#include <cstring>

namespace rkemu::codecs {

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kInvalidArgument:
      return "invalid argument";
    case Status::kOutputTooSmall:
      return "output too small";
    case Status::kCorruptData:
      return "corrupt data";
    case Status::kUnsupported:
      return "unsupported";
    case Status::kCodecError:
      return "codec error";
    case Status::kNeedMoreInput:
      return "need more input";
    case Status::kEndOfStream:
      return "end of stream";
  }
  return "unknown";
}

size_t Nv12LumaBytes(int width, int height, int y_stride) {
  if (width <= 0 || height <= 0 || y_stride < width) return 0;
  // The last row needs no stride padding: 100x4 at stride 128 takes 128 * 3 + 100 = 484 bytes.
  return static_cast<size_t>(y_stride) * static_cast<size_t>(height - 1) +
         static_cast<size_t>(width);
}

size_t Nv12ChromaBytes(int width, int height, int uv_stride) {
  // Odd sizes round up: 5x3 has 6 chroma bytes per row and 2 rows.
  const int chroma_width = ((width + 1) / 2) * 2;
  const int chroma_height = (height + 1) / 2;
  if (width <= 0 || height <= 0 || uv_stride < chroma_width) return 0;
  return static_cast<size_t>(uv_stride) * static_cast<size_t>(chroma_height - 1) +
         static_cast<size_t>(chroma_width);
}

bool Nv12Fits(const Nv12Target& target, int width, int height) {
  if (target.y == nullptr || target.uv == nullptr) return false;
  const size_t luma = Nv12LumaBytes(width, height, target.y_stride);
  const size_t chroma = Nv12ChromaBytes(width, height, target.uv_stride);
  // A count of 0 marks a bad size or stride, so it must not pass as a small picture.
  return luma != 0 && chroma != 0 && luma <= target.y_capacity && chroma <= target.uv_capacity;
}

bool ByteSink::Append(const uint8_t* bytes, size_t size) {
  uint8_t* where = Reserve(size);
  if (where == nullptr) return false;
  if (size != 0) std::memcpy(where, bytes, size);
  Commit(size);
  return true;
}

uint8_t* ByteSink::Reserve(size_t size) {
  if (vector_ != nullptr) {
    // Growing may move the storage, so pointers from earlier Reserve calls go stale.
    if (vector_->size() < size_ + size) vector_->resize(size_ + size);
    return vector_->data() + size_;
  }
  // Subtracting avoids the wraparound that size_ + size could have; it needs size_ to stay within
  // capacity_.
  if (size > capacity_ - size_) return nullptr;
  return fixed_ + size_;
}

void ByteSink::Commit(size_t size) {
  size_ += size;
  // Reserve may have grown the vector past what was written.
  if (vector_ != nullptr) vector_->resize(size_);
}

size_t ByteSink::room() const { return vector_ != nullptr ? SIZE_MAX : capacity_ - size_; }

void ByteSink::Clear() {
  size_ = 0;
  if (vector_ != nullptr) vector_->clear();
}

}  // namespace rkemu::codecs
