/* Test fixture: stands where a board SDK keeps its NPU runtime header and
 * forwards to our own declarations. */
#pragma once
#include "platform/emulated/rknn/rknn_runtime.h"
