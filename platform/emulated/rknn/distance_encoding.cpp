#include "platform/emulated/rknn/distance_encoding.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rkemu {
namespace {

constexpr size_t kMaxBins = 64;
// Float models need no range limit; these keep the off bins' weight below 1e-8.
constexpr float kFloatHigh = 10.0f;
constexpr float kFloatLow = -10.0f;

// The representable values of one tensor, rounded down or up.
class Levels {
 public:
  explicit Levels(const Quantisation& q) : q_(q), eight_bit_(ElementSize(q.type) == 1) {}

  float High() const {
    return eight_bit_ ? Level(MaxCode(q_.type)) : RepresentableValue(q_, kFloatHigh);
  }
  float Low() const {
    return eight_bit_ ? Level(MinCode(q_.type)) : RepresentableValue(q_, kFloatLow);
  }
  float Down(float value) const {
    return eight_bit_ ? Level(Code(std::floor(value / q_.scale))) : Nearest(value);
  }
  float Up(float value) const {
    return eight_bit_ ? Level(Code(std::ceil(value / q_.scale))) : Nearest(value);
  }

 private:
  float Level(int32_t code) const { return static_cast<float>(code - q_.zp) * q_.scale; }
  int32_t Code(float steps) const {
    const float code = steps + static_cast<float>(q_.zp);
    return static_cast<int32_t>(std::clamp(code, static_cast<float>(MinCode(q_.type)),
                                           static_cast<float>(MaxCode(q_.type))));
  }
  float Nearest(float value) const {
    return RepresentableValue(q_, std::clamp(value, kFloatLow, kFloatHigh));
  }

  Quantisation q_;
  bool eight_bit_;
};

struct Candidate {
  float logits[kMaxBins];
  double error;
};

double Weights(const float* logits, size_t bins, double* max_out) {
  const double m = *std::max_element(logits, logits + bins);
  double total = 0;
  for (size_t k = 0; k < bins; ++k) total += std::exp(static_cast<double>(logits[k]) - m);
  *max_out = m;
  return total;
}

void Consider(const float* logits, size_t bins, double target, Candidate* best) {
  const double error = std::fabs(ExpectedBin(logits, bins) - target);
  if (error < best->error) {
    std::copy(logits, logits + bins, best->logits);
    best->error = error;
  }
}

// Lifts one more bin from the floor so that its small weight moves the
// expectation the rest of the way to `target`.
void CorrectWithThirdBin(float* logits, size_t bins, double target, int fixed_low, int fixed_high,
                         const Levels& levels, Candidate* best) {
  const double residual = target - ExpectedBin(logits, bins);
  const int third = residual > 0 ? fixed_high + 1 : fixed_low - 1;
  if (third < 0 || third >= static_cast<int>(bins) || residual == 0) return;
  double m = 0;
  const double total = Weights(logits, bins, &m);
  const double weight = residual * total / (third - target);
  if (!(weight > 0)) return;
  const float saved = logits[third];
  const float ideal = static_cast<float>(m + std::log(weight));
  for (float value : {levels.Down(ideal), levels.Up(ideal)}) {
    if (value < saved) continue;
    logits[third] = value;
    Consider(logits, bins, target, best);
  }
  logits[third] = saved;
}

}  // namespace

double ExpectedBin(const float* logits, size_t bins) {
  double m = 0;
  const double total = Weights(logits, bins, &m);
  double weighted = 0;
  for (size_t k = 0; k < bins; ++k)
    weighted += static_cast<double>(k) * std::exp(static_cast<double>(logits[k]) - m);
  return weighted / total;
}

void EncodeDistance(float distance, const Quantisation& q, size_t bins, float* logits) {
  bins = std::min(bins, kMaxBins);
  const Levels levels(q);
  const double target =
      std::clamp(static_cast<double>(distance), 0.0, static_cast<double>(bins - 1));
  const int k = std::min(static_cast<int>(target), static_cast<int>(bins) - 1);
  const double fraction = target - k;

  std::vector<float> base(bins, levels.Low());
  Candidate best;
  best.error = INFINITY;
  if (fraction < 1e-6) {
    base[k] = levels.High();
    Consider(base.data(), bins, target, &best);
    CorrectWithThirdBin(base.data(), bins, target, k, k, levels, &best);
  } else {
    // The heavier of bins k and k + 1 sits at the top level; the other sits
    // below it by the log of their weight ratio.
    const float log_ratio = static_cast<float>(std::log(fraction / (1.0 - fraction)));
    const int top = log_ratio <= 0 ? k : k + 1;
    const int other = top == k ? k + 1 : k;
    base[top] = levels.High();
    const float ideal = levels.High() - std::fabs(log_ratio);
    for (float value : {levels.Down(ideal), levels.Up(ideal)}) {
      base[other] = std::min(value, levels.High());
      Consider(base.data(), bins, target, &best);
      CorrectWithThirdBin(base.data(), bins, target, k, k + 1, levels, &best);
    }
  }
  std::copy(best.logits, best.logits + bins, logits);
}

}  // namespace rkemu
