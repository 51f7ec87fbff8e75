#include "detector/tensor_shape.h"

#include <gtest/gtest.h>

namespace osmerel {
namespace {

rknn_tensor_attr Attr(rknn_tensor_format fmt, uint32_t d1, uint32_t d2, uint32_t d3) {
  rknn_tensor_attr attr{};
  attr.n_dims = 4;
  attr.fmt = fmt;
  attr.dims[0] = 1;
  attr.dims[1] = d1;
  attr.dims[2] = d2;
  attr.dims[3] = d3;
  return attr;
}

// The engine's input, the scans, the layout check and the doctor all read a
// tensor by this rule, so a format they disagreed on would feed one shape and
// check another.
TEST(ShapeOf, ChannelsLastOnlyWhereTheFormatSaysNhwc) {
  const struct {
    const char* what;
    rknn_tensor_format fmt;
    uint32_t height, width, channels;
  } cases[] = {
      {"NHWC", RKNN_TENSOR_NHWC, 640, 480, 3},
      {"NCHW", RKNN_TENSOR_NCHW, 480, 3, 640},
      {"NC1HWC2 read as NCHW", RKNN_TENSOR_NC1HWC2, 480, 3, 640},
      {"undefined read as NCHW", RKNN_TENSOR_UNDEFINED, 480, 3, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TensorShape<uint32_t> shape = ShapeOf(Attr(c.fmt, 640, 480, 3));
    EXPECT_EQ(shape.height, c.height);
    EXPECT_EQ(shape.width, c.width);
    EXPECT_EQ(shape.channels, c.channels);
  }
}

}  // namespace
}  // namespace osmerel
