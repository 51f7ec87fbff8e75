// The im2d calls of the emulated 2D accelerator, source-compatible with the
// board's library for what the system uses: buffer import and release, buffer
// descriptions, validation, one synchronous convert-and-scale operation, and
// the library's version text.
// How it works and its fault points: README.md in this folder.
#pragma once

#include <stdint.h>

#include "platform/emulated/rga/rga_formats.h"

typedef uint32_t rga_buffer_handle_t;

// The emulation answers with the first five; the board's library also with
// OUT_OF_MEMORY and ILLEGAL_PARAM, which callers must be able to name.
typedef enum {
  IM_STATUS_NOERROR = 2,
  IM_STATUS_SUCCESS = 1,
  IM_STATUS_FAILED = 0,
  IM_STATUS_NOT_SUPPORTED = -1,
  IM_STATUS_INVALID_PARAM = -3,
  IM_STATUS_OUT_OF_MEMORY = -2,
  IM_STATUS_ILLEGAL_PARAM = -4,
} IM_STATUS;

typedef enum {
  IM_SYNC = 1 << 19,
} IM_USAGE;

// What querystring() can be asked about the library.
typedef enum {
  RGA_VENDOR = 0,
  RGA_VERSION = 1,
} IM_INFORMATION;

// An image as the accelerator sees it. Only `handle`, the sizes, the strides
// and the format take part in an operation; a zeroed description means "no
// buffer" (how the unused pattern is passed).
typedef struct {
  void* vir_addr;
  void* phy_addr;
  int fd;
  int width;
  int height;
  int wstride;
  int hstride;
  int format;
  rga_buffer_handle_t handle;
} rga_buffer_t;

// A rectangle in pixels. All zero stands for the whole buffer.
typedef struct {
  int x;
  int y;
  int width;
  int height;
} im_rect;

#ifdef __cplusplus
extern "C" {
#endif

// Registers a dmabuf (or any mappable descriptor) holding a width x height
// image of `format`. Returns 0 when the descriptor is unusable or too small.
// The descriptor may be closed once imported.
rga_buffer_handle_t importbuffer_fd(int fd, int width, int height, int format);

// Registers CPU memory holding a width x height image of `format`; it must
// stay valid until released. Returns 0 on failure.
rga_buffer_handle_t importbuffer_virtualaddr(void* va, int width, int height, int format);

// Unregisters a handle. IM_STATUS_INVALID_PARAM for an unknown handle.
IM_STATUS releasebuffer_handle(rga_buffer_handle_t handle);

// Describes an imported buffer for an operation. A stride of 0 means the
// width (or height) itself.
rga_buffer_t wrapbuffer_handle(rga_buffer_handle_t handle, int width, int height, int format,
                               int wstride, int hstride);

// IM_STATUS_NOERROR when improcess would accept the operation.
IM_STATUS imcheck_t(const rga_buffer_t src, const rga_buffer_t dst, const rga_buffer_t pat,
                    const im_rect srect, const im_rect drect, const im_rect prect, const int mode);

// Converts `srect` of `src` to the format of `dst` and scales it into `drect`;
// nothing outside `drect` is written. IM_STATUS_SUCCESS when done.
IM_STATUS improcess(rga_buffer_t src, rga_buffer_t dst, rga_buffer_t pat, im_rect srect,
                    im_rect drect, im_rect prect, int usage);

// A text for a status, for messages.
const char* imStrError_t(IM_STATUS status);

// A text about the library for one IM_INFORMATION name; never null.
const char* querystring(int name);

#ifdef __cplusplus
}
#endif
