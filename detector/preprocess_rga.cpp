// The accelerated letterbox: one synchronous convert-and-scale operation of
// the 2D accelerator, with buffer registrations kept between frames.
#include <cstring>
#include <string>

#include "detector/internal/call_failures.h"
#include "detector/internal/frame_formats.h"
#include "detector/yolov8_engine.h"

namespace osmerel {
namespace {

constexpr int kRgbFormat = RK_FORMAT_RGB_888;

std::string InvalidParamText() { return imStrError_t(IM_STATUS_INVALID_PARAM); }

}  // namespace

std::string Yolov8Engine::RgaMessageSuffix(const velkari::DecodedFrame& frame, int rga_format,
                                           const LetterboxInfo& info) const {
  return " src=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
         " stride=" + std::to_string(frame.hor_stride) + "x" + std::to_string(frame.ver_stride) +
         " fmt=" + std::to_string(rga_format) + " dst=" + std::to_string(input_width_) + "x" +
         std::to_string(input_height_) + " rect=(" + std::to_string(info.pad_x) + "," +
         std::to_string(info.pad_y) + "," + std::to_string(info.resized_width) + "," +
         std::to_string(info.resized_height) + ")";
}

bool Yolov8Engine::PrepareInputImageWithRga(const velkari::DecodedFrame& frame,
                                            std::vector<uint8_t>* buffer, LetterboxInfo* info) {
  if (buffer == nullptr || info == nullptr) return false;
  if (input_width_ <= 0 || input_height_ <= 0 || input_channels_ != 3) {
    SetError("Invalid RKNN input shape for preprocess");
    return false;
  }
  const internal::FrameFormat* format = internal::FindFrameFormat(frame.format);
  if (format == nullptr) {
    SetError("Unsupported decoded format for RGA preprocess: " + std::to_string(frame.format));
    return false;
  }
  const int rga_format = format->rga_format;
  if (!CheckFrameGeometry(frame)) return false;
  if (!EnsureReusableInputBuffer()) return false;
  // The accelerator writes only the picture; the CPU paints the border.
  buffer->assign(static_cast<size_t>(input_width_) * static_cast<size_t>(input_height_) * 3,
                 internal::kLetterboxGrey);
  *info = internal::ComputeLetterbox(frame.width, frame.height, input_width_, input_height_);
  if (!EnsureRgaSourceHandle(frame, rga_format)) return false;
  if (!EnsureRgaDestinationHandle(buffer)) return false;

  const rga_buffer_t src = wrapbuffer_handle(rga_src_handle_, frame.width, frame.height, rga_format,
                                             frame.hor_stride, frame.ver_stride);
  const rga_buffer_t dst = wrapbuffer_handle(rga_dst_handle_, input_width_, input_height_,
                                             kRgbFormat, input_width_, input_height_);
  rga_buffer_t pattern;
  std::memset(&pattern, 0, sizeof(pattern));
  const im_rect src_rect{0, 0, frame.width, frame.height};
  const im_rect dst_rect{info->pad_x, info->pad_y, info->resized_width, info->resized_height};
  im_rect pattern_rect;
  std::memset(&pattern_rect, 0, sizeof(pattern_rect));

  IM_STATUS status = imcheck_t(src, dst, pattern, src_rect, dst_rect, pattern_rect, 0);
  if (status != IM_STATUS_NOERROR) {
    SetError(std::string("RGA imcheck failed: ") + imStrError_t(status) +
                 RgaMessageSuffix(frame, rga_format, *info),
             internal::RgaFailure("imcheck_t", status));
    return false;
  }
  status = improcess(src, dst, pattern, src_rect, dst_rect, pattern_rect, IM_SYNC);
  if (status != IM_STATUS_SUCCESS) {
    SetError(std::string("RGA improcess failed: ") + imStrError_t(status) +
                 RgaMessageSuffix(frame, rga_format, *info),
             internal::RgaFailure("improcess", status));
    return false;
  }
  ClearError();
  return true;
}

bool Yolov8Engine::EnsureRgaSourceHandle(const velkari::DecodedFrame& frame, int rga_format) {
  if (rga_src_handle_ != 0 && frame.fd == rga_src_fd_ && frame.width == rga_src_width_ &&
      frame.height == rga_src_height_ && frame.hor_stride == rga_src_hor_stride_ &&
      frame.ver_stride == rga_src_ver_stride_ && rga_format == rga_src_format_) {
    return true;
  }
  if (rga_src_handle_ != 0) {
    releasebuffer_handle(rga_src_handle_);
    rga_src_handle_ = 0;
  }
  const rga_buffer_handle_t handle =
      importbuffer_fd(frame.fd, frame.hor_stride, frame.ver_stride, rga_format);
  if (handle == 0) {
    // The import gives a handle, 0 when it fails, and no status.
    SetError("importbuffer_fd for AI source failed: " + InvalidParamText(),
             {"importbuffer_fd", 0, "", "no handle for the decoded picture"});
    return false;
  }
  rga_src_handle_ = handle;
  rga_src_fd_ = frame.fd;
  rga_src_width_ = frame.width;
  rga_src_height_ = frame.height;
  rga_src_hor_stride_ = frame.hor_stride;
  rga_src_ver_stride_ = frame.ver_stride;
  rga_src_format_ = rga_format;
  return true;
}

bool Yolov8Engine::EnsureRgaDestinationHandle(std::vector<uint8_t>* buffer) {
  if (buffer == nullptr || buffer->empty()) {
    SetError("AI preprocess destination buffer is empty");
    return false;
  }
  // The accelerator writes a whole model input: a smaller buffer would overflow.
  if (buffer->size() < static_cast<size_t>(input_width_) * static_cast<size_t>(input_height_) * 3) {
    SetError("AI preprocess destination buffer is smaller than the model input");
    return false;
  }
  if (rga_dst_handle_ != 0) {
    if (rga_dst_addr_ == buffer->data()) return true;
    releasebuffer_handle(rga_dst_handle_);
    rga_dst_handle_ = 0;
    rga_dst_addr_ = nullptr;
  }
  const rga_buffer_handle_t handle =
      importbuffer_virtualaddr(buffer->data(), input_width_, input_height_, kRgbFormat);
  if (handle == 0) {
    SetError("importbuffer_virtualaddr for AI dst failed: " + InvalidParamText(),
             {"importbuffer_virtualaddr", 0, "", "no handle for the model input"});
    return false;
  }
  rga_dst_handle_ = handle;
  rga_dst_addr_ = buffer->data();
  return true;
}

void Yolov8Engine::ReleaseRgaPreprocessResources() {
  if (rga_src_handle_ != 0) {
    releasebuffer_handle(rga_src_handle_);
    rga_src_handle_ = 0;
  }
  if (rga_dst_handle_ != 0) {
    releasebuffer_handle(rga_dst_handle_);
    rga_dst_handle_ = 0;
  }
  rga_dst_addr_ = nullptr;
  rga_src_fd_ = -1;
  rga_src_width_ = 0;
  rga_src_height_ = 0;
  rga_src_hor_stride_ = 0;
  rga_src_ver_stride_ = 0;
  rga_src_format_ = -1;
}

}  // namespace osmerel
