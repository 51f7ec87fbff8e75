/*
 * Prints misuse messages to standard error; the environment variable is read once, at the first
 * call, and kept.
 */
#include "platform/emulated/mpp/internal/diagnostics.h"

#include <cstdio>
#include <cstdlib>

namespace rkemu::mpp {

void Complain(const char* caller, const char* what) {
  static const bool enabled = std::getenv("RKBENCH_EMU_MPP_LOG") != nullptr;
  if (!enabled) return;
  std::fprintf(stderr, "rkemu-mpp: %s (caller %s)\n", what, caller != nullptr ? caller : "?");
}

}  // namespace rkemu::mpp
