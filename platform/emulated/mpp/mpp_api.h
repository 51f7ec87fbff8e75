// The emulated media process platform: everything platform/mpp.h offers
// when the build has no vendor SDK.
#pragma once

#include "platform/emulated/mpp/mpp_buffer_api.h"
#include "platform/emulated/mpp/mpp_config_api.h"
#include "platform/emulated/mpp/mpp_context_api.h"
#include "platform/emulated/mpp/mpp_frame_api.h"
#include "platform/emulated/mpp/mpp_meta_api.h"
#include "platform/emulated/mpp/mpp_packet_api.h"
#include "platform/emulated/mpp/mpp_types.h"
