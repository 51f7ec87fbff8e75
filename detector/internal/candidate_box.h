// One detection candidate in model-input pixels, before suppression.
#pragma once

namespace osmerel {
namespace internal {

struct CandidateBox {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  // The chosen class's score as the class tensor holds it, no activation.
  float score = 0.0f;
  int class_id = -1;
};

}  // namespace internal
}  // namespace osmerel
