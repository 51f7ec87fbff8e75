/* Test fixture: stands where a board SDK keeps its media process header and
 * forwards to our own declarations, so the vendor build compiles against the
 * same API the emulated build uses. */
#pragma once
#include "platform/emulated/mpp/mpp_api.h"
