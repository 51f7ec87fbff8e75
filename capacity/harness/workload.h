// One instance of a measured workload: an encoder, a decoder, a camera
// pipeline or an NPU context, each with its own contexts and buffers. An
// instance is opened and run on a thread of its own and never shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::capacity {

class Workload {
 public:
  virtual ~Workload() = default;
  // Creates the instance's contexts and buffers; false with `error` set.
  virtual bool Open(std::string* error) = 0;
  // Does the work of frame `frame` (0-based); false with `error` set.
  virtual bool Step(std::int64_t frame, std::string* error) = 0;
  // The platform call and result behind the last failure, where known.
  virtual std::string FailureCause() const { return {}; }
};

// Makes instance `index` of a configuration; called on the harness's thread,
// so it must stay cheap and leave the platform calls to Open.
using WorkloadFactory = std::function<std::unique_ptr<Workload>(int index)>;

}  // namespace tarnwick::capacity
