// The platform's own names for the codes its calls return, so that a failure
// can say "MPP_ERR_TIMEOUT" where the bare number would send the reader to
// the SDK's headers. The names are the SDK's symbols and are resolved through
// them: a vendor build and an emulated build name a code alike.
#pragma once

namespace rkplatform {

// Each gives the symbol of `code` ("MPP_ERR_TIMEOUT"), or "" when the code has
// none in this build's headers. Never null.
const char* MppResultName(int code);   // MPP_RET of the media process platform
const char* RknnResultName(int code);  // RKNN_SUCC and RKNN_ERR_* of the NPU runtime
const char* ImStatusName(int code);    // IM_STATUS of the 2D accelerator

}  // namespace rkplatform
