#include "common/call_failure.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/result_names.h"

namespace {

using osmerel::CallFailure;

TEST(CallFailureTest, DescribeNamesTheCallTheCodeAndWhatElseItKnows) {
  const struct {
    CallFailure failure;
    const char* text;
  } cases[] = {
      {{"mpi->control(MPP_ENC_SET_CFG)", -1, "MPP_NOK", ""},
       "mpi->control(MPP_ENC_SET_CFG) returned -1 (MPP_NOK)"},
      {{"rknn_init", -42, "", ""}, "rknn_init returned -42"},
      {{"mpi->decode_get_frame", -8, "MPP_ERR_TIMEOUT", "repeatedly for 3000 ms"},
       "mpi->decode_get_frame returned -8 (MPP_ERR_TIMEOUT): repeatedly for 3000 ms"},
      // A success code is still a code: the detail says what was missing.
      {{"mpi->encode_get_packet", 0, "MPP_OK", "without a packet"},
       "mpi->encode_get_packet returned 0 (MPP_OK): without a packet"},
      {{"importbuffer_fd", 0, "", "no buffer handle"},
       "importbuffer_fd returned 0: no buffer handle"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.failure.empty()) << c.text;
    EXPECT_EQ(c.failure.Describe(), c.text);
  }
}

TEST(CallFailureTest, AnEmptyRecordDescribesNothing) {
  const CallFailure none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.Describe(), "");
  // Without a call there is no failure to describe, whatever else is set.
  const CallFailure no_call{"", -1, "MPP_NOK", "frame buffer"};
  EXPECT_TRUE(no_call.empty());
  EXPECT_EQ(no_call.Describe(), "");
}

// The values are the SDK's; a misspelt name or a case under the wrong symbol
// shows up here on either platform.
TEST(ResultNamesTest, EachLibraryNamesItsOwnCodes) {
  using Namer = const char* (*)(int);
  const struct {
    Namer namer;
    int code;
    const char* name;
  } cases[] = {
      {rkplatform::MppResultName, 0, "MPP_OK"},
      {rkplatform::MppResultName, -1, "MPP_NOK"},
      {rkplatform::MppResultName, -2, "MPP_ERR_UNKNOW"},
      {rkplatform::MppResultName, -3, "MPP_ERR_NULL_PTR"},
      {rkplatform::MppResultName, -4, "MPP_ERR_MALLOC"},
      {rkplatform::MppResultName, -6, "MPP_ERR_VALUE"},
      {rkplatform::MppResultName, -8, "MPP_ERR_TIMEOUT"},
      {rkplatform::MppResultName, -1002, "MPP_ERR_INIT"},
      {rkplatform::MppResultName, -1004, "MPP_ERR_STREAM"},
      {rkplatform::MppResultName, -1012, "MPP_ERR_BUFFER_FULL"},
      {rkplatform::RknnResultName, 0, "RKNN_SUCC"},
      {rkplatform::RknnResultName, -1, "RKNN_ERR_FAIL"},
      {rkplatform::RknnResultName, -2, "RKNN_ERR_TIMEOUT"},
      {rkplatform::RknnResultName, -3, "RKNN_ERR_DEVICE_UNAVAILABLE"},
      {rkplatform::RknnResultName, -4, "RKNN_ERR_MALLOC_FAIL"},
      {rkplatform::RknnResultName, -5, "RKNN_ERR_PARAM_INVALID"},
      {rkplatform::RknnResultName, -6, "RKNN_ERR_MODEL_INVALID"},
      {rkplatform::RknnResultName, -7, "RKNN_ERR_CTX_INVALID"},
      {rkplatform::RknnResultName, -8, "RKNN_ERR_INPUT_INVALID"},
      {rkplatform::RknnResultName, -9, "RKNN_ERR_OUTPUT_INVALID"},
      {rkplatform::RknnResultName, -10, "RKNN_ERR_DEVICE_UNMATCH"},
      {rkplatform::RknnResultName, -13, "RKNN_ERR_TARGET_PLATFORM_UNMATCH"},
      {rkplatform::ImStatusName, 2, "IM_STATUS_NOERROR"},
      {rkplatform::ImStatusName, 1, "IM_STATUS_SUCCESS"},
      {rkplatform::ImStatusName, 0, "IM_STATUS_FAILED"},
      {rkplatform::ImStatusName, -1, "IM_STATUS_NOT_SUPPORTED"},
      {rkplatform::ImStatusName, -2, "IM_STATUS_OUT_OF_MEMORY"},
      {rkplatform::ImStatusName, -3, "IM_STATUS_INVALID_PARAM"},
      {rkplatform::ImStatusName, -4, "IM_STATUS_ILLEGAL_PARAM"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.namer(c.code), c.name) << c.code;
}

TEST(ResultNamesTest, CodesWithoutASymbolGetAnEmptyName) {
  for (auto namer :
       {rkplatform::MppResultName, rkplatform::RknnResultName, rkplatform::ImStatusName}) {
    for (int code : {-42, 3, 1000, INT_MAX, INT_MIN}) {
      ASSERT_NE(namer(code), nullptr) << code;
      EXPECT_STREQ(namer(code), "") << code;
    }
  }
}

}  // namespace
