// Letterboxing a decoded picture into the model input: the choice between
// the accelerator and the CPU, and the CPU path itself.
#include <string>

#include "common/logger.h"
#include "detector/internal/frame_formats.h"
#include "detector/yolov8_engine.h"

namespace osmerel {

bool Yolov8Engine::PrepareInputImage(const velkari::DecodedFrame& frame,
                                     std::vector<uint8_t>* buffer, LetterboxInfo* info) {
  if (buffer == nullptr || info == nullptr) return false;
  // A malformed frame says nothing about the accelerator: refuse it before it
  // could switch the accelerator off.
  if (!CheckFrameGeometry(frame)) return false;
  preprocessed_on_rga_ = false;
  if (use_rga_ && rga_usable_ && frame.fd >= 0) {
    if (PrepareInputImageWithRga(frame, buffer, info)) {
      preprocessed_on_rga_ = true;
      return true;
    }
    rga_usable_ = false;
    rga_failure_ = last_failure_;
    LogMessage(Logger::kError, "APP", false).stream
        << "[AI] RGA preprocess unavailable, fallback to CPU: " << last_error_ << "\n";
  }
  return PrepareInputImageWithCpu(frame, buffer, info);
}

bool Yolov8Engine::CheckFrameGeometry(const velkari::DecodedFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) {
    SetError("Decoded frame size is invalid for AI preprocess: " + std::to_string(frame.width) +
             "x" + std::to_string(frame.height));
    return false;
  }
  // Rows are addressed with the strides: smaller ones, or an odd one that
  // splits the last chroma pair of a row, would reach past the planes.
  if (frame.hor_stride < frame.width || frame.ver_stride < frame.height ||
      frame.hor_stride % 2 != 0) {
    SetError("Decoded frame strides do not fit its size for AI preprocess: stride=" +
             std::to_string(frame.hor_stride) + "x" + std::to_string(frame.ver_stride) +
             " size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height));
    return false;
  }
  return true;
}

bool Yolov8Engine::EnsureReusableInputBuffer() {
  if (input_width_ <= 0 || input_height_ <= 0 || input_channels_ != 3) {
    SetError("Invalid RKNN input shape for preprocess");
    return false;
  }
  const size_t needed = static_cast<size_t>(input_width_) * static_cast<size_t>(input_height_) * 3;
  if (input_buffer_.size() == needed) return true;
  input_buffer_.resize(needed);
  // The accelerator registered the old buffer; it may have moved or shrunk.
  if (rga_dst_handle_ != 0) {
    releasebuffer_handle(rga_dst_handle_);
    rga_dst_handle_ = 0;
    rga_dst_addr_ = nullptr;
  }
  return true;
}

bool Yolov8Engine::DescribeSourceImage(const velkari::DecodedFrame& frame,
                                       internal::SemiPlanarImage* image) {
  const internal::FrameFormat* format = internal::FindFrameFormat(frame.format);
  if (format == nullptr) {
    SetError("Unsupported decoded format for AI preprocess: " + std::to_string(frame.format));
    return false;
  }
  image->layout = format->chroma;
  image->data = frame.virt_addr;
  image->width = frame.width;
  image->height = frame.height;
  image->hor_stride = frame.hor_stride;
  image->ver_stride = frame.ver_stride;
  return true;
}

bool Yolov8Engine::PrepareInputImageWithCpu(const velkari::DecodedFrame& frame,
                                            std::vector<uint8_t>* buffer, LetterboxInfo* info) {
  if (buffer == nullptr || info == nullptr) return false;
  if (!EnsureReusableInputBuffer()) return false;
  buffer->assign(static_cast<size_t>(input_width_) * static_cast<size_t>(input_height_) * 3,
                 internal::kLetterboxGrey);
  if (!CheckFrameGeometry(frame)) return false;
  *info = internal::ComputeLetterbox(frame.width, frame.height, input_width_, input_height_);
  // The per-pixel checks fail on the first pixel or never: run them once.
  if (frame.virt_addr == nullptr) {
    SetError("CPU AI preprocess source frame has null virt_addr");
    return false;
  }
  internal::SemiPlanarImage image;
  if (!DescribeSourceImage(frame, &image)) return false;
  internal::LetterboxFast(image, *info, input_width_, buffer->data(), &letterbox_maps_);
  return true;
}

}  // namespace osmerel
