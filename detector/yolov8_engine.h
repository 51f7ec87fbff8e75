// Runs one compiled YOLOv8 model on the NPU: loads it, letterboxes each
// picture into the model input (on the 2D accelerator, or on the CPU when the
// accelerator cannot take it), runs it, and turns the outputs into detections.
//
// Where the members live: yolov8_engine.cpp loading, unloading and Infer;
// sdk_version.cpp QuerySdkVersion; npu_cores.cpp LoadDuplicateOf and SetCoreMask;
// output_shape_checks.cpp CheckOutputShapes; preprocess.cpp the CPU letterbox and the choice of
// path; preprocess_rga.cpp the 2D accelerator path and its buffer handles; frame_formats.cpp the
// frame layouts both paths read; postprocess.cpp decoding and suppression (the arithmetic in
// tensor_decode.cpp, tensor_scan_8bit.cpp and detections.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/call_failure.h"
#include "detector/detection_types.h"
#include "detector/internal/candidate_box.h"
#include "detector/internal/letterbox.h"
#include "detector/internal/tensor_decode.h"
#include "media/video_types.h"
#include "platform/platform_libraries.h"
#include "platform/rga.h"
#include "platform/rknn.h"

namespace osmerel {

class Yolov8Engine {
 public:
  using LetterboxInfo = internal::LetterboxInfo;
  using CandidateBox = internal::CandidateBox;

  Yolov8Engine() = default;
  ~Yolov8Engine();
  Yolov8Engine(const Yolov8Engine&) = delete;
  Yolov8Engine& operator=(const Yolov8Engine&) = delete;

  // Unloads whatever is loaded, then loads the model file at `path`.
  bool LoadModel(const std::string& path);
  void UnloadModel();
  // Unloads whatever is loaded, then runs on the model `loaded` holds through
  // a duplicate of its runtime context: the file is not read again, and each
  // engine keeps its own buffers and may run on its own thread. Where the
  // runtime cannot duplicate a context it loads `model_path` instead (false
  // when that is empty).
  bool LoadDuplicateOf(Yolov8Engine& loaded, const std::string& model_path = "");
  // The NPU cores the model's later runs take; false, with last_error() set,
  // when no model is loaded or the runtime refuses the mask.
  bool SetCoreMask(rknn_core_mask mask);
  bool Infer(const velkari::DecodedFrame& frame, DetectionFrame* result);

  const std::string& last_error() const { return last_error_; }
  // The runtime or accelerator call behind last_error() and what it
  // returned. Empty when that failure involved no platform call (a missing
  // file, an output shape the decoder cannot read) and while last_error() is.
  const CallFailure& last_failure() const { return last_failure_; }
  // The failed accelerator call that switched the engine to the CPU
  // letterbox for good (rga_usable() false). Empty while the accelerator is
  // in use, and when it was given up for a reason of the frame's (a format
  // it does not take).
  const CallFailure& rga_failure() const { return rga_failure_; }

  // The NPU runtime's and driver's versions, which the runtime reports only on
  // a loaded model's context. False, with last_error() set, when no model is
  // loaded or the runtime refuses the query.
  bool QuerySdkVersion(rkplatform::NpuVersions* versions);

  // Read access for callers and tests.
  bool loaded() const { return loaded_; }
  const rknn_input_output_num& io_num() const { return io_num_; }
  bool output_quantized() const { return output_quantized_; }
  int input_width() const { return input_width_; }
  int input_height() const { return input_height_; }
  int input_channels() const { return input_channels_; }
  bool rga_usable() const { return rga_usable_; }
  rga_buffer_handle_t rga_src_handle() const { return rga_src_handle_; }
  rga_buffer_handle_t rga_dst_handle() const { return rga_dst_handle_; }
  const std::vector<uint8_t>& input_buffer() const { return input_buffer_; }

 private:
  bool QueryTensorAttributes();
  // Takes over the context rknn_init or rknn_dup_context (`call`) made, when
  // `ret` says it made one, and learns its tensors.
  bool AdoptContext(int ret, const char* call);
  void SetError(const std::string& text);
  void SetError(const std::string& text, CallFailure cause);
  void ClearError();
  // Letterboxes `frame` into `buffer`: on the accelerator while it works,
  // else, for good, on the CPU.
  bool PrepareInputImage(const velkari::DecodedFrame& frame, std::vector<uint8_t>* buffer,
                         LetterboxInfo* info);
  bool PrepareInputImageWithCpu(const velkari::DecodedFrame& frame, std::vector<uint8_t>* buffer,
                                LetterboxInfo* info);
  bool PrepareInputImageWithRga(const velkari::DecodedFrame& frame, std::vector<uint8_t>* buffer,
                                LetterboxInfo* info);
  bool EnsureRgaDestinationHandle(std::vector<uint8_t>* buffer);
  bool PostProcessOutputs(const rknn_output* outputs, const LetterboxInfo& letterbox,
                          DetectionFrame* frame);
  bool EnsureReusableInputBuffer();
  bool EnsureRgaSourceHandle(const velkari::DecodedFrame& frame, int rga_format);
  void ReleaseRgaPreprocessResources();
  bool AppendBranchCandidates(int branch, const rknn_output* outputs,
                              std::vector<CandidateBox>* candidates);
  bool AppendNhwcBranchCandidates(const rknn_tensor_attr& box_attr, const void* box_data,
                                  const rknn_tensor_attr& score_attr, const void* score_data,
                                  const rknn_tensor_attr* score_sum_attr,
                                  const void* score_sum_data,
                                  std::vector<CandidateBox>* candidates) const;
  bool AppendNchwBranchCandidates(const rknn_tensor_attr& box_attr, const void* box_data,
                                  const rknn_tensor_attr& score_attr, const void* score_data,
                                  const rknn_tensor_attr* score_sum_attr,
                                  const void* score_sum_data,
                                  std::vector<CandidateBox>* candidates) const;
  void ApplyNms(std::vector<CandidateBox>* candidates) const;
  // Refuses output shapes the branch scans would read out of bounds.
  bool CheckOutputShapes();
  bool CheckFrameGeometry(const velkari::DecodedFrame& frame);
  // The frame's planes as the CPU letterbox reads them; false for a format it cannot.
  bool DescribeSourceImage(const velkari::DecodedFrame& frame, internal::SemiPlanarImage* image);
  // The tensor as the decoder must read it: every output holds floats when
  // they were fetched as floats, whatever its attribute's type says.
  internal::TensorView ViewOf(const rknn_tensor_attr& attr, const void* data) const;
  std::string RgaMessageSuffix(const velkari::DecodedFrame& frame, int rga_format,
                               const LetterboxInfo& info) const;

  bool loaded_ = false;
  rknn_context ctx_ = 0;
  rknn_input_output_num io_num_{};
  std::vector<rknn_tensor_attr> input_attrs_;
  std::vector<rknn_tensor_attr> output_attrs_;
  bool output_quantized_ = false;
  int input_width_ = 640;
  int input_height_ = 640;
  int input_channels_ = 3;
  float conf_threshold_ = 0.25f;
  float nms_threshold_ = 0.45f;
  bool use_rga_ = true;
  bool rga_usable_ = true;
  bool preprocessed_on_rga_ = false;  // the path of the last prepared frame
  std::vector<uint8_t> input_buffer_;
  rga_buffer_handle_t rga_src_handle_ = 0;
  rga_buffer_handle_t rga_dst_handle_ = 0;
  int rga_src_fd_ = -1;
  int rga_src_width_ = 0;
  int rga_src_height_ = 0;
  int rga_src_hor_stride_ = 0;
  int rga_src_ver_stride_ = 0;
  int rga_src_format_ = -1;
  void* rga_dst_addr_ = nullptr;
  std::string last_error_;
  CallFailure last_failure_;
  CallFailure rga_failure_;

  // Per-frame working memory, kept so that a frame allocates nothing.
  internal::LetterboxMaps letterbox_maps_;
  mutable internal::ScanScratch scan_scratch_;
};

}  // namespace osmerel
