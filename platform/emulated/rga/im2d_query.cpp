// What the library says about itself. The version names the emulation and
// the libyuv it was compiled against, so that no report can pass these
// conversions off as the board's accelerator.
#include <libyuv/version.h>

#include "platform/emulated/rga/im2d.h"

// Two steps, so that the macro's value is turned into text, not its name.
#define RKEMU_TEXT_OF(token) #token
#define RKEMU_VALUE_TEXT(macro) RKEMU_TEXT_OF(macro)

extern "C" const char* querystring(int name) {
  switch (name) {
    case RGA_VENDOR:
      return "rk3576-bench emulation";
    case RGA_VERSION:
      return "emulated RGA on libyuv " RKEMU_VALUE_TEXT(LIBYUV_VERSION);
    default:
      return "unknown";
  }
}
