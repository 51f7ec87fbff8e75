// From the runtime's output tensors to the frame's detections.
#include <string>

#include "detector/internal/detections.h"
#include "detector/output_layout.h"
#include "detector/tensor_shape.h"
#include "detector/yolov8_engine.h"

namespace osmerel {

internal::TensorView Yolov8Engine::ViewOf(const rknn_tensor_attr& attr, const void* data) const {
  internal::TensorView view;
  view.data = data;
  view.type = output_quantized_ ? static_cast<int>(attr.type) : internal::kFloat32;
  view.nhwc = ChannelsLast(attr);
  for (int i = 0; i < 4; ++i) view.dims[i] = static_cast<int>(attr.dims[i]);
  view.zero_point = attr.zp;
  view.scale = attr.scale;
  return view;
}

bool Yolov8Engine::PostProcessOutputs(const rknn_output* outputs, const LetterboxInfo& letterbox,
                                      DetectionFrame* frame) {
  if (outputs == nullptr || frame == nullptr) {
    SetError("Post process input is null");
    return false;
  }
  const uint32_t count = io_num_.n_output;
  if (!DecodableOutputCount(count)) {
    SetError("Unsupported YOLOv8 output count: " + std::to_string(count));
    return false;
  }
  std::vector<CandidateBox> candidates;
  for (int branch = 0; branch < 3; ++branch) {
    if (!AppendBranchCandidates(branch, outputs, &candidates)) return false;
  }
  ApplyNms(&candidates);
  internal::ConvertToDetections(candidates, letterbox, input_width_, input_height_,
                                &frame->detections);
  return true;
}

bool Yolov8Engine::AppendBranchCandidates(int branch, const rknn_output* outputs,
                                          std::vector<CandidateBox>* candidates) {
  const uint32_t count = io_num_.n_output;
  if (outputs == nullptr || count < 6 || count % 3 != 0 || branch < 0 || branch > 2 ||
      output_attrs_.size() < count) {
    return true;
  }
  const uint32_t group = count / 3;
  const uint32_t box = static_cast<uint32_t>(branch) * group;
  const bool has_sum = group == 3;
  const rknn_tensor_attr* sum_attr = has_sum ? &output_attrs_[box + 2] : nullptr;
  const void* sum_data = has_sum ? outputs[box + 2].buf : nullptr;
  if (ChannelsLast(output_attrs_[box])) {
    return AppendNhwcBranchCandidates(output_attrs_[box], outputs[box].buf, output_attrs_[box + 1],
                                      outputs[box + 1].buf, sum_attr, sum_data, candidates);
  }
  return AppendNchwBranchCandidates(output_attrs_[box], outputs[box].buf, output_attrs_[box + 1],
                                    outputs[box + 1].buf, sum_attr, sum_data, candidates);
}

bool Yolov8Engine::AppendNhwcBranchCandidates(
    const rknn_tensor_attr& box_attr, const void* box_data, const rknn_tensor_attr& score_attr,
    const void* score_data, const rknn_tensor_attr* score_sum_attr, const void* score_sum_data,
    std::vector<CandidateBox>* candidates) const {
  internal::BranchTensors tensors;
  tensors.box = ViewOf(box_attr, box_data);
  tensors.box.nhwc = true;
  tensors.scores = ViewOf(score_attr, score_data);
  tensors.has_score_sum = score_sum_attr != nullptr && score_sum_data != nullptr;
  if (tensors.has_score_sum) tensors.score_sum = ViewOf(*score_sum_attr, score_sum_data);
  internal::ScanBranch(tensors, {input_height_, conf_threshold_}, &scan_scratch_, candidates);
  return true;
}

bool Yolov8Engine::AppendNchwBranchCandidates(
    const rknn_tensor_attr& box_attr, const void* box_data, const rknn_tensor_attr& score_attr,
    const void* score_data, const rknn_tensor_attr* score_sum_attr, const void* score_sum_data,
    std::vector<CandidateBox>* candidates) const {
  internal::BranchTensors tensors;
  tensors.box = ViewOf(box_attr, box_data);
  tensors.box.nhwc = false;
  tensors.scores = ViewOf(score_attr, score_data);
  tensors.has_score_sum = score_sum_attr != nullptr && score_sum_data != nullptr;
  if (tensors.has_score_sum) tensors.score_sum = ViewOf(*score_sum_attr, score_sum_data);
  internal::ScanBranch(tensors, {input_height_, conf_threshold_}, &scan_scratch_, candidates);
  return true;
}

void Yolov8Engine::ApplyNms(std::vector<CandidateBox>* candidates) const {
  internal::ApplyNms(nms_threshold_, candidates);
}

}  // namespace osmerel
