// The small resolution and short runs that the phase tests share.
#pragma once

#include "benchmark/benchmark_config.h"
#include "runcore/profiles.h"

namespace tarnwick {

inline ResolutionProfile Tiny() {
  return ResolutionProfile{"tiny", 64, 48, 2000000, 300000, 250000};
}

inline BenchmarkConfig SmallRun(int warmup, int frames) {
  BenchmarkConfig config;
  config.codec_warmup = warmup;
  config.codec_frames = frames;
  return config;
}

}  // namespace tarnwick
