// The cause of a failed operation as the platform gave it: which call failed
// and what it returned, by number and by the SDK's name. The objects that
// drive the platform keep one of these beside their bool results, so that a
// report can say more than "Open failed" without parsing log lines.
#pragma once

#include <string>

namespace osmerel {

struct CallFailure {
  // The platform call as the code makes it, with the command, query or key
  // that selects what it does in parentheses: "mpp_buffer_get",
  // "mpi->control(MPP_ENC_SET_CFG)", "rknn_query(RKNN_QUERY_INPUT_ATTR)".
  // Empty when no failure is recorded.
  std::string call;
  // What the call returned; for a call that answered "success" but gave
  // nothing usable, that success code, with `detail` saying what was missing.
  int code = 0;
  // The SDK's symbol for `code` ("MPP_NOK"); empty when it has none.
  std::string code_name;
  // What the call and code alone do not say: which buffer, which tensor, for
  // how long; empty when they do.
  std::string detail;

  bool empty() const { return call.empty(); }

  // "<call> returned <code> (<code_name>): <detail>", the parenthesis only
  // with a name and the colon part only with a detail:
  //   mpi->control(MPP_ENC_SET_CFG) returned -1 (MPP_NOK)
  //   rknn_init returned -42
  //   mpi->decode_get_frame returned -8 (MPP_ERR_TIMEOUT): repeatedly for 3000 ms
  // "" for an empty record.
  std::string Describe() const;
};

}  // namespace osmerel
