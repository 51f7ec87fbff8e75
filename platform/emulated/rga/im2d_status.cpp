#include "platform/emulated/rga/im2d.h"

extern "C" const char* imStrError_t(IM_STATUS status) {
  switch (status) {
    case IM_STATUS_NOERROR:
      return "No error";
    case IM_STATUS_SUCCESS:
      return "Success";
    case IM_STATUS_FAILED:
      return "Failed";
    case IM_STATUS_NOT_SUPPORTED:
      return "Not supported";
    case IM_STATUS_INVALID_PARAM:
      return "Invalid parameter";
    case IM_STATUS_OUT_OF_MEMORY:
      return "Out of memory";
    case IM_STATUS_ILLEGAL_PARAM:
      return "Illegal parameter";
  }
  return "Unknown status";
}
