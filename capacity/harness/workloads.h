// The measured workloads, one instance each: an encoder fed with test
// pictures, a decoder fed with a stream encoded once beforehand, the camera
// path (MJPEG decode, letterbox, NPU, detections) and a bare NPU context.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capacity/harness/workload.h"
#include "detector/yolov8_engine.h"
#include "platform/rknn.h"
#include "runcore/profiles.h"

namespace tarnwick::capacity {

// A compressed stream that every decoding instance reads and none changes.
struct SharedStream {
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint8_t> header;  // parameter sets; empty for MJPG
};

// Encodes `frames` test pictures once, before anything is measured; null with
// `error` set when the encoder fails.
std::shared_ptr<const SharedStream> EncodeSharedStream(const ResolutionProfile& resolution,
                                                       const std::string& codec, int fps,
                                                       int frames, std::string* error);

// A loaded model that a configuration's extra instances (index 1 on)
// duplicate their contexts from; instance 0 loads the file for itself. The
// source runs nothing itself. Opening is serialised: it is setup, never
// measured.
struct ModelSource {
  std::string path;
  std::mutex mutex;
  osmerel::Yolov8Engine engine;
};

// Loads the model at `path`; null with `error` set when it cannot be.
std::shared_ptr<ModelSource> LoadModelSource(const std::string& path, std::string* error);

std::unique_ptr<Workload> MakeEncodeWorkload(const ResolutionProfile& resolution,
                                             const std::string& codec, int fps);
std::unique_ptr<Workload> MakeDecodeWorkload(std::shared_ptr<const SharedStream> stream,
                                             const ResolutionProfile& resolution,
                                             const std::string& codec, int fps);
// Decodes MJPEG and runs the detector on every decoded picture. `index` is
// the instance's within its configuration (see ModelSource).
std::unique_ptr<Workload> MakeCameraWorkload(std::shared_ptr<const SharedStream> stream,
                                             std::shared_ptr<ModelSource> model,
                                             const ResolutionProfile& resolution, int fps,
                                             int index);
// Runs the detector on one synthetic 640x640 picture on the cores of `mask`.
std::unique_ptr<Workload> MakeNpuWorkload(std::shared_ptr<ModelSource> model, rknn_core_mask mask,
                                          int index);

}  // namespace tarnwick::capacity
