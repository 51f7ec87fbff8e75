// Suppression of overlapping candidates and their conversion to detections.
#pragma once

#include <string>
#include <vector>

#include "detector/detection_types.h"
#include "detector/internal/candidate_box.h"
#include "detector/internal/letterbox.h"

namespace osmerel {
namespace internal {

constexpr int kCocoClassCount = 80;

// Class name of a COCO class id, "unknown" outside 0..79.
const char* CocoLabel(int class_id);

// Intersection over union of two left/top/width/height boxes, in [0, 1].
float IoU(const CandidateBox& a, const CandidateBox& b);

// Greedy class-aware suppression: highest score first, a candidate goes when
// a kept box of its class overlaps it by more than `threshold`.
void ApplyNms(float threshold, std::vector<CandidateBox>* candidates);

// Maps kept candidates through the letterbox back to picture pixels and
// replaces `detections` with those at least 2 pixels wide and high.
void ConvertToDetections(const std::vector<CandidateBox>& candidates,
                         const LetterboxInfo& letterbox, int input_width, int input_height,
                         std::vector<DetectionBox>* detections);

}  // namespace internal
}  // namespace osmerel
