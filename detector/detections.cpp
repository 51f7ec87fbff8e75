#include "detector/internal/detections.h"

#include <algorithm>
#include <climits>

namespace osmerel {
namespace internal {
namespace {

const char* const kCocoLabels[kCocoClassCount] = {
    "person",        "bicycle",      "car",
    "motorcycle",    "airplane",     "bus",
    "train",         "truck",        "boat",
    "traffic light", "fire hydrant", "stop sign",
    "parking meter", "bench",        "bird",
    "cat",           "dog",          "horse",
    "sheep",         "cow",          "elephant",
    "bear",          "zebra",        "giraffe",
    "backpack",      "umbrella",     "handbag",
    "tie",           "suitcase",     "frisbee",
    "skis",          "snowboard",    "sports ball",
    "kite",          "baseball bat", "baseball glove",
    "skateboard",    "surfboard",    "tennis racket",
    "bottle",        "wine glass",   "cup",
    "fork",          "knife",        "spoon",
    "bowl",          "banana",       "apple",
    "sandwich",      "orange",       "broccoli",
    "carrot",        "hot dog",      "pizza",
    "donut",         "cake",         "chair",
    "couch",         "potted plant", "bed",
    "dining table",  "toilet",       "tv",
    "laptop",        "mouse",        "remote",
    "keyboard",      "cell phone",   "microwave",
    "oven",          "toaster",      "sink",
    "refrigerator",  "book",         "clock",
    "vase",          "scissors",     "teddy bear",
    "hair drier",    "toothbrush",
};

// max(min(value, limit), 0), with a NaN (from a corrupt float output) taken as 0.
float ClampToInput(float value, float limit) {
  if (!(value > 0.0f)) return 0.0f;
  return value < limit ? value : limit;
}

// Model pixels back to picture pixels, truncated; saturates instead of
// overflowing for absurdly small scales.
int ToPicturePixels(float model_pixels, float scale) {
  const float picture = model_pixels / scale;
  if (!(picture < static_cast<float>(INT_MAX))) return picture != picture ? 0 : INT_MAX;
  return static_cast<int>(picture);
}

}  // namespace

const char* CocoLabel(int class_id) {
  if (class_id < 0 || class_id >= kCocoClassCount) return "unknown";
  return kCocoLabels[class_id];
}

float IoU(const CandidateBox& a, const CandidateBox& b) {
  float overlap_width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  if (!(overlap_width > 0.0f)) overlap_width = 0.0f;
  float overlap_height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (!(overlap_height > 0.0f)) overlap_height = 0.0f;
  const float intersection = overlap_width * overlap_height;
  const float union_area = a.width * a.height + b.width * b.height - intersection;
  if (!(union_area > 0.0f)) return 0.0f;
  return intersection / union_area;
}

void ApplyNms(float threshold, std::vector<CandidateBox>* candidates) {
  // Stable, so that equal scores keep their discovery order from run to run.
  std::stable_sort(candidates->begin(), candidates->end(),
                   [](const CandidateBox& a, const CandidateBox& b) { return a.score > b.score; });
  std::vector<CandidateBox> kept;
  kept.reserve(candidates->size());
  for (const CandidateBox& candidate : *candidates) {
    bool suppressed = false;
    for (const CandidateBox& box : kept) {
      if (box.class_id == candidate.class_id && IoU(box, candidate) > threshold) {
        suppressed = true;
        break;
      }
    }
    if (!suppressed) kept.push_back(candidate);
  }
  candidates->swap(kept);
}

void ConvertToDetections(const std::vector<CandidateBox>& candidates,
                         const LetterboxInfo& letterbox, int input_width, int input_height,
                         std::vector<DetectionBox>* detections) {
  detections->clear();
  detections->reserve(candidates.size());
  const float limit_x = static_cast<float>(input_width);
  const float limit_y = static_cast<float>(input_height);
  for (const CandidateBox& candidate : candidates) {
    const float ax = candidate.x - static_cast<float>(letterbox.pad_x);
    const float ay = candidate.y - static_cast<float>(letterbox.pad_y);
    const int left = ToPicturePixels(ClampToInput(ax, limit_x), letterbox.scale);
    const int top = ToPicturePixels(ClampToInput(ay, limit_y), letterbox.scale);
    const int right = ToPicturePixels(ClampToInput(ax + candidate.width, limit_x), letterbox.scale);
    const int bottom =
        ToPicturePixels(ClampToInput(ay + candidate.height, limit_y), letterbox.scale);
    const int width = std::max(right - left, 0);
    const int height = std::max(bottom - top, 0);
    if (width <= 1 || height <= 1) continue;
    DetectionBox box;
    box.x = left;
    box.y = top;
    box.width = width;
    box.height = height;
    box.class_id = candidate.class_id;
    box.score = candidate.score;
    box.label = CocoLabel(candidate.class_id);
    detections->push_back(std::move(box));
  }
}

}  // namespace internal
}  // namespace osmerel
