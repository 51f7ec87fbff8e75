// How a 4-D tensor's dims name its height, width and channels. The runtime
// gives N first and the other three in the order of the tensor's format: one
// rule for the engine, the decoder's scans, the layout check and the doctor.
#pragma once

#include <cstdint>

#include "platform/rknn.h"

namespace osmerel {

template <typename Dim>
struct TensorShape {
  Dim height{};
  Dim width{};
  Dim channels{};
};

// Channels come last only where the format says NHWC; every other format is
// read as NCHW.
inline bool ChannelsLast(const rknn_tensor_attr& attr) { return attr.fmt == RKNN_TENSOR_NHWC; }

// dims[1..3] by the layout: H, W, C when channels come last, else C, H, W.
template <typename Dim>
TensorShape<Dim> ShapeOfDims(const Dim* dims, bool channels_last) {
  if (channels_last) return {dims[1], dims[2], dims[3]};
  return {dims[2], dims[3], dims[1]};
}

inline TensorShape<uint32_t> ShapeOf(const rknn_tensor_attr& attr) {
  return ShapeOfDims(attr.dims, ChannelsLast(attr));
}

}  // namespace osmerel
