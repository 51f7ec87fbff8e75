// libjpeg error handling shared by the JPEG engines: errors unwind with
// longjmp to the engine's entry point instead of exiting the process, and
// messages are kept instead of printed.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace rkemu::codecs::internal {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool output_full;  // the destination ran out of room (encoder)
};

// Installs the handlers on `manager` and returns what libjpeg expects in cinfo.err.
jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager* manager);

}  // namespace rkemu::codecs::internal
