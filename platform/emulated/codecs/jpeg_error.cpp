#include "platform/emulated/codecs/jpeg_error.h"

namespace rkemu::codecs::internal {
namespace {

void KeepMessage(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
}

[[noreturn]] void JumpOut(j_common_ptr cinfo) {
  KeepMessage(cinfo);
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

}  // namespace

jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager* manager) {
  jpeg_error_mgr* pub = jpeg_std_error(&manager->pub);
  pub->error_exit = JumpOut;
  // The default emit_message still counts warnings in num_warnings; only the
  // printing to stderr goes.
  pub->output_message = KeepMessage;
  manager->message[0] = '\0';
  manager->output_full = false;
  return pub;
}

}  // namespace rkemu::codecs::internal
