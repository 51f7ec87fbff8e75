/*
 * Implements the two workloads that run the detector: a camera stream, which decodes a packet and
 * infers on its picture, and a bare NPU context, which infers on one fixed picture again and
 * again. Each instance owns its engine, opened through OpenEngine from a ModelSource the whole
 * configuration shares. Failures can come from the engine or from a codec, so each workload stores
 * the cause when it happens and reports it later.
 */
#include <utility>

#include "capacity/harness/workloads.h"
#include "media/mpp_decoder.h"
#include "media/mpp_encoder.h"
#include "runcore/test_pattern.h"

namespace tarnwick::capacity {
namespace {

constexpr int kModelInputSide = 640;
// Only fills a parameter of the encoder's Open: the NPU workload uses the encoder for its input
// buffer and never encodes.
constexpr int kPictureBufferBitrate = 4000000;

// The first instance of a configuration loads the model for itself; only the
// extra ones duplicate the source's context. So one stream or one context,
// which needs no sharing, never depends on a duplication the runtime may
// refuse, and a row of several still measures duplicated contexts.
bool OpenEngine(ModelSource& model, int index, osmerel::Yolov8Engine* engine, std::string* error) {
  // Instances open on threads of their own and may duplicate the same source engine, so the lock
  // lets one through at a time. It covers loading only, not inference.
  std::lock_guard<std::mutex> lock(model.mutex);
  const bool opened = index == 0 ? engine->LoadModel(model.path)
                                 : engine->LoadDuplicateOf(model.engine, model.path);
  if (!opened) {
    *error = "Loading a context of the model failed: " + engine->last_error();
    return false;
  }
  return true;
}

// Inference runs inside the decoder's callback, which cannot return an error. The callback leaves
// it in infer_error_, and Step looks there after Decode.
class CameraWorkload : public Workload {
 public:
  CameraWorkload(std::shared_ptr<const SharedStream> stream, std::shared_ptr<ModelSource> model,
                 ResolutionProfile resolution, int fps, int index)
      : stream_(std::move(stream)),
        model_(std::move(model)),
        resolution_(std::move(resolution)),
        fps_(fps),
        index_(index) {}

  bool Open(std::string* error) override {
    // The engine comes first because the callback given to the decoder uses it.
    if (!OpenEngine(*model_, index_, &engine_, error)) {
      cause_ = engine_.last_failure().Describe();
      return false;
    }
    // Captures `this`, so the object must stay at its address while the decoder is open.
    const velkari::FrameCallback detect = [this](const velkari::DecodedFrame& frame) {
      // After a failure further pictures are ignored, which keeps the first error and its cause.
      if (!infer_error_.empty()) return;
      if (engine_.Infer(frame, &detections_)) return;
      infer_error_ = engine_.last_error();
      cause_ = engine_.last_failure().Describe();
    };
    if (!decoder_.Open(velkari::InputCodec::kMjpeg, fps_, resolution_.width, resolution_.height,
                       detect)) {
      *error = "MppDecoder::Open failed";
      cause_ = decoder_.last_failure().Describe();
      return false;
    }
    // A live stream waits for no second picture of a packet.
    decoder_.set_return_after_mjpeg_picture(true);
    return true;
  }

  bool Step(std::int64_t frame, std::string* error) override {
    // Loops over the packets as the decode workload does, and likewise needs at least one.
    const auto& packet = stream_->packets[static_cast<size_t>(frame) % stream_->packets.size()];
    const std::uint64_t pts =
        static_cast<std::uint64_t>(frame) * 1000u / static_cast<unsigned>(fps_);
    if (!decoder_.Decode(packet.data(), packet.size(), false, pts)) {
      *error = "Decode failed at frame " + std::to_string(frame);
      cause_ = decoder_.last_failure().Describe();
      return false;
    }
    // Checked even though Decode succeeded, since a failed inference does not show in its result.
    // The text is never cleared, so later steps would fail too.
    if (!infer_error_.empty()) {
      *error = "Infer failed at frame " + std::to_string(frame) + ": " + infer_error_;
      return false;
    }
    return true;
  }

  std::string FailureCause() const override { return cause_; }

 private:
  std::shared_ptr<const SharedStream> stream_;
  // Declared before the engine, so the source a duplicated context came from is released only
  // after that context is gone.
  std::shared_ptr<ModelSource> model_;
  ResolutionProfile resolution_;
  int fps_;
  int index_;
  osmerel::Yolov8Engine engine_;
  osmerel::DetectionFrame detections_;
  std::string infer_error_;
  std::string cause_;
  velkari::MppDecoder decoder_;  // last, so it closes before the engine goes
};

class NpuWorkload : public Workload {
 public:
  NpuWorkload(std::shared_ptr<ModelSource> model, rknn_core_mask mask, int index)
      : model_(std::move(model)), mask_(mask), index_(index) {}

  bool Open(std::string* error) override {
    if (!OpenEngine(*model_, index_, &engine_, error)) {
      cause_ = engine_.last_failure().Describe();
      return false;
    }
    // Set after loading, when the engine has a context to bind. Each instance sets its own mask,
    // so a row can place its contexts on different cores.
    if (!engine_.SetCoreMask(mask_)) {
      *error = engine_.last_error();
      cause_ = engine_.last_failure().Describe();
      return false;
    }
    // A DRM buffer, as a camera picture would be, so the letterbox can take
    // the accelerator path.
    if (!picture_.Open(kModelInputSide, kModelInputSide, 30, kPictureBufferBitrate,
                       velkari::InputCodec::kMjpeg)) {
      *error = "Allocating the input picture failed";
      cause_ = picture_.last_failure().Describe();
      return false;
    }
    // Drawn once, outside the measured steps: unlike the encode workload, a step here holds no
    // time for filling the picture.
    FillTestPatternNv12(picture_.input_addr(), kModelInputSide, kModelInputSide,
                        picture_.hor_stride(), picture_.ver_stride(), 0);
    // The frame only borrows the encoder's descriptor and address, so picture_ must stay open as
    // long as steps run. The strides are taken from the encoder because they can exceed the
    // picture's side.
    frame_.width = kModelInputSide;
    frame_.height = kModelInputSide;
    frame_.hor_stride = picture_.hor_stride();
    frame_.ver_stride = picture_.ver_stride();
    frame_.fd = picture_.input_fd();
    frame_.virt_addr = picture_.input_addr();
    return true;
  }

  bool Step(std::int64_t frame, std::string* error) override {
    // The bare frame number, not milliseconds; it is the only field that changes between steps.
    frame_.pts_ms = static_cast<std::uint64_t>(frame);
    if (!engine_.Infer(frame_, &detections_)) {
      *error = "Infer failed at frame " + std::to_string(frame) + ": " + engine_.last_error();
      cause_ = engine_.last_failure().Describe();
      return false;
    }
    return true;
  }

  std::string FailureCause() const override { return cause_; }

 private:
  std::shared_ptr<ModelSource> model_;
  rknn_core_mask mask_;
  int index_;
  std::string cause_;
  osmerel::Yolov8Engine engine_;
  velkari::MppEncoder picture_;
  velkari::DecodedFrame frame_;
  osmerel::DetectionFrame detections_;
};

}  // namespace

// Loads the engine that instances after the first duplicate. On failure it returns null and
// `error` names the path and the engine's reason.
std::shared_ptr<ModelSource> LoadModelSource(const std::string& path, std::string* error) {
  auto model = std::make_shared<ModelSource>();
  model->path = path;
  if (!model->engine.LoadModel(path)) {
    *error = "Loading model " + path + " failed: " + model->engine.last_error();
    return nullptr;
  }
  return model;
}

std::unique_ptr<Workload> MakeCameraWorkload(std::shared_ptr<const SharedStream> stream,
                                             std::shared_ptr<ModelSource> model,
                                             const ResolutionProfile& resolution, int fps,
                                             int index) {
  return std::make_unique<CameraWorkload>(std::move(stream), std::move(model), resolution, fps,
                                          index);
}

// `index` decides how the model is opened: 0 loads it, higher values duplicate the source.
std::unique_ptr<Workload> MakeNpuWorkload(std::shared_ptr<ModelSource> model, rknn_core_mask mask,
                                          int index) {
  return std::make_unique<NpuWorkload>(std::move(model), mask, index);
}

}  // namespace tarnwick::capacity
