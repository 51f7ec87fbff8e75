#include "platform/result_names.h"

#include "platform/mpp.h"
#include "platform/rga.h"
#include "platform/rknn.h"

namespace rkplatform {

// Written with the headers' own symbols rather than numbers, so that a
// symbol whose value differs between the SDK and the emulation cannot be
// misnamed; a symbol either header lacks is a compile error, not a wrong name.
// MPP_RET and IM_STATUS are enums, but the codes arrive as int and may be
// values neither enum lists, hence the switches on int.

const char* MppResultName(int code) {
  switch (code) {
    case MPP_OK:
      return "MPP_OK";
    case MPP_NOK:
      return "MPP_NOK";
    case MPP_ERR_UNKNOW:
      return "MPP_ERR_UNKNOW";
    case MPP_ERR_NULL_PTR:
      return "MPP_ERR_NULL_PTR";
    case MPP_ERR_MALLOC:
      return "MPP_ERR_MALLOC";
    case MPP_ERR_VALUE:
      return "MPP_ERR_VALUE";
    case MPP_ERR_TIMEOUT:
      return "MPP_ERR_TIMEOUT";
    case MPP_ERR_INIT:
      return "MPP_ERR_INIT";
    case MPP_ERR_STREAM:
      return "MPP_ERR_STREAM";
    case MPP_ERR_BUFFER_FULL:
      return "MPP_ERR_BUFFER_FULL";
    default:
      return "";
  }
}

const char* RknnResultName(int code) {
  switch (code) {
    case RKNN_SUCC:
      return "RKNN_SUCC";
    case RKNN_ERR_FAIL:
      return "RKNN_ERR_FAIL";
    case RKNN_ERR_TIMEOUT:
      return "RKNN_ERR_TIMEOUT";
    case RKNN_ERR_DEVICE_UNAVAILABLE:
      return "RKNN_ERR_DEVICE_UNAVAILABLE";
    case RKNN_ERR_MALLOC_FAIL:
      return "RKNN_ERR_MALLOC_FAIL";
    case RKNN_ERR_PARAM_INVALID:
      return "RKNN_ERR_PARAM_INVALID";
    case RKNN_ERR_MODEL_INVALID:
      return "RKNN_ERR_MODEL_INVALID";
    case RKNN_ERR_CTX_INVALID:
      return "RKNN_ERR_CTX_INVALID";
    case RKNN_ERR_INPUT_INVALID:
      return "RKNN_ERR_INPUT_INVALID";
    case RKNN_ERR_OUTPUT_INVALID:
      return "RKNN_ERR_OUTPUT_INVALID";
    case RKNN_ERR_DEVICE_UNMATCH:
      return "RKNN_ERR_DEVICE_UNMATCH";
    case RKNN_ERR_TARGET_PLATFORM_UNMATCH:
      return "RKNN_ERR_TARGET_PLATFORM_UNMATCH";
    default:
      return "";
  }
}

const char* ImStatusName(int code) {
  switch (code) {
    case IM_STATUS_NOERROR:
      return "IM_STATUS_NOERROR";
    case IM_STATUS_SUCCESS:
      return "IM_STATUS_SUCCESS";
    case IM_STATUS_FAILED:
      return "IM_STATUS_FAILED";
    case IM_STATUS_NOT_SUPPORTED:
      return "IM_STATUS_NOT_SUPPORTED";
    case IM_STATUS_OUT_OF_MEMORY:
      return "IM_STATUS_OUT_OF_MEMORY";
    case IM_STATUS_INVALID_PARAM:
      return "IM_STATUS_INVALID_PARAM";
    case IM_STATUS_ILLEGAL_PARAM:
      return "IM_STATUS_ILLEGAL_PARAM";
    default:
      return "";
  }
}

}  // namespace rkplatform
