#include "runcore/run_record.h"

#include <utility>

namespace tarnwick {

Run EmptyRun(RunKind kind, std::string name) {
  Run run;
  run.kind = kind;
  run.name = std::move(name);
  switch (kind) {
    case RunKind::kEncode:
    case RunKind::kDecode:
      run.counters = VideoCounters();
      break;
    case RunKind::kInference:
      run.counters = InferenceCounters();
      break;
    case RunKind::kStreams:
    case RunKind::kSoak:
      run.counters = StreamCounters();
      break;
  }
  return run;
}

}  // namespace tarnwick
