/* Link stub for librga: exists only so that a vendor build of the program can
 * be linked and started without a board. Every function named in our
 * declarations is defined; imports give the null handle 0, operations fail
 * and texts say that this is a stub. */
#include <rga/im2d.h>

rga_buffer_handle_t importbuffer_fd(int fd, int width, int height, int format) { return 0; }
rga_buffer_handle_t importbuffer_virtualaddr(void* va, int width, int height, int format) {
  return 0;
}
IM_STATUS releasebuffer_handle(rga_buffer_handle_t handle) { return IM_STATUS_FAILED; }
rga_buffer_t wrapbuffer_handle(rga_buffer_handle_t handle, int width, int height, int format,
                               int wstride, int hstride) {
  rga_buffer_t none = {0};
  return none;
}
IM_STATUS imcheck_t(const rga_buffer_t src, const rga_buffer_t dst, const rga_buffer_t pat,
                    const im_rect srect, const im_rect drect, const im_rect prect, const int mode) {
  return IM_STATUS_NOT_SUPPORTED;
}
IM_STATUS improcess(rga_buffer_t src, rga_buffer_t dst, rga_buffer_t pat, im_rect srect,
                    im_rect drect, im_rect prect, int usage) {
  return IM_STATUS_FAILED;
}
const char* imStrError_t(IM_STATUS status) { return "2D accelerator link stub: not available"; }
const char* querystring(int name) { return "2D accelerator link stub"; }
