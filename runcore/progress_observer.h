// What a measuring phase tells whoever shows its progress.
#pragma once

namespace tarnwick {

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  // The measured frames start with the next one; those before were warm-up.
  virtual void MeasuringStarts() {}
  // One more frame is done. Called inside the timed stretches, so an
  // implementation only counts here, or now and then reads what costs next
  // to nothing, and never writes anything.
  virtual void FrameDone() {}
  // Nothing is being timed until the phase's next call: a display may
  // catch up with the count now.
  virtual void Refresh() {}
};

// Ignores everything; the default for callers that show no progress.
ProgressObserver& NoProgress();

}  // namespace tarnwick
